// The platform's POSIX thread library over the simulated kernel: threads
// created started or unstarted, joins, and cancellation of threads that are
// blocked in the kernel. Results are error numbers.
#include <cerrno>
#include <new>

#include "cpu.h"
#include "faults.h"
#include "host_os.h"
#include "requests.h"
#include "spin_lock.h"
#include "task.h"
#include "thread.h"
#include "thread_attr.h"

namespace {

// A handle is its thread's capability slot in the low 32 bits and the
// generation of the slot's entry above them. A join counts the generation
// up as it frees the thread, so that the handle of a joined thread matches
// no entry, also once a new thread has taken its slot: a stale handle is
// found out without reading the memory of the thread it named. The table,
// in the task's own memory, also keeps the task's threads reachable for the
// leak checker, which does not scan the kernel region.
struct handle_entry {
  thread_private *thread;  // null while the slot holds no thread of ours
  uint32_t generation;
};
std::atomic<uint32_t> handle_lock;
handle_entry handles[cap_table_slots];

constexpr unsigned handle_generation_shift = 32;

pthread_t add_handle(thread_private *p) {
  handle_entry &e = handles[p->k->slot];
  spin_lock(handle_lock);
  e.thread = p;
  uint64_t generation = e.generation;
  spin_unlock(handle_lock);
  return (generation << handle_generation_shift) | p->k->slot;
}

// The live thread `handle` names, or null.
thread_private *handle_of(pthread_t handle) {
  uint64_t slot = handle & ((uint64_t{1} << handle_generation_shift) - 1);
  if (slot >= cap_table_slots) return nullptr;
  handle_entry &e = handles[slot];
  spin_lock(handle_lock);
  thread_private *p =
      e.generation == handle >> handle_generation_shift ? e.thread : nullptr;
  spin_unlock(handle_lock);
  return p;
}

void remove_handle(thread_private *p) {
  handle_entry &e = handles[p->k->slot];
  spin_lock(handle_lock);
  e.thread = nullptr;
  ++e.generation;
  spin_unlock(handle_lock);
}

int injected_errno(fault_op op) {
  const fault_rule *f = injected_fault(op, this_cpu->number);
  return f ? static_cast<int>(f->value) : 0;
}

void thread_entry(void *arg) {
  auto *p = static_cast<thread_private *>(arg);
  p->result = p->start(p->arg);
  end_current(this_cpu, false);
}

// Acts on a cancel request that the calling thread has pending.
void act_on_own_cancel() {
  kcpu *c = this_cpu;
  kthread *self = c->current;
  if (self->cancel_pending && self->cancel_enabled && self->cancel_async)
    end_current(c, true);
}

}  // namespace

extern "C" int platform_pthread_attr_init(platform_pthread_attr_t *attr) {
  if (int e = injected_errno(fault_op::pthread_attr_init)) return e;
  if (!attr) return EINVAL;
  attr->create_flags = 0;
  attr->stack_size = 0;
  return 0;
}

extern "C" int platform_pthread_create(pthread_t *handle,
                                       const platform_pthread_attr_t *attr,
                                       void *(*start)(void *), void *arg) {
  if (int e = injected_errno(fault_op::pthread_create)) return e;
  if (!handle || !start) return EINVAL;
  size_t size = attr && attr->stack_size ? attr->stack_size : thread_stack_size;
  size = (size + os_page_size - 1) & ~(os_page_size - 1);

  kthread *k = alloc_thread();
  if (!k) return EAGAIN;
  auto *p = new (std::nothrow) thread_private{};
  void *stack = p ? os_map_stack(size) : nullptr;
  if (!stack) {
    delete p;
    free_thread(k);
    return EAGAIN;
  }
  p->k = k;
  p->start = start;
  p->arg = arg;
  p->stack = stack;
  p->stack_size = size;
  context_make(&p->ctx, stack, size, thread_entry, p);

  kcpu *c = this_cpu;
  k->priv = p;
  k->cpu = c;
  k->cancel_enabled = true;
  k->cancel_async = false;
  if (attr && (attr->create_flags & pthread_create_unstarted)) {
    k->state = thread_state::unstarted;
  } else {
    k->start_claimed.store(1, std::memory_order_relaxed);
    make_ready(c, k);
  }
  *handle = add_handle(p);
  return 0;
}

extern "C" int platform_pthread_join(pthread_t handle, void **result) {
  if (int e = injected_errno(fault_op::pthread_join)) return e;
  thread_private *p = handle_of(handle);
  if (!p) return ESRCH;
  kcpu *c = this_cpu;
  kthread *self = c->current;
  kthread *t = p->k;
  if (t == self) return EDEADLK;
  if (t->cpu == c) {
    if (await_end(c, t, self)) block_current(c);
  } else {
    self->state = thread_state::wait_remote;
    post(t->cpu, self, request::join, t);
    block_current(c);
  }
  if (result) *result = p->result;
  remove_handle(p);
  context_release(&p->ctx);
  os_unmap_stack(p->stack, p->stack_size);
  free_thread(t);
  delete p;
  return 0;
}

extern "C" int platform_pthread_cancel(pthread_t handle) {
  if (int e = injected_errno(fault_op::pthread_cancel)) return e;
  thread_private *p = handle_of(handle);
  if (!p) return ESRCH;
  kcpu *c = this_cpu;
  kthread *self = c->current;
  kthread *t = p->k;
  if (t == self) {
    self->cancel_pending = true;
    act_on_own_cancel();
  } else if (t->cpu == c) {
    if (cancel_here(c, self, t)) block_current(c);
  } else {
    // Carried out on the target's CPU; the caller waits until it is done.
    self->state = thread_state::wait_remote;
    post(t->cpu, self, request::cancel, t);
    block_current(c);
  }
  return 0;
}

extern "C" int platform_pthread_setcanceltype(int type, int *old_type) {
  if (int e = injected_errno(fault_op::pthread_setcanceltype)) return e;
  if (type != platform_cancel_deferred && type != platform_cancel_asynchronous)
    return EINVAL;
  kthread *self = this_cpu->current;
  if (old_type)
    *old_type = self->cancel_async ? platform_cancel_asynchronous
                                   : platform_cancel_deferred;
  self->cancel_async = type == platform_cancel_asynchronous;
  act_on_own_cancel();
  return 0;
}

extern "C" int platform_pthread_setcancelstate(int state, int *old_state) {
  if (int e = injected_errno(fault_op::pthread_setcancelstate)) return e;
  if (state != platform_cancel_enable && state != platform_cancel_disable)
    return EINVAL;
  kthread *self = this_cpu->current;
  if (old_state)
    *old_state = self->cancel_enabled ? platform_cancel_enable
                                      : platform_cancel_disable;
  self->cancel_enabled = state == platform_cancel_enable;
  act_on_own_cancel();
  return 0;
}

extern "C" cap_selector platform_pthread_kernel_cap(pthread_t handle) {
  thread_private *p = handle_of(handle);
  return p ? cap_of_slot(p->k->slot) : invalid_cap;
}
