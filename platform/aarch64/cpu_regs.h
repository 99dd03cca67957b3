// Register accesses on the real target: one instruction each.
#pragma once

#include <cstdint>

inline uint64_t read_tpidrro_el0() {
  uint64_t value;
  asm volatile("mrs %0, tpidrro_el0" : "=r"(value));
  return value;
}

inline void write_pmccfiltr_el0(uint64_t value) {
  asm volatile("msr pmccfiltr_el0, %0" : : "r"(value));
}

// The "memory" clobber keeps the compiler from moving loads and stores across
// the reading, so a timed region holds only what the code puts between two
// readings. It emits no instruction: there is no barrier around the reading.
inline uint64_t read_pmccntr_el0() {
  uint64_t value;
  asm volatile("mrs %0, pmccntr_el0" : "=r"(value) : : "memory");
  return value;
}
