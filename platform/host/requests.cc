// The service of the requests posted to a CPU's inbox, with the cancel of a
// thread that the cancel and abort requests carry on from CPU to CPU.
#include "requests.h"

#include "ipc.h"
#include "kernel_replies.h"
#include "thread.h"

namespace {

// Takes every request of the inbox, in the order they were posted, linked
// through inbox_next.
kthread *take_requests(kcpu *c) {
  kthread *list = c->inbox.exchange(nullptr, std::memory_order_acquire);
  kthread *fifo = nullptr;
  while (list) {  // the inbox is a stack: reverse it into arrival order
    kthread *next = list->inbox_next;
    list->inbox_next = fifo;
    fifo = list;
    list = next;
  }
  return fifo;
}

// On the CPU of `receiver`, which `t`, a cancelled thread of another CPU,
// has called: takes the call off the receiver's queue, or the reply owed
// to it, and sends `t` home with an error, where it ends. A call answered
// already has sent `t` home, where it may have ended, been joined and its
// record reused since: so `t` is touched only once `receiver` is found to
// hold its call still.
void detach(kcpu *c, kthread *receiver, kthread *t) {
  if (!unlink_sender(receiver, t)) {
    if (receiver->reply_to != t) return;
    receiver->reply_to = nullptr;
  }
  resume_error(c, t, ipc_err_aborted);
}

}  // namespace

bool cancel_here(kcpu *c, kthread *canceller, kthread *t) {
  if (t->state == thread_state::dead) return false;
  t->cancel_pending = true;
  // A deferred or disabled cancel, and one of the running thread, stays
  // pending: the thread ends at its next kernel entry, or as its wait
  // ends, once cancellation is enabled.
  if (!t->cancel_enabled || !t->cancel_async || t == c->current) return false;
  if (release_here(c, t)) {
    end_thread(c, t, true);
    return false;
  }
  // Any other wait brings the thread home on its own, and it ends there.
  if (t->state != thread_state::wait_remote_ipc) return false;
  if (canceller->cpu == c) canceller->state = thread_state::wait_remote;
  kthread *receiver = t->remote_receiver;
  canceller->aborted = t;
  post(receiver->cpu, canceller, request::abort, receiver);
  return true;
}

// Each request is carried out by the CPU whose inbox it is posted to. `t` is
// the thread posted, `subject` the thread the request names.
//
// request  posted by                  this CPU                 wakes
// -------  -------------------------  -----------------------  ---------------
// send     `t`, calling a thread of   delivers t's message to  `subject` if it
//          another CPU; a gate's      `subject`, or queues it  waits open; `t`,
//          binder, for an early       there (deliver)          with an error,
//          caller                                              if `subject` is
//                                                              gone
// wake     whoever ends the wait of   runs `t` again, or ends  `t`
//          `t`, a thread of another   it if a cancel came in
//          CPU (resume; a reply)      its wait (wake_here)
// start    run_thread naming another  makes `t` ready          `t`
//          CPU for `t` (scheduler)
// cancel   `t`, in pthread_cancel of  cancels `subject`        `t`, or posts it
//          `subject`, a thread of     (cancel_here)            on with abort
//          another CPU
// abort    cancel_here, with `t` the  takes the call of        `aborted`, with
//          canceller of `aborted`,    `aborted` back from      an error (it
//          whose call is with         `subject`, unless it     ends at home);
//          `subject`, a thread here   was answered (detach)    `t`
// join     `t`, in pthread_join of    makes `t` its joiner     `t`, at once if
//          `subject`, a thread of     (await_end)              `subject` has
//          another CPU                                         finished
// finish   `t`, ending as it runs,    marks `t` finished: its  t's joiner
//          to its own CPU, before it  joiner may free it now
//          leaves for the idle        (finish)
//          context (end_current)
void serve_requests(kcpu *c) {
  kthread *fifo = take_requests(c);
  while (fifo) {
    kthread *t = fifo;
    fifo = fifo->inbox_next;
    request r = t->req;
    t->req = request::none;
    switch (r) {
      case request::send:
        deliver(c, t, t->subject);
        break;
      case request::wake:
        wake_here(c, t);
        break;
      case request::start:
        make_ready(c, t);
        break;
      case request::cancel:
        if (!cancel_here(c, t, t->subject)) resume(c, t, 0);
        break;
      case request::abort:
        detach(c, t->subject, t->aborted);
        resume(c, t, 0);
        break;
      case request::join:
        if (!await_end(c, t->subject, t)) resume(c, t, 0);
        break;
      case request::finish:
        finish(c, t);
        break;
      case request::none:
        break;
    }
  }
}
