// The host's cycle count: the timestamp counter on x86_64, the generic
// timer's virtual count (readable at user level) on AArch64. The default
// cycle counter of the simulated CPUs, and what the benchmark's floors are
// timed with.
#pragma once

#include <cstdint>

inline uint64_t host_cycles() {
#if defined(__x86_64__)
  return __builtin_ia32_rdtsc();
#elif defined(__aarch64__)
  uint64_t value;
  asm volatile("mrs %0, cntvct_el0" : "=r"(value));
  return value;
#else
#error "no cycle counter for this host"
#endif
}
