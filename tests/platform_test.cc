// The host platform's own behaviour, seen through the platform interface:
// runs the scenarios of the host-platform program platform_probe and
// compares the lines each prints.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct probe_case {
  const char *scenario;
  std::string settings;  // HOST_MACHINE
  std::string out;
};

void check(const probe_case &c) {
  SCOPED_TRACE(std::string(c.scenario) + " [HOST_MACHINE=" + c.settings + "]");
  run_result r = run_program(bin_path("platform_probe"), {c.scenario},
                             {{"HOST_MACHINE", c.settings}}, std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out) << "a hang";
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

const std::string two_cpus = "cpus=0,1";

TEST(platform, rendezvous_order) {
  const std::string senders =
      "received words 1 2 3\n"
      "sender 1: reply 10, error bit 0\n"
      "sender 2: reply 20, error bit 0\n"
      "sender 3: reply 30, error bit 0\n"
      "receiver: cancel 0, join 0\n";
  const std::vector<probe_case> cases = {
      {"senders_in_call_order_same_cpu", two_cpus, senders},
      {"senders_in_call_order_other_cpu", two_cpus, senders},
      {"call_blocks_until_wait_same_cpu", two_cpus,
       "main: calls\n"
       "waiter: runs, then waits\n"
       "main: reply 8 to 7, error bit 0, waiter had reached its wait: yes\n"
       "waiter: cancel 0, join 0\n"},
      {"call_blocks_until_wait_other_cpu", two_cpus,
       "main: calls\n"
       "main: reply 8 to 7, error bit 0, waiter had reached its wait: yes\n"
       "waiter: cancel 0, join 0\n"},
  };
  for (const probe_case &c : cases) check(c);
}

TEST(platform, cancellation_and_joins) {
  const std::vector<probe_case> cases = {
      {"cancel_in_wait_same_cpu", two_cpus, "waiter: waits\nwaiter: cancel 0, join 0\n"},
      {"cancel_in_wait_other_cpu", two_cpus,
       "sync call: error bit 0\n"
       "server: cancel 0, join 0\n"
       "call to the joined server: error bit 1, code 1\n"},
      // Code 2 for the caller whose call was received, 1 for the one
      // still queued.
      {"partner_cancelled_same_cpu", two_cpus,
       "main, awaiting the reply: error bit 1, code 2\n"
       "queued sender: error bit 1, code 1\n"
       "partner: join 0\n"
       "forever-waiter: cancel 0, join 0\n"},
      {"partner_cancelled_other_cpu", two_cpus,
       "main, awaiting the reply: error bit 1, code 2\npartner: join 0\n"},
      // A cancelled caller whose partner is on another CPU ends at once.
      {"caller_cancelled_with_its_call_received", "cpus=0-2",
       "caller: cancel 0, join 0\nholder: cancel 0, join 0\n"},
      {"caller_cancelled_with_its_call_queued", "cpus=0-2",
       "caller: cancel 0, join 0\nholder: cancel 0, join 0\n"
       "forever-waiter: cancel 0, join 0\n"},
      // All on CPU 0: the cancelled sender leaves the busy receiver's queue.
      {"cancelled_sender_leaves_the_queue", two_cpus,
       "cancelled sender: cancel 0, join 0\n"
       "receiver's wait took word 2\n"
       "second sender: reply 20, error bit 0\n"
       "receiver: cancel 0, join 0\n"},
      {"joins", two_cpus,
       "finished thread: join 0, result 11\n"
       "thread running on CPU 1: join 0, result 22\n"
       "thread ready on CPU 0: join 0, result 33\n"},
  };
  for (const probe_case &c : cases) check(c);
}

TEST(platform, kernel_answers) {
  const std::string thread_control =
      "own thread object: error bit 0, label 0, word 0 = 0\n"
      "another thread's object: error bit 0, label 0, word 0 = 0\n"
      "other: cancel 0, join 0\n";
  const std::vector<probe_case> cases = {
      {"ipc_errors", "",
       "invalid capability: error bit 1, code 1\nempty slot: error bit 1, code 1\n"},
      {"thread_control", "", thread_control},
      // Any fault setting takes every kernel entry through the full path.
      {"thread_control", "fault=gate_bind:1:err=1", thread_control},
      {"bad_scheduler_requests", two_cpus,
       "another protocol's label: negative label\n"
       "no words: negative label\n"
       "unknown operation: negative label\n"
       "info without its CPU set: negative label\n"
       "run_thread without the item: negative label\n"
       "run_thread with an empty map: negative label\n"
       "run_thread whose item is no map item: negative label\n"
       "run_thread with a memory flexpage: negative label\n"
       "run_thread with a flexpage of order 1: negative label\n"
       "run_thread naming the scheduler: negative label\n"
       "run_thread naming an empty slot: negative label\n"
       "run_thread on an offline CPU: negative label\n"
       "run_thread of a running thread: negative label\n"
       "host threads unchanged by the refusals: yes\n"
       "info afterwards: error bit 0, label 0, map 0x3, limit 2\n"
       "run_thread afterwards: 0\n"
       "the thread it started: join 0, result 11\n"},
  };
  for (const probe_case &c : cases) check(c);
}

}  // namespace
