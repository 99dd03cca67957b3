// The kernel entry: the fast paths of the common operations, and the full
// path that serves the CPU's inbox and dispatches a call to the object its
// capability names.
#include "kernel_entry.h"

#include "counter.h"
#include "cpu.h"
#include "faults.h"
#include "gate.h"
#include "ipc.h"
#include "kernel_replies.h"
#include "requests.h"
#include "scheduler.h"
#include "task.h"
#include "thread.h"

namespace {

bool full_path_only;

msg_tag call(kcpu *c, kthread *self, uint64_t dest, msg_tag tag) {
  kobject *o = lookup_cap(dest);
  if (!o) return error_tag(self->u, ipc_err_nonexistent);
  int64_t label = msg_tag_label(tag);
  switch (o->type) {
    case kobject_type::thread:
      if (label == proto_thread) return thread_control(c->number, self, tag);
      if (const fault_rule *f = injected_fault(fault_op::call, c->number))
        return injected_result(f, self->u);
      return send_and_wait(c, self, static_cast<kthread *>(o->object), tag);
    case kobject_type::gate:
      if (label == proto_kobject)
        return gate_call(c, self, static_cast<kgate *>(o->object), tag);
      if (const fault_rule *f = injected_fault(fault_op::call, c->number))
        return injected_result(f, self->u);
      return gate_send(c, self, static_cast<kgate *>(o->object), tag);
    case kobject_type::scheduler:
      return scheduler_call(c, self, tag);
    case kobject_type::none:
      break;
  }
  return error_tag(self->u, ipc_err_nonexistent);
}

[[gnu::noinline]] msg_tag full_entry(kcpu *c, kthread *self, msg_tag tag,
                                     uint64_t dest) {
  count_kernel_entry();
  if (__builtin_expect(c->inbox.load(std::memory_order_relaxed) != nullptr, 0))
    serve_requests(c);
  if (__builtin_expect(self->cancel_pending, 0) && self->cancel_enabled)
    end_current(c, true);

  switch (dest & ipc_op_mask) {
    case ipc_call_flags:
      return call(c, self, dest, tag);
    case ipc_recv | ipc_open_wait:
      if (const fault_rule *f = injected_fault(fault_op::wait, c->number))
        return injected_result(f, self->u);
      return open_wait(c, self);
    case ipc_send | ipc_recv | ipc_open_wait | ipc_reply:
      return reply_and_wait(c, self, tag);
    default:
      return error_tag(self->u, ipc_err_bad_operation);
  }
}

}  // namespace

void start_kernel_entry(bool full_path) { full_path_only = full_path; }

// With nothing pending on this CPU or for this thread and no faults to
// inject, the common operations take a fast path: the thread object's
// invocation, an empty call to a thread of this CPU that waits, and an empty
// reply to a sender of this CPU with no other sender queued. Everything
// else, and every case that needs a check these skip, takes the full path.
// The entry begins a cache line, so that how the fast paths fall into the
// processor's instruction fetch does not shift with the code before them.
[[gnu::aligned(64)]] msg_tag kernel_entry(msg_tag tag, uint64_t, uint64_t dest,
                                          uint64_t) {
  kcpu *c = this_cpu;
  kthread *self = c->current;
  if (!full_path_only && c->inbox.load(std::memory_order_relaxed) == nullptr &&
      !self->cancel_pending) {
    uint64_t op = dest & ipc_op_mask;
    if (op == ipc_call_flags) {
      kobject *o = lookup_cap(dest);
      if (o && o->type == kobject_type::thread) {
        if (msg_tag_label(tag) == proto_thread)
          return thread_control_reply(self, tag);
        auto *receiver = static_cast<kthread *>(o->object);
        if (receiver->cpu == c && receiver->state == thread_state::wait_open &&
            msg_tag_is_empty(tag)) {
          take_message<true>(self, receiver, tag, true);
          return switch_to(c, receiver);
        }
      }
    } else if (op == (ipc_send | ipc_recv | ipc_open_wait | ipc_reply)) {
      kthread *sender = self->reply_to;
      if (sender && sender->cpu == c && !self->queue_head &&
          msg_tag_is_empty(tag)) {
        take_reply<true>(self, tag);
        self->state = thread_state::wait_open;
        return switch_to(c, sender);
      }
    }
  }
  return full_entry(c, self, tag, dest);
}
