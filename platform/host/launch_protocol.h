// What the loader hands each task it starts, in the environment: the shared
// kernel memory region, the task's place in the launch and its initial
// capability table. A program started on its own finds none of these.
#pragma once

#include <cstdint>

// Decimal file descriptor of the shared kernel memory (a memfd, at least
// kernel_region_size bytes, zero-filled by its creator).
#define LAUNCH_ENV_REGION_FD "HOST_PLATFORM_REGION_FD"
// "INDEX/COUNT": this task's index in the launch (from 0) and the number of
// tasks; selects the task's part of the region and its host CPUs.
#define LAUNCH_ENV_TASK "HOST_PLATFORM_TASK"
// The initial capability table: "notable" for none; otherwise entries
// separated by ',' (empty: only the end entry), each HEX=OBJECT, where HEX is
// the name's bytes as lower-case hex (1 to 16 bytes) and OBJECT is gN for
// gate N of the launch or "invalid" for an invalid selector.
#define LAUNCH_ENV_CAPS "HOST_PLATFORM_CAPS"

constexpr unsigned max_launch_tasks = 16;
constexpr unsigned max_launch_gates = 64;
// The most entries of one initial capability table (LAUNCH_ENV_CAPS).
constexpr unsigned max_launch_entries = 256;
constexpr uint64_t kernel_region_size = uint64_t{1} << 28;
