// pongrate_parallel as a process on the host platform, with a counter that
// advances by 1 per kernel entry so that every result line is exact. The
// lines that main prints before any pair measures come first, in order; the
// rest, written as the callers finish, are compared as a multiset.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct parallel_case {
  const char *what;
  std::string settings;           // HOST_MACHINE, after counter=per_entry:1
  std::vector<std::string> head;  // the first lines, in this order
  std::vector<std::string> rest;  // the other lines, in any order
  int status;
};

std::string found(unsigned n) {
  return "Found " + std::to_string(n) +
         " CPUs. Measuring core-local IPC latency on all CPUs.";
}

// 300000 calls and 300000 reply-and-waits on the pair's CPU.
std::string result(unsigned cpu) {
  char line[80];
  std::snprintf(line, sizeof line,
                "CPU %2u done 600000 IPCs in 600000 cpu-cycles, 1 cpu-cycles/IPC", cpu);
  return line;
}

std::vector<std::string> results(const std::vector<unsigned> &cpus) {
  std::vector<std::string> lines;
  for (unsigned cpu : cpus) lines.push_back(result(cpu));
  return lines;
}

std::string late(unsigned cpu) {
  return "CPU " + std::to_string(cpu) + " showed up late! Ignoring...";
}

const std::string enumeration_failed = "Error enumerating CPUs!";
const std::vector<std::string> missing_counter = {
    "You need to enable CONFIG_PERF_CNT_USER in the microkernel.",
    "This is required to use the performance measurement facilities",
    "of the processor in this benchmark program."};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

void check(const parallel_case &c) {
  std::string settings = "counter=per_entry:1 " + c.settings;
  SCOPED_TRACE(std::string(c.what) + " [HOST_MACHINE=" + settings + "]");
  run_result r = run_program(bin_path("pongrate_parallel"), {},
                             {{"HOST_MACHINE", settings}}, std::chrono::seconds(30));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.empty() ? '\n' : r.out.back(), '\n') << "an unfinished last line";
  std::vector<std::string> lines = lines_of(r.out);
  size_t split = std::min(lines.size(), c.head.size());
  std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<long>(split));
  std::vector<std::string> rest(lines.begin() + static_cast<long>(split), lines.end());
  EXPECT_EQ(head, c.head);
  EXPECT_EQ(sorted(rest), sorted(c.rest));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

TEST(pongrate_parallel, walks_the_online_cpus) {
  const std::vector<parallel_case> cases = {
      {"CPUs 0, 2 and 3", "cpus=0,2,3", {found(3)}, results({0, 2, 3}), 0},
      {"limit 65: two info calls", "cpu_limit=65 cpus=0,64", {found(2)}, results({0, 64}), 0},
      {"limit 64: CPU 64 is never asked for", "cpu_limit=64 cpus=0,64", {found(1)},
       results({0}), 0},
      {"three chunks", "cpus=0,64,130", {found(3)}, results({0, 64, 130}), 0},
      {"an empty chunk between two others", "cpus=0,130", {found(2)},
       results({0, 130}), 0},
      {"limit 0: one call, its whole map reported", "cpu_limit=0 cpus=0,1", {found(2)},
       results({0, 1}), 0},
      {"CPUs at or above the limit", "cpu_limit=2 cpus=0-3", {found(4)},
       results({0, 1, 2, 3}), 0},
      {"the starter's calls overwrite the words between chunks", "cpu_limit=128 cpus=0,64",
       {found(2)}, results({0, 64}), 0},
      {"more CPUs in the second walk", "cpus=0,1 cpus_later=0-3", {found(2)},
       {result(0), result(1), late(2), late(3)}, 0},
      {"fewer CPUs in the second walk", "cpus=0-3 cpus_later=0,1", {found(4)},
       results({0, 1}), 0},
  };
  for (const parallel_case &c : cases) check(c);
}

TEST(pongrate_parallel, survives_a_failed_walk_or_sync_call) {
  // The first walk counts nothing, so every CPU of the second is late.
  const std::vector<std::string> no_pairs = {enumeration_failed, found(0), late(0),
                                             late(1)};
  std::vector<std::string> every_call_failing(300000, "caller: ipc err");
  every_call_failing.push_back(
      "CPU  0 done 600000 IPCs in 300000 cpu-cycles, 0 cpu-cycles/IPC");
  const std::vector<parallel_case> cases = {
      {"first info call fails", "cpus=0,1 fault=sched_info:1:err=3", no_pairs, {}, 0},
      {"reply label 1", "cpus=0,1 fault=sched_info:1:label=1", no_pairs, {}, 0},
      {"reply label -1", "cpus=0,1 fault=sched_info:1:label=-1", no_pairs, {}, 0},
      {"bit 15 with error code 0", "cpus=0,1 fault=sched_info:1:err=0", no_pairs, {}, 0},
      {"second walk fails at its second chunk",
       "cpu_limit=128 cpus=0,64 fault=sched_info:4:err=3", {found(2)},
       {result(0), enumeration_failed}, 0},
      // Call 2 is the sync call for CPU 1, made before any caller runs.
      {"failed sync call on CPU 1, still measured", "cpus=0-2 fault=call:2:err=5",
       {found(3), "Error syncing with responder thread!"}, results({0, 1, 2}), 0},
      // The second call made on CPU 1 is its caller's second timed call;
      // CPU 0's calls, main's sync calls among them, do not count.
      {"one failed call counted on CPU 1 alone",
       "cpus=0,1 fault=call:cpu1/2:err=5",
       {found(2)},
       {result(0), "caller: ipc err",
        "CPU  1 done 600000 IPCs in 599999 cpu-cycles, 0 cpu-cycles/IPC"},
       0},
      // The responder never receives a message and is cancelled in its first
      // wait, which it reaches with asynchronous cancellation already set.
      {"every call failing: the responder is ended in its first wait",
       "cpus=0 fault=call:all:err=5",
       {found(1), "Error syncing with responder thread!"},
       every_call_failing, 0},
  };
  for (const parallel_case &c : cases) check(c);
}

// run_thread calls in order: responder 0, caller 0, responder 1, caller 1.
// The CPU 0 pair measures while main waits in the sync call of CPU 1, so
// its line precedes a failure at caller 1.
TEST(pongrate_parallel, ends_when_a_thread_cannot_be_started) {
  const std::vector<parallel_case> cases = {
      {"responder refused", "cpus=0,1 fault=run_thread:1:label=-22",
       {found(2), "Error starting responder on CPU 0: -22"}, {}, 1},
      {"caller refused", "cpus=0,1 fault=run_thread:4:label=-22", {found(2)},
       {result(0), "Error starting caller on CPU 1: -22"}, 1},
      {"responder: failed call, code 5", "cpus=0,1 fault=run_thread:3:err=5",
       {found(2), "Error starting responder on CPU 1: -2005"}, {}, 1},
      {"caller: bit 15 with code 0", "cpus=0,1 fault=run_thread:2:err=0",
       {found(2), "Error starting caller on CPU 0: -2000"}, {}, 1},
  };
  for (const parallel_case &c : cases) check(c);
}

// On CPU 0 alone each failure is reached in one order only.
TEST(pongrate_parallel, ends_on_a_failed_thread_call) {
  const std::vector<parallel_case> cases = {
      {"pthread_attr_init", "cpus=0 fault=pthread_attr_init:1:errno=12",
       {found(1), "error: pthread_attr_init: Cannot allocate memory (12)"}, {}, 1},
      {"create responder thread", "cpus=0 fault=pthread_create:1:errno=11",
       {found(1), "error: create responder thread: Resource temporarily unavailable (11)"},
       {}, 1},
      {"create caller thread", "cpus=0 fault=pthread_create:2:errno=11",
       {found(1), "error: create caller thread: Resource temporarily unavailable (11)"},
       {}, 1},
      {"join caller thread", "cpus=0 fault=pthread_join:1:errno=22",
       {found(1), "error: join caller thread: Invalid argument (22)"}, {}, 1},
      {"cancel responder thread", "cpus=0 fault=pthread_cancel:1:errno=3",
       {found(1), result(0), "error: cancel responder thread: No such process (3)"}, {}, 1},
      {"join responder thread", "cpus=0 fault=pthread_join:2:errno=22",
       {found(1), result(0), "error: join responder thread: Invalid argument (22)"}, {}, 1},
  };
  for (const parallel_case &c : cases) check(c);
}

// The exit comes from CPU 0's caller while main waits, switched out: in the
// CPU 1 sync call when there are more CPUs, and main cannot run on CPU 0
// again before the exit, so no other caller has been created.
TEST(pongrate_parallel, ends_on_a_missing_counter) {
  std::vector<std::string> on_cpu_0 = {found(1)}, on_four = {found(4)};
  on_cpu_0.insert(on_cpu_0.end(), missing_counter.begin(), missing_counter.end());
  on_four.insert(on_four.end(), missing_counter.begin(), missing_counter.end());
  const std::vector<parallel_case> cases = {
      {"CPU 0 alone", "cpus=0 features=", on_cpu_0, {}, 1},
      {"four CPUs: only CPU 0's caller gets there", "cpus=0-3 features=", on_four, {}, 1},
  };
  for (const parallel_case &c : cases) check(c);
}

TEST(pongrate_parallel, runs_on_many_cpus) {
  std::vector<unsigned> all(64);
  for (unsigned i = 0; i < all.size(); ++i) all[i] = i;
  check({"64 CPUs", "cpus=0-63", {found(64)}, results(all), 0});
}

TEST(pongrate_parallel, defaults_to_the_host_cpus_it_may_use) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<unsigned> usable(static_cast<size_t>(CPU_COUNT(&set)));
  for (unsigned i = 0; i < usable.size(); ++i) usable[i] = i;
  check({"default CPUs", "", {found(static_cast<unsigned>(usable.size()))},
         results(usable), 0});
}

// The host platform runs at most 4096 CPUs: a larger set ends the program
// before main, so no per-CPU record is ever made for it.
TEST(pongrate_parallel, refuses_more_cpus_than_the_host_platform_runs) {
  run_result r = run_program(bin_path("pongrate_parallel"), {},
                             {{"HOST_MACHINE", "cpus=0-300000"}},
                             std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "HOST_MACHINE: bad setting 'cpus=0-300000': 300001 CPUs, more "
            "than the 4096 the host platform runs\n");
  EXPECT_EQ(r.status, 125);
}

}  // namespace
