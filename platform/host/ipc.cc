// The kernel entry and IPC: synchronous rendezvous between threads, the
// per-CPU ready queue and the inboxes that carry requests between CPUs.
#include <cstring>

#include "host_os.h"
#include "kernel.h"

thread_local kcpu *this_cpu;

namespace {

uint64_t entry_step;  // counter=per_entry:N, else 0

inline msg_tag error_tag(utcb *u, uint64_t code) {
  u->words[utcb_error_word] = code;
  return msg_tag_error;
}

void unlink_ready(kcpu *c, kthread *t) {
  kthread **link = &c->ready_head;
  kthread *prev = nullptr;
  while (*link && *link != t) {
    prev = *link;
    link = &(*link)->ready_next;
  }
  if (!*link) return;
  *link = t->ready_next;
  if (c->ready_tail == t) c->ready_tail = prev;
}

inline void enqueue_sender(kthread *receiver, kthread *sender) {
  sender->queue_next = nullptr;
  sender->queued_on = receiver;
  if (receiver->queue_tail)
    receiver->queue_tail->queue_next = sender;
  else
    receiver->queue_head = sender;
  receiver->queue_tail = sender;
}

inline kthread *dequeue_sender(kthread *receiver) {
  kthread *s = receiver->queue_head;
  if (s) {
    receiver->queue_head = s->queue_next;
    if (!receiver->queue_head) receiver->queue_tail = nullptr;
    s->queued_on = nullptr;
  }
  return s;
}

void unlink_sender(kthread *receiver, kthread *sender) {
  kthread **link = &receiver->queue_head;
  kthread *prev = nullptr;
  while (*link && *link != sender) {
    prev = *link;
    link = &(*link)->queue_next;
  }
  if (!*link) return;
  *link = sender->queue_next;
  if (receiver->queue_tail == sender) receiver->queue_tail = prev;
  sender->queued_on = nullptr;
}

// Untyped words plus two words per typed item, as far as the UTCB holds.
inline unsigned message_words(msg_tag tag) {
  unsigned n = static_cast<unsigned>(tag & 63) +
               2 * static_cast<unsigned>((tag >> 6) & 63);
  return n < 64 ? n : 63;
}

// The word and item counts of a tag.
constexpr msg_tag msg_tag_counts = 0xFFF;

inline msg_tag received_tag(msg_tag tag) { return tag & ~msg_tag{0xF000}; }

// The receiver takes the sender's message; the sender now awaits the reply.
// Runs on the receiver's CPU. A thread's state is written only by its own
// CPU, which reads it unsynchronised (to see whether a wait is its own): a
// sender of another CPU stays in wait_remote until it is posted back.
// An empty message (no words, no items) copies nothing.
template <bool empty = false>
inline void transfer(kthread *sender, kthread *receiver) {
  unsigned n = empty ? 0 : message_words(sender->send_tag);
  if (n) std::memcpy(receiver->u->words, sender->u->words, n * sizeof(uint64_t));
  receiver->result = received_tag(sender->send_tag);
  receiver->received_label = sender->send_label;
  receiver->reply_to = sender;
  if (sender->cpu == receiver->cpu) sender->state = thread_state::wait_reply;
  sender->partner = receiver;
}

// Takes the reply of `self` to its last sender; returns that sender, whose
// result is filled in, or null when there is none to answer.
template <bool empty = false>
inline kthread *take_reply(kthread *self, msg_tag tag) {
  kthread *s = self->reply_to;
  if (!s) return nullptr;
  self->reply_to = nullptr;
  unsigned n = empty ? 0 : message_words(tag);
  if (n) std::memcpy(s->u->words, self->u->words, n * sizeof(uint64_t));
  s->result = received_tag(tag);
  s->partner = nullptr;
  return s;
}

void end_state(kcpu *c, kthread *t) {
  t->state = thread_state::dead;
  if (kthread *s = t->reply_to) {
    t->reply_to = nullptr;
    resume_error(c, s, ipc_err_aborted);
  }
  while (kthread *s = dequeue_sender(t)) resume_error(c, s, ipc_err_nonexistent);
}

// Ends a thread of this CPU that is not running. Waits owned by another
// CPU cannot be unlinked from here; those end when they come back.
void end_blocked(kcpu *c, kthread *t) {
  switch (t->state) {
    case thread_state::ready:
      unlink_ready(c, t);
      break;
    case thread_state::wait_send:
      if (t->queued_on && t->queued_on->cpu == c) unlink_sender(t->queued_on, t);
      break;
    case thread_state::wait_reply:
      if (t->partner && t->partner->cpu == c && t->partner->reply_to == t)
        t->partner->reply_to = nullptr;
      break;
    case thread_state::wait_join:
      if (t->target && t->target->joiner == t) t->target->joiner = nullptr;
      break;
    default:
      break;
  }
  end_state(c, t);
  t->finished = true;
  if (kthread *j = t->joiner) {
    t->joiner = nullptr;
    resume(c, j, 0);
  }
}

// A cancelled thread's join result.
void *const canceled_result = reinterpret_cast<void *>(-1);

void end_canceled(kcpu *c, kthread *t) {
  t->priv->result = canceled_result;
  end_blocked(c, t);
}

// A thread of this CPU whose wait is over runs again, or ends when a cancel
// request came while it waited.
void wake_here(kcpu *c, kthread *t) {
  if (t->cancel_pending && t->cancel_enabled)
    end_canceled(c, t);
  else
    make_ready(c, t);
}

bool owned_here(kcpu *c, kthread *t) {
  switch (t->state) {
    case thread_state::unstarted:
    case thread_state::ready:
    case thread_state::wait_open:
    case thread_state::wait_join:
      return true;
    case thread_state::wait_send:
      return t->queued_on && t->queued_on->cpu == c;
    case thread_state::wait_reply:
      return t->partner && t->partner->cpu == c;
    default:
      return false;
  }
}

// On the partner's CPU: a cancelled sender still queued or awaiting its
// reply is taken off and sent home with an error, where it ends.
void detach_canceled(kcpu *c, kthread *t) {
  kthread *receiver = t->target;
  if (t->queued_on == receiver) {
    unlink_sender(receiver, t);
  } else if (receiver->reply_to == t) {
    receiver->reply_to = nullptr;
  } else {
    return;  // already answered: it ends when it arrives home
  }
  resume_error(c, t, ipc_err_aborted);
}

void process_inbox(kcpu *c) {
  kthread *list = c->inbox.exchange(nullptr, std::memory_order_acquire);
  kthread *fifo = nullptr;
  while (list) {  // the inbox is a stack: reverse it into arrival order
    kthread *next = list->inbox_next;
    list->inbox_next = fifo;
    fifo = list;
    list = next;
  }
  while (fifo) {
    kthread *t = fifo;
    fifo = fifo->inbox_next;
    request r = t->req;
    t->req = request::none;
    switch (r) {
      case request::send:
        deliver(c, t, t->target);
        break;
      case request::wake:
        wake_here(c, t);
        break;
      case request::start:
        make_ready(c, t);
        break;
      case request::cancel:
        cancel_on_cpu(c, t->target);
        if (!forward_abort(t, t->target)) resume(c, t, 0);
        break;
      case request::abort:
        detach_canceled(c, t->target);
        resume(c, t, 0);
        break;
      case request::join:
        join_on_cpu(c, t->target, t);
        break;
      case request::none:
        break;
    }
  }
}

// Spins briefly on the inbox, then sleeps until a request is posted. A
// spinning CPU thread may hold up a busy thread of its host CPU, which may
// be the very one that is to post: it yields the host CPU now and then, and
// at once where the task knows its host CPUs to be shared.
void wait_for_inbox(kcpu *c) {
  constexpr unsigned spins = 20000;
  constexpr unsigned spins_between_yields = 64;
  for (unsigned i = 1; i <= spins; ++i) {
    if (c->inbox.load(std::memory_order_relaxed)) return;
    if (i % spins_between_yields == 0 ||
        task().host_cpu_shared.load(std::memory_order_relaxed))
      os_yield();
    else
      os_cpu_relax();
  }
  c->sleeping.store(1, std::memory_order_seq_cst);
  if (c->inbox.load(std::memory_order_seq_cst)) {
    c->sleeping.store(0, std::memory_order_relaxed);
    return;
  }
  os_futex_wait(&c->sleeping, 1);
  c->sleeping.store(0, std::memory_order_relaxed);
}

}  // namespace

void set_entry_step(uint64_t step) { entry_step = step; }

void finish_dead(kcpu *c) {
  kthread *t = c->dead_pending;
  c->dead_pending = nullptr;
  t->finished = true;
  if (kthread *j = t->joiner) {
    t->joiner = nullptr;
    resume(c, j, 0);
  }
}

void cpu_idle_loop(kcpu *c) {
  for (;;) {
    arrived(c);
    if (c->inbox.load(std::memory_order_acquire)) process_inbox(c);
    if (kthread *next = pop_ready(c)) {
      c->current = next;
      next->state = thread_state::running;
      context_switch(c->idle, thread_context(next));
      continue;
    }
    wait_for_inbox(c);
  }
}

void make_ready(kcpu *c, kthread *t) {
  t->state = thread_state::ready;
  t->ready_next = nullptr;
  if (c->ready_tail)
    c->ready_tail->ready_next = t;
  else
    c->ready_head = t;
  c->ready_tail = t;
}

void post(kcpu *target, kthread *t, request r, kthread *about) {
  t->req = r;
  t->target = about;
  kthread *head = target->inbox.load(std::memory_order_relaxed);
  do {
    t->inbox_next = head;
  } while (!target->inbox.compare_exchange_weak(
      head, t, std::memory_order_seq_cst, std::memory_order_relaxed));
  if (target->sleeping.load(std::memory_order_seq_cst) &&
      target->sleeping.exchange(0) == 1)
    os_futex_wake(&target->sleeping);
}

void resume(kcpu *c, kthread *t, msg_tag result) {
  t->result = result;
  if (t->cpu == c)
    wake_here(c, t);
  else
    post(t->cpu, t, request::wake, nullptr);
}

void resume_error(kcpu *c, kthread *t, uint64_t code) {
  t->u->words[utcb_error_word] = code;
  resume(c, t, msg_tag_error);
}

void end_current(kcpu *c) {
  kthread *self = c->current;
  end_state(c, self);
  c->dead_pending = self;
  kthread *next = pop_ready(c);
  c->current = next;
  if (next) next->state = thread_state::running;
  context_leave(thread_context(self), next ? thread_context(next) : c->idle);
}

void end_current_canceled(kcpu *c) {
  c->current->priv->result = canceled_result;
  end_current(c);
}

void deliver(kcpu *c, kthread *sender, kthread *receiver) {
  if (receiver->state == thread_state::dead ||
      receiver->state == thread_state::free) {
    resume_error(c, sender, ipc_err_nonexistent);
  } else if (receiver->state == thread_state::wait_open) {
    transfer(sender, receiver);
    make_ready(c, receiver);
  } else {
    enqueue_sender(receiver, sender);
    if (sender->cpu == c) sender->state = thread_state::wait_send;  // see transfer
  }
}

void cancel_on_cpu(kcpu *c, kthread *t) {
  if (t->state == thread_state::dead || t->finished) return;
  t->cancel_pending = true;
  if (!t->cancel_enabled || !t->cancel_async || t == c->current) return;
  if (owned_here(c, t)) end_canceled(c, t);
}

bool forward_abort(kthread *canceller, kthread *t) {
  if (t->state != thread_state::wait_remote_ipc || !t->cancel_pending ||
      !t->cancel_enabled || !t->cancel_async)
    return false;
  canceller->state = thread_state::wait_remote;
  post(t->target->cpu, canceller, request::abort, t);
  return true;
}

void join_on_cpu(kcpu *c, kthread *t, kthread *joiner) {
  if (t->finished)
    resume(c, joiner, 0);
  else
    t->joiner = joiner;
}

namespace {
// Sends the current thread's message to `receiver` and waits for the reply.
[[gnu::always_inline]] inline msg_tag send_and_wait(kcpu *c, kthread *self,
                                                   kthread *receiver,
                                                   msg_tag tag, uint64_t label) {
  self->send_tag = tag;
  self->send_label = label;
  if (receiver->cpu != c) {
    self->state = thread_state::wait_remote_ipc;
    post(receiver->cpu, self, request::send, receiver);
    block_current(c);
    return self->result;
  }
  if (receiver->state == thread_state::wait_open) {
    transfer(self, receiver);
    switch_to(c, receiver);
    return self->result;
  }
  if (receiver->state == thread_state::dead ||
      receiver->state == thread_state::free)
    return error_tag(self->u, ipc_err_nonexistent);
  enqueue_sender(receiver, self);
  self->state = thread_state::wait_send;
  block_current(c);
  return self->result;
}
}  // namespace

msg_tag call_thread(kcpu *c, kthread *self, kthread *receiver, msg_tag tag,
                    uint64_t label) {
  return send_and_wait(c, self, receiver, tag, label);
}

namespace {

msg_tag open_wait(kcpu *c, kthread *self) {
  if (kthread *s = dequeue_sender(self)) {
    transfer(s, self);
    return self->result;
  }
  self->state = thread_state::wait_open;
  block_current(c);
  return self->result;
}

// The thread object's answer: operation 0, control, with no option bits
// asks for no change and gets label 0, leaving message word 0 at 0.
inline msg_tag thread_control_reply(kthread *self, msg_tag tag) {
  if ((tag & 63) < 1) return label_tag(err_inval);
  if (self->u->words[0] != 0)
    return label_tag(err_nosys);
  return 0;
}

msg_tag thread_control(kcpu *c, kthread *self, msg_tag tag) {
  if (const fault_rule *f = injected_fault(fault_op::thread_control, c))
    return injected_result(f, self->u);
  return thread_control_reply(self, tag);
}

msg_tag call(kcpu *c, kthread *self, uint64_t dest, msg_tag tag) {
  kobject *o = lookup_cap(dest);
  if (!o) return error_tag(self->u, ipc_err_nonexistent);
  int64_t label = msg_tag_label(tag);
  switch (o->type) {
    case kobject_type::thread:
      if (label == proto_thread) return thread_control(c, self, tag);
      if (const fault_rule *f = injected_fault(fault_op::call, c))
        return injected_result(f, self->u);
      return send_and_wait(c, self, static_cast<kthread *>(o->object), tag, 0);
    case kobject_type::gate:
      if (label == proto_kobject)
        return gate_call(c, self, static_cast<kgate *>(o->object), tag);
      if (const fault_rule *f = injected_fault(fault_op::call, c))
        return injected_result(f, self->u);
      return gate_send(c, self, static_cast<kgate *>(o->object), tag);
    case kobject_type::scheduler:
      return scheduler_call(c, self, tag);
    case kobject_type::none:
      break;
  }
  return error_tag(self->u, ipc_err_nonexistent);
}

msg_tag reply_and_wait(kcpu *c, kthread *self, msg_tag tag) {
  kthread *answered = take_reply(self, tag);
  if (answered && answered->cpu != c) {
    post(answered->cpu, answered, request::wake, nullptr);
    answered = nullptr;
  }
  if (const fault_rule *f = injected_fault(fault_op::reply_wait, c)) {
    if (answered) make_ready(c, answered);
    return injected_result(f, self->u);
  }
  if (kthread *s = dequeue_sender(self)) {
    transfer(s, self);
    if (answered) make_ready(c, answered);
    return self->result;
  }
  self->state = thread_state::wait_open;
  if (answered)
    switch_to(c, answered);
  else
    block_current(c);
  return self->result;
}

}  // namespace

namespace {

[[gnu::noinline]] msg_tag full_entry(kcpu *c, kthread *self, msg_tag tag,
                                     uint64_t dest) {
  c->counter += entry_step;
  if (__builtin_expect(c->inbox.load(std::memory_order_relaxed) != nullptr, 0))
    process_inbox(c);
  if (__builtin_expect(self->cancel_pending, 0) && self->cancel_enabled)
    end_current_canceled(c);

  switch (dest & 0xF) {
    case ipc_call_flags:
      return call(c, self, dest, tag);
    case ipc_recv | ipc_open_wait:
      if (const fault_rule *f = injected_fault(fault_op::wait, c))
        return injected_result(f, self->u);
      return open_wait(c, self);
    case ipc_send | ipc_recv | ipc_open_wait | ipc_reply:
      return reply_and_wait(c, self, tag);
    default:
      return error_tag(self->u, ipc_err_bad_operation);
  }
}

}  // namespace

// The kernel entry. With nothing pending on this CPU or for this thread and
// no faults to inject, the common operations take a fast path: the thread
// object's invocation, an empty call to a thread of this CPU that waits, and
// an empty reply to a sender of this CPU with no other sender queued. Everything
// else, and every case that needs a check these skip, takes the full path.
msg_tag kernel_entry(msg_tag tag, uint64_t, uint64_t dest, uint64_t) {
  kcpu *c = this_cpu;
  kthread *self = c->current;
  if (!task().full_path_only &&
      c->inbox.load(std::memory_order_relaxed) == nullptr &&
      !self->cancel_pending) {
    uint64_t op = dest & 0xF;
    if (op == ipc_call_flags) {
      kobject *o = lookup_cap(dest);
      if (o && o->type == kobject_type::thread) {
        if (msg_tag_label(tag) == proto_thread)
          return thread_control_reply(self, tag);
        auto *receiver = static_cast<kthread *>(o->object);
        if (receiver->cpu == c && receiver->state == thread_state::wait_open &&
            (tag & msg_tag_counts) == 0) {
          self->send_tag = tag;
          self->send_label = 0;
          transfer<true>(self, receiver);
          return switch_for_result(c, receiver);
        }
      }
    } else if (op == (ipc_send | ipc_recv | ipc_open_wait | ipc_reply)) {
      kthread *sender = self->reply_to;
      if (sender && sender->cpu == c && !self->queue_head &&
          (tag & msg_tag_counts) == 0) {
        take_reply<true>(self, tag);
        self->state = thread_state::wait_open;
        return switch_for_result(c, sender);
      }
    }
  }
  return full_entry(c, self, tag, dest);
}
