// bench_platform: runs the programs on the host platform and sets their figures
// against this machine's floors, measured in the same run with minimal code.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "host_cycles.h"

namespace {

constexpr int runs = 7;
constexpr int timed_ops = 300000;
constexpr int warm_up_ops = 1000;
constexpr double not_measured = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void fail(char const *what) {
  fprintf(stderr, "bench_platform: %s: %s\n", what, strerror(errno));
  exit(1);
}

// The median of the runs that measured something, and the range of all of them.
struct figure {
  double median, low, high;
};

figure summarize(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return {not_measured, not_measured, not_measured};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// "MEDIAN (LOW-HIGH)" for the summary.
std::string text(figure f) {
  char buffer[96];
  snprintf(buffer, sizeof buffer, "%.1f (%.1f-%.1f)", f.median, f.low, f.high);
  return buffer;
}

// ---- Running the programs ---------------------------------------------------

std::string bin_dir() {
  char path[4096];
  ssize_t const n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) fail("readlink /proc/self/exe");
  std::string const exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

struct run_result {
  int status;  // the exit status, or 128 + signal
  std::string out;
};

// Runs argv[0] (searched on PATH) with standard output captured. The child's
// environment is ours without the platform's variables, plus HOST_MACHINE
// when `host_machine` is given.
run_result run(std::vector<std::string> const &argv, char const *host_machine) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "HOST_MACHINE=", 13) != 0 && strncmp(*e, "HOST_PLATFORM_", 14) != 0)
      env.emplace_back(*e);
  if (host_machine != nullptr) env.push_back(std::string("HOST_MACHINE=") + host_machine);
  std::vector<char *> argv_c, env_c;
  for (auto const &a : argv) argv_c.push_back(const_cast<char *>(a.c_str()));
  for (auto const &e : env) env_c.push_back(const_cast<char *>(e.c_str()));
  argv_c.push_back(nullptr);
  env_c.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe2");
  pid_t const pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (dup2(pipe_fds[1], 1) < 0) _exit(127);
    execvpe(argv_c[0], argv_c.data(), env_c.data());
    fprintf(stderr, "bench_platform: cannot run %s: %s\n", argv_c[0], strerror(errno));
    _exit(127);
  }
  close(pipe_fds[1]);
  run_result r{0, {}};
  char buffer[4096];
  for (;;) {
    ssize_t const n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read from a program");
    if (n == 0) break;
    r.out.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The count and total of each "CPU N done COUNT UNIT in TOTAL cpu-cycles" line.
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
    if (sscanf(line.c_str(), "CPU %*u done %llu %*s in %llu cpu-cycles", &count, &total) == 2 &&
        count > 0)
      lines.push_back({static_cast<double>(count), static_cast<double>(total)});
  }
  return lines;
}

// Runs a program and gives its cycles per operation: the worst of its result
// lines, scaled by `ops_per_unit` (2 turns cycles per IPC into cycles per round
// trip). NaN, with a message, when the program fails or prints no result.
double program_figure(std::vector<std::string> const &argv, char const *host_machine,
                      double ops_per_unit) {
  run_result const r = run(argv, host_machine);
  std::vector<done_line> const lines = done_lines(r.out);
  if (r.status != 0 || lines.empty()) {
    fprintf(stderr,
            "bench_platform: %s (HOST_MACHINE=%s) ended with status %d and %zu result lines\n",
            argv[0].c_str(), host_machine ? host_machine : "", r.status, lines.size());
    return not_measured;
  }
  double worst = 0;
  for (auto const &l : lines) worst = std::max(worst, l.total / l.count);
  return worst * ops_per_unit;
}

// ---- Floors -----------------------------------------------------------------

namespace bctx = boost::context::detail;

void bounce_back(bctx::transfer_t t) {
  for (;;) t = bctx::jump_fcontext(t.fctx, nullptr);
}

alignas(64) char bounce_stack[64 * 1024];

// Cycles of a switch to another context and back: two jump_fcontext calls.
double context_round_trip() {
  bctx::fcontext_t const start =
      bctx::make_fcontext(bounce_stack + sizeof bounce_stack, sizeof bounce_stack, bounce_back);
  bctx::transfer_t t = bctx::jump_fcontext(start, nullptr);
  for (int i = 0; i < warm_up_ops; ++i) t = bctx::jump_fcontext(t.fctx, nullptr);
  uint64_t const begin = host_cycles();
  for (int i = 0; i < timed_ops; ++i) t = bctx::jump_fcontext(t.fctx, nullptr);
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

// One word per direction, each on its own cache line.
struct ping_pong {
  alignas(64) std::atomic<uint64_t> ping;
  alignas(64) std::atomic<uint64_t> pong;
  alignas(64) std::atomic<int> ponger_state;  // 0 starting, 1 pinned, 2 failed
  uint64_t cycles;
};

bool pin_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) return true;
  fprintf(stderr, "bench_platform: sched_setaffinity to CPU %d: %s\n", cpu, strerror(errno));
  return false;
}

// The two host CPUs the loader gives two tasks: the first usable one and the
// one halfway through the usable set.
std::pair<int, int> cpu_pair() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) fail("sched_getaffinity");
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) usable.push_back(cpu);
  if (usable.size() < 2) return {-1, -1};
  return {usable[0], usable[usable.size() / 2]};
}

// Cycles of a round trip between two processes on two host CPUs through
// shared memory. The processes are children so that our own affinity, which
// the programs inherit, stays as it is.
double shared_memory_round_trip(std::pair<int, int> cpus) {
  if (cpus.first < 0) return not_measured;
  void *const memory =
      mmap(nullptr, sizeof(ping_pong), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) fail("mmap");
  ping_pong *const p = new (memory) ping_pong{};
  uint64_t const total_ops = warm_up_ops + timed_ops;

  pid_t const ponger = fork();
  if (ponger < 0) fail("fork");
  if (ponger == 0) {
    if (!pin_to(cpus.second)) {
      p->ponger_state.store(2);
      _exit(1);
    }
    p->ponger_state.store(1);
    for (uint64_t i = 1; i <= total_ops; ++i) {
      while (p->ping.load(std::memory_order_acquire) != i) {
      }
      p->pong.store(i, std::memory_order_release);
    }
    _exit(0);
  }
  pid_t const pinger = fork();
  if (pinger < 0) fail("fork");
  if (pinger == 0) {
    if (!pin_to(cpus.first)) _exit(1);
    int state;
    while ((state = p->ponger_state.load()) == 0) {
    }
    if (state != 1) _exit(1);
    auto const round_trip = [p](uint64_t i) {
      p->ping.store(i, std::memory_order_release);
      while (p->pong.load(std::memory_order_acquire) != i) {
      }
    };
    for (uint64_t i = 1; i <= warm_up_ops; ++i) round_trip(i);
    uint64_t const begin = host_cycles();
    for (uint64_t i = warm_up_ops + 1; i <= total_ops; ++i) round_trip(i);
    p->cycles = host_cycles() - begin;
    _exit(0);
  }
  int pinger_status, ponger_status;
  if (waitpid(pinger, &pinger_status, 0) < 0) fail("waitpid");
  bool const measured = WIFEXITED(pinger_status) && WEXITSTATUS(pinger_status) == 0;
  // A pinger that failed leaves the ponger spinning; it is ours to end.
  if (!measured) kill(ponger, SIGKILL);
  if (waitpid(ponger, &ponger_status, 0) < 0) fail("waitpid");
  double const result = measured ? static_cast<double>(p->cycles) / timed_ops : not_measured;
  if (munmap(memory, sizeof(ping_pong)) != 0) fail("munmap");
  return result;
}

// ---- Host system calls --------------------------------------------------------

// The number of host system calls of one run of `program` (all its threads)
// as strace counts them; NaN, with a message, when strace cannot count them.
double host_syscall_count(std::string const &program, char const *host_machine) {
  char path[] = "/tmp/bench_platform_strace_XXXXXX";
  int const fd = mkstemp(path);
  if (fd < 0) fail("mkstemp");
  close(fd);
  run_result const r = run({"strace", "-f", "-c", "-o", path, program}, host_machine);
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
    fprintf(stderr, "bench_platform: strace could not count %s (status %d)\n", program.c_str(),
            r.status);
    return not_measured;
  }
  return calls;
}

bool strace_available() {
  run_result const r = run({"strace", "-V"}, nullptr);
  return r.status == 0;
}

// ---- Printing -----------------------------------------------------------------

void print_ratio(char const *name, double value, char const *goal, char const *format = "%.3f") {
  printf("ratio %s ", name);
  if (std::isnan(value))
    printf("nan");
  else
    printf(format, value);
  printf(" %s\n", goal);
}

}  // namespace

int main() {
  std::string const dir = bin_dir() + "/";
  std::string const pongrate = dir + "pongrate";
  std::string const traprate = dir + "traprate";
  std::string const launch = dir + "launch";
  std::string const pair_config = BENCH_SOURCE_DIR "/config/pongrate_pair.launch";
  std::pair<int, int> const cpus = cpu_pair();

  // Runs of each measurement interleave, so that a change of the machine's
  // state during the benchmark touches all of them alike.
  std::vector<double> ipc, ctx, sys, call, par_all, par_one, trap_all, trap_one, client, shm;
  for (int r = 0; r < runs; ++r) {
    ipc.push_back(program_figure({pongrate}, nullptr, 2));
    ctx.push_back(context_round_trip());
    sys.push_back(program_figure({traprate}, nullptr, 1));
    call.push_back(empty_call());
    par_all.push_back(program_figure({dir + "pongrate_parallel"}, nullptr, 1));
    par_one.push_back(program_figure({dir + "pongrate_parallel"}, "cpus=0", 1));
    trap_all.push_back(program_figure({dir + "traprate_parallel"}, nullptr, 1));
    trap_one.push_back(program_figure({dir + "traprate_parallel"}, "cpus=0", 1));
    client.push_back(program_figure({launch, pair_config}, nullptr, 2));
    shm.push_back(shared_memory_round_trip(cpus));
  }

  // Start-up and exit are the same with and without the timed loop, so the
  // difference of the counts is what the loop adds.
  bool const have_strace = strace_available();
  double pong_full = not_measured, pong_empty = not_measured, trap_full = not_measured,
         trap_empty = not_measured;
  if (have_strace) {
    pong_full = host_syscall_count(pongrate, nullptr);
    pong_empty = host_syscall_count(pongrate, "features=");
    trap_full = host_syscall_count(traprate, nullptr);
    trap_empty = host_syscall_count(traprate, "features=");
  }
  double const pong_per_op = (pong_full - pong_empty) / timed_ops;
  double const trap_per_op = (trap_full - trap_empty) / timed_ops;
  double const syscalls_per_op = std::isnan(pong_per_op) || std::isnan(trap_per_op)
                                     ? not_measured
                                     : std::max(pong_per_op, trap_per_op);

  figure const f_ipc = summarize(ipc), f_ctx = summarize(ctx), f_sys = summarize(sys),
               f_call = summarize(call), f_par_all = summarize(par_all),
               f_par_one = summarize(par_one), f_trap_all = summarize(trap_all),
               f_trap_one = summarize(trap_one), f_client = summarize(client),
               f_shm = summarize(shm);

  print_ratio("ipc_same_cpu", f_ipc.median / f_ctx.median, "3.0");
  print_ratio("syscall", f_sys.median / f_call.median, "5.0");
  print_ratio("parallel_flatness", f_par_all.median / f_par_one.median, "1.2");
  print_ratio("syscall_flatness", f_trap_all.median / f_trap_one.median, "1.2");
  print_ratio("cross_task", f_client.median / f_shm.median, "3.0");
  print_ratio("host_syscalls_in_loop", syscalls_per_op, "0.001", "%.4f");

  printf("\nMedians of %d runs (lowest-highest), in host cycles:\n", runs);
  printf("ipc_same_cpu: pongrate %s per round trip; context switch round trip %s\n",
         text(f_ipc).c_str(), text(f_ctx).c_str());
  printf("syscall: traprate %s per system call; empty function call %s\n", text(f_sys).c_str(),
         text(f_call).c_str());
  printf("parallel_flatness: pongrate_parallel worst CPU %s per IPC on all CPUs; %s on one CPU\n",
         text(f_par_all).c_str(), text(f_par_one).c_str());
  printf(
      "syscall_flatness: traprate_parallel worst CPU %s per system call on all CPUs; "
      "%s on one CPU\n",
      text(f_trap_all).c_str(), text(f_trap_one).c_str());
  printf(
      "cross_task: pongrate_client %s per round trip; shared-memory round trip %s "
      "(host CPUs %d and %d)\n",
      text(f_client).c_str(), text(f_shm).c_str(), cpus.first, cpus.second);
  if (have_strace)
    printf(
        "host_syscalls_in_loop: host system calls of a whole run / of a run without the "
        "loop: pongrate %.0f / %.0f, traprate %.0f / %.0f; per timed operation: "
        "pongrate %.6f, traprate %.6f\n",
        pong_full, pong_empty, trap_full, trap_empty, pong_per_op, trap_per_op);
  else
    printf("host_syscalls_in_loop: not measured, strace is not installed\n");
  return 0;
}
