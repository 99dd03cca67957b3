// pongrate_client: the cycles of an IPC round trip from this task to the
// server behind the gate "comm" in another task.
#include <assert.h>
#include <cstdint>
#include <cstdio>

#include "initial_caps.h"
#include "kernel_ipc.h"
#include "measure.h"

int main() {
  cap_selector const server = find_initial_cap("comm");
  assert(l4_is_valid_cap(server));

  check_perf_counter();
  uint64_t const dest = ipc_call_dest(server);
  utcb const *const u = current_utcb();
  set_cycle_filter();
  // No sync call first: a server that is not serving yet is waited for
  // inside the measured cycles.
  uint64_t const start = read_cycle_counter();
  for (int i = 0; i < ipc_calls_per_run; ++i) {
    if (ipc_failed(ipc_call(dest, empty_msg), u))
      puts("IPC error");
  }
  uint64_t const end = read_cycle_counter();
  print_ipc_result(0, cycles_elapsed(start, end, ipcs_per_run));
  return 0;
}
