// A simulated thread's kernel record, its task-private part, its states and
// the queues that link threads: data only, for every file of the kernel.
//
// Ownership: a thread's kernel state is changed only by the CPU thread of
// its CPU, except while the thread waits on a partner of another CPU: then
// the partner's CPU owns its IPC state until it posts the thread back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "context.h"
#include "kernel_abi.h"

struct kcpu;
struct thread_private;

// What a thread asks of the CPU whose inbox it is posted to; the kinds and
// their service are in requests.h.
enum class request : uint32_t;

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
  wait_remote_ipc,  // its message went to `remote_receiver`
  wait_join,   // joining `joined`, a thread of its own CPU
  dead,        // ended; `finished` once it is off its stack
};

struct kthread {
  // The request this thread is posted with, its link in the inbox, and the
  // thread the request names, if any: every post writes all three, and they
  // mean nothing once the request is served. With an abort, `aborted` is
  // the cancelled caller whose call `subject`, the receiver, may still hold.
  kthread *inbox_next;
  request req;
  kthread *subject;
  kthread *aborted;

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
  // In wait_remote_ipc: the thread of another CPU its message went to.
  // Written by this thread's CPU before the send is posted, and read by
  // both CPUs until the thread is home again.
  kthread *remote_receiver;
  kthread *joined;  // in wait_join: the thread it waits for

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

// False when `sender` is not in the queue of `receiver`; then `sender` is
// not touched.
inline bool unlink_sender(kthread *receiver, kthread *sender) {
  if (!queue_unlink<&kthread::queue_next>(receiver->queue_head,
                                          receiver->queue_tail, sender))
    return false;
  sender->queued_on = nullptr;
  return true;
}
