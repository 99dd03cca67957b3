// Timed loops of the programs' shape with one fault each, and one without,
// so the check of the timed loops shows that it finds what it is for.
#include <cstdint>
#include <cstdio>

#include "kernel_ipc.h"
#include "measure.h"

// Each function reads the cycle counter, makes ipc_calls_per_run calls with an empty message and
// returns the cycles that passed. The loop in clean prints a line for a failed call and carries
// on, so failures don't shorten the count. Every other function departs from clean in one respect
// inside the loop, where the cost or omission recurs on each pass.
void note_iteration();
uint64_t iterations;

uint64_t clean(uint64_t dest, utcb const *u) {
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < ipc_calls_per_run; ++i) {
    if (ipc_failed(ipc_call(dest, empty_msg), u))
      puts("caller: ipc err");
  }
  return read_cycle_counter() - start;
}

uint64_t with_barrier(uint64_t dest, utcb const *u) {
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < ipc_calls_per_run; ++i) {
    if (ipc_failed(ipc_call(dest, empty_msg), u))
      puts("caller: ipc err");
    asm volatile("dmb ish" : : : "memory");
  }
  return read_cycle_counter() - start;
}

uint64_t with_extra_call(uint64_t dest, utcb const *u) {
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < ipc_calls_per_run; ++i) {
    if (ipc_failed(ipc_call(dest, empty_msg), u))
      puts("caller: ipc err");
    note_iteration();
  }
  return read_cycle_counter() - start;
}

uint64_t with_store(uint64_t dest, utcb const *u) {
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < ipc_calls_per_run; ++i) {
    if (ipc_failed(ipc_call(dest, empty_msg), u))
      puts("caller: ipc err");
    // The counter has external linkage, so its final value can't be discarded as unused.
    ++iterations;
  }
  return read_cycle_counter() - start;
}

uint64_t without_failure_line(uint64_t dest, utcb const *u) {
  uint64_t const start = read_cycle_counter();
  // The result is dropped, so a failed call is timed like the rest but prints nothing.
  for (int i = 0; i < ipc_calls_per_run; ++i)
    (void)ipc_failed(ipc_call(dest, empty_msg), u);
  return read_cycle_counter() - start;
}

uint64_t with_utcb_read(uint64_t dest) {
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < ipc_calls_per_run; ++i) {
    // The UTCB is looked up again on every pass, inside the timed span, instead of once by the
    // caller.
    if (ipc_failed(ipc_call(dest, empty_msg), current_utcb()))
      puts("caller: ipc err");
  }
  return read_cycle_counter() - start;
}
