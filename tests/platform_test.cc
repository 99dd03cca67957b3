// The host platform's own behaviour, seen through the platform interface:
// runs the scenarios of the host-platform program platform_probe and
// compares the lines each prints.
#include "expect_run.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
          // The reply reaches the cancelled caller before the abort reaches
          // its receiver, which then finds the call answered and the
          // caller's record a new thread's.
          probe("cancelled_caller_answered_before_its_abort", two_cpus,
                "caller: join 0, result PTHREAD_CANCELED\n"
                "new thread on its record: yes\n"
                "canceller: cancel 0\n"
                "new thread: join 0, result 11\n"
                "server: cancel 0, join 0\n"),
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

TEST(platform, thread_library) {
  expect_cases(
      "platform_probe",
      {
          probe("join_of_oneself", "", "join of oneself: 35\n"),
          // 22: the value is refused, and neither the old value nor the
          // setting (asynchronous, disabled) is touched.
          probe("unknown_cancel_settings", "",
                "setcanceltype 2: 22, old value 7, type still 1\n"
                "setcanceltype -1: 22, old value 7, type still 1\n"
                "setcancelstate 2: 22, old value 7, state still 1\n"
                "setcancelstate -1: 22, old value 7, state still 1\n"),
          probe("plain_attribute", "",
                "thread of a plain attribute: join 0, result 11\n"),
          // 3: a joined handle names no thread, also once a new thread has
          // taken the joined one's place.
          probe("stale_handle", "",
                "first join: join 0, result 11\n"
                "joined handle: join 3, cancel 3, kernel cap invalid\n"
                "joined handle with a new thread in its place: join 3, "
                "cancel 3, kernel cap invalid\n"
                "new thread: join 0, result 33\n"),
      });
}

// setpriv's arguments that run a program as user `uid`. Each test run under
// a thread limit has a user of its own, so that the threads of no other
// test, run at the same time, count against its limit.
std::vector<std::string> as_user(int uid) {
  const std::string id = std::to_string(uid);
  return {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

// Why the probe cannot run here as user `uid` under a thread limit, or "".
std::string why_no_thread_limit(int uid) {
#if defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer's own thread counts against the limit";
#endif
  if (geteuid() != 0) return "needs root to run as another user";
  if (access("/usr/bin/prlimit", X_OK) != 0)
    return "no prlimit to set the limit with";
  std::vector<std::string> check = as_user(uid);
  check.insert(check.end(),
               {"/usr/bin/test", "-x", bin_path("platform_probe")});
  if (run_program("/usr/bin/setpriv", check, {}, run_timeout).status != 0)
    return "the limited user cannot run platform_probe";
  return "";
}

// The probe's `scenario` on cpus=0-2 as user `uid`, with the thread limit
// `nproc` (SOFT or SOFT:HARD), run through the command `through` (a path
// and its arguments) when it is given.
void run_limited(int uid, const std::string &scenario, const std::string &nproc,
                 std::vector<std::string> through, const expected_run &e,
                 call_site where = call_site()) {
  std::vector<std::string> command = std::move(through);
  command.insert(command.end(),
                 {"/usr/bin/prlimit", "--nproc=" + nproc, "/usr/bin/setpriv"});
  const std::vector<std::string> user = as_user(uid);
  command.insert(command.end(), user.begin(), user.end());
  command.insert(command.end(), {bin_path("platform_probe"), scenario});
  const std::string path = command.front();
  command.erase(command.begin());
  // The leak checker's own thread would count against the limit too.
  expect_run(path, command,
             machine("cpus=0-2", {{"ASAN_OPTIONS", "detect_leaks=0"}}), e,
             run_timeout, where);
}

const std::string start_refused_on_cpu_2 =
    "thread on CPU 1: join 0, result 11\n"
    "run_thread on CPU 2, a new CPU: -12\n";

// A start the host refuses a CPU thread for changes nothing: the thread can
// be started on a CPU that has one.
TEST(platform, thread_library_start_refused_by_the_host) {
  const int uid = 65533;
  if (std::string why = why_no_thread_limit(uid); !why.empty())
    GTEST_SKIP() << why;
  run_limited(uid, "refused_start_retried_on_a_started_cpu", "2", {},
              {start_refused_on_cpu_2 +
                   "run_thread on CPU 1, already started: 0\n"
                   "the thread it started: join 0, result 11\n",
               "", 0});
}

// Nor does it use up the host CPU it would have had: on three host CPUs,
// the CPU started once the limit is raised takes it, and shares none.
TEST(platform, cpu_after_a_refused_start_takes_its_host_cpu) {
  const int uid = 65532;
  if (std::string why = why_no_thread_limit(uid); !why.empty())
    GTEST_SKIP() << why;
  cpu_set_t own;
  if (access("/usr/bin/taskset", X_OK) != 0 ||
      sched_getaffinity(0, sizeof own, &own) != 0 || CPU_COUNT(&own) < 3)
    GTEST_SKIP() << "needs taskset and three host CPUs";
  std::string three;
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 3; ++cpu)
    if (CPU_ISSET(cpu, &own))
      three += (n++ > 0 ? "," : "") + std::to_string(cpu);
  run_limited(uid, "refused_start_then_the_limit_raised", "2:16",
              {"/usr/bin/taskset", "-c", three},
              {start_refused_on_cpu_2 +
                   "run_thread on CPU 2 with the limit raised: 0\n"
                   "the thread it started: join 0, result 11\n"
                   "CPUs 0, 1 and 2 on distinct host CPUs: yes\n",
               "", 0});
}

// A stack whose guard page the host will not set apart is no stack: the
// creation is refused for want of resources, as for any other.
TEST(platform, thread_library_stack_without_its_guard_page_refused) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer maps memory of its own as the probe maps, "
                  "and ends the run when the host refuses it";
#endif
#if defined(TEST_UNDER_EMULATOR)
  GTEST_SKIP() << "under the emulator the program's mappings are the "
                  "emulator's, which refuses the stack itself first";
#endif
  long most = 0;
  std::ifstream("/proc/sys/vm/max_map_count") >> most;
  if (most <= 0 || most > (1L << 20))
    GTEST_SKIP() << "the host's mapping limit is too high to run out of";
  expect_cases(
      "platform_probe",
      {probe("no_room_for_a_guard_page", "",
             "a mapping's guard page refused by the host: yes\n"
             "pthread_create: 11\n"
             "a thread created afterwards: join 0, result 11\n")});
}

// The highest CPU number a setting may name.
TEST(platform, cpu_numbers) {
  expect_cases("platform_probe",
               {probe("highest_cpu_number", "cpus=0,16777215",
                      "thread on CPU 16777215: join 0, result 11\n")});
}

}  // namespace
