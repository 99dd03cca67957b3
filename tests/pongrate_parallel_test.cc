// pongrate_parallel as a process on the host platform, with a counter that
// advances by 1 per kernel entry so that every result line is exact. The
// lines that main prints before any pair measures come first, in order; the
// rest, written as the callers finish, are compared as a multiset.
#include "expect_run.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <string>
#include <vector>

namespace {

// One cycle per kernel entry, ahead of each case's own settings.
const shared_settings one_per_entry{"counter=per_entry:1"};

const auto found = found_cpus_for_ipc;

// 300000 calls and 300000 reply-and-waits on the pair's CPU.
std::string result(unsigned cpu) { return ipc_result(cpu, 600000, 1); }

std::vector<std::string> results(const std::vector<unsigned> &cpus) {
  std::vector<std::string> lines;
  for (unsigned cpu : cpus) lines.push_back(result(cpu));
  return lines;
}

// CPUs 0 to n - 1.
std::vector<unsigned> first_cpus(unsigned n) {
  std::vector<unsigned> cpus(n);
  for (unsigned i = 0; i < n; ++i) cpus[i] = i;
  return cpus;
}

TEST(pongrate_parallel, walks_the_online_cpus) {
  expect_cases("pongrate_parallel", one_per_entry, {
      {"CPUs 0, 2 and 3", "cpus=0,2,3",
       prints_lines({{found(3)}, results({0, 2, 3})}, 0)},
      {"limit 65: two info calls", "cpu_limit=65 cpus=0,64",
       prints_lines({{found(2)}, results({0, 64})}, 0)},
      {"limit 64: CPU 64 is never asked for", "cpu_limit=64 cpus=0,64",
       prints_lines({{found(1)}, results({0})}, 0)},
      {"three chunks", "cpus=0,64,130",
       prints_lines({{found(3)}, results({0, 64, 130})}, 0)},
      {"an empty chunk between two others", "cpus=0,130",
       prints_lines({{found(2)}, results({0, 130})}, 0)},
      {"limit 0: one call, its whole map reported", "cpu_limit=0 cpus=0,1",
       prints_lines({{found(2)}, results({0, 1})}, 0)},
      {"CPUs at or above the limit", "cpu_limit=2 cpus=0-3",
       prints_lines({{found(4)}, results({0, 1, 2, 3})}, 0)},
      {"the starter's calls overwrite the words between chunks",
       "cpu_limit=128 cpus=0,64",
       prints_lines({{found(2)}, results({0, 64})}, 0)},
      {"more CPUs in the second walk", "cpus=0,1 cpus_later=0-3",
       prints_lines(
           {{found(2)}, {result(0), result(1), late_cpu(2), late_cpu(3)}}, 0)},
      {"fewer CPUs in the second walk", "cpus=0-3 cpus_later=0,1",
       prints_lines({{found(4)}, results({0, 1})}, 0)},
  });
}

TEST(pongrate_parallel, survives_a_failed_walk_or_sync_call) {
  // The first walk counts nothing, so every CPU of the second is late.
  const std::vector<std::string> no_pairs = {enumeration_failed, found(0),
                                             late_cpu(0), late_cpu(1)};
  std::vector<std::string> every_call_failing(300000, caller_ipc_failed);
  every_call_failing.push_back(ipc_result(0, 300000, 0));
  expect_cases("pongrate_parallel", one_per_entry, {
      {"first info call fails", "cpus=0,1 fault=sched_info:1:err=3",
       prints_lines({no_pairs, {}}, 0)},
      {"reply label 1", "cpus=0,1 fault=sched_info:1:label=1",
       prints_lines({no_pairs, {}}, 0)},
      {"reply label -1", "cpus=0,1 fault=sched_info:1:label=-1",
       prints_lines({no_pairs, {}}, 0)},
      {"bit 15 with error code 0", "cpus=0,1 fault=sched_info:1:err=0",
       prints_lines({no_pairs, {}}, 0)},
      {"second walk fails at its second chunk",
       "cpu_limit=128 cpus=0,64 fault=sched_info:4:err=3",
       prints_lines({{found(2)}, {result(0), enumeration_failed}}, 0)},
      // Call 2 is the sync call for CPU 1, made before any caller runs.
      {"failed sync call on CPU 1, still measured",
       "cpus=0-2 fault=call:2:err=5",
       prints_lines({{found(3), sync_failed}, results({0, 1, 2})}, 0)},
      // The second call made on CPU 1 is its caller's second timed call;
      // CPU 0's calls, main's sync calls among them, do not count.
      {"one failed call counted on CPU 1 alone",
       "cpus=0,1 fault=call:cpu1/2:err=5",
       prints_lines({{found(2)},
                     {result(0), caller_ipc_failed, ipc_result(1, 599999, 0)}},
                    0)},
      // The responder never receives a message and is cancelled in its
      // first wait, which it reaches with asynchronous cancellation already
      // set.
      {"every call failing: the responder is ended in its first wait",
       "cpus=0 fault=call:all:err=5",
       prints_lines({{found(1), sync_failed}, every_call_failing}, 0)},
  });
}

// run_thread calls in order: responder 0, caller 0, responder 1, caller 1.
// The CPU 0 pair measures while main waits in the sync call of CPU 1, so
// its line precedes a failure at caller 1.
TEST(pongrate_parallel, ends_when_a_thread_cannot_be_started) {
  expect_cases("pongrate_parallel", one_per_entry, {
      {"responder refused", "cpus=0,1 fault=run_thread:1:label=-22",
       prints_lines({{found(2), start_refused("responder", 0, -22)}, {}}, 1)},
      {"caller refused", "cpus=0,1 fault=run_thread:4:label=-22",
       prints_lines({{found(2)}, {result(0), start_refused("caller", 1, -22)}},
                    1)},
      {"responder: failed call, code 5", "cpus=0,1 fault=run_thread:3:err=5",
       prints_lines({{found(2), start_refused("responder", 1, -2005)}, {}}, 1)},
      {"caller: bit 15 with code 0", "cpus=0,1 fault=run_thread:2:err=0",
       prints_lines({{found(2), start_refused("caller", 0, -2000)}, {}}, 1)},
  });
}

// On CPU 0 alone each failure is reached in one order only.
TEST(pongrate_parallel, ends_on_a_failed_thread_call) {
  expect_cases("pongrate_parallel", one_per_entry, {
      {"pthread_attr_init", "cpus=0 fault=pthread_attr_init:1:errno=12",
       prints_lines({{found(1), error_report("pthread_attr_init", 12)}, {}},
                    1)},
      {"create responder thread", "cpus=0 fault=pthread_create:1:errno=11",
       prints_lines(
           {{found(1), error_report("create responder thread", 11)}, {}}, 1)},
      {"create caller thread", "cpus=0 fault=pthread_create:2:errno=11",
       prints_lines({{found(1), error_report("create caller thread", 11)}, {}},
                    1)},
      {"join caller thread", "cpus=0 fault=pthread_join:1:errno=22",
       prints_lines({{found(1), error_report("join caller thread", 22)}, {}},
                    1)},
      {"cancel responder thread", "cpus=0 fault=pthread_cancel:1:errno=3",
       prints_lines(
           {{found(1), result(0), error_report("cancel responder thread", 3)},
            {}},
           1)},
      {"join responder thread", "cpus=0 fault=pthread_join:2:errno=22",
       prints_lines(
           {{found(1), result(0), error_report("join responder thread", 22)},
            {}},
           1)},
  });
}

// The exit comes from CPU 0's caller while main waits, switched out: in the
// CPU 1 sync call when there are more CPUs, and main cannot run on CPU 0
// again before the exit, so no other caller has been created.
TEST(pongrate_parallel, ends_on_a_missing_counter) {
  std::vector<std::string> on_cpu_0 = {found(1)}, on_four = {found(4)};
  on_cpu_0.insert(on_cpu_0.end(), missing_counter_lines.begin(),
                  missing_counter_lines.end());
  on_four.insert(on_four.end(), missing_counter_lines.begin(),
                 missing_counter_lines.end());
  expect_cases("pongrate_parallel", one_per_entry, {
      {"CPU 0 alone", "cpus=0 features=", prints_lines({on_cpu_0, {}}, 1)},
      {"four CPUs: only CPU 0's caller gets there",
       "cpus=0-3 features=", prints_lines({on_four, {}}, 1)},
  });
}

// On the host's own counter, with no setting that forces the full path:
// each pair's empty calls and replies take the fast paths, on both CPUs at
// once. Every entry on the full path must give lines of the same form.
TEST(pongrate_parallel, on_the_fast_paths) {
  const std::string cpu_0 = ipc_result_pattern(0) + "\n";
  const std::string cpu_1 = ipc_result_pattern(1) + "\n";
  const output_pattern either_order{found(2) + "\n(" + cpu_0 + cpu_1 + "|" +
                                    cpu_1 + cpu_0 + ")"};
  expect_cases("pongrate_parallel",
               {
                   {"fast paths", "cpus=0,1", {either_order, "", 0}},
                   {"full path", "cpus=0,1 fault=gate_bind:1:err=1",
                    {either_order, "", 0}},
               });
}

TEST(pongrate_parallel, runs_on_many_cpus) {
  expect_cases("pongrate_parallel", one_per_entry,
               {{"64 CPUs", "cpus=0-63",
                 prints_lines({{found(64)}, results(first_cpus(64))}, 0)}});
}

TEST(pongrate_parallel, defaults_to_the_host_cpus_it_may_use) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  auto const usable = static_cast<unsigned>(CPU_COUNT(&set));
  expect_cases(
      "pongrate_parallel", one_per_entry,
      {{"default CPUs", "",
        prints_lines({{found(usable)}, results(first_cpus(usable))}, 0)}});
}

}  // namespace
