// The kernel entry's start-up.
#pragma once

// Before the first CPU runs: with `full_path_only` (faults to inject or
// entries to count) every kernel entry takes the full path.
void start_kernel_entry(bool full_path_only);
