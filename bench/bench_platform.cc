// bench_platform: runs the programs on the host platform and sets their
// figures against this machine's floors, measured in the same run.
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <boost/context/detail/fcontext.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host_cycles.h"
#include "launch_protocol.h"
#include "process_runner.h"

namespace {

constexpr int runs = 7;
constexpr int timed_ops = 300000;
constexpr int warm_up_ops = 1000;
// A futex hand-off costs thousands of cycles, so fewer of them keep the
// benchmark short.
constexpr int futex_timed_ops = 5000;
constexpr int futex_warm_up_ops = 100;
// A run of the pair on one host CPU that takes longer than this has stalled.
constexpr int shared_cpu_time_limit_seconds = 20;
constexpr int shared_cpu_runs = 3;
constexpr double not_measured = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void fail(char const *what) {
  fprintf(stderr, "bench_platform: %s: %s\n", what, strerror(errno));
  exit(1);
}

// The median of the runs that measured something, and the range of them.
struct figure {
  double median, low, high;
};

figure summarize(std::vector<double> values) {
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return {not_measured, not_measured, not_measured};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// "MEDIAN (LOW-HIGH)" for the summary.
std::string text(figure f) {
  char buffer[96];
  snprintf(buffer, sizeof buffer, "%.1f (%.1f-%.1f)", f.median, f.low,
           f.high);
  return buffer;
}

// ---- Host CPUs ----------------------------------------------------------

// The host CPUs this process may use, in ascending order. The programs
// inherit the same set.
std::vector<int> usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) fail("sched_getaffinity");
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) usable.push_back(cpu);
  return usable;
}

// Binds the calling thread (only it) to one host CPU.
bool pin_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) return true;
  fprintf(stderr, "bench_platform: sched_setaffinity to CPU %d: %s\n", cpu,
          strerror(errno));
  return false;
}

// The two host CPUs the loader gives two tasks: the first usable one and the
// one halfway through the usable set; -1 and -1 with fewer than two.
std::pair<int, int> cpu_pair(std::vector<int> const &usable) {
  if (usable.size() < 2) return {-1, -1};
  return {usable[0], usable[usable.size() / 2]};
}

// ---- Running the programs -----------------------------------------------

std::string bin_dir() {
  char path[4096];
  ssize_t const n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) fail("readlink /proc/self/exe");
  std::string const exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// How a program is run: HOST_MACHINE when given; the one host CPU it may
// use (-1: those we may use); a time after which it is killed (0: none).
struct run_setup {
  char const *host_machine = nullptr;
  int only_cpu = -1;
  int time_limit_seconds = 0;
};

// Runs argv[0] (searched on PATH) with its output captured, in our process
// group, so that the terminal's interrupt of the benchmark ends it too. The
// child's environment is ours without the platform's variables, plus
// HOST_MACHINE when the setup gives it. What it wrote on standard error is
// passed on.
run_result run(std::vector<std::string> const &argv,
               run_setup const &setup = {}) {
  run_request request{
      .path = argv[0],
      .args = std::vector<std::string>(argv.begin() + 1, argv.end()),
      .timeout = setup.time_limit_seconds > 0
                     ? std::chrono::seconds(setup.time_limit_seconds)
                     : no_timeout,
      .search_path = true,
      .only_cpu = setup.only_cpu,
      .own_process_group = false,
  };
  if (setup.host_machine != nullptr)
    request.env_set = {{HOST_MACHINE_ENV, setup.host_machine}};
  run_result r = run_program(request);
  fputs(r.err.c_str(), stderr);
  if (r.runner_failed) exit(1);
  return r;
}

// The count and total of each "CPU N done COUNT UNIT in TOTAL cpu-cycles"
// line.
struct done_line {
  double count;
  double total;
};

std::vector<done_line> done_lines(std::string const &out) {
  std::vector<done_line> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long count, total;
    if (sscanf(line.c_str(), "CPU %*u done %llu %*s in %llu cpu-cycles",
               &count, &total) == 2 &&
        count > 0)
      lines.push_back({static_cast<double>(count), static_cast<double>(total)});
  }
  return lines;
}

// Runs a program and gives its cycles per operation: the worst of its result
// lines, scaled by `ops_per_unit` (2 turns cycles per IPC into cycles per
// round trip). NaN, with a message, when the program fails, overruns its
// time limit or prints no result.
double program_figure(std::vector<std::string> const &argv,
                      run_setup const &setup, double ops_per_unit) {
  run_result const r = run(argv, setup);
  std::vector<done_line> const lines = done_lines(r.out);
  char const *const machine = setup.host_machine ? setup.host_machine : "";
  if (r.timed_out) {
    fprintf(stderr,
            "bench_platform: %s (HOST_MACHINE=%s, host CPU %d) did not end "
            "within %d s; killed it\n",
            argv[0].c_str(), machine, setup.only_cpu,
            setup.time_limit_seconds);
    return not_measured;
  }
  if (r.status != 0 || lines.empty()) {
    fprintf(stderr,
            "bench_platform: %s (HOST_MACHINE=%s) ended with status %d and "
            "%zu result lines\n",
            argv[0].c_str(), machine, r.status, lines.size());
    return not_measured;
  }
  double worst = 0;
  for (auto const &l : lines) worst = std::max(worst, l.total / l.count);
  return worst * ops_per_unit;
}

// ---- Floors -------------------------------------------------------------

namespace bctx = boost::context::detail;

void bounce_back(bctx::transfer_t t) {
  for (;;) t = bctx::jump_fcontext(t.fctx, nullptr);
}

// Cycles of a switch to another context and back: two jump_fcontext calls.
double context_round_trip() {
  // The bounced context never returns; its stack is simply dropped.
  std::vector<char> stack(size_t{64} * 1024);
  bctx::fcontext_t const start =
      bctx::make_fcontext(stack.data() + stack.size(), stack.size(),
                          bounce_back);
  bctx::transfer_t t = bctx::jump_fcontext(start, nullptr);
  for (int i = 0; i < warm_up_ops; ++i)
    t = bctx::jump_fcontext(t.fctx, nullptr);
  uint64_t const begin = host_cycles();
  for (int i = 0; i < timed_ops; ++i) t = bctx::jump_fcontext(t.fctx, nullptr);
  uint64_t const end = host_cycles();
  return static_cast<double>(end - begin) / timed_ops;
}

// The same switch made from inside a function, on both sides, as a kernel
// entry that switches makes it: each return after a switch lands in the
// other context's caller, which the processor does not foresee. The least
// an IPC round trip through a called kernel entry can cost.
bctx::fcontext_t behind_a_call_other;

__attribute__((noinline)) void switch_behind_a_call() {
  behind_a_call_other = bctx::jump_fcontext(behind_a_call_other, nullptr).fctx;
  asm volatile("");
}

void bounce_back_behind_a_call(bctx::transfer_t t) {
  behind_a_call_other = t.fctx;
  for (;;) switch_behind_a_call();
}

double context_round_trip_behind_a_call() {
  std::vector<char> stack(size_t{64} * 1024);
  behind_a_call_other = bctx::make_fcontext(
      stack.data() + stack.size(), stack.size(), bounce_back_behind_a_call);
  behind_a_call_other =
      bctx::jump_fcontext(behind_a_call_other, nullptr).fctx;
  for (int i = 0; i < warm_up_ops; ++i) switch_behind_a_call();
  uint64_t const begin = host_cycles();
  for (int i = 0; i < timed_ops; ++i) switch_behind_a_call();
  uint64_t const end = host_cycles();
  return static_cast<double>(end - begin) / timed_ops;
}

__attribute__((noinline)) void empty_function() { asm volatile(""); }
void (*volatile empty_function_pointer)() = empty_function;

// Cycles of a call to a function that does nothing and its return.
double empty_call() {
  for (int i = 0; i < warm_up_ops; ++i) empty_function_pointer();
  uint64_t const begin = host_cycles();
  for (int i = 0; i < timed_ops; ++i) empty_function_pointer();
  uint64_t const end = host_cycles();
  return static_cast<double>(end - begin) / timed_ops;
}

// Runs `floor` on each of `cpus` at once, one host thread bound to each,
// and gives the worst CPU's figure; NaN when a thread cannot be bound.
double worst_on_cpus_at_once(double (*floor)(), std::vector<int> const &cpus) {
  std::vector<double> figures(cpus.size(), not_measured);
  std::barrier all_bound(static_cast<std::ptrdiff_t>(cpus.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cpus.size(); ++i)
    threads.emplace_back([&, i] {
      bool const bound = pin_to(cpus[i]);
      all_bound.arrive_and_wait();
      if (bound) figures[i] = floor();
    });
  for (auto &t : threads) t.join();
  double worst = 0;
  for (double f : figures) {
    if (std::isnan(f)) return not_measured;
    worst = std::max(worst, f);
  }
  return worst;
}

// Futex words are 32 bits; the counts of a run fit.
using word = std::atomic<uint32_t>;

// One word per direction, each on its own cache line.
struct ping_pong {
  alignas(64) word ping;
  alignas(64) word pong;
  alignas(64) std::atomic<int> ponger_state;  // 0 starting, 1 bound, 2 failed
  uint64_t cycles;
};

// The partner spins on the word: for two host CPUs.
struct spin_hand_off {
  static void give(word &w, uint32_t value) {
    w.store(value, std::memory_order_release);
  }
  static void await(word &w, uint32_t value) {
    while (w.load(std::memory_order_acquire) != value) {
    }
  }
};

// The partner sleeps on the word and is woken: for one host CPU. The futex
// is not private, as the word is shared between two processes.
struct futex_hand_off {
  static void give(word &w, uint32_t value) {
    w.store(value, std::memory_order_release);
    syscall(SYS_futex, &w, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  }
  static void await(word &w, uint32_t value) {
    uint32_t seen;
    while ((seen = w.load(std::memory_order_acquire)) != value)
      syscall(SYS_futex, &w, FUTEX_WAIT, seen, nullptr, nullptr, 0);
  }
};

// Cycles of a round trip between two processes, bound to the two host CPUs
// given (possibly the same), through shared memory. The processes are
// children so that our own affinity, which the programs inherit, stays as
// it is.
template <class hand_off>
double two_process_round_trip(int pinger_cpu, int ponger_cpu, int warm_up,
                              int timed) {
  if (pinger_cpu < 0 || ponger_cpu < 0) return not_measured;
  void *const memory = mmap(nullptr, sizeof(ping_pong), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) fail("mmap");
  ping_pong *const p = new (memory) ping_pong{};
  uint32_t const total = static_cast<uint32_t>(warm_up + timed);

  pid_t const ponger = fork();
  if (ponger < 0) fail("fork");
  if (ponger == 0) {
    if (!pin_to(ponger_cpu)) {
      p->ponger_state.store(2);
      _exit(1);
    }
    p->ponger_state.store(1);
    for (uint32_t i = 1; i <= total; ++i) {
      hand_off::await(p->ping, i);
      hand_off::give(p->pong, i);
    }
    _exit(0);
  }
  pid_t const pinger = fork();
  if (pinger < 0) fail("fork");
  if (pinger == 0) {
    if (!pin_to(pinger_cpu)) _exit(1);
    int state;
    while ((state = p->ponger_state.load()) == 0) sched_yield();
    if (state != 1) _exit(1);
    auto const round_trip = [p](uint32_t i) {
      hand_off::give(p->ping, i);
      hand_off::await(p->pong, i);
    };
    uint32_t i = 1;
    for (; i <= static_cast<uint32_t>(warm_up); ++i) round_trip(i);
    uint64_t const begin = host_cycles();
    for (; i <= total; ++i) round_trip(i);
    p->cycles = host_cycles() - begin;
    _exit(0);
  }
  int pinger_status, ponger_status;
  if (waitpid(pinger, &pinger_status, 0) < 0) fail("waitpid");
  bool const measured =
      WIFEXITED(pinger_status) && WEXITSTATUS(pinger_status) == 0;
  // A pinger that failed leaves the ponger waiting; it is ours to end.
  if (!measured) kill(ponger, SIGKILL);
  if (waitpid(ponger, &ponger_status, 0) < 0) fail("waitpid");
  double const result =
      measured ? static_cast<double>(p->cycles) / timed : not_measured;
  if (munmap(memory, sizeof(ping_pong)) != 0) fail("munmap");
  return result;
}

// ---- Host system calls --------------------------------------------------

// The number of host system calls of one run of `program` (all its threads)
// as strace counts them; NaN, with a message, when strace cannot count them.
double host_syscall_count(std::string const &program,
                          char const *host_machine) {
  char path[] = "/tmp/bench_platform_strace_XXXXXX";
  int const fd = mkstemp(path);
  if (fd < 0) fail("mkstemp");
  close(fd);
  run_result const r = run({"strace", "-f", "-c", "-o", path, program},
                           {.host_machine = host_machine});
  std::ifstream in(path);
  std::string line;
  double calls = not_measured;
  while (std::getline(in, line)) {
    // "100.00 SECONDS USECS/CALL CALLS [ERRORS] total"
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() >= 5 && words.back() == "total")
      calls = std::strtod(words[3].c_str(), nullptr);
  }
  if (unlink(path) != 0) fail("unlink the strace output");
  if (r.status == 127 || std::isnan(calls)) {
    fprintf(stderr, "bench_platform: strace could not count %s (status %d)\n",
            program.c_str(), r.status);
    return not_measured;
  }
  return calls;
}

bool strace_available() { return run({"strace", "-V"}).status == 0; }

// ---- Measuring ----------------------------------------------------------

// A figure of the platform on all CPUs and on one, and the same of its
// floor; the ratio sets the platform's flatness against the machine's.
struct flatness {
  figure all, one, floor_all, floor_one;
  double platform() const { return all.median / one.median; }
  double machine() const { return floor_all.median / floor_one.median; }
  double net() const { return platform() / machine(); }
};

// One measurement of the benchmark: a function that measures once, run
// `most_runs` times, interleaved with the others; `values` collects them.
struct measurement {
  char const *name;
  std::function<double()> once;
  int most_runs = runs;
  // A run that measured nothing by overrunning would overrun again: after
  // one, the rest are left out.
  bool stop_when_unmeasured = false;
  std::vector<double> values = {};
};

struct results {
  std::vector<int> usable;
  int first_cpu;  // the one-CPU floors' host CPU, the first usable one
  std::pair<int, int> cpus;
  std::map<std::string, figure, std::less<>> figures;  // by measurement name
  bool have_strace;
  double pong_full, pong_empty, trap_full, trap_empty;

  figure operator[](std::string_view name) const {
    return figures.find(name)->second;
  }
  // The platform's figure on all CPUs and on one, and the same of its floor.
  flatness flat(char const *all, char const *one, char const *floor_all,
                char const *floor_one) const {
    return {(*this)[all], (*this)[one], (*this)[floor_all], (*this)[floor_one]};
  }
  double pong_per_op() const { return (pong_full - pong_empty) / timed_ops; }
  double trap_per_op() const { return (trap_full - trap_empty) / timed_ops; }
};

results measure() {
  std::string const dir = bin_dir() + "/";
  std::string const pongrate = dir + "pongrate";
  std::string const traprate = dir + "traprate";
  std::string const pongrate_parallel = dir + "pongrate_parallel";
  std::string const traprate_parallel = dir + "traprate_parallel";
  std::vector<std::string> const pair = {
      dir + "launch", BENCH_SOURCE_DIR "/config/pongrate_pair.launch"};
  results res{};
  res.usable = usable_cpus();
  res.first_cpu = res.usable.empty() ? -1 : res.usable[0];
  res.cpus = cpu_pair(res.usable);
  int const first = res.first_cpu;
  std::vector<int> const first_only = {first};
  std::vector<int> const &usable = res.usable;
  std::pair<int, int> const cpus = res.cpus;
  run_setup const one_cpu = {.host_machine = "cpus=0"};
  run_setup const shared_cpu = {
      .only_cpu = first, .time_limit_seconds = shared_cpu_time_limit_seconds};
  auto program = [](std::vector<std::string> const &argv, run_setup setup,
                    double ops_per_unit) {
    return [=] { return program_figure(argv, setup, ops_per_unit); };
  };
  auto on_cpus = [](double (*floor)(), std::vector<int> const &on) {
    return [floor, &on] { return worst_on_cpus_at_once(floor, on); };
  };

  std::vector<measurement> table = {
      {"pongrate", program({pongrate}, {}, 2)},
      {"context_switch", context_round_trip},
      {"context_switch_behind_a_call", context_round_trip_behind_a_call},
      {"traprate", program({traprate}, {}, 1)},
      {"empty_call", empty_call},
      {"pongrate_parallel", program({pongrate_parallel}, {}, 1)},
      {"pongrate_parallel_one_cpu", program({pongrate_parallel}, one_cpu, 1)},
      {"context_switch_all_cpus", on_cpus(context_round_trip, usable)},
      {"context_switch_one_cpu", on_cpus(context_round_trip, first_only)},
      {"traprate_parallel", program({traprate_parallel}, {}, 1)},
      {"traprate_parallel_one_cpu", program({traprate_parallel}, one_cpu, 1)},
      {"empty_call_all_cpus", on_cpus(empty_call, usable)},
      {"empty_call_one_cpu", on_cpus(empty_call, first_only)},
      {"pongrate_client", program(pair, {}, 2)},
      {"shared_memory_round_trip",
       [cpus] {
         return two_process_round_trip<spin_hand_off>(
             cpus.first, cpus.second, warm_up_ops, timed_ops);
       }},
      // Each run on the shared CPU takes seconds, so fewer are made.
      {"pongrate_client_shared_cpu", program(pair, shared_cpu, 2),
       shared_cpu_runs, true},
      {"futex_round_trip",
       [first] {
         return two_process_round_trip<futex_hand_off>(
             first, first, futex_warm_up_ops, futex_timed_ops);
       }},
  };
  // Runs of each measurement interleave, so that a change of the machine's
  // state during the benchmark touches all of them alike.
  for (int r = 0; r < runs; ++r)
    for (measurement &m : table)
      if (r < m.most_runs &&
          !(m.stop_when_unmeasured && !m.values.empty() &&
            std::isnan(m.values.back())))
        m.values.push_back(m.once());
  for (measurement &m : table) res.figures[m.name] = summarize(m.values);

  // Start-up and exit are the same with and without the timed loop, so the
  // difference of the counts is what the loop adds.
  res.have_strace = strace_available();
  res.pong_full = res.pong_empty = res.trap_full = res.trap_empty =
      not_measured;
  if (res.have_strace) {
    res.pong_full = host_syscall_count(pongrate, nullptr);
    res.pong_empty = host_syscall_count(pongrate, "features=");
    res.trap_full = host_syscall_count(traprate, nullptr);
    res.trap_empty = host_syscall_count(traprate, "features=");
  }
  return res;
}

// ---- Printing -----------------------------------------------------------

flatness parallel_flatness(results const &res) {
  return res.flat("pongrate_parallel", "pongrate_parallel_one_cpu",
                  "context_switch_all_cpus", "context_switch_one_cpu");
}

flatness syscall_flatness(results const &res) {
  return res.flat("traprate_parallel", "traprate_parallel_one_cpu",
                  "empty_call_all_cpus", "empty_call_one_cpu");
}

void print_ratio(char const *name, double value, char const *goal,
                 char const *format = "%.3f") {
  printf("ratio %s ", name);
  if (std::isnan(value))
    printf("nan");
  else
    printf(format, value);
  printf(" %s\n", goal);
}

void print_ratios(results const &res) {
  double const pong = res.pong_per_op(), trap = res.trap_per_op();
  double const syscalls_per_op = std::isnan(pong) || std::isnan(trap)
                                     ? not_measured
                                     : std::max(pong, trap);
  auto over = [&res](char const *platform, char const *floor) {
    return res[platform].median / res[floor].median;
  };
  print_ratio("ipc_same_cpu", over("pongrate", "context_switch"), "2.5");
  print_ratio("syscall", over("traprate", "empty_call"), "5.0");
  print_ratio("parallel_flatness", parallel_flatness(res).net(), "1.2");
  print_ratio("syscall_flatness", syscall_flatness(res).net(), "1.2");
  print_ratio("cross_task", over("pongrate_client", "shared_memory_round_trip"),
              "3.0");
  print_ratio("cross_task_shared_cpu",
              over("pongrate_client_shared_cpu", "futex_round_trip"), "2.0");
  print_ratio("host_syscalls_in_loop", syscalls_per_op, "0.001", "%.4f");
}

// "NAME: PROGRAM worst CPU ... on all CPUs; ... on one CPU; flatness F" and
// the same of the floor on the host CPUs, on a line of its own.
void print_flatness(char const *name, char const *program, char const *unit,
                    char const *floor, flatness const &f,
                    results const &res) {
  printf("%s: %s worst CPU %s per %s on all CPUs; %s on one CPU; "
         "flatness %.3f\n",
         name, program, text(f.all).c_str(), unit, text(f.one).c_str(),
         f.platform());
  printf("  floor: %s worst CPU %s on all %zu host CPUs at once; %s on host "
         "CPU %d; flatness %.3f\n",
         floor, text(f.floor_all).c_str(), res.usable.size(),
         text(f.floor_one).c_str(), res.first_cpu, f.machine());
}

void print_figures(results const &res) {
  printf("\nMedians of %d runs (lowest-highest), in host cycles:\n", runs);
  printf("ipc_same_cpu: pongrate %s per round trip; context switch round "
         "trip %s; the same behind a call on both sides %s\n",
         text(res["pongrate"]).c_str(), text(res["context_switch"]).c_str(),
         text(res["context_switch_behind_a_call"]).c_str());
  printf("syscall: traprate %s per system call; empty function call %s\n",
         text(res["traprate"]).c_str(), text(res["empty_call"]).c_str());
  print_flatness("parallel_flatness", "pongrate_parallel", "IPC",
                 "context switch round trip", parallel_flatness(res), res);
  print_flatness("syscall_flatness", "traprate_parallel", "system call",
                 "empty function call", syscall_flatness(res), res);
  printf("cross_task: pongrate_client %s per round trip; shared-memory round "
         "trip %s (host CPUs %d and %d)\n",
         text(res["pongrate_client"]).c_str(),
         text(res["shared_memory_round_trip"]).c_str(), res.cpus.first,
         res.cpus.second);
  printf("cross_task_shared_cpu: pongrate_client %s per round trip; futex "
         "round trip %s (both on host CPU %d)\n",
         text(res["pongrate_client_shared_cpu"]).c_str(),
         text(res["futex_round_trip"]).c_str(),
         res.first_cpu);
  if (res.have_strace)
    printf("host_syscalls_in_loop: host system calls of a whole run / of a "
           "run without the loop: pongrate %.0f / %.0f, traprate %.0f / "
           "%.0f; per timed operation: pongrate %.6f, traprate %.6f\n",
           res.pong_full, res.pong_empty, res.trap_full, res.trap_empty,
           res.pong_per_op(), res.trap_per_op());
  else
    printf("host_syscalls_in_loop: not measured, strace is not installed\n");
}

}  // namespace

int main() {
  results const res = measure();
  print_ratios(res);
  print_figures(res);
  return 0;
}
