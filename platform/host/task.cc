// The task's share of the host CPUs and its kernel memory.
#include "task.h"

#include <type_traits>

#include "host_os.h"
#include "spin_lock.h"

static_assert(std::is_trivially_destructible_v<task_state>);
task_state the_task;

// The tasks of a launch take equal shares of the usable host CPUs, spread
// over all of them even when they outnumber them; a task started alone
// begins at the host CPU that runs it, so separate processes spread too.
void place_on_host_cpus(task_state &t) {
  unsigned usable = os_usable_cpu_count();
  if (t.count > 1) {
    t.host_cpu_base =
        static_cast<unsigned>(uint64_t{t.index} * usable / t.count);
    t.host_cpus_own = usable / t.count;
  } else {
    t.host_cpu_base = os_current_usable_cpu();
    t.host_cpus_own = usable;
  }
  count_cpu_threads(t, 0);
}

void count_cpu_threads(task_state &t, unsigned n) {
  if (n > t.host_cpus_own || t.host_cpus_own == 0)
    t.host_cpu_shared.store(true, std::memory_order_relaxed);
}

void *slab_alloc(size_t size, size_t align) {
  task_state &t = task();
  spin_lock(t.slab_lock);
  auto at = reinterpret_cast<uintptr_t>(t.slab_next);
  at = (at + align - 1) & ~(uintptr_t{align} - 1);
  void *p = nullptr;
  if (at + size <= reinterpret_cast<uintptr_t>(t.slab_end)) {
    p = reinterpret_cast<void *>(at);
    t.slab_next = reinterpret_cast<char *>(at + size);
  }
  spin_unlock(t.slab_lock);
  return p;
}
