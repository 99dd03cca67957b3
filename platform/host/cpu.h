// The simulated CPU: one host thread that runs the simulated threads placed
// on it one at a time; its ready queue, idle loop and switches.
#pragma once

#include <atomic>
#include <cstdint>

#include "context.h"
#include "thread_record.h"

struct kcpu {
  // Written by other CPUs: the requests posted to it (requests.h).
  alignas(64) std::atomic<kthread *> inbox;
  std::atomic<uint32_t> sleeping;
  // Owned by this CPU's thread.
  alignas(64) kthread *current;  // null while the idle context runs
  kthread *ready_head, *ready_tail;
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

// The context to run next: the first ready thread's, which becomes the
// current thread, or the idle context when no thread is ready.
[[gnu::always_inline]] inline context *take_next(kcpu *c) {
  kthread *next = queue_pop<&kthread::ready_next>(c->ready_head, c->ready_tail);
  c->current = next;
  if (!next) return c->idle;
  next->state = thread_state::running;
  return thread_context(next);
}

// ---- Switches -------------------------------------------------------------------
// A switch returns once some context switches back to the thread that made
// it, with the result that its kernel entry is to return: whoever ended the
// thread's wait left it in `result`.

// Switches from the current thread straight to `next`, a thread of this CPU
// that may run now. Only the CPU is kept across the switch (threads never
// change CPU), in the one register the fast paths save.
[[gnu::always_inline]] inline msg_tag switch_to(kcpu *c, kthread *next) {
  kthread *self = c->current;
  c->current = next;
  next->state = thread_state::running;
  context_switch(thread_context(self), thread_context(next));
  return c->current->result;
}

// Blocks the current thread and runs whatever is next.
[[gnu::always_inline]] inline msg_tag block_current(kcpu *c) {
  kthread *self = c->current;
  context_switch(thread_context(self), take_next(c));
  return c->current->result;
}

// The current thread, ended, leaves its stack for good for the idle
// context, which serves the finish request the thread has posted before
// any other thread runs.
[[noreturn]] void leave_for_good(kcpu *c);
