// Measurement support shared by the measuring programs: the cycle-counter
// check, the cycle measurement, the thread-library error report, the caller
// and responder bodies of an IPC pair, and the walk over the online CPUs
// with the start of a thread on one of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel_ipc.h"
#include "kernel_protocol.h"
#include "thread_library.h"

// ---- Cycle counter -------------------------------------------------------

[[noreturn]] inline void exit_without_perf_counter() {
  puts("You need to enable CONFIG_PERF_CNT_USER in the microkernel.");
  puts("This is required to use the performance measurement facilities\n"
       "of the processor in this benchmark program.");
  exit(1);
}

// Returns only when the kernel info page announces user-level access to the
// cycle counter. The version string is skipped unread; the feature strings
// behind it end with an empty string.
inline void check_perf_counter() {
  unsigned char const *const page = kip_address()->bytes;
  char const *feature = reinterpret_cast<char const *>(
      page + static_cast<size_t>(page[kip_version_offset_byte]) *
                 kip_version_offset_unit);
  feature += strlen(feature) + 1;
  while (*feature != 0) {
    if (strcmp(feature, "perf_cnt_user") == 0)
      return;
    feature += strlen(feature) + 1;
  }
  exit_without_perf_counter();
}

// PMCCFILTR_EL0 with only NSH set: P and U clear count EL1 and EL0, NSH
// adds EL2. Nothing else of the performance monitor is touched.
constexpr uint64_t cycle_filter_all_levels = 0x08000000;

inline void set_cycle_filter() { write_pmccfiltr_el0(cycle_filter_all_levels); }

// A single register read with no barrier around it.
inline uint64_t read_cycle_counter() { return read_pmccntr_el0(); }

struct cycle_result {
  uint64_t total;   // end minus start, modulo 2^64
  uint64_t per_op;  // total divided by the reported count, truncated
};

inline cycle_result cycles_elapsed(uint64_t start, uint64_t end,
                                   uint64_t divisor) {
  uint64_t const total = end - start;
  return {total, total / divisor};
}

// ---- Thread-library results -----------------------------------------------

[[noreturn]] inline void report_error_and_exit(int error, char const *what) {
  printf("error: %s: %s (%d)\n", what, strerror(error), error);
  exit(1);
}

inline int check_result(int result, char const *what) {
  if (result != 0)
    report_error_and_exit(result, what);
  return result;
}

// ---- Caller and responder -------------------------------------------------

// Each call is a send and a reply, so it counts as two IPCs.
constexpr int ipc_calls_per_run = 300000;
constexpr int ipcs_per_run = 2 * ipc_calls_per_run;

struct caller_arg {
  cap_selector partner;  // the thread that the caller calls
  uint32_t cpu;          // the CPU that the result line names
};

inline void print_ipc_result(uint32_t cpu, cycle_result cycles) {
  printf("CPU %2u done %d IPCs in %lld %s, %lld %s/IPC\n", cpu, ipcs_per_run,
         static_cast<long long>(cycles.total), "cpu-cycles",
         static_cast<long long>(cycles.per_op), "cpu-cycles");
}

// Times empty calls to arg->partner and prints the result line. A failed
// call is reported and counts like any other.
inline void *caller_thread(void *argument) {
  caller_arg const *const arg = static_cast<caller_arg const *>(argument);
  check_perf_counter();
  uint64_t const dest = ipc_call_dest(arg->partner);
  utcb const *const u = current_utcb();
  set_cycle_filter();
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < ipc_calls_per_run; ++i) {
    if (ipc_failed(ipc_call(dest, empty_msg), u))
      puts("caller: ipc err");
  }
  uint64_t const end = read_cycle_counter();
  print_ipc_result(arg->cpu, cycles_elapsed(start, end, ipcs_per_run));
  return nullptr;
}

// Answers every message from any sender with an empty reply until it is
// cancelled. Asynchronous cancellation is set before the first wait, so a
// cancel request ends it while it is blocked in the kernel.
inline void *responder_thread(void *) {
  int const type_result =
      pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  if (type_result != 0)
    report_error_and_exit(type_result, "pthread_setcanceltype");
  int const state_result = pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  if (state_result != 0)
    report_error_and_exit(state_result, "pthread_setcancelstate");

  utcb const *const u = current_utcb();
  if (ipc_failed(ipc_wait(empty_msg), u))
    puts("responder: ipc err (wait)");
  for (;;) {
    if (ipc_failed(ipc_reply_and_wait(empty_msg), u))
      puts("responder: ipc err (reply+wait)");
  }
}

// ---- Online CPUs and placement ---------------------------------------------

typedef void (*cpu_callback)(uint32_t cpu, void *arg);

// The context of a per-CPU starter: records handed out so far, the number
// of records (the CPU count of the first walk) and the record array.
struct cpu_walk {
  uint32_t used;
  uint32_t capacity;
  void *records;
};

// The run_thread request's fixed words: the thread goes on one CPU.
constexpr uint64_t run_thread_priority = 2;
constexpr uint64_t run_thread_quantum = 0;

// Calls back with each online CPU in ascending order, 64 CPU numbers per
// scheduler call. The callbacks may make kernel calls of their own, so the
// request words are written anew before each call and the reply words are
// taken out before the first callback.
inline void for_each_online_cpu(cpu_callback callback, void *arg) {
  cap_selector const scheduler = task_env()->scheduler;
  utcb *const u = current_utcb();
  uint32_t first = 0;
  for (;;) {
    u->words[0] = scheduler_op_info;
    u->words[1] = cpu_set_word(first);
    msg_tag const result = ipc_call(ipc_call_dest(scheduler), scheduler_info_tag);
    // Any error bit or a label other than 0 is a failure.
    if ((result & msg_tag_error) != 0 || msg_tag_label(result) != 0) {
      puts("Error enumerating CPUs!");
      return;
    }
    uint64_t const map = u->words[0];
    uint64_t const limit = u->words[1];
    // Every set bit is reported, also one at or above the limit.
    for (uint32_t i = 0; i < cpus_per_map; ++i) {
      if ((map >> i) & 1)
        callback(first + i, arg);
    }
    first += cpus_per_map;
    if (limit <= first)
      return;
  }
}

inline void count_cpu(uint32_t, void *arg) {
  ++*static_cast<uint32_t *>(arg);
}

inline uint32_t count_online_cpus() {
  uint32_t count = 0;
  for_each_online_cpu(count_cpu, &count);
  return count;
}

// Starts a thread created without running on exactly this CPU. 0 on
// success; a refusal gives the scheduler's label, a failed call
// -(2000 + the IPC error code).
inline int64_t run_thread_on_cpu(cap_selector thread, uint32_t cpu) {
  cap_selector const scheduler = task_env()->scheduler;
  utcb *const u = current_utcb();
  u->words[0] = scheduler_op_run_thread;
  u->words[1] = cpu_set_word(cpu);
  u->words[2] = 1;  // the map: the CPU of word 1 alone
  u->words[3] = run_thread_priority;
  u->words[4] = run_thread_quantum;
  u->words[5] = map_item_control;
  u->words[6] = object_flexpage(thread);
  msg_tag const result = ipc_call(ipc_call_dest(scheduler), run_thread_tag);
  if ((result & msg_tag_error) != 0)
    return -2000 -
           static_cast<int64_t>(u->words[utcb_error_word] & utcb_error_code_mask);
  return msg_tag_label(result);
}
