// Scenarios that exercise the simulated kernel directly through the platform
// interface (kernel_entry, the scheduler protocol of src/measure.h, the
// thread library), one per run, named by the first argument. Each prints
// lines that platform_test compares exactly; threads on other CPUs only
// record, and main prints once it has joined or been answered. A second
// argument arms a watchdog of that many seconds (see below).
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kernel_ipc.h"
#include "measure.h"
#include "measure_syscalls.h"
#include "probe_support.h"
#include "thread_library.h"

namespace {

// ---- Watchdog -------------------------------------------------------------------
// A scenario ends in milliseconds. One that hangs is ended by an alarm,
// which names the scenario and the step its main thread waits for, so that
// a fault shows at once as a failure that says where it stopped.

constexpr int watchdog_status = 124;
char const *scenario_name = "";
char const *awaited_step = "its first blocking step";

// Main records each step it is about to block in.
void awaiting(char const *step) { __atomic_store_n(&awaited_step, step, __ATOMIC_RELEASE); }

// Only async-signal-safe calls: the line is put together by hand and
// written at once.
void watchdog_rang(int) {
  char line[256];
  size_t n = 0;
  for (char const *part : {"platform_probe: ", scenario_name, ": still waiting for ",
                           __atomic_load_n(&awaited_step, __ATOMIC_ACQUIRE)})
    for (; *part != 0 && n < sizeof line - 1; ++part) line[n++] = *part;
  line[n++] = '\n';
  ssize_t const written = write(2, line, n);
  (void)written;
  _exit(watchdog_status);
}

void arm_watchdog(char const *scenario, char const *seconds) {
  scenario_name = scenario;
  signal(SIGALRM, watchdog_rang);
  alarm(static_cast<unsigned>(atoi(seconds)));
}

void join(pthread_t t, char const *what) {
  awaiting(what);
  must(pthread_join(t, nullptr), what);
}

void cancel_and_join(pthread_t t, char const *name) {
  awaiting(name);
  int const cancelled = pthread_cancel(t);
  int const joined = pthread_join(t, nullptr);
  printf("%s: cancel %d, join %d\n", name, cancelled, joined);
}

// A join's result as the scenarios print it, a cancelled thread's by name.
struct result_text {
  char text[32];
};
result_text text_of(void *result) {
  result_text r;
  if (result == PTHREAD_CANCELED)
    snprintf(r.text, sizeof r.text, "PTHREAD_CANCELED");
  else
    snprintf(r.text, sizeof r.text, "%lld",
             static_cast<long long>(reinterpret_cast<intptr_t>(result)));
  return r;
}

void print_join(char const *what, pthread_t t) {
  awaiting(what);
  void *result = nullptr;
  int const joined = pthread_join(t, &result);
  printf("%s: join %d, result %s\n", what, joined, text_of(result).text);
}

void *returns_at_once(void *) { return nullptr; }

void *returns_11(void *) { return reinterpret_cast<void *>(11); }

// Answers every message with an empty reply until it is cancelled.
void *serves(void *) {
  enable_async_cancel();
  ipc_wait(empty_msg);
  for (;;) ipc_reply_and_wait(empty_msg);
}

// Main blocks in the join of a thread that is ready behind all the others
// of its CPU: each of them runs until it blocks or ends.
void run_the_ready_threads() { join(start_here(returns_at_once), "the threads ready before it"); }

// ---- Senders are received in the order they called -------------------------

struct rendezvous {
  cap_selector receiver;
  flag all_called;  // the last sender is about to call
  uint64_t received[3];
};
rendezvous meet;

struct sender_arg {
  uint64_t id;
  bool last;
  uint64_t reply;
  msg_tag result;
};

void *sender(void *argument) {
  auto *s = static_cast<sender_arg *>(argument);
  utcb *const u = current_utcb();
  if (s->last) raise_flag(meet.all_called);
  u->words[0] = s->id;
  s->result = ipc_call(ipc_call_dest(meet.receiver), 1);
  s->reply = u->words[0];
  return nullptr;
}

// Waits only once every sender has called, then answers each with its word
// times 10; the last reply-and-wait blocks until the receiver is cancelled.
void *receiver(void *) {
  enable_async_cancel();
  await_flag(meet.all_called);
  utcb *const u = current_utcb();
  ipc_wait(empty_msg);
  for (int i = 0;; ++i) {
    meet.received[i] = u->words[0];
    u->words[0] = meet.received[i] * 10;
    ipc_reply_and_wait(1);
  }
}

// On CPU 0 the senders run in creation order and queue on the receiver,
// which is ready behind them; on CPU 1 their requests reach it through its
// CPU's inbox.
void senders_in_call_order(uint32_t receiver_cpu) {
  sender_arg args[3] = {{1, false, 0, 0}, {2, false, 0, 0}, {3, true, 0, 0}};
  pthread_t senders[3];
  for (int i = 0; i < 3; ++i) senders[i] = start_here(sender, &args[i]);
  pthread_t r = receiver_cpu == 0 ? start_here(receiver) : start_on(receiver_cpu, receiver);
  meet.receiver = pthread_kernel_cap(r);
  for (pthread_t s : senders) join(s, "a sender's reply");
  printf("received words %llu %llu %llu\n", static_cast<unsigned long long>(meet.received[0]),
         static_cast<unsigned long long>(meet.received[1]),
         static_cast<unsigned long long>(meet.received[2]));
  for (sender_arg const &s : args)
    printf("sender %llu: reply %llu, error bit %d\n", static_cast<unsigned long long>(s.id),
           static_cast<unsigned long long>(s.reply), error_bit(s.result));
  cancel_and_join(r, "receiver");
}

// ---- Messages between threads of one CPU ---------------------------------------
// Empty calls and replies between threads of one CPU take the kernel
// entry's fast paths unless the settings force the full path; any other
// message takes the full path. Both must hand over the same message.

// A message as its receiver sees it: the tag's label, counts and flags, then
// the untyped words and the items' words from the UTCB.
void print_message(char const *who, msg_tag tag) {
  utcb const *const u = current_utcb();
  unsigned const words = msg_tag_words(tag) + 2 * msg_tag_items(tag);
  char line[256];
  int n = snprintf(line, sizeof line, "%s: label %lld, words %u, items %u, flags %#llx", who,
                   static_cast<long long>(msg_tag_label(tag)), msg_tag_words(tag),
                   msg_tag_items(tag), static_cast<unsigned long long>(tag & msg_tag_flags));
  for (unsigned i = 0; i < words && n > 0 && static_cast<size_t>(n) < sizeof line; ++i)
    n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s %#llx", i == 0 ? ":" : "",
                  static_cast<unsigned long long>(u->words[i]));
  puts(line);
}

// The capabilities that the items hand over: fixed slots, the same in
// every run.
uint64_t main_thread_item() { return object_flexpage(task_env()->main_thread); }
uint64_t scheduler_item() { return object_flexpage(task_env()->scheduler); }

// Prints each message as it arrives and answers the first with no words and
// an item, the second with an empty reply carrying a label, the rest with
// two words; the replies set every flag bit in their tags.
void *prints_what_it_takes(void *) {
  enable_async_cancel();
  set_words({0, 0, 0, 0, 0});
  print_message("receiver", ipc_wait(empty_msg));
  set_words({map_item_control, scheduler_item()});
  print_message("receiver", ipc_reply_and_wait(make_msg_tag(0, 0, 1) | msg_tag_flags));
  print_message("receiver", ipc_reply_and_wait(make_msg_tag(9, 0) | msg_tag_flags));
  for (;;) {
    set_words({0x55, 0x66});
    print_message("receiver", ipc_reply_and_wait(make_msg_tag(0, 2) | msg_tag_flags));
  }
}

// Main calls the receiver, which waits on its CPU, with label 7, three
// words and an item; with no words and an item; with an empty message and
// label 5. Each message but the first finds in the receiver's UTCB the
// reply it sent before, so a message not copied shows.
void messages_on_one_cpu() {
  pthread_t r = start_here(prints_what_it_takes);
  run_the_ready_threads();
  uint64_t const dest = ipc_call_dest(pthread_kernel_cap(r));
  awaiting("the receiver's replies");
  set_words({0x11, 0x22, 0x33, map_item_control, main_thread_item()});
  print_message("caller", ipc_call(dest, make_msg_tag(7, 3, 1) | msg_tag_flags));
  set_words({map_item_control, main_thread_item()});
  print_message("caller", ipc_call(dest, make_msg_tag(0, 0, 1) | msg_tag_flags));
  print_message("caller", ipc_call(dest, make_msg_tag(5, 0) | msg_tag_flags));
  cancel_and_join(r, "receiver");
}

struct queued_calls {
  cap_selector receiver;
  msg_tag result[2];
};
queued_calls queued;

void *calls_empty(void *which) {
  queued.result[reinterpret_cast<intptr_t>(which)] =
      ipc_call(ipc_call_dest(queued.receiver), empty_msg);
  return nullptr;
}

// Both senders run before the receiver and queue on it: its first empty
// reply must leave the fast path to the one that takes the second sender.
void queued_empty_calls() {
  pthread_t first = start_here(calls_empty, reinterpret_cast<void *>(0));
  pthread_t second = start_here(calls_empty, reinterpret_cast<void *>(1));
  pthread_t r = start_here(serves);
  queued.receiver = pthread_kernel_cap(r);
  join(first, "the first sender's reply");
  join(second, "the second sender's reply");
  print_result("first sender", queued.result[0]);
  print_result("second sender", queued.result[1]);
  cancel_and_join(r, "receiver");
}

// An empty call to a thread of another CPU and its empty reply take the
// full path: the caller's CPU runs its other threads while the call is
// away, and the reply resumes the caller there, once that CPU is free.
struct call_elsewhere {
  pthread_t server_waits_raiser, replied_raiser;  // started on CPU 1 by the server
  flag server_waits;  // the server waits in its reply-and-wait on CPU 1
  flag replied;       // the server has answered the second call
  flag cpu_0_done;    // CPU 0's other thread saw the reply and ended
};
call_elsewhere elsewhere;

void *raises_server_waits(void *) {
  raise_flag(elsewhere.server_waits);
  return nullptr;
}
void *raises_replied(void *) {
  raise_flag(elsewhere.replied);
  return nullptr;
}
void *awaits_replied(void *) {
  await_flag(elsewhere.replied);
  raise_flag(elsewhere.cpu_0_done);
  return nullptr;
}

// Each thread it starts runs on its CPU once it blocks in its reply-and-wait.
void *serves_and_starts_threads(void *) {
  enable_async_cancel();
  ipc_wait(empty_msg);
  elsewhere.server_waits_raiser = start_here(raises_server_waits);
  ipc_reply_and_wait(empty_msg);
  elsewhere.replied_raiser = start_here(raises_replied);
  for (;;) ipc_reply_and_wait(empty_msg);
}

// The second call finds the server waiting on CPU 1 while a thread of
// CPU 0 spins until the server has replied, so main resumes only after it.
void empty_calls_to_another_cpu() {
  pthread_t server = start_on(1, serves_and_starts_threads);
  uint64_t const dest = ipc_call_dest(pthread_kernel_cap(server));
  awaiting("the first call");
  print_result("first call", ipc_call(dest, empty_msg));
  awaiting("the server's wait");
  await_flag(elsewhere.server_waits);
  pthread_t spinner = start_here(awaits_replied);
  awaiting("the second call");
  print_result("second call", ipc_call(dest, empty_msg));
  printf("CPU 0 ran its other thread to its end before the caller resumed: %s\n",
         flag_up(elsewhere.cpu_0_done) ? "yes" : "no");
  raise_flag(elsewhere.replied);
  join(spinner, "the thread of CPU 0");
  join(elsewhere.server_waits_raiser, "the first thread the server started");
  join(elsewhere.replied_raiser, "the second thread the server started");
  cancel_and_join(server, "server");
}

// ---- A call to a thread that waits later -------------------------------------

struct late_waiter {
  flag go;          // raised on CPU 0 once main is blocked in its call
  flag waiting;     // raised just before the waiter's wait
  bool print;       // the waiter runs on main's CPU and may print
  uint64_t received;
};
late_waiter late;

void *waiter(void *) {
  enable_async_cancel();
  if (late.print) puts("waiter: runs, then waits");
  await_flag(late.go);
  raise_flag(late.waiting);
  utcb *const u = current_utcb();
  ipc_wait(empty_msg);
  late.received = u->words[0];
  u->words[0] = late.received + 1;
  for (;;) ipc_reply_and_wait(1);
}

void *raises_go(void *) {
  raise_flag(late.go);
  return nullptr;
}

void call_blocks_until_wait(uint32_t waiter_cpu) {
  late.print = waiter_cpu == 0;
  pthread_t w;
  pthread_t go = start_here(raises_go);  // runs when main blocks
  if (waiter_cpu == 0) {
    w = start_here(waiter);
  } else {
    w = start_on(waiter_cpu, waiter);
  }
  utcb *const u = current_utcb();
  puts("main: calls");
  u->words[0] = 7;
  awaiting("main's call to the waiter");
  msg_tag const result = ipc_call(ipc_call_dest(pthread_kernel_cap(w)), 1);
  printf("main: reply %llu to %llu, error bit %d, waiter had reached its wait: %s\n",
         static_cast<unsigned long long>(u->words[0]),
         static_cast<unsigned long long>(late.received), error_bit(result),
         flag_up(late.waiting) ? "yes" : "no");
  join(go, "the thread that raises go");
  cancel_and_join(w, "waiter");
}

// ---- Cancelling a thread blocked in the kernel ---------------------------------

void *waits_once(void *) {
  enable_async_cancel();
  puts("waiter: waits");
  ipc_wait(empty_msg);
  puts("waiter: woke");
  return nullptr;
}

// The waiter is ready before the yielding thread, so joining that one lets
// the waiter block in its wait first.
void cancel_in_wait_same_cpu() {
  pthread_t w = start_here(waits_once);
  run_the_ready_threads();
  cancel_and_join(w, "waiter");
}

// The sync call returns once the server waits in its reply loop on CPU 1.
void cancel_in_wait_other_cpu() {
  pthread_t s = start_on(1, serves);
  cap_selector const cap = pthread_kernel_cap(s);
  awaiting("the sync call");
  print_result("sync call", ipc_call(ipc_call_dest(cap), empty_msg));
  cancel_and_join(s, "server");
  print_result("call to the joined server", ipc_call(ipc_call_dest(cap), empty_msg));
}

// ---- A caller waiting on a cancelled partner -----------------------------------

struct cancelled_partner {
  pthread_t partner;
  pthread_t never_ends;
  cap_selector partner_cap;
  flag received;
  msg_tag queued_result;
  uint64_t queued_code;
};
cancelled_partner gone;

// Takes main's call and then blocks without replying: in a join on CPU 0, in
// a second wait on CPU 1.
void *takes_call_and_blocks(void *blocking_in_join) {
  enable_async_cancel();
  ipc_wait(empty_msg);
  raise_flag(gone.received);
  if (blocking_in_join != nullptr)
    pthread_join(gone.never_ends, nullptr);
  else
    ipc_wait(empty_msg);
  return nullptr;
}

void *waits_forever(void *) {
  enable_async_cancel();
  for (;;) ipc_wait(empty_msg);
}

// Calls the partner while it is blocked in its join: queued as a sender.
void *queued_sender(void *) {
  gone.queued_result = ipc_call(ipc_call_dest(gone.partner_cap), empty_msg);
  gone.queued_code = current_utcb()->words[utcb_error_word] & utcb_error_code_mask;
  return nullptr;
}

void *cancels_partner(void *) {
  await_flag(gone.received);
  must(pthread_cancel(gone.partner), "cancel partner");
  return nullptr;
}

// CPU 0 runs, in this order: the forever-waiter, the partner (takes main's
// call, joins the forever-waiter), the queued sender, the canceller.
void partner_cancelled_same_cpu() {
  gone.never_ends = start_here(waits_forever);
  gone.partner = start_here(takes_call_and_blocks, &gone);
  gone.partner_cap = pthread_kernel_cap(gone.partner);
  pthread_t q = start_here(queued_sender);
  pthread_t k = start_here(cancels_partner);
  print_result("main, awaiting the reply", ipc_call(ipc_call_dest(gone.partner_cap), empty_msg));
  join(q, "the queued sender's answer");
  printf("queued sender: error bit %d, code %llu\n",
         error_bit(gone.queued_result),
         static_cast<unsigned long long>(gone.queued_code));
  join(k, "the canceller");
  printf("partner: join %d\n", pthread_join(gone.partner, nullptr));
  cancel_and_join(gone.never_ends, "forever-waiter");
}

// The partner on CPU 1 holds main's call; the canceller on CPU 0 runs once
// main blocks and cancels it through CPU 1's inbox.
void partner_cancelled_other_cpu() {
  pthread_t k = start_here(cancels_partner);
  gone.partner = start_on(1, takes_call_and_blocks);
  print_result("main, awaiting the reply",
               ipc_call(ipc_call_dest(pthread_kernel_cap(gone.partner)), empty_msg));
  join(k, "the canceller");
  printf("partner: join %d\n", pthread_join(gone.partner, nullptr));
}

// ---- A caller cancelled while its call is with a thread of another CPU -------

struct away_call {
  pthread_t holder;
  pthread_t never_ends;
  cap_selector holder_cap;
  flag received;
  flag calling;
};
away_call away;

// Takes the call and never replies.
void *holds_call(void *) {
  enable_async_cancel();
  ipc_wait(empty_msg);
  raise_flag(away.received);
  ipc_wait(empty_msg);
  return nullptr;
}

// Never receives: the call stays queued on it.
void *blocks_in_join(void *) {
  enable_async_cancel();
  pthread_join(away.never_ends, nullptr);
  return nullptr;
}

void *calls_holder(void *) {
  enable_async_cancel();
  raise_flag(away.calling);
  ipc_call(ipc_call_dest(away.holder_cap), empty_msg);
  puts("caller: returned");
  return nullptr;
}

// The caller runs on CPU 1, the thread it calls on CPU 2; cancelling the
// caller ends it at once, whether its call was received or still queued.
void caller_cancelled_while_away(bool received) {
  if (received) {
    away.holder = start_on(2, holds_call);
  } else {
    away.never_ends = start_on(2, waits_forever);
    away.holder = start_on(2, blocks_in_join);
  }
  away.holder_cap = pthread_kernel_cap(away.holder);
  pthread_t caller = start_on(1, calls_holder);
  await_flag(received ? away.received : away.calling);
  cancel_and_join(caller, "caller");
  cancel_and_join(away.holder, "holder");
  if (!received) cancel_and_join(away.never_ends, "forever-waiter");
}

// ---- A queued sender of the receiver's CPU cancelled ----------------------

struct busy_receiver {
  pthread_t joined;   // the receiver is blocked joining it, so not waiting
  uint64_t received;  // word 0 of the message its first wait took
};
busy_receiver busy;

void *joins_then_waits(void *) {
  enable_async_cancel();
  pthread_join(busy.joined, nullptr);
  utcb *const u = current_utcb();
  ipc_wait(empty_msg);
  busy.received = u->words[0];
  u->words[0] = busy.received * 10;
  for (;;) ipc_reply_and_wait(1);
}

void *cancellable_sender(void *argument) {
  enable_async_cancel();
  return sender(argument);
}

// CPU 0 runs, in this order: the thread the receiver joins, the receiver
// (blocks in the join), the sender that is cancelled and the one behind it
// (both queue on the receiver). Ending the joined thread lets the receiver
// wait, and its wait must find the second sender first.
void cancelled_sender_leaves_the_queue() {
  busy.joined = start_here(waits_forever);
  pthread_t r = start_here(joins_then_waits);
  meet.receiver = pthread_kernel_cap(r);
  sender_arg args[2] = {{1, false, 0, 0}, {2, false, 0, 0}};
  pthread_t cancelled = start_here(cancellable_sender, &args[0]);
  pthread_t second = start_here(sender, &args[1]);
  run_the_ready_threads();
  cancel_and_join(cancelled, "cancelled sender");
  must(pthread_cancel(busy.joined), "cancel joined thread");
  join(second, "the second sender's reply");
  printf("receiver's wait took word %llu\n",
         static_cast<unsigned long long>(busy.received));
  printf("second sender: reply %llu, error bit %d\n",
         static_cast<unsigned long long>(args[1].reply),
         error_bit(args[1].result));
  cancel_and_join(r, "receiver");
}

// ---- A cancelled thread is forgotten -------------------------------------------
// Freed thread records are reused, most recent first: the thread created
// next after a cancelled one is joined takes its record and capability.
// Whoever still pointed at the cancelled thread would hand the new one what
// was meant for the old, a message, a reply or a wake-up, which the new
// thread, waiting for its first message, would take for one.

struct reused_record {
  pthread_t joined;        // the thread that the thread pointing at the old one joins
  cap_selector receiver;   // the receiver that the cancelled caller calls
  flag received;           // that receiver took the call
  flag cancel_returned;    // main's cancel of the caller returned
  bool ran_during_cancel;  // a thread of CPU 0 ran before the cancel returned
  uint64_t first_word;     // word 0 of the new thread's first message
};
reused_record reuse;

void *records_first_message(void *) {
  enable_async_cancel();
  utcb *const u = current_utcb();
  u->words[0] = 0;
  ipc_wait(empty_msg);
  reuse.first_word = u->words[0];
  for (;;) {
    u->words[0] *= 10;
    ipc_reply_and_wait(1);
  }
}

// The thread created after the cancelled one was joined, once it waits.
pthread_t new_thread_on_the_record_of(cap_selector cancelled) {
  pthread_t t = start_here(records_first_message);
  printf("new thread on its record: %s\n", pthread_kernel_cap(t) == cancelled ? "yes" : "no");
  run_the_ready_threads();
  return t;
}

// Main's call is the first message the new thread gets.
void new_thread_takes_only_its_own(pthread_t t) {
  utcb *const u = current_utcb();
  u->words[0] = 3;
  awaiting("the new thread's reply");
  msg_tag const result = ipc_call(ipc_call_dest(pthread_kernel_cap(t)), 1);
  printf("new thread: first message word %llu, reply %llu, error bit %d\n",
         static_cast<unsigned long long>(reuse.first_word),
         static_cast<unsigned long long>(u->words[0]), error_bit(result));
  cancel_and_join(t, "new thread");
}

void *joins_the_joined(void *) {
  enable_async_cancel();
  pthread_join(reuse.joined, nullptr);
  return nullptr;
}

// All on CPU 0: the end of the thread that the cancelled one joined must
// wake no one.
void cancelled_joiner_forgotten() {
  reuse.joined = start_here(waits_forever);
  pthread_t joiner = start_here(joins_the_joined);
  run_the_ready_threads();
  cap_selector const cap = pthread_kernel_cap(joiner);
  must(pthread_cancel(joiner), "cancel the joiner");
  print_join("joiner", joiner);
  pthread_t fresh = new_thread_on_the_record_of(cap);
  cancel_and_join(reuse.joined, "the thread it joined");
  new_thread_takes_only_its_own(fresh);
}

// Takes a call, when asked to, before it joins reuse.joined; then answers
// the call it still holds with word 10, or waits, and answers every later
// message with its word times 10.
void *receiver_that_joins(void *receive_first) {
  enable_async_cancel();
  utcb *const u = current_utcb();
  if (receive_first != nullptr) {
    ipc_wait(empty_msg);
    raise_flag(reuse.received);
  }
  pthread_join(reuse.joined, nullptr);
  if (receive_first != nullptr) {
    u->words[0] = 10;
    ipc_reply_and_wait(1);
  } else {
    ipc_wait(empty_msg);
  }
  for (;;) {
    u->words[0] *= 10;
    ipc_reply_and_wait(1);
  }
}

void *calls_the_receiver(void *) {
  enable_async_cancel();
  current_utcb()->words[0] = 1;
  ipc_call(ipc_call_dest(reuse.receiver), 1);
  return nullptr;
}

void *awaits_the_receiver(void *) {
  await_flag(reuse.received);
  return nullptr;
}

void *notes_whether_the_cancel_returned(void *) {
  reuse.ran_during_cancel = !flag_up(reuse.cancel_returned);
  return nullptr;
}

pthread_t start_on_cpu(uint32_t cpu, void *(*body)(void *), void *arg = nullptr) {
  return cpu == 0 ? start_here(body, arg) : start_on(cpu, body, arg);
}

// A caller on CPU 0 calls a receiver on `receiver_cpu` that holds the call,
// received or still queued, while it joins a thread of its CPU; main
// cancels the caller. A receiver of another CPU gives the call back there:
// the cancel waits for it, and CPU 0 runs another thread meanwhile.
void cancelled_caller_forgotten(uint32_t receiver_cpu, bool received) {
  reuse.joined = start_on_cpu(receiver_cpu, waits_forever);
  pthread_t r = start_on_cpu(receiver_cpu, receiver_that_joins, received ? &reuse : nullptr);
  reuse.receiver = pthread_kernel_cap(r);
  pthread_t caller = start_here(calls_the_receiver);
  if (received)
    join(start_here(awaits_the_receiver), "the receiver's taking the call");
  else
    run_the_ready_threads();
  cap_selector const cap = pthread_kernel_cap(caller);
  pthread_t other = start_here(notes_whether_the_cancel_returned);
  awaiting("the cancel of the caller");
  must(pthread_cancel(caller), "cancel the caller");
  raise_flag(reuse.cancel_returned);
  join(other, "the thread that notes the cancel");
  printf("CPU 0 ran another thread while the cancel waited: %s\n",
         reuse.ran_during_cancel ? "yes" : "no");
  print_join("caller", caller);
  pthread_t fresh = new_thread_on_the_record_of(cap);
  must(pthread_cancel(reuse.joined), "cancel the thread the receiver joins");
  utcb *const u = current_utcb();
  u->words[0] = 2;
  awaiting("the receiver's reply");
  msg_tag const result = ipc_call(ipc_call_dest(reuse.receiver), 1);
  printf("receiver: reply %llu, error bit %d\n", static_cast<unsigned long long>(u->words[0]),
         error_bit(result));
  new_thread_takes_only_its_own(fresh);
  cancel_and_join(r, "receiver");
}

// ---- An abort that comes after its caller was answered --------------------------

struct answered_caller {
  cap_selector server;
  pthread_t caller;
  flag replied;   // the server has replied, and a thread holds CPU 1
  flag released;  // CPU 1 may serve its inbox again
  int cancelled;
};
answered_caller answered;

// Keeps CPU 1 in user code, where it serves no request, until released.
void *holds_cpu_1(void *) {
  raise_flag(answered.replied);
  await_flag(answered.released);
  return nullptr;
}

void *replies_then_holds_its_cpu(void *) {
  enable_async_cancel();
  ipc_wait(empty_msg);
  start_here(holds_cpu_1);
  for (;;) ipc_reply_and_wait(empty_msg);
}

void *calls_the_server(void *) {
  enable_async_cancel();
  ipc_call(ipc_call_dest(answered.server), empty_msg);
  return nullptr;
}

// Cancels the caller once its reply is on the way: its CPU, busy with this
// thread, has not yet taken the reply in.
void *cancels_the_answered_caller(void *) {
  await_flag(answered.replied);
  answered.cancelled = pthread_cancel(answered.caller);
  return nullptr;
}

// The cancel of a caller whose call is with CPU 1 sends an abort there; the
// reply, already on its way, brings the caller home first, where it ends,
// is joined and its record goes to a new thread. The abort, served later,
// leaves the new thread alone.
void cancelled_caller_answered_before_its_abort() {
  pthread_t s = start_on(1, replies_then_holds_its_cpu);
  answered.server = pthread_kernel_cap(s);
  answered.caller = start_here(calls_the_server);
  cap_selector const cap = pthread_kernel_cap(answered.caller);
  pthread_t canceller = start_here(cancels_the_answered_caller);
  print_join("caller", answered.caller);
  pthread_t fresh = start_here(returns_11);
  printf("new thread on its record: %s\n", pthread_kernel_cap(fresh) == cap ? "yes" : "no");
  raise_flag(answered.released);
  join(canceller, "the canceller");
  printf("canceller: cancel %d\n", answered.cancelled);
  print_join("new thread", fresh);
  cancel_and_join(s, "server");
}

// ---- Deferred and disabled cancellation -----------------------------------------

struct cancel_points {
  pthread_t joined;
  flag ran;
  flag woke;           // from its join
  flag past_entry;     // past a kernel entry
  flag past_enabling;  // past enabling cancellation again
};
cancel_points points;

char const *yes_or_no(flag const &f) { return flag_up(f) ? "yes" : "no"; }

// One kernel entry: the invocation of main's thread object.
void invoke_a_thread_object() {
  current_utcb()->words[0] = thread_op_control;
  kernel_entry(thread_control_tag, 0, ipc_call_dest(task_env()->main_thread), timeout_never);
}

// Runs with cancellation enabled and deferred, as a new thread does.
void *enters_the_kernel_once(void *) {
  raise_flag(points.ran);
  invoke_a_thread_object();
  raise_flag(points.past_entry);
  return nullptr;
}

// Cancelled while ready, the thread runs until its first kernel entry and
// ends there.
void deferred_cancel() {
  pthread_t t = start_here(enters_the_kernel_once);
  must(pthread_cancel(t), "cancel");
  print_join("cancelled while ready", t);
  printf("it ran: %s, past its kernel entry: %s\n", yes_or_no(points.ran),
         yes_or_no(points.past_entry));
}

void *disabled_while_joining(void *) {
  must(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr), "setcancelstate");
  must(pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr), "setcanceltype");
  pthread_join(points.joined, nullptr);
  raise_flag(points.woke);
  invoke_a_thread_object();
  raise_flag(points.past_entry);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  raise_flag(points.past_enabling);
  return nullptr;
}

// Cancelled in a join with cancellation disabled, the thread is woken by
// the end of the thread it joins and runs on through a kernel entry, until
// it enables cancellation again, asynchronous, and ends at once.
void disabled_cancel() {
  points.joined = start_here(waits_forever);
  pthread_t t = start_here(disabled_while_joining);
  run_the_ready_threads();
  must(pthread_cancel(t), "cancel the joiner");
  must(pthread_cancel(points.joined), "cancel the thread it joins");
  print_join("cancelled while disabled", t);
  printf("it woke from its join: %s, past a kernel entry: %s, past enabling: %s\n",
         yes_or_no(points.woke), yes_or_no(points.past_entry), yes_or_no(points.past_enabling));
}

// ---- Joins ----------------------------------------------------------------------

flag go_on;

void *returns_22_on_go(void *) {
  await_flag(go_on);
  return reinterpret_cast<void *>(22);
}
void *raises_go_on(void *) {
  raise_flag(go_on);
  return nullptr;
}
void *returns_33(void *) { return reinterpret_cast<void *>(33); }

void joins() {
  // Finished: it ran and returned while main was joining the yielder.
  pthread_t finished = start_here(returns_11);
  run_the_ready_threads();
  print_join("finished thread", finished);
  // Running on CPU 1: it returns only once main is blocked in the join,
  // when the thread on CPU 0 that raises the flag gets to run.
  pthread_t raiser = start_here(raises_go_on);
  pthread_t running = start_on(1, returns_22_on_go);
  print_join("thread running on CPU 1", running);
  join(raiser, "the thread that raises go_on");
  // Ready on main's CPU: it runs because main blocks.
  print_join("thread ready on CPU 0", start_here(returns_33));
}

// ---- IPC errors, the thread object, malformed scheduler requests -------------------

// The host platform's capability table has 16384 slots.
constexpr cap_selector one_past_the_table = cap_selector{16384} << cap_slot_shift;
constexpr cap_selector highest_slot = ~(cap_selector_low_bits | cap_invalid_bit) & ~cap_selector{0};

void ipc_errors() {
  print_result("invalid capability", ipc_call(ipc_call_dest(invalid_cap), empty_msg));
  print_result("empty slot",
               ipc_call(ipc_call_dest(cap_selector{4000} << cap_slot_shift), empty_msg));
  print_result("one past the table", ipc_call(ipc_call_dest(one_past_the_table), empty_msg));
  print_result("the highest slot", ipc_call(ipc_call_dest(highest_slot), empty_msg));
}

struct ended_threads {
  flag returning;  // the thread on CPU 1 is about to return
};
ended_threads ended;

void *raises_returning(void *) {
  raise_flag(ended.returning);
  return nullptr;
}

// A thread that has ended but is not joined yet has no one to take a call:
// on main's CPU, and on CPU 1, whose inbox takes the call only once the
// thread has left it.
void calls_to_ended_threads() {
  pthread_t here = start_here(returns_at_once);
  run_the_ready_threads();
  awaiting("the call to the ended thread of CPU 0");
  print_result("call to an ended thread of this CPU",
               ipc_call(ipc_call_dest(pthread_kernel_cap(here)), empty_msg));
  pthread_t there = start_on(1, raises_returning);
  awaiting("the thread of CPU 1 to return");
  await_flag(ended.returning);
  awaiting("the call to the ended thread of CPU 1");
  print_result("call to an ended thread of CPU 1",
               ipc_call(ipc_call_dest(pthread_kernel_cap(there)), empty_msg));
  print_join("the thread of this CPU", here);
  print_join("the thread of CPU 1", there);
}

void print_thread_control(char const *what, cap_selector thread) {
  utcb *const u = current_utcb();
  u->words[0] = thread_op_control;
  u->words[1] = 0x55;
  msg_tag const tag = kernel_entry(thread_control_tag, 0, ipc_call_dest(thread), timeout_never);
  printf("%s: error bit %d, label %lld, word 0 = %llu\n", what,
         error_bit(tag), static_cast<long long>(msg_tag_label(tag)),
         static_cast<unsigned long long>(u->words[0]));
}

void thread_control() {
  print_thread_control("own thread object", task_env()->main_thread);
  pthread_t other = start_here(waits_forever);
  run_the_ready_threads();
  print_thread_control("another thread's object", pthread_kernel_cap(other));
  cancel_and_join(other, "other");
}

msg_tag scheduler_request(msg_tag tag, std::initializer_list<uint64_t> words) {
  return request(task_env()->scheduler, tag, words);
}

// Word 0 holds the control operation when the request without words is
// made, as a request read past its word count would find it.
void thread_object_refusals() {
  uint64_t const self = ipc_call_dest(task_env()->main_thread);
  current_utcb()->words[0] = thread_op_control;
  print_answer("no words",
               kernel_entry(make_msg_tag(proto_thread, 0), 0, self, timeout_never));
  current_utcb()->words[0] = 9;
  print_answer("unknown operation", kernel_entry(thread_control_tag, 0, self, timeout_never));
  print_thread_control("a control request afterwards", task_env()->main_thread);
}

// The host threads of this process, as the host counts them.
int host_thread_count() {
  FILE *status = fopen("/proc/self/status", "r");
  if (status == nullptr) fail("fopen /proc/self/status", 0);
  char line[256];
  int threads = -1;
  while (fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  fclose(status);
  return threads;
}

// With cpus=0,1: each request is refused, and the scheduler still answers
// the well-formed ones afterwards. No refused info request begins a walk:
// the one afterwards is the first, which cpus_later does not change.
void bad_scheduler_requests() {
  pthread_t t = create_unstarted(returns_11);
  uint64_t const item = object_flexpage(pthread_kernel_cap(t));
  uint64_t const no_thread = object_flexpage(task_env()->scheduler);
  uint64_t const empty_slot = object_flexpage(cap_selector{4000} << cap_slot_shift);
  uint64_t const main_thread = object_flexpage(task_env()->main_thread);
  msg_tag const words_only = make_msg_tag(proto_scheduler, 5);
  msg_tag const one_word = make_msg_tag(proto_scheduler, 1);
  int const host_threads = host_thread_count();
  print_answer("another protocol's label", scheduler_request(empty_msg, {}));
  print_answer("no words",
               scheduler_request(make_msg_tag(proto_scheduler, 0), {}));
  print_answer("unknown operation", scheduler_request(one_word, {9}));
  print_answer("info without its CPU set", scheduler_request(one_word, {0}));
  print_answer("info with another protocol's label",
               scheduler_request(make_msg_tag(proto_thread, 2), {0, 0}));
  print_answer("info at granularity 1",
               scheduler_request(scheduler_info_tag, {0, uint64_t{1} << 24}));
  print_answer("info with a bit above the granularity",
               scheduler_request(scheduler_info_tag, {0, uint64_t{1} << 32}));
  print_answer("run_thread without the item",
               scheduler_request(words_only, {1, 1, 1, 2, 0}));
  print_answer("run_thread at granularity 1",
               scheduler_request(run_thread_tag, {1, 1 | uint64_t{1} << 24, 1, 2, 0, 8, item}));
  print_answer("run_thread with an empty map",
               scheduler_request(run_thread_tag, {1, 1, 0, 2, 0, 8, item}));
  print_answer("run_thread whose item is no map item",
               scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 0, item}));
  print_answer("run_thread with a memory flexpage",
               scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, item & ~uint64_t{0x30}}));
  print_answer("run_thread with a flexpage of order 1",
               scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, item | 1 << 6}));
  print_answer("run_thread naming the scheduler",
               scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, no_thread}));
  print_answer("run_thread naming an empty slot",
               scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, empty_slot}));
  print_answer("run_thread on an offline CPU",
               scheduler_request(run_thread_tag, {1, 5, 1, 2, 0, 8, item}));
  print_answer("run_thread of a running thread",
               scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, main_thread}));
  // CPU 1 has no thread yet: a refused request starts none for it.
  printf("host threads unchanged by the refusals: %s\n",
         host_thread_count() == host_threads ? "yes" : "no");

  utcb const *const u = current_utcb();
  msg_tag const info = scheduler_request(scheduler_info_tag, {0, 0});
  printf("info afterwards: error bit %d, label %lld, map %#llx, limit %llu\n",
         error_bit(info), static_cast<long long>(msg_tag_label(info)),
         static_cast<unsigned long long>(u->words[0]),
         static_cast<unsigned long long>(u->words[1]));
  printf("run_thread afterwards: %lld\n",
         static_cast<long long>(run_thread_on_cpu(pthread_kernel_cap(t), 1)));
  print_join("the thread it started", t);
}

// ---- The thread library's contracts, and starts the host refuses ----------------

// Joining oneself would wait forever.
pthread_t own_handle;
int own_join;
void *joins_itself(void *) {
  own_join = pthread_join(own_handle, nullptr);
  return nullptr;
}

void join_of_oneself() {
  own_handle = start_here(joins_itself);
  must(pthread_join(own_handle, nullptr), "join");
  printf("join of oneself: %d\n", own_join);
}

// An unknown cancel type or state is refused before anything is written:
// neither the old value nor the setting changes.
void unknown_cancel_settings() {
  must(pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr), "setcanceltype");
  must(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr), "setcancelstate");
  for (int const value : {2, -1}) {
    int old = 7;
    int const refused = pthread_setcanceltype(value, &old);
    int now = 7;
    must(pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &now), "setcanceltype");
    printf("setcanceltype %d: %d, old value %d, type still %d\n", value, refused, old, now);
  }
  for (int const value : {2, -1}) {
    int old = 7;
    int const refused = pthread_setcancelstate(value, &old);
    int now = 7;
    must(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &now), "setcancelstate");
    printf("setcancelstate %d: %d, old value %d, state still %d\n", value, refused, old, now);
  }
}

// An attribute as pthread_attr_init leaves it creates a thread that runs.
void plain_attribute() {
  pthread_attr_t attr;
  must(pthread_attr_init(&attr), "pthread_attr_init");
  pthread_t t;
  must(pthread_create(&t, &attr, returns_11, nullptr), "pthread_create");
  print_join("thread of a plain attribute", t);
}

void print_stale_handle(char const *what, pthread_t t) {
  int const joined = pthread_join(t, nullptr);
  int const cancelled = pthread_cancel(t);
  printf("%s: join %d, cancel %d, kernel cap %s\n", what, joined, cancelled,
         l4_is_valid_cap(pthread_kernel_cap(t)) ? "valid" : "invalid");
}

// A joined handle names no thread, also once a new thread has taken the
// joined one's capability slot and memory.
void stale_handle() {
  pthread_t const joined = start_here(returns_11);
  print_join("first join", joined);
  print_stale_handle("joined handle", joined);
  pthread_t const next = start_here(returns_33);
  print_stale_handle("joined handle with a new thread in its place", joined);
  print_join("new thread", next);
}

// The highest CPU number a setting may name is a CPU like any other.
void highest_cpu_number() {
  print_join("thread on CPU 16777215", start_on(16777215, returns_11));
}

// Records the host CPU that runs its CPU thread.
void *records_host_cpu(void *host_cpu) {
  *static_cast<int *>(host_cpu) = sched_getcpu();
  return reinterpret_cast<void *>(11);
}

// Run with cpus=0-2 by a user whose threads the host limits to two, the
// process and CPU 1's thread: the start on CPU 2 is refused for want of a
// host thread, and changes nothing. Without `raise_limit` the thread then
// starts on CPU 1, which has its CPU thread. With it, the limit is raised
// to the hard limit and the thread starts on CPU 2 after all: on three host
// CPUs, CPU 2's thread takes the host CPU left for it, not CPU 0's.
void refused_start(bool raise_limit) {
  int host_cpu[3] = {sched_getcpu(), -1, -1};
  print_join("thread on CPU 1", start_on(1, records_host_cpu, &host_cpu[1]));
  pthread_t t = create_unstarted(records_host_cpu, &host_cpu[2]);
  cap_selector const cap = pthread_kernel_cap(t);
  printf("run_thread on CPU 2, a new CPU: %lld\n",
         static_cast<long long>(run_thread_on_cpu(cap, 2)));
  int64_t started = 0;
  if (raise_limit) {
    rlimit threads;
    if (getrlimit(RLIMIT_NPROC, &threads) != 0) fail("getrlimit", errno);
    threads.rlim_cur = threads.rlim_max;
    if (setrlimit(RLIMIT_NPROC, &threads) != 0) fail("setrlimit", errno);
    started = run_thread_on_cpu(cap, 2);
    printf("run_thread on CPU 2 with the limit raised: %lld\n",
           static_cast<long long>(started));
  } else {
    started = run_thread_on_cpu(cap, 1);
    printf("run_thread on CPU 1, already started: %lld\n", static_cast<long long>(started));
  }
  if (started != 0) return;  // a join would wait for a thread that never runs
  print_join("the thread it started", t);
  if (raise_limit) {
    bool const distinct = host_cpu[0] != host_cpu[1] && host_cpu[1] != host_cpu[2] &&
                          host_cpu[0] != host_cpu[2];
    printf("CPUs 0, 1 and 2 on distinct host CPUs: %s\n", distinct ? "yes" : "no");
  }
}

long host_max_map_count() {
  FILE *f = fopen("/proc/sys/vm/max_map_count", "r");
  if (f == nullptr) fail("fopen /proc/sys/vm/max_map_count", 0);
  long most = 0;
  if (fscanf(f, "%ld", &most) != 1) fail("max_map_count", 0);
  fclose(f);
  return most;
}

// A stack's guard page takes a mapping of its own. With the process's
// mappings one short of the host's limit, a stack can be mapped but its
// guard page not set apart: the creation is refused, and succeeds once the
// mappings are given back. The fillers alternate their protection so that
// no two merge.
void no_room_for_a_guard_page() {
  // A thread's record goes back to the allocator, which then has one at
  // hand while the host refuses mappings.
  must(pthread_join(start_here(returns_at_once), nullptr), "join");
  constexpr size_t page = 4096;
  auto const slots = static_cast<size_t>(host_max_map_count()) + 64;
  void *const table = mmap(nullptr, slots * sizeof(void *), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (table == MAP_FAILED) fail("mmap", errno);
  auto *const fillers = static_cast<void **>(table);
  size_t n = 0;
  for (; n < slots; ++n) {
    void *const p = mmap(nullptr, page, n % 2 == 0 ? PROT_READ : PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) break;
    fillers[n] = p;
  }
  if (n == 0 || n == slots)
    fail("mappings made before the host refused one", static_cast<long long>(n));
  munmap(fillers[--n], page);
  constexpr size_t stack_like = size_t{1} << 20;
  void *const mapped = mmap(nullptr, stack_like, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  bool const guard_refused = mapped != MAP_FAILED && mprotect(mapped, page, PROT_NONE) != 0;
  if (mapped != MAP_FAILED) munmap(mapped, stack_like);
  pthread_t t;
  int const created = pthread_create(&t, nullptr, returns_11, nullptr);
  for (size_t i = 0; i < n; ++i) munmap(fillers[i], page);
  munmap(table, slots * sizeof(void *));
  printf("a mapping's guard page refused by the host: %s\n", guard_refused ? "yes" : "no");
  printf("pthread_create: %d\n", created);
  if (created == 0) must(pthread_join(t, nullptr), "join");
  print_join("a thread created afterwards", start_here(returns_11));
}

struct scenario {
  char const *name;
  void (*run)();
};

scenario const scenarios[] = {
    {"senders_in_call_order_same_cpu", [] { senders_in_call_order(0); }},
    {"senders_in_call_order_other_cpu", [] { senders_in_call_order(1); }},
    {"messages_on_one_cpu", messages_on_one_cpu},
    {"queued_empty_calls", queued_empty_calls},
    {"empty_calls_to_another_cpu", empty_calls_to_another_cpu},
    {"call_blocks_until_wait_same_cpu", [] { call_blocks_until_wait(0); }},
    {"call_blocks_until_wait_other_cpu", [] { call_blocks_until_wait(1); }},
    {"cancel_in_wait_same_cpu", cancel_in_wait_same_cpu},
    {"cancel_in_wait_other_cpu", cancel_in_wait_other_cpu},
    {"partner_cancelled_same_cpu", partner_cancelled_same_cpu},
    {"partner_cancelled_other_cpu", partner_cancelled_other_cpu},
    {"caller_cancelled_with_its_call_received",
     [] { caller_cancelled_while_away(true); }},
    {"caller_cancelled_with_its_call_queued", [] { caller_cancelled_while_away(false); }},
    {"cancelled_sender_leaves_the_queue", cancelled_sender_leaves_the_queue},
    {"cancelled_joiner_forgotten", cancelled_joiner_forgotten},
    {"cancelled_caller_forgotten_call_received_same_cpu",
     [] { cancelled_caller_forgotten(0, true); }},
    {"cancelled_caller_forgotten_call_queued_same_cpu",
     [] { cancelled_caller_forgotten(0, false); }},
    {"cancelled_caller_forgotten_call_received_other_cpu",
     [] { cancelled_caller_forgotten(1, true); }},
    {"cancelled_caller_forgotten_call_queued_other_cpu",
     [] { cancelled_caller_forgotten(1, false); }},
    {"cancelled_caller_answered_before_its_abort", cancelled_caller_answered_before_its_abort},
    {"deferred_cancel", deferred_cancel},
    {"disabled_cancel", disabled_cancel},
    {"joins", joins},
    {"ipc_errors", ipc_errors},
    {"calls_to_ended_threads", calls_to_ended_threads},
    {"thread_control", thread_control},
    {"thread_object_refusals", thread_object_refusals},
    {"bad_scheduler_requests", bad_scheduler_requests},
    {"join_of_oneself", join_of_oneself},
    {"unknown_cancel_settings", unknown_cancel_settings},
    {"plain_attribute", plain_attribute},
    {"stale_handle", stale_handle},
    {"highest_cpu_number", highest_cpu_number},
    {"refused_start_retried_on_a_started_cpu", [] { refused_start(false); }},
    {"refused_start_then_the_limit_raised", [] { refused_start(true); }},
    {"no_room_for_a_guard_page", no_room_for_a_guard_page},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 || argc == 3) {
    for (scenario const &s : scenarios) {
      if (std::strcmp(argv[1], s.name) == 0) {
        if (argc == 3) arm_watchdog(s.name, argv[2]);
        s.run();
        return 0;
      }
    }
  }
  puts("usage: platform_probe SCENARIO [WATCHDOG_SECONDS]");
  return 2;
}
