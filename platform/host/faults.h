// Injected faults of the simulated machine: which operation, which
// occurrences, and what result they get instead of being carried out.
#pragma once

#include <cstdint>

enum class fault_op {
  call,
  wait,
  reply_wait,
  thread_control,
  sched_info,
  run_thread,
  gate_bind,
  pthread_attr_init,
  pthread_create,
  pthread_join,
  pthread_cancel,
  pthread_setcanceltype,
  pthread_setcancelstate,
};
constexpr unsigned fault_op_count = 13;

enum class fault_result { err, label, errno_value };

// fault=OP:WHICH:RESULT. WHICH is all, N or N+, optionally cpuK/ first.
struct fault_rule {
  fault_op op;
  bool on_cpu;       // cpuK/ given: count only operations made on CPU `cpu`
  uint32_t cpu;
  bool all;          // WHICH is "all"
  uint64_t nth;      // N, from 1 (unused with all)
  bool and_later;    // N+
  fault_result kind;
  int64_t value;     // err: 0..31; label: any signed 64-bit; errno: 1..4095
};
