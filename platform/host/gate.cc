// IPC gates: the bind operation and calls through a gate.
#include "gate.h"

#include "cpu.h"
#include "faults.h"
#include "ipc.h"
#include "kernel_replies.h"
#include "requests.h"
#include "spin_lock.h"
#include "task.h"

namespace {

// A gate is bound once: a call through it reads the bound thread without
// the lock, as it never changes after the bind. The check and the bind are
// one step under the lock, as binders of several CPUs and tasks may race;
// false when the gate was bound.
bool bind(kcpu *c, kgate *g, kthread *thread) {
  spin_lock(g->lock);
  if (g->bound.load(std::memory_order_relaxed)) {
    spin_unlock(g->lock);
    return false;
  }
  g->bound.store(thread, std::memory_order_release);
  kthread *waiting = g->pending_head;
  g->pending_head = g->pending_tail = nullptr;
  spin_unlock(g->lock);
  // The early callers go to the bound thread in the order they came.
  while (waiting) {
    kthread *next = waiting->queue_next;
    if (thread->cpu == c && waiting->cpu == c)
      deliver(c, waiting, thread);
    else
      post(thread->cpu, waiting, request::send, thread);
    waiting = next;
  }
  return true;
}

}  // namespace

msg_tag gate_call(kcpu *c, kthread *self, kgate *gate, msg_tag tag) {
  if (const fault_rule *f = injected_fault(fault_op::gate_bind, c->number))
    return injected_result(f, self->u);
  utcb *u = self->u;
  unsigned words = msg_tag_words(tag);
  if (words < 1) return label_tag(err_inval);
  if (u->words[0] != gate_op_bind) return label_tag(err_nosys);
  // Words: op, label, then the map item naming the thread. The label is
  // not kept: a receiver is given the caller's tag and words alone.
  cap_selector thread = invalid_cap;
  if (words < 2 || msg_tag_items(tag) < 1 ||
      !read_map_item(u->words[2], u->words[3], &thread))
    return label_tag(err_inval);
  kobject *o = lookup_cap(thread);
  if (!o || o->type != kobject_type::thread) return label_tag(err_noent);
  if (!bind(c, gate, static_cast<kthread *>(o->object)))
    return label_tag(err_busy);
  return 0;
}

msg_tag gate_send(kcpu *c, kthread *self, kgate *gate, msg_tag tag) {
  kthread *receiver = gate->bound.load(std::memory_order_acquire);
  if (!receiver) {
    spin_lock(gate->lock);
    receiver = gate->bound.load(std::memory_order_relaxed);
    if (!receiver) {
      self->send_tag = tag;
      self->state = thread_state::wait_gate;
      queue_push<&kthread::queue_next>(gate->pending_head, gate->pending_tail,
                                       self);
      spin_unlock(gate->lock);
      return block_current(c);
    }
    spin_unlock(gate->lock);
  }
  return send_and_wait(c, self, receiver, tag);
}
