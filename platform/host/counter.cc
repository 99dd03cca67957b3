// The register accesses of the cycle counter: PMCCNTR_EL0 reads and
// PMCCFILTR_EL0 writes of the calling CPU. `counter=per_entry:N` advances
// each CPU's counter by N at every kernel entry made on it;
// `counter=script:...` gives the task's readings in turn, then the last
// value again.
#include "counter.h"

#include <atomic>

#include "cpu_regs.h"
#include "host_cycles.h"
#include "machine_settings.h"

namespace {

counter_mode mode = counter_mode::tsc;
uint64_t entry_step;
const uint64_t *script;
uint64_t script_length;
std::atomic<uint64_t> script_next;
// Each CPU is one host thread, so a CPU's registers are that thread's.
thread_local uint64_t entry_count;
thread_local uint64_t filter;  // the last PMCCFILTR_EL0 write

}  // namespace

void counter_configure(const machine_settings &s) {
  mode = s.counter;
  entry_step = s.counter == counter_mode::per_entry ? s.per_entry_step : 0;
  script = s.script.data();
  script_length = s.script.size();
}

bool counter_counts_entries() { return mode == counter_mode::per_entry; }

void count_kernel_entry() { entry_count += entry_step; }

void write_pmccfiltr_el0(uint64_t value) { filter = value; }

uint64_t read_pmccntr_el0() {
  switch (mode) {
    case counter_mode::tsc:
      return host_cycles();
    case counter_mode::per_entry:
      return entry_count;
    case counter_mode::script: {
      uint64_t i = script_next.fetch_add(1, std::memory_order_relaxed);
      return script[i < script_length ? i : script_length - 1];
    }
  }
  return 0;
}
