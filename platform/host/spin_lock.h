// The kernel's few locks (allocation, the CPU table, a gate's bind) guard no
// hot path; they spin, and work across the tasks of a launch, since they may
// live in the shared kernel memory.
#pragma once

#include <atomic>
#include <cstdint>

inline void spin_lock(std::atomic<uint32_t> &l) {
  while (l.exchange(1, std::memory_order_acquire) != 0) {
  }
}

inline void spin_unlock(std::atomic<uint32_t> &l) {
  l.store(0, std::memory_order_release);
}
