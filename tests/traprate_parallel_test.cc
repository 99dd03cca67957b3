// traprate_parallel as a process: one measuring thread per online CPU, the
// CPU walks that size and place them, and the failures that end the run.
// Result lines come in the order in which the threads finish, and threads
// still measuring when the program exits may or may not get theirs out: the
// lines printed before any thread runs are compared in order, the rest as a
// multiset, less any of the lines that may be missing.
#include "expect_run.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

const auto found = found_cpus_for_syscalls;

// Under counter=per_entry:1 a measuring thread, alone on its CPU while it
// measures, counts one cycle per invocation.
std::string result(unsigned cpu) { return syscall_result(cpu, 300000, 1); }

// One cycle per kernel entry, ahead of each case's own settings.
const shared_settings one_per_entry{"counter=per_entry:1"};

TEST(traprate_parallel, measures_on_every_cpu_the_walks_hand_out) {
  expect_cases("traprate_parallel", one_per_entry, {
      {"four CPUs", "cpus=0-3",
       prints_lines({{found(4)}, {result(0), result(1), result(2), result(3)}},
                    0)},
      {"CPUs 0, 2 and 3", "cpus=0,2,3",
       prints_lines({{found(3)}, {result(0), result(2), result(3)}}, 0)},
      {"a three-digit CPU in the second chunk", "cpus=0,100",
       prints_lines({{found(2)}, {result(0), result(100)}}, 0)},
      {"an empty chunk between two others", "cpus=0,130",
       prints_lines({{found(2)}, {result(0), result(130)}}, 0)},
      {"no CPU counted: every CPU is late", "fault=sched_info:1:err=3 cpus=0-2",
       prints_lines({{enumeration_failed, found(0), late_cpu(0), late_cpu(1),
                      late_cpu(2)},
                     {}},
                    0)},
      {"more CPUs on the second walk", "cpus=0,1 cpus_later=0-3",
       prints_lines(
           {{found(2)}, {result(0), result(1), late_cpu(2), late_cpu(3)}}, 0)},
      {"fewer CPUs on the second walk", "cpus=0-3 cpus_later=0,1",
       prints_lines({{found(4)}, {result(0), result(1)}}, 0)},
      {"a failed second walk: the CPUs reported before it are measured",
       "cpu_limit=128 cpus=0,1,64 fault=sched_info:4:err=3",
       prints_lines({{found(3)}, {result(0), result(1), enumeration_failed}},
                    0)},
      {"the third CPU refused: the first two were started",
       "cpus=0-3 fault=run_thread:3:label=-22",
       prints_lines({{found(4)},
                     {start_refused("thread", 2, -22)},
                     {result(0), result(1)}},
                    1)},
      // The labels at both ends of the 48 bits a reply tag gives them.
      {"the first CPU refused with the lowest label",
       "cpus=0-3 fault=run_thread:1:label=-140737488355328",
       prints_lines(
           {{found(4), start_refused("thread", 0, -140737488355328)}, {}}, 1)},
      {"the second CPU refused with the highest label",
       "cpus=0-3 fault=run_thread:2:label=140737488355327",
       prints_lines({{found(4)},
                     {start_refused("thread", 1, 140737488355327)},
                     {result(0)}},
                    1)},
      {"a failed start call", "cpus=0-3 fault=run_thread:1:err=5",
       prints_lines({{found(4), start_refused("thread", 0, -2005)}, {}}, 1)},
      {"a failed start call with error code 0",
       "cpus=0-3 fault=run_thread:2:err=0",
       prints_lines(
           {{found(4)}, {start_refused("thread", 1, -2000)}, {result(0)}}, 1)},
      {"pthread_attr_init failing",
       "cpus=0-3 fault=pthread_attr_init:2:errno=12",
       prints_lines(
           {{found(4)}, {error_report("pthread_attr_init", 12)}, {result(0)}},
           1)},
      {"pthread_create failing", "cpus=0-3 fault=pthread_create:1:errno=11",
       prints_lines({{found(4), error_report("create thread", 11)}, {}}, 1)},
      {"pthread_join failing", "cpus=0,1 fault=pthread_join:1:errno=22",
       prints_lines({{found(2)},
                     {error_report("join thread", 22)},
                     {result(0), result(1)}},
                    1)},
      {"no perf_cnt_user feature on one CPU", "cpus=0 features=",
       prints_lines({{found(1), missing_counter_lines[0],
                      missing_counter_lines[1], missing_counter_lines[2]},
                     {}},
                    1)},
  });
}

// Each measuring thread checks for the counter itself, and the first to
// find it missing ends the program: every thread that got there first
// prints the message too, each of its two puts whole, and no thread
// measures.
void expect_counter_checks(const std::string &out) {
  const std::string &first = missing_counter_lines[0];
  const std::string &second = missing_counter_lines[1];
  const std::string &second_tail = missing_counter_lines[2];
  std::vector<std::string> lines = lines_of(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], found(4));
  unsigned firsts = 0, seconds = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == first) {
      ++firsts;
    } else if (lines[i] == second) {
      ++seconds;
      EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1] == second_tail) << out;
      ++i;
    } else {
      ADD_FAILURE() << "unexpected line " << i << " '" << lines[i] << "' in\n"
                    << out;
    }
  }
  EXPECT_GE(seconds, 1u) << out;
  EXPECT_GE(firsts, seconds) << out;
  EXPECT_LE(firsts, 4u) << out;
}

TEST(traprate_parallel, every_thread_checks_for_the_counter) {
  expect_run(bin_path("traprate_parallel"), {}, machine("cpus=0-3 features="),
             {output_check{expect_counter_checks}, "", 1});
}

// A CPU whose host thread cannot be created is refused for want of
// resources. The host refuses a fourth thread to a user limited to three
// (root is never limited, so the program runs as nobody).
TEST(traprate_parallel,
     a_cpu_the_host_cannot_start_is_refused_for_want_of_resources) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own thread counts against the limit";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (access("/usr/bin/prlimit", X_OK) != 0)
    GTEST_SKIP() << "no prlimit to set the limit with";
  const std::string program = bin_path("traprate_parallel");
  const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534",
                                              "--clear-groups", "--"};
  std::vector<std::string> probe = as_nobody;
  probe.insert(probe.end(), {"/usr/bin/test", "-x", program});
  if (run_program("/usr/bin/setpriv", probe, {}, run_timeout).status != 0)
    GTEST_SKIP() << "nobody cannot run " << program;

  std::vector<std::string> args = {"--nproc=3", "/usr/bin/setpriv"};
  args.insert(args.end(), as_nobody.begin(), as_nobody.end());
  args.push_back(program);
  // The leak checker's own thread would count against the limit too.
  expect_run("/usr/bin/prlimit", args,
             machine(one_per_entry.settings + " cpus=0-3",
                     {{"ASAN_OPTIONS", "detect_leaks=0"}}),
             prints_lines({{found(4)},
                           {start_refused("thread", 3, -12)},
                           {result(0), result(1), result(2)}},
                          1));
}

}  // namespace
