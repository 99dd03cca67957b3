// Scenarios that exercise the simulated kernel directly through the platform
// interface (kernel_entry, the scheduler protocol of src/measure.h, the
// thread library), one per run, named by the first argument. Each prints
// lines that platform_test compares exactly; threads on other CPUs only
// record, and main prints once it has joined or been answered.
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "kernel_ipc.h"
#include "measure.h"
#include "measure_syscalls.h"
#include "thread_library.h"

namespace {

// A flag raised on one host thread and read on another. The host's <atomic>
// would bring in the host's <pthread.h>, which a program never sees.
struct flag {
  int value;
};
void raise_flag(flag &f) { __atomic_store_n(&f.value, 1, __ATOMIC_RELEASE); }
bool flag_up(flag const &f) { return __atomic_load_n(&f.value, __ATOMIC_ACQUIRE) != 0; }
void await_flag(flag const &f) {
  while (!flag_up(f)) {
  }
}

[[noreturn]] void fail(char const *what, long long value) {
  printf("platform_probe: %s: %lld\n", what, value);
  exit(3);
}

void must(int result, char const *what) {
  if (result != 0) fail(what, result);
}

// A thread made ready on the creator's CPU.
pthread_t start_here(void *(*body)(void *), void *arg = nullptr) {
  pthread_t t;
  must(pthread_create(&t, nullptr, body, arg), "pthread_create");
  return t;
}

pthread_t create_unstarted(void *(*body)(void *), void *arg = nullptr) {
  pthread_attr_t attr;
  must(pthread_attr_init(&attr), "pthread_attr_init");
  attr.create_flags |= pthread_create_unstarted;
  pthread_t t;
  must(pthread_create(&t, &attr, body, arg), "pthread_create");
  return t;
}

// A thread started on `cpu` alone through the scheduler's run_thread.
pthread_t start_on(uint32_t cpu, void *(*body)(void *), void *arg = nullptr) {
  pthread_t t = create_unstarted(body, arg);
  int64_t const started = run_thread_on_cpu(pthread_kernel_cap(t), cpu);
  if (started != 0) fail("run_thread_on_cpu", started);
  return t;
}

void enable_async_cancel() {
  must(pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr), "setcanceltype");
  must(pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr), "setcancelstate");
}

// The error bit of a result tag and, when it is set, the code from the
// calling thread's UTCB.
void print_result(char const *what, msg_tag tag) {
  if ((tag & msg_tag_error) == 0) {
    printf("%s: error bit 0\n", what);
    return;
  }
  printf("%s: error bit 1, code %llu\n", what,
         static_cast<unsigned long long>(current_utcb()->words[utcb_error_word] &
                                         utcb_error_code_mask));
}

void cancel_and_join(pthread_t t, char const *name) {
  int const cancelled = pthread_cancel(t);
  int const joined = pthread_join(t, nullptr);
  printf("%s: cancel %d, join %d\n", name, cancelled, joined);
}

void *returns_at_once(void *) { return nullptr; }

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
  for (pthread_t s : senders) must(pthread_join(s, nullptr), "join sender");
  printf("received words %llu %llu %llu\n", static_cast<unsigned long long>(meet.received[0]),
         static_cast<unsigned long long>(meet.received[1]),
         static_cast<unsigned long long>(meet.received[2]));
  for (sender_arg const &s : args)
    printf("sender %llu: reply %llu, error bit %d\n", static_cast<unsigned long long>(s.id),
           static_cast<unsigned long long>(s.reply), (s.result & msg_tag_error) != 0 ? 1 : 0);
  cancel_and_join(r, "receiver");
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
  msg_tag const result = ipc_call(ipc_call_dest(pthread_kernel_cap(w)), 1);
  printf("main: reply %llu to %llu, error bit %d, waiter had reached its wait: %s\n",
         static_cast<unsigned long long>(u->words[0]),
         static_cast<unsigned long long>(late.received), (result & msg_tag_error) != 0 ? 1 : 0,
         flag_up(late.waiting) ? "yes" : "no");
  must(pthread_join(go, nullptr), "join");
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

void *serves(void *) {
  enable_async_cancel();
  ipc_wait(empty_msg);
  for (;;) ipc_reply_and_wait(empty_msg);
}

// The waiter is ready before the yielding thread, so joining that one lets
// the waiter block in its wait first.
void cancel_in_wait_same_cpu() {
  pthread_t w = start_here(waits_once);
  must(pthread_join(start_here(returns_at_once), nullptr), "join");
  cancel_and_join(w, "waiter");
}

// The sync call returns once the server waits in its reply loop on CPU 1.
void cancel_in_wait_other_cpu() {
  pthread_t s = start_on(1, serves);
  cap_selector const cap = pthread_kernel_cap(s);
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
  must(pthread_join(q, nullptr), "join");
  printf("queued sender: error bit %d, code %llu\n",
         (gone.queued_result & msg_tag_error) != 0 ? 1 : 0,
         static_cast<unsigned long long>(gone.queued_code));
  must(pthread_join(k, nullptr), "join");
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
  must(pthread_join(k, nullptr), "join");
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
  must(pthread_join(start_here(returns_at_once), nullptr), "join");
  cancel_and_join(cancelled, "cancelled sender");
  must(pthread_cancel(busy.joined), "cancel joined thread");
  must(pthread_join(second, nullptr), "join second sender");
  printf("receiver's wait took word %llu\n",
         static_cast<unsigned long long>(busy.received));
  printf("second sender: reply %llu, error bit %d\n",
         static_cast<unsigned long long>(args[1].reply),
         (args[1].result & msg_tag_error) != 0 ? 1 : 0);
  cancel_and_join(r, "receiver");
}

// ---- Joins ----------------------------------------------------------------------

flag go_on;

void *returns_11(void *) { return reinterpret_cast<void *>(11); }
void *returns_22_on_go(void *) {
  await_flag(go_on);
  return reinterpret_cast<void *>(22);
}
void *raises_go_on(void *) {
  raise_flag(go_on);
  return nullptr;
}
void *returns_33(void *) { return reinterpret_cast<void *>(33); }

void print_join(char const *what, pthread_t t) {
  void *result = nullptr;
  int const joined = pthread_join(t, &result);
  printf("%s: join %d, result %lld\n", what, joined,
         static_cast<long long>(reinterpret_cast<intptr_t>(result)));
}

void joins() {
  // Finished: it ran and returned while main was joining the yielder.
  pthread_t finished = start_here(returns_11);
  must(pthread_join(start_here(returns_at_once), nullptr), "join");
  print_join("finished thread", finished);
  // Running on CPU 1: it returns only once main is blocked in the join,
  // when the thread on CPU 0 that raises the flag gets to run.
  pthread_t raiser = start_here(raises_go_on);
  pthread_t running = start_on(1, returns_22_on_go);
  print_join("thread running on CPU 1", running);
  must(pthread_join(raiser, nullptr), "join");
  // Ready on main's CPU: it runs because main blocks.
  print_join("thread ready on CPU 0", start_here(returns_33));
}

// ---- IPC errors, the thread object, malformed scheduler requests -------------------

void ipc_errors() {
  print_result("invalid capability", ipc_call(ipc_call_dest(invalid_cap), empty_msg));
  print_result("empty slot",
               ipc_call(ipc_call_dest(cap_selector{4000} << cap_slot_shift), empty_msg));
}

void print_thread_control(char const *what, cap_selector thread) {
  utcb *const u = current_utcb();
  u->words[0] = thread_op_control;
  u->words[1] = 0x55;
  msg_tag const tag = kernel_entry(thread_control_tag, 0, ipc_call_dest(thread), timeout_never);
  printf("%s: error bit %d, label %lld, word 0 = %llu\n", what,
         (tag & msg_tag_error) != 0 ? 1 : 0, static_cast<long long>(msg_tag_label(tag)),
         static_cast<unsigned long long>(u->words[0]));
}

void thread_control() {
  print_thread_control("own thread object", task_env()->main_thread);
  pthread_t other = start_here(waits_forever);
  must(pthread_join(start_here(returns_at_once), nullptr), "join");
  print_thread_control("another thread's object", pthread_kernel_cap(other));
  cancel_and_join(other, "other");
}

msg_tag scheduler_request(msg_tag tag, std::initializer_list<uint64_t> words) {
  utcb *const u = current_utcb();
  unsigned i = 0;
  for (uint64_t w : words) u->words[i++] = w;
  return ipc_call(ipc_call_dest(task_env()->scheduler), tag);
}

void print_refusal(char const *what, msg_tag tag) {
  if ((tag & msg_tag_error) == 0 && msg_tag_label(tag) < 0)
    printf("%s: negative label\n", what);
  else
    printf("%s: error bit %d, label %lld\n", what, (tag & msg_tag_error) != 0 ? 1 : 0,
           static_cast<long long>(msg_tag_label(tag)));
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
// the well-formed ones afterwards.
void bad_scheduler_requests() {
  pthread_t t = create_unstarted(returns_11);
  uint64_t const item = object_flexpage(pthread_kernel_cap(t));
  uint64_t const no_thread = object_flexpage(task_env()->scheduler);
  uint64_t const empty_slot = object_flexpage(cap_selector{4000} << cap_slot_shift);
  uint64_t const main_thread = object_flexpage(task_env()->main_thread);
  msg_tag const words_only = make_msg_tag(proto_scheduler, 5);
  msg_tag const one_word = make_msg_tag(proto_scheduler, 1);
  int const host_threads = host_thread_count();
  print_refusal("another protocol's label", scheduler_request(empty_msg, {}));
  print_refusal("no words",
                scheduler_request(make_msg_tag(proto_scheduler, 0), {}));
  print_refusal("unknown operation", scheduler_request(one_word, {9}));
  print_refusal("info without its CPU set", scheduler_request(one_word, {0}));
  print_refusal("run_thread without the item",
                scheduler_request(words_only, {1, 1, 1, 2, 0}));
  print_refusal("run_thread with an empty map",
                scheduler_request(run_thread_tag, {1, 1, 0, 2, 0, 8, item}));
  print_refusal("run_thread whose item is no map item",
                scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 0, item}));
  print_refusal("run_thread with a memory flexpage",
                scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, item & ~uint64_t{0x30}}));
  print_refusal("run_thread with a flexpage of order 1",
                scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, item | 1 << 6}));
  print_refusal("run_thread naming the scheduler",
                scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, no_thread}));
  print_refusal("run_thread naming an empty slot",
                scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, empty_slot}));
  print_refusal("run_thread on an offline CPU",
                scheduler_request(run_thread_tag, {1, 5, 1, 2, 0, 8, item}));
  print_refusal("run_thread of a running thread",
                scheduler_request(run_thread_tag, {1, 1, 1, 2, 0, 8, main_thread}));
  // CPU 1 has no thread yet: a refused request starts none for it.
  printf("host threads unchanged by the refusals: %s\n",
         host_thread_count() == host_threads ? "yes" : "no");

  utcb const *const u = current_utcb();
  msg_tag const info = scheduler_request(scheduler_info_tag, {0, 0});
  printf("info afterwards: error bit %d, label %lld, map %#llx, limit %llu\n",
         (info & msg_tag_error) != 0 ? 1 : 0, static_cast<long long>(msg_tag_label(info)),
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
    {"joins", joins},
    {"ipc_errors", ipc_errors},
    {"thread_control", thread_control},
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
  if (argc == 2) {
    for (scenario const &s : scenarios) {
      if (std::strcmp(argv[1], s.name) == 0) {
        s.run();
        return 0;
      }
    }
  }
  puts("usage: platform_probe SCENARIO");
  return 2;
}
