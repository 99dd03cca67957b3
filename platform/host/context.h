// User-level execution contexts: one per simulated thread, plus the native
// stack of each CPU thread. Switches tell the sanitizers about the stack
// change, so AddressSanitizer and ThreadSanitizer follow them.
#pragma once

#include <cstddef>

struct context {
  void *fctx = nullptr;         // saved machine context while switched out
  void *stack_low = nullptr;    // lowest stack address, for the sanitizers
  size_t stack_size = 0;
  void *fake_stack = nullptr;   // AddressSanitizer's per-context state
  void *tsan_fiber = nullptr;   // ThreadSanitizer's fiber of this context
  bool owns_tsan_fiber = false;
  void (*entry)(void *) = nullptr;  // first run of a made context
  void *arg = nullptr;
};

// Adopts the running host stack as context `self` (the first switch away
// fills in its machine state).
void context_adopt_current(context *self);
// Prepares `c` to run entry(arg) on [stack_low, stack_low + size) at its
// first switch. entry must never return.
void context_make(context *c, void *stack_low, size_t size,
                  void (*entry)(void *), void *arg);
// Saves the running context in `from` and resumes `to`; returns when some
// context switches back to `from`.
void context_switch(context *from, context *to);
// Leaves `from` for good and resumes `to`; `from` is never resumed.
[[noreturn]] void context_leave(context *from, context *to);
// Releases what the sanitizers keep for a context that will not run again.
void context_release(context *c);
