// pongrate as a process on the host platform: what it prints on standard
// output and standard error and the status it ends with, for each setting of
// the simulated machine that shows one of its behaviours.
#include "expect_run.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The result line of CPU 0 with exact figures, and its newline.
std::string result(long long total, long long per_ipc) {
  return ipc_result(0, total, per_ipc) + "\n";
}

// counter=per_entry:1 counts kernel entries on CPU 0: in a run without
// failures 300000 calls and 300000 reply-and-waits lie between the readings.
const shared_settings exact{"counter=per_entry:1"};

TEST(pongrate, measures_and_reports) {
  expect_cases(
      "pongrate",
      {
          {"plain run: one line, CPU as \" 0\"",
           "",
           {output_pattern{ipc_result_pattern(0) + "\n"}, "", 0}},
          {"two cycles per kernel entry; arguments ignored",
           "counter=per_entry:2",
           {result(1200000, 2), "", 0},
           {"-x", "--help", "300"}},
          {"a total short of the divisor gives 0",
           "counter=script:100,600099",
           {result(599999, 0), "", 0}},
          {"twice the divisor less one gives 1",
           "counter=script:0,1199999",
           {result(1199999, 1), "", 0}},
          {"twice the divisor gives 2",
           "counter=script:0,1200000",
           {result(1200000, 2), "", 0}},
          {"a wrapped counter: negative total, unsigned quotient",
           "counter=script:1000,0",
           {result(-1000, 30744573456182), "", 0}},
      });
  // Failed IPCs, each counted in the figures as the entry it made.
  expect_cases(
      "pongrate", exact,
      {
          // Nothing received the sync call, so the responder's open wait
          // falls inside the measurement: one entry more.
          {"failed sync call",
           "fault=call:1:err=5",
           {sync_failed + "\n" + result(600001, 1), "", 0}},
          {"every timed call failing",
           "fault=call:2+:err=5",
           {repeat_line(caller_ipc_failed, 300000) + result(300000, 0), "",
            0}},
          {"bit 15 with error code 0 is success",
           "fault=call:all:err=0",
           {result(300000, 0), "", 0}},
          // The sync call stays queued and the responder's first
          // reply-and-wait takes it, all before the first reading.
          {"the responder's wait failing",
           "fault=wait:1:err=4",
           {responder_wait_failed + "\n" + result(600000, 1), "", 0}},
          // Reply-and-wait 3 answers timed call 2, then fails; 4 and 5 have
          // no one to answer and fail too; 6 waits. Each failure is one
          // entry more.
          {"three failed reply-and-waits in a row",
           "fault=reply_wait:3:err=4 fault=reply_wait:4:err=4 "
           "fault=reply_wait:5:err=4",
           {repeat_line(responder_reply_wait_failed, 3) + result(600003, 1),
            "", 0}},
      });
}

TEST(pongrate, ends_on_a_missing_counter_or_a_failed_thread_call) {
  expect_cases(
      "pongrate",
      {
          {"no feature strings", "features=",
           {missing_counter_message, "", 1}},
          {"a longer feature name does not count", "features=perf_cnt_userx",
           {missing_counter_message, "", 1}},
          {"the version string is skipped unread",
           "version=perf_cnt_user features=",
           {missing_counter_message, "", 1}},
          {"create responder thread",
           "fault=pthread_create:1:errno=11",
           {error_report("create responder thread", 11) + "\n", "", 1}},
          // The responder ends the program while main waits in its sync
          // call, so nothing else is printed.
          {"pthread_setcanceltype in the responder",
           "fault=pthread_setcanceltype:1:errno=22",
           {error_report("pthread_setcanceltype", 22) + "\n", "", 1}},
          {"pthread_setcancelstate in the responder",
           "fault=pthread_setcancelstate:1:errno=1",
           {error_report("pthread_setcancelstate", 1) + "\n", "", 1}},
          {"a bad setting",
           "counter=per_entry:x",
           {"",
            bad_setting("counter=per_entry:x", "'x' is not a decimal number") +
                "\n",
            125}},
      });
  // Thread calls that fail after the measurement, whose line comes first.
  expect_cases(
      "pongrate", exact,
      {
          {"cancel responder thread",
           "fault=pthread_cancel:1:errno=3",
           {result(600000, 1) + error_report("cancel responder thread", 3) +
                "\n",
            "", 1}},
          {"join responder thread",
           "fault=pthread_join:1:errno=22",
           {result(600000, 1) + error_report("join responder thread", 22) +
                "\n",
            "", 1}},
      });
}

}  // namespace
