// pongrate as a process on the host platform: what it prints on standard
// output and standard error and the status it ends with, for each setting of
// the simulated machine that shows one of its behaviours.
#include "process_runner.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

struct pongrate_case {
  const char *what;
  std::string settings;  // HOST_MACHINE
  std::string out;       // exact, or a regular expression with out_is_regex
  std::string err;
  int status;
  bool out_is_regex = false;
  std::vector<std::string> args = {};
};

// The result line with exact figures.
std::string result_line(const std::string &total, const std::string &per_ipc) {
  return "CPU  0 done 600000 IPCs in " + total + " cpu-cycles, " + per_ipc +
         " cpu-cycles/IPC\n";
}

const std::string &missing_counter = missing_counter_message;

// counter=per_entry:1 counts kernel entries on CPU 0: in a run without
// failures 300000 calls and 300000 reply-and-waits lie between the readings.
const std::string exact = "counter=per_entry:1 ";

void check(const pongrate_case &c) {
  SCOPED_TRACE(std::string(c.what) + " [HOST_MACHINE=" + c.settings + "]");
  run_result r = run_program(bin_path("pongrate"), c.args,
                             {{"HOST_MACHINE", c.settings}}, std::chrono::seconds(30));
  ASSERT_FALSE(r.timed_out);
  if (c.out_is_regex)
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
  else if (r.out.size() < 4096 && c.out.size() < 4096)
    EXPECT_EQ(r.out, c.out);
  else  // no dump of megabytes of lines on a mismatch
    EXPECT_TRUE(r.out == c.out) << first_difference(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

TEST(pongrate, measures_and_reports) {
  const std::vector<pongrate_case> cases = {
      {"plain run: one line, CPU as \" 0\"", "",
       "CPU  0 done 600000 IPCs in [0-9]+ cpu-cycles, [0-9]+ cpu-cycles/IPC\n", "", 0,
       true},
      {"two cycles per kernel entry; arguments ignored", "counter=per_entry:2",
       result_line("1200000", "2"), "", 0, false, {"-x", "--help", "300"}},
      {"a total short of the divisor gives 0", "counter=script:100,600099",
       result_line("599999", "0"), "", 0},
      {"twice the divisor less one gives 1", "counter=script:0,1199999",
       result_line("1199999", "1"), "", 0},
      {"twice the divisor gives 2", "counter=script:0,1200000",
       result_line("1200000", "2"), "", 0},
      {"a wrapped counter: negative total, unsigned quotient", "counter=script:1000,0",
       result_line("-1000", "30744573456182"), "", 0},
      // Nothing received the sync call, so the responder's open wait falls
      // inside the measurement: one entry more.
      {"failed sync call", exact + "fault=call:1:err=5",
       "Error syncing with responder thread!\n" + result_line("600001", "1"), "", 0},
      {"every timed call failing", exact + "fault=call:2+:err=5",
       repeat_line("caller: ipc err", 300000) + result_line("300000", "0"), "", 0},
      {"bit 15 with error code 0 is success", exact + "fault=call:all:err=0",
       result_line("300000", "0"), "", 0},
      // The sync call stays queued and the responder's first reply-and-wait
      // takes it, all before the first reading.
      {"the responder's wait failing", exact + "fault=wait:1:err=4",
       "responder: ipc err (wait)\n" + result_line("600000", "1"), "", 0},
      // Reply-and-wait 3 answers timed call 2, then fails; 4 and 5 have no
      // one to answer and fail too; 6 waits. Each failure is one entry more.
      {"three failed reply-and-waits in a row",
       exact + "fault=reply_wait:3:err=4 fault=reply_wait:4:err=4 "
               "fault=reply_wait:5:err=4",
       repeat_line("responder: ipc err (reply+wait)", 3) +
           result_line("600003", "1"),
       "", 0},
  };
  for (const pongrate_case &c : cases) check(c);
}

TEST(pongrate, ends_on_a_missing_counter_or_a_failed_thread_call) {
  const std::vector<pongrate_case> cases = {
      {"no feature strings", "features=", missing_counter, "", 1},
      {"a longer feature name does not count", "features=perf_cnt_userx",
       missing_counter, "", 1},
      {"the version string is skipped unread", "version=perf_cnt_user features=",
       missing_counter, "", 1},
      {"create responder thread", "fault=pthread_create:1:errno=11",
       "error: create responder thread: Resource temporarily unavailable (11)\n", "", 1},
      {"cancel responder thread", exact + "fault=pthread_cancel:1:errno=3",
       result_line("600000", "1") + "error: cancel responder thread: No such process (3)\n",
       "", 1},
      {"join responder thread", exact + "fault=pthread_join:1:errno=22",
       result_line("600000", "1") + "error: join responder thread: Invalid argument (22)\n",
       "", 1},
      // The responder ends the program while main waits in its sync call,
      // so nothing else is printed.
      {"pthread_setcanceltype in the responder", "fault=pthread_setcanceltype:1:errno=22",
       "error: pthread_setcanceltype: Invalid argument (22)\n", "", 1},
      {"pthread_setcancelstate in the responder", "fault=pthread_setcancelstate:1:errno=1",
       "error: pthread_setcancelstate: Operation not permitted (1)\n", "", 1},
      {"a bad setting", "counter=per_entry:x", "",
       "HOST_MACHINE: bad setting 'counter=per_entry:x': 'x' is not a decimal number\n", 125},
  };
  for (const pongrate_case &c : cases) check(c);
}

}  // namespace
