// The register accesses of the host platform: the UTCB pointer of the
// running thread and each CPU's cycle counter, by default the host's
// timestamp counter, or deterministic counts for tests.
#include "host_cycles.h"
#include "kernel.h"
#include "machine_settings.h"

namespace {
counter_mode mode = counter_mode::tsc;
const uint64_t *script;
uint64_t script_length;

}  // namespace

void counter_configure(const machine_settings &s) {
  mode = s.counter;
  script = s.script.data();
  script_length = s.script.size();
  set_entry_step(s.counter == counter_mode::per_entry ? s.per_entry_step : 0);
}

uint64_t read_tpidrro_el0() {
  return reinterpret_cast<uint64_t>(this_cpu->current->u);
}

void write_pmccfiltr_el0(uint64_t value) { this_cpu->filter = value; }

uint64_t read_pmccntr_el0() {
  switch (mode) {
    case counter_mode::tsc:
      return host_cycles();
    case counter_mode::per_entry:
      return this_cpu->counter;
    case counter_mode::script: {
      uint64_t i = task().script_next.fetch_add(1, std::memory_order_relaxed);
      return script[i < script_length ? i : script_length - 1];
    }
  }
  return 0;
}
