// traprate_parallel as a process: one measuring thread per online CPU, the
// CPU walks that size and place them, and the failures that end the run.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace {

constexpr auto run_timeout = std::chrono::seconds(30);

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string count_line(unsigned n) {
  return "Found " + std::to_string(n) + " CPUs. Measuring syscall latency on all CPUs.";
}

// Under counter=per_entry:1 a measuring thread, alone on its CPU while it
// measures, counts one cycle per invocation.
std::string result_line(unsigned cpu) {
  char line[128];
  std::snprintf(line, sizeof line,
                "CPU %2u done 300000 syscalls in 300000 cpu-cycles, 1 cpu-cycles/syscall", cpu);
  return line;
}

std::string late_line(unsigned cpu) {
  return "CPU " + std::to_string(cpu) + " showed up late! Ignoring...";
}

std::string error_line(const char *what, int error) {
  return std::string("error: ") + what + ": " + std::strerror(error) + " (" +
         std::to_string(error) + ")";
}

// Result lines come in the order in which the threads finish, and threads
// still measuring when the program exits may or may not get theirs out.
// So the lines printed before any thread runs are compared in order, the
// rest as a set, less any of the lines that may be missing.
struct expected_output {
  std::vector<std::string> first;  // in this order, before all else
  std::vector<std::string> rest;   // in any order
  std::vector<std::string> maybe;  // each at most once, anywhere after `first`
};

void expect_output(const std::string &out, const expected_output &e) {
  std::vector<std::string> lines = lines_of(out);
  ASSERT_GE(lines.size(), e.first.size()) << out;
  std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<long>(e.first.size()));
  EXPECT_EQ(head, e.first) << out;
  std::vector<std::string> rest(lines.begin() + static_cast<long>(e.first.size()), lines.end());
  for (const std::string &line : e.maybe) {
    auto at = std::find(rest.begin(), rest.end(), line);
    if (at != rest.end()) rest.erase(at);
  }
  std::vector<std::string> want = e.rest;
  std::sort(rest.begin(), rest.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rest, want) << out;
}

TEST(traprate_parallel, measures_on_every_cpu_the_walks_hand_out) {
  struct case_t {
    const char *what;
    std::string settings;
    expected_output out;
    int status;
  };
  const std::vector<case_t> cases = {
      {"four CPUs", "cpus=0-3",
       {{count_line(4)}, {result_line(0), result_line(1), result_line(2), result_line(3)}, {}},
       0},
      {"CPUs 0, 2 and 3", "cpus=0,2,3",
       {{count_line(3)}, {result_line(0), result_line(2), result_line(3)}, {}}, 0},
      {"a three-digit CPU in the second chunk", "cpus=0,100",
       {{count_line(2)}, {result_line(0), result_line(100)}, {}}, 0},
      {"an empty chunk between two others", "cpus=0,130",
       {{count_line(2)}, {result_line(0), result_line(130)}, {}}, 0},
      {"no CPU counted: every CPU is late", "fault=sched_info:1:err=3 cpus=0-2",
       {{"Error enumerating CPUs!", count_line(0), late_line(0), late_line(1), late_line(2)},
        {},
        {}},
       0},
      {"more CPUs on the second walk", "cpus=0,1 cpus_later=0-3",
       {{count_line(2)}, {result_line(0), result_line(1), late_line(2), late_line(3)}, {}}, 0},
      {"fewer CPUs on the second walk", "cpus=0-3 cpus_later=0,1",
       {{count_line(4)}, {result_line(0), result_line(1)}, {}}, 0},
      {"a failed second walk: the CPUs reported before it are measured",
       "cpu_limit=128 cpus=0,1,64 fault=sched_info:4:err=3",
       {{count_line(3)}, {result_line(0), result_line(1), "Error enumerating CPUs!"}, {}}, 0},
      {"the third CPU refused: the first two were started", "cpus=0-3 fault=run_thread:3:label=-22",
       {{count_line(4)}, {"Error starting thread on CPU 2: -22"}, {result_line(0), result_line(1)}},
       1},
      {"a failed start call", "cpus=0-3 fault=run_thread:1:err=5",
       {{count_line(4), "Error starting thread on CPU 0: -2005"}, {}, {}}, 1},
      {"a failed start call with error code 0", "cpus=0-3 fault=run_thread:2:err=0",
       {{count_line(4)}, {"Error starting thread on CPU 1: -2000"}, {result_line(0)}}, 1},
      {"pthread_attr_init failing", "cpus=0-3 fault=pthread_attr_init:2:errno=12",
       {{count_line(4)}, {error_line("pthread_attr_init", 12)}, {result_line(0)}}, 1},
      {"pthread_create failing", "cpus=0-3 fault=pthread_create:1:errno=11",
       {{count_line(4), error_line("create thread", 11)}, {}, {}}, 1},
      {"pthread_join failing", "cpus=0,1 fault=pthread_join:1:errno=22",
       {{count_line(2)}, {error_line("join thread", 22)}, {result_line(0), result_line(1)}}, 1},
      {"no perf_cnt_user feature on one CPU", "cpus=0 features=",
       {{count_line(1), "You need to enable CONFIG_PERF_CNT_USER in the microkernel.",
         "This is required to use the performance measurement facilities",
         "of the processor in this benchmark program."},
        {},
        {}},
       1},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = run_program(bin_path("traprate_parallel"), {},
                               {{"HOST_MACHINE", "counter=per_entry:1 " + c.settings}},
                               run_timeout);
    expect_output(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.timed_out);
  }
}

// Each measuring thread checks for the counter itself, and the first to find
// it missing ends the program: every thread that got there first prints the
// message too, each of its two puts whole, and no thread measures.
TEST(traprate_parallel, every_thread_checks_for_the_counter) {
  const std::string first = "You need to enable CONFIG_PERF_CNT_USER in the microkernel.";
  const std::string second = "This is required to use the performance measurement facilities";
  const std::string second_tail = "of the processor in this benchmark program.";
  run_result r = run_program(bin_path("traprate_parallel"), {},
                             {{"HOST_MACHINE", "cpus=0-3 features="}}, run_timeout);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], count_line(4));
  unsigned firsts = 0, seconds = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == first) {
      ++firsts;
    } else if (lines[i] == second) {
      ++seconds;
      EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1] == second_tail) << r.out;
      ++i;
    } else {
      ADD_FAILURE() << "unexpected line " << i << " '" << lines[i] << "' in\n" << r.out;
    }
  }
  EXPECT_GE(seconds, 1u) << r.out;
  EXPECT_GE(firsts, seconds) << r.out;
  EXPECT_LE(firsts, 4u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timed_out);
}

// A CPU whose host thread cannot be created is refused for want of
// resources. The host refuses a fourth thread to a user limited to three
// (root is never limited, so the program runs as nobody).
TEST(traprate_parallel, a_cpu_the_host_cannot_start_is_refused_for_want_of_resources) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own thread counts against the limit";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string program = bin_path("traprate_parallel");
  const std::vector<std::string> as_nobody = {
      "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  std::vector<std::string> probe = as_nobody;
  probe.insert(probe.end(), {"/usr/bin/test", "-x", program});
  if (run_program("/usr/bin/setpriv", probe, {}, run_timeout).status != 0)
    GTEST_SKIP() << "nobody cannot run " << program;

  std::vector<std::string> args = {"--nproc=3", "/usr/bin/setpriv"};
  args.insert(args.end(), as_nobody.begin(), as_nobody.end());
  args.push_back(program);
  // The leak checker's own thread would count against the limit too.
  run_result r = run_program("/usr/bin/prlimit", args,
                             {{"HOST_MACHINE", "counter=per_entry:1 cpus=0-3"},
                              {"ASAN_OPTIONS", "detect_leaks=0"}},
                             run_timeout);
  expect_output(r.out, {{count_line(4)},
                        {"Error starting thread on CPU 3: -12"},
                        {result_line(0), result_line(1), result_line(2)}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timed_out);
}

// The host platform runs at most 4096 CPUs: a larger set ends the program
// before main, so no per-CPU record is ever made for it.
TEST(traprate_parallel, refuses_more_cpus_than_the_host_platform_runs) {
  run_result r = run_program(bin_path("traprate_parallel"), {},
                             {{"HOST_MACHINE", "cpus=0-300000"}}, run_timeout);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "HOST_MACHINE: bad setting 'cpus=0-300000': 300001 CPUs, more "
            "than the 4096 the host platform runs\n");
  EXPECT_EQ(r.status, 125);
}

}  // namespace
