// User-level execution contexts: one per simulated thread, plus the native
// stack of each CPU thread. Switches tell the sanitizers about the stack
// change, so AddressSanitizer and ThreadSanitizer follow them. The switch is
// inline: every level of calls around it costs a mispredicted return on the
// way back, since the other context returns through other call sites.
#pragma once

#include <cstddef>

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define HOST_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif

struct context {
  boost::context::detail::fcontext_t fctx = nullptr;  // saved while switched out
  void *stack_low = nullptr;    // lowest stack address, for the sanitizers
  size_t stack_size = 0;
  void *fake_stack = nullptr;   // AddressSanitizer's per-context state
  void *tsan_fiber = nullptr;   // ThreadSanitizer's fiber of this context
  bool owns_tsan_fiber = false;
  void (*entry)(void *) = nullptr;  // first run of a made context
  void *arg = nullptr;
};

// What travels with a switch: the context left behind, whose machine state
// the arriving side stores, and the one arrived at. It lives on the stack of
// the departing context, which stays parked until someone comes back.
struct context_hop {
  context *from;
  context *to;
  bool for_good;
};

// Adopts the running host stack as context `self` (the first switch away
// fills in its machine state).
void context_adopt_current(context *self);
// Prepares `c` to run entry(arg) on [stack_low, stack_low + size) at its
// first switch. entry must never return.
void context_make(context *c, void *stack_low, size_t size,
                  void (*entry)(void *), void *arg);
// Releases what the sanitizers keep for a context that will not run again.
void context_release(context *c);

inline void context_depart(context_hop &h) {
#if HOST_ASAN
  __sanitizer_start_switch_fiber(h.for_good ? nullptr : &h.from->fake_stack,
                                 h.to->stack_low, h.to->stack_size);
#endif
#if HOST_TSAN
  __tsan_switch_to_fiber(h.to->tsan_fiber, 0);
#endif
  (void)h;
}

// First thing on the arriving side: store the departed context's machine
// state and, for a native stack seen for the first time, its bounds.
inline void context_arrive(boost::context::detail::transfer_t t,
                           void *own_fake_stack) {
  auto *h = static_cast<context_hop *>(t.data);
#if HOST_ASAN
  const void *low = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(own_fake_stack, &low, &size);
  if (!h->for_good && !h->from->stack_low) {
    h->from->stack_low = const_cast<void *>(low);
    h->from->stack_size = size;
  }
#endif
  (void)own_fake_stack;
  h->from->fctx = t.fctx;
}

// Saves the running context in `from` and resumes `to`; returns when some
// context switches back to `from`.
[[gnu::always_inline]] inline void context_switch(context *from, context *to) {
  context_hop h{from, to, false};
  context_depart(h);
  auto t = boost::context::detail::jump_fcontext(to->fctx, &h);
  context_arrive(t, from->fake_stack);
}

// Leaves `from` for good and resumes `to`; `from` is never resumed.
[[noreturn]] void context_leave(context *from, context *to);
