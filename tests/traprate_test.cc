// traprate as a process: the system-call result line of its main thread under
// scripted counter readings, failed invocations and a kernel without the counter.
#include "process_runner.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

constexpr auto run_timeout = std::chrono::seconds(30);

const std::string &missing_counter = missing_counter_message;

std::string result_line(const std::string &total, const std::string &per_call) {
  return "CPU  0 done 300000 syscalls in " + total + " cpu-cycles, " + per_call +
         " cpu-cycles/syscall\n";
}

TEST(traprate, prints_the_result_line_of_its_readings) {
  struct case_t {
    const char *what;
    std::string settings;
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const std::vector<case_t> cases = {
      {"twice the divisor", "counter=script:0,600000", {}, result_line("600000", "2"), 0},
      {"one cycle short of twice the divisor: truncated", "counter=script:1,600000", {},
       result_line("599999", "1"), 0},
      {"below the divisor", "counter=script:0,299999", {}, result_line("299999", "0"), 0},
      // 2^64 - 1000 divided by 300000, unsigned.
      {"an end reading below the start reading", "counter=script:1000,0", {},
       result_line("-1000", "61489146912365"), 0},
      {"one kernel entry per invocation, arguments ignored", "counter=per_entry:1",
       {"-n", "5", "--help"}, result_line("300000", "1"), 0},
      {"bit 15 with error code 0 is no failure",
       "counter=script:0,600000 fault=thread_control:all:err=0", {},
       result_line("600000", "2"), 0},
      {"every invocation failing: the count and divisor stay",
       "counter=script:0,600000 fault=thread_control:all:err=5", {},
       repeat_line("IPC error", 300000) + result_line("600000", "2"), 0},
      {"one failed invocation among them", "counter=per_entry:1 fault=thread_control:7:err=2",
       {}, "IPC error\n" + result_line("300000", "1"), 0},
      {"no perf_cnt_user feature", "features=", {}, missing_counter, 1},
      {"perf_cnt_user behind another feature of the settings",
       "counter=per_entry:1 features=x,perf_cnt_user", {},
       result_line("300000", "1"), 0},
      // A script shorter than the readings repeats its last value.
      {"a script of one value: the end reading is the start reading",
       "counter=script:600000", {}, result_line("0", "0"), 0},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = run_program(bin_path("traprate"), c.args, {{"HOST_MACHINE", c.settings}},
                               run_timeout);
    EXPECT_TRUE(r.out == c.out) << first_difference(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.timed_out);
  }
}

// The host's timestamp counter gives figures of its own: only their form is fixed.
TEST(traprate, a_plain_run_prints_one_line_for_cpu_0) {
  run_result r = run_program(bin_path("traprate"), {}, {}, run_timeout);
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("CPU  0 done 300000 syscalls in [0-9]+ cpu-cycles, "
                        "[0-9]+ cpu-cycles/syscall\n")))
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
}

}  // namespace
