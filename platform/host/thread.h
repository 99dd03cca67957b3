// The thread object: a simulated thread's kernel state, its allocation,
// its ending, cancellation and joins, and the thread object's invocation.
//
// Ownership: a thread's kernel state is changed only by the CPU thread of
// its CPU, except while the thread waits on a partner of another CPU: then
// the partner's CPU owns its IPC state until it posts the thread back.
// Requests between CPUs travel through the target CPU's inbox.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "context.h"
#include "faults.h"
#include "kernel_abi.h"
#include "kernel_replies.h"

struct kcpu;
struct thread_private;

enum class thread_state : uint32_t {
  free,
  unstarted,   // created, not yet started
  ready,       // in its CPU's ready queue
  running,     // its CPU's current thread
  wait_open,   // open wait: takes the first sender
  wait_send,   // queued as a sender on a receiver that is not waiting
  wait_reply,  // message received by the partner, reply outstanding
  wait_gate,   // calling a gate that no thread serves yet
  wait_remote, // a request of its own is in flight to another CPU
  wait_remote_ipc,  // its message went to `target`, a thread of another CPU
  wait_join,   // joining a thread of its own CPU
  dead,
};

// What a thread asks of the CPU whose inbox it is posted to.
enum class request : uint32_t {
  none,
  send,    // deliver this thread's message to `target`
  wake,    // resume this thread with `result`
  start,   // start this thread on the inbox's CPU
  cancel,  // cancel `target`, then wake this thread
  join,    // wait for `target` to end
  abort,   // detach `target` from its partner here, then wake this thread
};

struct kthread {
  // Inbox link and the request this thread has posted.
  kthread *inbox_next;
  request req;
  kthread *target;

  thread_state state;
  kcpu *cpu;        // the CPU the thread runs on (its creator's until started)
  utcb *u;
  uint32_t slot;    // capability slot in the owning task

  kthread *ready_next;
  // IPC: the message being sent, the receiver's queue of senders, the
  // sender to reply to and the partner awaited.
  msg_tag send_tag;
  msg_tag result;
  kthread *queue_head, *queue_tail;  // senders waiting for this thread
  kthread *queue_next;               // link in a receiver's or gate's queue
  kthread *queued_on;                // the receiver whose queue holds it
  kthread *reply_to;
  kthread *partner;

  bool cancel_enabled;
  bool cancel_async;
  bool cancel_pending;
  bool finished;       // ended and off its stack: may be joined and freed
  std::atomic<uint32_t> start_claimed;  // created started, or run_thread took it
  kthread *joiner;

  thread_private *priv;  // valid only inside the owning task
};

// What the owning task keeps of a thread: its context and stack, and the
// thread library's start routine and result. The thread library's handles
// name it through a table of their own.
struct thread_private {
  context ctx;
  kthread *k;
  void *(*start)(void *);
  void *arg;
  void *result;
  void *stack;
  size_t stack_size;
};

inline context *thread_context(kthread *t) { return &t->priv->ctx; }

// A new thread of this task, unstarted, with a capability slot and a UTCB;
// null when the task has no slot or kernel memory left.
kthread *alloc_thread();
void free_thread(kthread *k);

// ---- Queues of threads, first come first served ---------------------------------
// A queue is its head and tail, linked through the field `link` of its
// threads: a CPU's ready queue, a receiver's senders, a gate's early callers.

template <kthread *kthread::*link>
[[gnu::always_inline]] inline void queue_push(kthread *&head, kthread *&tail,
                                              kthread *t) {
  t->*link = nullptr;
  if (tail)
    tail->*link = t;
  else
    head = t;
  tail = t;
}

template <kthread *kthread::*link>
[[gnu::always_inline]] inline kthread *queue_pop(kthread *&head,
                                                 kthread *&tail) {
  kthread *t = head;
  if (t) {
    head = t->*link;
    if (!head) tail = nullptr;
  }
  return t;
}

// Takes `t` out of the queue wherever it stands; false when it is not in it.
template <kthread *kthread::*link>
bool queue_unlink(kthread *&head, kthread *&tail, kthread *t) {
  kthread **at = &head;
  kthread *prev = nullptr;
  while (*at && *at != t) {
    prev = *at;
    at = &((*at)->*link);
  }
  if (!*at) return false;
  *at = t->*link;
  if (tail == t) tail = prev;
  return true;
}

// A receiver's queue of senders, in the order they came.
inline void enqueue_sender(kthread *receiver, kthread *sender) {
  sender->queued_on = receiver;
  queue_push<&kthread::queue_next>(receiver->queue_head, receiver->queue_tail,
                                   sender);
}

inline kthread *dequeue_sender(kthread *receiver) {
  kthread *s = queue_pop<&kthread::queue_next>(receiver->queue_head,
                                               receiver->queue_tail);
  if (s) s->queued_on = nullptr;
  return s;
}

inline void unlink_sender(kthread *receiver, kthread *sender) {
  if (queue_unlink<&kthread::queue_next>(receiver->queue_head,
                                         receiver->queue_tail, sender))
    sender->queued_on = nullptr;
}

// ---- Waking, ending, cancelling, joining -----------------------------------------

// Resumes `t` with `result`, on its CPU or through its inbox.
void resume(kcpu *c, kthread *t, msg_tag result);
void resume_error(kcpu *c, kthread *t, uint64_t code);
// A thread of this CPU whose wait is over runs again, or ends when a cancel
// request came while it waited.
void wake_here(kcpu *c, kthread *t);
// Ends a thread of this CPU that is not running, for a cancel request that
// took effect or not. Waits owned by another CPU cannot be unlinked from
// here; those end when they come back.
void end_thread(kcpu *c, kthread *t, bool canceled);
// Ends the current thread; never returns.
[[noreturn]] void end_current(kcpu *c, bool canceled);
// Cancels `t`, on its CPU.
void cancel_on_cpu(kcpu *c, kthread *t);
// A cancelled `t` that waits on a partner of another CPU is detached there:
// posts `canceller` to that CPU, which wakes it when done, and returns true.
bool forward_abort(kthread *canceller, kthread *t);
// On the partner's CPU: a cancelled sender still queued or awaiting its
// reply is taken off and sent home with an error, where it ends.
void detach_canceled(kcpu *c, kthread *t);
// Records `joiner` as waiting for `t`, on t's CPU.
void join_on_cpu(kcpu *c, kthread *t, kthread *joiner);

// ---- The thread object's invocation -------------------------------------------

// Operation 0, control, with no option bits asks for no change and gets
// label 0, leaving message word 0 at 0.
inline msg_tag thread_control_reply(kthread *self, msg_tag tag) {
  if (msg_tag_words(tag) < 1) return label_tag(err_inval);
  if (self->u->words[0] != thread_op_control) return label_tag(err_nosys);
  return 0;
}

inline msg_tag thread_control(uint32_t cpu, kthread *self, msg_tag tag) {
  if (const fault_rule *f = injected_fault(fault_op::thread_control, cpu))
    return injected_result(f, self->u);
  return thread_control_reply(self, tag);
}
