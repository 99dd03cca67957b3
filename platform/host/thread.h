// The thread object: allocation, the waking of a thread whose wait is over,
// ending and joins, and the thread object's invocation.
#pragma once

#include <cstdint>

#include "faults.h"
#include "kernel_abi.h"
#include "kernel_replies.h"
#include "thread_record.h"

// A new thread of this task, unstarted, with a capability slot and a UTCB;
// null when the task has no slot or kernel memory left.
kthread *alloc_thread();
void free_thread(kthread *k);

// ---- Waking, ending, joining ----------------------------------------------------

// Resumes `t` with `result`, on its CPU or through its inbox.
void resume(kcpu *c, kthread *t, msg_tag result);
void resume_error(kcpu *c, kthread *t, uint64_t code);
// A thread of this CPU whose wait is over, taken out of it by whoever ended
// it, runs again, or ends where a cancel came while it waited and
// cancellation is enabled.
void wake_here(kcpu *c, kthread *t);
// Takes `t`, a thread of this CPU that is neither running nor ended, out of
// the queue or wait that its state holds it in. False, changing nothing,
// where another CPU owns that wait (a call queued on or received by a
// thread of another CPU, a request in flight) or a gate holds it: such a
// thread ends when its wait brings it home.
bool release_here(kcpu *c, kthread *t);
// Ends `t`, a thread of this CPU that is in no wait and not running.
void end_thread(kcpu *c, kthread *t, bool canceled);
// Ends the current thread; never returns.
[[noreturn]] void end_current(kcpu *c, bool canceled);
// An ended thread that is off its stack is finished: its joiner may free
// it, and is woken.
void finish(kcpu *c, kthread *t);
// Makes `joiner` wait for `t`, a thread of this CPU, to finish; false when
// it has already. A joiner of this CPU waits in wait_join.
bool await_end(kcpu *c, kthread *t, kthread *joiner);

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
