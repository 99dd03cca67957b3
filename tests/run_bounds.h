// How long a test lets a run take before it counts the run as hung, and
// how long it waits for what it awaits while a run goes on. The sanitizer
// builds, and a cross build's programs under the emulator, run the same work
// several times slower, so their bounds are the same figures scaled.
#pragma once

#include <chrono>

#ifndef TEST_BOUND_SCALE
#define TEST_BOUND_SCALE 1
#endif

constexpr std::chrono::milliseconds scaled_bound(std::chrono::milliseconds b) {
  return b * TEST_BOUND_SCALE;
}

// A test that repeats a launch to catch a rare fault makes `plain` runs, or
// `slow` in those builds, where each process starts far slower.
constexpr int repeats(int plain, int slow) {
  return TEST_BOUND_SCALE > 1 ? slow : plain;
}

// A measuring program's 300000 operations, or a launch of the pair.
constexpr std::chrono::milliseconds run_timeout =
    scaled_bound(std::chrono::seconds(30));
// A launch of the loader's fixture tasks, which measure nothing.
constexpr std::chrono::milliseconds launch_timeout =
    scaled_bound(std::chrono::seconds(20));
// A platform_probe scenario, which ends in milliseconds: its own watchdog
// reports the step it still waits for after probe_watchdog, before the
// test gives up on it after probe_timeout.
constexpr std::chrono::milliseconds probe_watchdog =
    scaled_bound(std::chrono::seconds(2));
constexpr std::chrono::milliseconds probe_timeout =
    scaled_bound(std::chrono::seconds(5));
// How long a test of the loader waits, while a launch runs, for its tasks
// to reach the state it awaits (started, stopped, continued or ended),
// looking again every task_poll; the tasks of a launcher killed outright
// end after it, within killed_launcher_wait.
constexpr std::chrono::milliseconds task_wait =
    scaled_bound(std::chrono::seconds(10));
constexpr std::chrono::milliseconds killed_launcher_wait =
    scaled_bound(std::chrono::seconds(5));
constexpr std::chrono::milliseconds task_poll = std::chrono::milliseconds(10);
// Any run a test gives no bound of its own.
constexpr std::chrono::milliseconds default_run_timeout =
    scaled_bound(std::chrono::seconds(60));
