// traprate as a process: the system-call result line of its main thread
// under scripted counter readings, failed invocations and a kernel without
// the counter.
#include "expect_run.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The result line of CPU 0 with exact figures, and its newline.
std::string result(long long total, long long per_call) {
  return syscall_result(0, total, per_call) + "\n";
}

TEST(traprate, prints_the_result_line_of_its_readings) {
  expect_cases(
      "traprate",
      {
          {"twice the divisor", "counter=script:0,600000",
           {result(600000, 2), "", 0}},
          {"one cycle short of twice the divisor: truncated",
           "counter=script:1,600000",
           {result(599999, 1), "", 0}},
          {"below the divisor", "counter=script:0,299999",
           {result(299999, 0), "", 0}},
          // 2^64 - 1000 divided by 300000, unsigned.
          {"an end reading below the start reading", "counter=script:1000,0",
           {result(-1000, 61489146912365), "", 0}},
          {"one kernel entry per invocation, arguments ignored",
           "counter=per_entry:1",
           {result(300000, 1), "", 0},
           {"-n", "5", "--help"}},
          {"bit 15 with error code 0 is no failure",
           "counter=script:0,600000 fault=thread_control:all:err=0",
           {result(600000, 2), "", 0}},
          {"every invocation failing: the count and divisor stay",
           "counter=script:0,600000 fault=thread_control:all:err=5",
           {repeat_line(ipc_error, 300000) + result(600000, 2), "", 0}},
          {"one failed invocation among them",
           "counter=per_entry:1 fault=thread_control:7:err=2",
           {ipc_error + "\n" + result(300000, 1), "", 0}},
          {"no perf_cnt_user feature", "features=",
           {missing_counter_message, "", 1}},
          {"perf_cnt_user behind another feature of the settings",
           "counter=per_entry:1 features=x,perf_cnt_user",
           {result(300000, 1), "", 0}},
          // The version string at 0x20 and the strings after it, each with
          // its terminator, and the empty string last: 4096 bytes.
          {"a version and features that fill the kernel info page",
           "counter=per_entry:1 features=perf_cnt_user version=" +
               std::string(4048, 'v'),
           {result(300000, 1), "", 0}},
          {"a version one byte longer",
           "counter=per_entry:1 features=perf_cnt_user version=" +
               std::string(4049, 'v'),
           {"",
            "HOST_MACHINE: bad settings 'version' and 'features': they do "
            "not fit the kernel info page\n",
            125}},
          // Rules are matched in order, each against its own operation.
          {"a rule for another operation first does not hide a later one",
           "counter=per_entry:1 fault=call:1:err=5 fault=thread_control:7:err=2",
           {ipc_error + "\n" + result(300000, 1), "", 0}},
          // A script shorter than the readings repeats its last value.
          {"a script of one value: the end reading is the start reading",
           "counter=script:600000",
           {result(0, 0), "", 0}},
      });
}

// The host's timestamp counter gives figures of its own: only their form is
// fixed.
TEST(traprate, a_plain_run_prints_one_line_for_cpu_0) {
  expect_run(bin_path("traprate"), {}, {},
             {output_pattern{syscall_result_pattern(0) + "\n"}, "", 0});
}

}  // namespace
