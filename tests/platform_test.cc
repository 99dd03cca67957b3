// The host platform's own behaviour, seen through the platform interface:
// runs the scenarios of the host-platform program platform_probe and
// compares the lines each prints.
#include "expect_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The scenario `scenario` of platform_probe, which is also its argument: it
// prints `out` and nothing else and ends with status 0. Its watchdog ends a
// scenario that hangs with a line on standard error that names the step it
// waits for.
run_case probe(const char *scenario, const std::string &settings,
               const std::string &out) {
  return {scenario,
          settings,
          {out, "", 0},
          {scenario, std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                        probe_watchdog)
                                        .count())},
          probe_timeout};
}

const std::string two_cpus = "cpus=0,1";
// Any fault setting takes every kernel entry through the full path: a case
// run with and without one holds both paths to one output.
const std::string full_path = "fault=gate_bind:1:err=1";

TEST(platform, rendezvous_order) {
  // The flag bits of each tag stay with the sender; a message of no words
  // and one item is not empty.
  const std::string messages =
      "receiver: label 7, words 3, items 1, flags 0: 0x11 0x22 0x33 0x8 "
      "0x2037\n"
      "caller: label 0, words 0, items 1, flags 0: 0x8 0x1037\n"
      "receiver: label 0, words 0, items 1, flags 0: 0x8 0x2037\n"
      "caller: label 9, words 0, items 0, flags 0\n"
      "receiver: label 5, words 0, items 0, flags 0\n"
      "caller: label 0, words 2, items 0, flags 0: 0x55 0x66\n"
      "receiver: cancel 0, join 0\n";
  const std::string queued_empty_calls =
      "first sender: error bit 0\n"
      "second sender: error bit 0\n"
      "receiver: cancel 0, join 0\n";
  const std::string calls_to_cpu_1 =
      "first call: error bit 0\n"
      "second call: error bit 0\n"
      "CPU 0 ran its other thread to its end before the caller resumed: "
      "yes\n"
      "server: cancel 0, join 0\n";
  const std::string senders =
      "received words 1 2 3\n"
      "sender 1: reply 10, error bit 0\n"
      "sender 2: reply 20, error bit 0\n"
      "sender 3: reply 30, error bit 0\n"
      "receiver: cancel 0, join 0\n";
  expect_cases(
      "platform_probe",
      {
          probe("senders_in_call_order_same_cpu", two_cpus, senders),
          probe("senders_in_call_order_other_cpu", two_cpus, senders),
          probe("call_blocks_until_wait_same_cpu", two_cpus,
                "main: calls\n"
                "waiter: runs, then waits\n"
                "main: reply 8 to 7, error bit 0, waiter had reached its "
                "wait: yes\n"
                "waiter: cancel 0, join 0\n"),
          probe("call_blocks_until_wait_other_cpu", two_cpus,
                "main: calls\n"
                "main: reply 8 to 7, error bit 0, waiter had reached its "
                "wait: yes\n"
                "waiter: cancel 0, join 0\n"),
          probe("messages_on_one_cpu", "", messages),
          probe("messages_on_one_cpu", full_path, messages),
          probe("queued_empty_calls", "", queued_empty_calls),
          probe("queued_empty_calls", full_path, queued_empty_calls),
          probe("empty_calls_to_another_cpu", two_cpus, calls_to_cpu_1),
          probe("empty_calls_to_another_cpu", two_cpus + " " + full_path,
                calls_to_cpu_1),
      });
}

TEST(platform, cancellation_and_joins) {
  // The cancelled caller's record goes to the next thread created, which
  // gets only its own messages. Its receiver of another CPU gives the call
  // back there, so the cancel waits, and CPU 0 runs another thread.
  const std::string caller_forgotten =
      "caller: join 0, result PTHREAD_CANCELED\n"
      "new thread on its record: yes\n"
      "receiver: reply 20, error bit 0\n"
      "new thread: first message word 3, reply 30, error bit 0\n"
      "new thread: cancel 0, join 0\n"
      "receiver: cancel 0, join 0\n";
  const std::string forgotten_here =
      "CPU 0 ran another thread while the cancel waited: no\n" +
      caller_forgotten;
  const std::string forgotten_elsewhere =
      "CPU 0 ran another thread while the cancel waited: yes\n" +
      caller_forgotten;
  const std::string deferred =
      "cancelled while ready: join 0, result PTHREAD_CANCELED\n"
      "it ran: yes, past its kernel entry: no\n";
  const std::string disabled =
      "cancelled while disabled: join 0, result PTHREAD_CANCELED\n"
      "it woke from its join: yes, past a kernel entry: yes, past enabling: "
      "no\n";
  expect_cases(
      "platform_probe",
      {
          probe("cancel_in_wait_same_cpu", two_cpus,
                "waiter: waits\nwaiter: cancel 0, join 0\n"),
          probe("cancel_in_wait_other_cpu", two_cpus,
                "sync call: error bit 0\n"
                "server: cancel 0, join 0\n"
                "call to the joined server: error bit 1, code 1\n"),
          // Code 2 for the caller whose call was received, 1 for the one
          // still queued.
          probe("partner_cancelled_same_cpu", two_cpus,
                "main, awaiting the reply: error bit 1, code 2\n"
                "queued sender: error bit 1, code 1\n"
                "partner: join 0\n"
                "forever-waiter: cancel 0, join 0\n"),
          probe("partner_cancelled_other_cpu", two_cpus,
                "main, awaiting the reply: error bit 1, code 2\n"
                "partner: join 0\n"),
          // A cancelled caller whose partner is on another CPU ends at once.
          probe("caller_cancelled_with_its_call_received", "cpus=0-2",
                "caller: cancel 0, join 0\nholder: cancel 0, join 0\n"),
          probe("caller_cancelled_with_its_call_queued", "cpus=0-2",
                "caller: cancel 0, join 0\nholder: cancel 0, join 0\n"
                "forever-waiter: cancel 0, join 0\n"),
          // All on CPU 0: the cancelled sender leaves the busy receiver's
          // queue.
          probe("cancelled_sender_leaves_the_queue", two_cpus,
                "cancelled sender: cancel 0, join 0\n"
                "receiver's wait took word 2\n"
                "second sender: reply 20, error bit 0\n"
                "receiver: cancel 0, join 0\n"),
          probe("cancelled_joiner_forgotten", "",
                "joiner: join 0, result PTHREAD_CANCELED\n"
                "new thread on its record: yes\n"
                "the thread it joined: cancel 0, join 0\n"
                "new thread: first message word 3, reply 30, error bit 0\n"
                "new thread: cancel 0, join 0\n"),
          probe("cancelled_caller_forgotten_call_received_same_cpu", "",
                forgotten_here),
          probe("cancelled_caller_forgotten_call_queued_same_cpu", "",
                forgotten_here),
          probe("cancelled_caller_forgotten_call_received_other_cpu", two_cpus,
                forgotten_elsewhere),
          probe("cancelled_caller_forgotten_call_queued_other_cpu", two_cpus,
                forgotten_elsewhere),
          probe("deferred_cancel", "", deferred),
          probe("deferred_cancel", full_path, deferred),
          probe("disabled_cancel", "", disabled),
          probe("disabled_cancel", full_path, disabled),
          probe("joins", two_cpus,
                "finished thread: join 0, result 11\n"
                "thread running on CPU 1: join 0, result 22\n"
                "thread ready on CPU 0: join 0, result 33\n"),
      });
}

TEST(platform, kernel_answers) {
  const std::string thread_control =
      "own thread object: error bit 0, label 0, word 0 = 0\n"
      "another thread's object: error bit 0, label 0, word 0 = 0\n"
      "other: cancel 0, join 0\n";
  const std::string thread_object_refusals =
      "no words: negative label\n"
      "unknown operation: negative label\n"
      "a control request afterwards: error bit 0, label 0, word 0 = 0\n";
  const std::string ipc_errors =
      "invalid capability: error bit 1, code 1\n"
      "empty slot: error bit 1, code 1\n"
      "one past the table: error bit 1, code 1\n"
      "the highest slot: error bit 1, code 1\n";
  const std::string bad_scheduler_requests =
      "another protocol's label: negative label\n"
      "no words: negative label\n"
      "unknown operation: negative label\n"
      "info without its CPU set: negative label\n"
      "info with another protocol's label: negative label\n"
      "info at granularity 1: negative label\n"
      "info with a bit above the granularity: negative label\n"
      "run_thread without the item: negative label\n"
      "run_thread at granularity 1: negative label\n"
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
      "the thread it started: join 0, result 11\n";
  expect_cases(
      "platform_probe",
      {
          probe("ipc_errors", "", ipc_errors),
          probe("ipc_errors", full_path, ipc_errors),
          probe("calls_to_ended_threads", two_cpus,
                "call to an ended thread of this CPU: error bit 1, code 1\n"
                "call to an ended thread of CPU 1: error bit 1, code 1\n"
                "the thread of this CPU: join 0, result 0\n"
                "the thread of CPU 1: join 0, result 0\n"),
          probe("thread_control", "", thread_control),
          probe("thread_control", full_path, thread_control),
          probe("thread_object_refusals", "", thread_object_refusals),
          probe("thread_object_refusals", full_path, thread_object_refusals),
          probe("bad_scheduler_requests", two_cpus, bad_scheduler_requests),
          // A refused info request that began a walk would make the one
          // afterwards the second, which reports cpus_later.
          probe("bad_scheduler_requests", "cpus=0,1 cpus_later=0-3",
                bad_scheduler_requests),
      });
}

}  // namespace
