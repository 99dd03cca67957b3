// The simulated CPU: one host thread that runs the simulated threads placed
// on it one at a time. Its ready queue, its idle loop, and the switches
// between its threads; the requests that other CPUs post to its inbox are
// in requests.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "context.h"
#include "thread_record.h"

struct kcpu {
  // Written by other CPUs.
  alignas(64) std::atomic<kthread *> inbox;
  std::atomic<uint32_t> sleeping;
  // Owned by this CPU's thread.
  alignas(64) kthread *current;
  kthread *ready_head, *ready_tail;
  kthread *dead_pending;  // ended thread still to be finished off its stack
  uint32_t number;
  uint32_t ordinal;       // among the task's CPU threads: picks its host CPU
  context *idle;          // task-private idle context of this CPU thread
};

// The CPU that the calling CPU thread is. The host platform is linked into
// the program itself, so its thread-local variables sit at offsets that are
// fixed at link time.
[[gnu::tls_model("local-exec")]] extern constinit thread_local kcpu *this_cpu;

// CPU `number`, created with its CPU thread on first use when `create`;
// null when it is not there, or the host cannot give it a thread.
kcpu *cpu_by_number(uint32_t number, bool create);
// Makes the calling host thread CPU 0 with `main` as its current thread.
// False when there is no kernel memory or stack for it.
bool adopt_cpu_zero(kthread *main);
// ---- Ready queue ----------------------------------------------------------------

inline void make_ready(kcpu *c, kthread *t) {
  t->state = thread_state::ready;
  queue_push<&kthread::ready_next>(c->ready_head, c->ready_tail, t);
}

inline void unlink_ready(kcpu *c, kthread *t) {
  queue_unlink<&kthread::ready_next>(c->ready_head, c->ready_tail, t);
}

[[gnu::always_inline]] inline kthread *pop_ready(kcpu *c) {
  return queue_pop<&kthread::ready_next>(c->ready_head, c->ready_tail);
}

// ---- Switches -------------------------------------------------------------------

// A thread that left its CPU for good is off its stack once another context
// runs: it is finished, and its joiner woken.
void off_its_stack(kcpu *c);

// First steps of a context that has just been switched to.
[[gnu::always_inline]] inline void arrived(kcpu *c) {
  if (__builtin_expect(c->dead_pending != nullptr, 0)) off_its_stack(c);
}

// Switches from the current thread straight to `next`, which was ready.
[[gnu::always_inline]] inline void switch_to(kcpu *c, kthread *next) {
  kthread *self = c->current;
  c->current = next;
  next->state = thread_state::running;
  context_switch(thread_context(self), thread_context(next));
  arrived(c);
}

// As switch_to, then the result of the kernel entry that resumes. Only the
// CPU is kept across the switch (threads never change CPU), in the one
// register the fast paths save.
[[gnu::always_inline]] inline msg_tag switch_for_result(kcpu *c,
                                                        kthread *next) {
  kthread *self = c->current;
  c->current = next;
  next->state = thread_state::running;
  context_switch(thread_context(self), thread_context(next));
  arrived(c);
  return c->current->result;
}

// Blocks the current thread, runs whatever is next, and returns once the
// thread runs again.
[[gnu::always_inline]] inline void block_current(kcpu *c) {
  kthread *self = c->current;
  kthread *next = pop_ready(c);
  c->current = next;
  if (next) next->state = thread_state::running;
  context_switch(thread_context(self), next ? thread_context(next) : c->idle);
  arrived(c);
}

// The current thread, ended, leaves its CPU for good.
[[noreturn]] void leave_for_good(kcpu *c);
