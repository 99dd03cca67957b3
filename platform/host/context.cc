// Making, adopting, leaving and releasing contexts; the switch itself is
// inline in the header.
#include "context.h"

namespace bctx = boost::context::detail;

namespace {

void context_entry(bctx::transfer_t t) {
  // make_fcontext takes no argument for the entry function, so a new context learns which one it
  // is from the hop of its first switch.
  context *self = static_cast<context_hop *>(t.data)->to;
  context_arrive(t, nullptr);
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
  // The stack grows down, so make_fcontext is given its top, stack_low + size.
  c->fctx = bctx::make_fcontext(static_cast<char *>(stack_low) + size, size,
                                context_entry);
#if HOST_TSAN
  c->tsan_fiber = __tsan_create_fiber(0);
  c->owns_tsan_fiber = true;
#endif
}

void context_leave(context *from, context *to) {
  // The arriving side still reads this hop and writes from->fctx, so `from` and its stack must
  // outlast the jump.
  context_hop h{from, to, true};
  context_depart(h);
  bctx::jump_fcontext(to->fctx, &h);
  __builtin_trap();
}

void context_release(context *c) {
#if HOST_TSAN
  // An adopted context only borrows its thread's current fiber, so that one is not destroyed here.
  if (c->owns_tsan_fiber && c->tsan_fiber) __tsan_destroy_fiber(c->tsan_fiber);
#endif
  c->tsan_fiber = nullptr;
  c->owns_tsan_fiber = false;
}
