// The rendezvous of IPC on the full path of the kernel entry: calls to a
// thread of this CPU or another, open waits and replies.
#include "ipc.h"

#include "faults.h"
#include "kernel_replies.h"
#include "requests.h"
#include "thread.h"

namespace {

bool gone(const kthread *t) {
  return t->state == thread_state::dead || t->state == thread_state::free;
}

}  // namespace

// The sender is blocked here, not current, so an error has to resume it, and a receiver that takes
// the message is made ready instead of switched to.
void deliver(kcpu *c, kthread *sender, kthread *receiver) {
  if (gone(receiver)) {
    resume_error(c, sender, ipc_err_nonexistent);
  } else if (receiver->state == thread_state::wait_open) {
    transfer(sender, receiver);
    make_ready(c, receiver);
  } else {
    enqueue_sender(receiver, sender);
    // A sender of another CPU keeps its state (see take_message).
    if (sender->cpu == c) sender->state = thread_state::wait_send;
  }
}

msg_tag send_and_wait(kcpu *c, kthread *self, kthread *receiver, msg_tag tag) {
  self->send_tag = tag;
  if (receiver->cpu != c) {
    // Both fields are set before the post, as the receiver's CPU may act on the request at once.
    self->state = thread_state::wait_remote_ipc;
    self->remote_receiver = receiver;
    post(receiver->cpu, self, request::send, receiver);
    return block_current(c);
  }
  if (receiver->state == thread_state::wait_open) {
    transfer(self, receiver);
    // Bypasses the ready queue; returns once the sender is resumed, normally by the reply.
    return switch_to(c, receiver);
  }
  if (gone(receiver)) return error_tag(self->u, ipc_err_nonexistent);
  enqueue_sender(receiver, self);
  self->state = thread_state::wait_send;
  return block_current(c);
}

msg_tag open_wait(kcpu *c, kthread *self) {
  if (kthread *s = dequeue_sender(self)) {
    transfer(s, self);
    return self->result;
  }
  self->state = thread_state::wait_open;
  return block_current(c);
}

msg_tag reply_and_wait(kcpu *c, kthread *self, msg_tag tag) {
  // The reply is taken first because a later transfer overwrites reply_to. An injected fault
  // therefore fails only the wait.
  kthread *answered = take_reply(self, tag);
  // A thread's state is written only by its own CPU, so a remote caller is posted back and skipped
  // below.
  if (answered && answered->cpu != c) {
    post(answered->cpu, answered, request::wake);
    answered = nullptr;
  }
  if (const fault_rule *f = injected_fault(fault_op::reply_wait, c->number)) {
    if (answered) make_ready(c, answered);
    return injected_result(f, self->u);
  }
  // With a sender already queued, self keeps running and the answered caller waits its turn in the
  // ready queue.
  if (kthread *s = dequeue_sender(self)) {
    transfer(s, self);
    if (answered) make_ready(c, answered);
    return self->result;
  }
  self->state = thread_state::wait_open;
  if (answered) return switch_to(c, answered);
  return block_current(c);
}
