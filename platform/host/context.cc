// Context switches over Boost.Context's machine-context primitives, with
// the fiber annotations of the sanitizers.
#include "context.h"

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define HOST_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif

namespace bctx = boost::context::detail;

namespace {

// What travels with a switch: the context left behind (whose machine state
// the arriving side stores) and the one arrived at. It lives on the stack of
// the departing context, which stays parked until someone comes back.
struct hop {
  context *from;
  context *to;
  bool for_good;
};

void depart(hop &h) {
#if HOST_ASAN
  __sanitizer_start_switch_fiber(h.for_good ? nullptr : &h.from->fake_stack,
                                 h.to->stack_low, h.to->stack_size);
#endif
#if HOST_TSAN
  __tsan_switch_to_fiber(h.to->tsan_fiber, 0);
#endif
}

// Runs first on the arriving side: stores the departed context's machine
// state and, for a native stack seen for the first time, its bounds.
void arrive(bctx::transfer_t t, void *own_fake_stack) {
  hop *h = static_cast<hop *>(t.data);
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

void context_entry(bctx::transfer_t t) {
  context *self = static_cast<hop *>(t.data)->to;
  arrive(t, nullptr);
  self->entry(self->arg);
  __builtin_trap();  // entries never return
}

}  // namespace

void context_adopt_current(context *self) {
  self->fctx = nullptr;
#if HOST_TSAN
  self->tsan_fiber = __tsan_get_current_fiber();
  self->owns_tsan_fiber = false;
#endif
}

void context_make(context *c, void *stack_low, size_t size,
                  void (*entry)(void *), void *arg) {
  c->stack_low = stack_low;
  c->stack_size = size;
  c->entry = entry;
  c->arg = arg;
  c->fake_stack = nullptr;
  c->fctx = bctx::make_fcontext(static_cast<char *>(stack_low) + size, size,
                                context_entry);
#if HOST_TSAN
  c->tsan_fiber = __tsan_create_fiber(0);
  c->owns_tsan_fiber = true;
#endif
}

void context_switch(context *from, context *to) {
  hop h{from, to, false};
  depart(h);
  bctx::transfer_t t = bctx::jump_fcontext(to->fctx, &h);
  arrive(t, from->fake_stack);
}

void context_leave(context *from, context *to) {
  hop h{from, to, true};
  depart(h);
  bctx::jump_fcontext(to->fctx, &h);
  __builtin_trap();
}

void context_release(context *c) {
#if HOST_TSAN
  if (c->owns_tsan_fiber && c->tsan_fiber) __tsan_destroy_fiber(c->tsan_fiber);
#endif
  c->tsan_fiber = nullptr;
  c->owns_tsan_fiber = false;
}
