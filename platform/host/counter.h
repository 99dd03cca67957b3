// The simulated CPUs' cycle counters: by default the host's timestamp
// counter, or deterministic counts for tests.
#pragma once

struct machine_settings;

void counter_configure(const machine_settings &s);
// True when the counter counts kernel entries, which then all take the
// full path.
bool counter_counts_entries();
// A kernel entry on the calling CPU.
void count_kernel_entry();
