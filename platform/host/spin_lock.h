// The kernel's few locks (allocation, the CPU table, a gate's bind, the
// thread library's handles) guard no hot path; they spin, and work across
// the tasks of a launch, since they may live in the shared kernel memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "host_os.h"

// A waiter reads the lock until it looks free before it tries to take it,
// so that waiting does not take the lock's cache line from its holder. The
// holder may be a CPU thread that the host has preempted on a host CPU the
// waiter shares, which only the host's scheduler can let run again: after a
// few spins the waiter gives its host CPU away instead of burning its time
// slice.
inline void spin_lock(std::atomic<uint32_t> &l) {
  constexpr unsigned spins_between_yields = 64;
  unsigned spins = 0;
  while (l.exchange(1, std::memory_order_acquire) != 0) {
    do {
      if (++spins % spins_between_yields == 0)
        os_yield();
      else
        os_cpu_relax();
    } while (l.load(std::memory_order_relaxed) != 0);
  }
}

inline void spin_unlock(std::atomic<uint32_t> &l) {
  l.store(0, std::memory_order_release);
}
