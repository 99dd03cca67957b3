// The system-call loop: times invocations of a thread object that ask the
// kernel to change nothing, and prints the system-call result line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kernel_ipc.h"
#include "kernel_protocol.h"
#include "measure.h"

// One invocation is one system call, so the printed count is the divisor.
constexpr int syscalls_per_run = 300000;

// Returns the value of the result line's printf.
inline int measure_syscalls(cap_selector thread, uint32_t cpu) {
  check_perf_counter();
  set_cycle_filter();
  utcb *const u = current_utcb();
  // Written once: the kernel's reply leaves word 0 at 0, so every
  // invocation of the loop carries the same request.
  u->words[0] = thread_op_control;
  uint64_t const dest = ipc_call_dest(thread);
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < syscalls_per_run; ++i) {
    if (ipc_failed(kernel_entry(thread_control_tag, 0, dest, timeout_never), u))
      puts("IPC error");
  }
  uint64_t const end = read_cycle_counter();
  cycle_result const cycles = cycles_elapsed(start, end, syscalls_per_run);
  return printf("CPU %2u done %d syscalls in %lld %s, %lld %s/syscall\n", cpu,
                syscalls_per_run, static_cast<long long>(cycles.total),
                "cpu-cycles", static_cast<long long>(cycles.per_op),
                "cpu-cycles");
}
