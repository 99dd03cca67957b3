// Register accesses on the host platform: calls into the simulated CPU that
// runs the calling thread.
#pragma once

#include <cstdint>

uint64_t read_tpidrro_el0();
void write_pmccfiltr_el0(uint64_t value);
uint64_t read_pmccntr_el0();
