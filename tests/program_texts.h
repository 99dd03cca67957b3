// Texts that several programs print the same way, as the tests expect them.
#pragma once

#include <string>

// The three lines of a measuring program that finds no user-level cycle
// counter.
inline const std::string missing_counter_message =
    "You need to enable CONFIG_PERF_CNT_USER in the microkernel.\n"
    "This is required to use the performance measurement facilities\n"
    "of the processor in this benchmark program.\n";
