// What only the functions of src/measure.h show: runs the host-platform
// program measure_unit once per case and compares its output and status.
#include "process_runner.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct unit_case {
  const char *name;      // the case measure_unit runs
  std::string settings;  // HOST_MACHINE
  std::string out;
  int status;
};

const std::string present = "perf_cnt_user present\n";
const std::string &missing = missing_counter_message;

void check(const unit_case &c) {
  SCOPED_TRACE(c.name);
  run_result r = run_program(bin_path("measure_unit"), {c.name},
                             {{"HOST_MACHINE", c.settings}}, std::chrono::seconds(30));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

TEST(measure_unit, feature_scan_over_page_fixtures) {
  const std::vector<unit_case> cases = {
      {"feature_first", "", present, 0},
      {"feature_after_others", "", present, 0},
      {"feature_at_a_high_offset", "", present, 0},
      {"feature_list_empty", "", missing, 1},
      {"feature_behind_the_end", "", missing, 1},
      {"feature_longer_name", "", missing, 1},
      {"feature_as_version_only", "", missing, 1},
  };
  for (const unit_case &c : cases) check(c);
}

TEST(measure_unit, result_check_line_and_placement_words) {
  const std::vector<unit_case> cases = {
      {"check_result_zero", "", "check_result returned 0\n", 0},
      {"check_result_22", "", "error: join thread: Invalid argument (22)\n", 1},
      {"result_lines", "",
       "CPU  3 done 600000 IPCs in 599999 cpu-cycles, 0 cpu-cycles/IPC\n"
       "CPU 12 done 600000 IPCs in 1199999 cpu-cycles, 1 cpu-cycles/IPC\n"
       "CPU 100 done 600000 IPCs in -1000 cpu-cycles, 30744573456182 cpu-cycles/IPC\n",
       0},
      // The tags of scheduler_info, run_thread, thread_control and
      // gate_bind, and an object flexpage, as they go to the kernel.
      {"protocol_tags", "",
       "0xfffffffffff20002\n0xfffffffffff20045\n0xfffffffffff40001\n"
       "0xfffffffffff60042\n0x12345037\n",
       0},
      // The CPU field of word 1 holds the number modulo 2^24.
      {"run_thread_high_cpu", "fault=run_thread:1:label=-1",
       "result -1\nwords 0-5: 1 5 1 2 0 8\nword 6 is the thread's flexpage: yes\n", 0},
      // Bits above the five of the code, bit 5 alone among them, are no
      // failure; without bit 15 no code counts.
      {"ipc_failed_code_bits", "",
       "word 0x20: bit 15 set 0, clear 0\n"
       "word 0x21: bit 15 set 1, clear 0\n"
       "word 0xffe0: bit 15 set 0, clear 0\n",
       0},
      // Past the end of the script every reading gives its last value.
      {"cycle_counter_readings", "counter=script:5,7,9", "5\n7\n9\n9\n9\n",
       0},
  };
  for (const unit_case &c : cases) check(c);
}

}  // namespace
