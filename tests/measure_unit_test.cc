// What only the functions of src/measure.h show: runs the host-platform
// program measure_unit once per case and compares its output and status.
#include "expect_run.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The case `name` of measure_unit, which is also its argument.
run_case unit(const char *name, const std::string &out, int status,
              const std::string &settings = "") {
  return {name, settings, {out, "", status}, {name}};
}

const std::string present = "perf_cnt_user present\n";

TEST(measure_unit, feature_scan_over_page_fixtures) {
  expect_cases("measure_unit",
               {
                   unit("feature_first", present, 0),
                   unit("feature_after_others", present, 0),
                   unit("feature_at_a_high_offset", present, 0),
                   unit("feature_list_empty", missing_counter_message, 1),
                   unit("feature_behind_the_end", missing_counter_message, 1),
                   unit("feature_longer_name", missing_counter_message, 1),
                   unit("feature_as_version_only", missing_counter_message, 1),
               });
}

TEST(measure_unit, result_check_line_and_placement_words) {
  expect_cases(
      "measure_unit",
      {
          unit("check_result_zero", "check_result returned 0\n", 0),
          unit("check_result_22", error_report("join thread", 22) + "\n", 1),
          unit("result_lines",
               text_of({ipc_result(3, 599999, 0), ipc_result(12, 1199999, 1),
                        ipc_result(100, -1000, 30744573456182)}),
               0),
          // The tags of scheduler_info, run_thread, thread_control and
          // gate_bind, and an object flexpage, as they go to the kernel.
          unit("protocol_tags",
               "0xfffffffffff20002\n0xfffffffffff20045\n0xfffffffffff40001\n"
               "0xfffffffffff60042\n0x12345037\n",
               0),
          // The CPU field of word 1 holds the number modulo 2^24.
          unit("run_thread_high_cpu",
               "result -1\nwords 0-5: 1 5 1 2 0 8\n"
               "word 6 is the thread's flexpage: yes\n",
               0, "fault=run_thread:1:label=-1"),
          // Bits above the five of the code, bit 5 alone among them, are no
          // failure; without bit 15 no code counts.
          unit("ipc_failed_code_bits",
               "word 0x20: bit 15 set 0, clear 0\n"
               "word 0x21: bit 15 set 1, clear 0\n"
               "word 0xffe0: bit 15 set 0, clear 0\n",
               0),
          // Past the end of the script every reading gives its last value.
          unit("cycle_counter_readings", "5\n7\n9\n9\n9\n", 0,
               "counter=script:5,7,9"),
      });
}

}  // namespace
