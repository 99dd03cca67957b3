// Runs a program as a child process, for the tests and the benchmark, and
// captures exactly what it prints and returns (see process_runner.h).
#include "process_runner.h"

#include "launch_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Why a run could not be made: the call that failed and its error number;
// `runner` when it was a host call of the runner's own rather than the
// start of the program.
struct run_failure {
  const char *what;
  int error;
  bool runner;
};

run_result failed_run(const std::string &path, const run_failure &failure) {
  return {"",
          "run_program: " + path + ": " + failure.what + ": " +
              std::strerror(failure.error) + "\n",
          127, false, failure.runner};
}

std::string key_of(const std::string &assignment) {
  return assignment.substr(0, assignment.find('='));
}

// The variables that configure the simulated machine and the launch reach a
// child only when the test gives them.
bool is_platform_variable(const std::string &key) {
  return key == HOST_MACHINE_ENV || is_launch_variable(key);
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>> &env_set) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string assignment(*e);
    std::string key = key_of(assignment);
    if (is_platform_variable(key)) continue;
    bool overridden = false;
    for (const auto &[k, v] : env_set) overridden = overridden || k == key;
    if (!overridden) env.push_back(std::move(assignment));
  }
  for (const auto &[k, v] : env_set) env.push_back(k + "=" + v);
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> p;
  for (auto &s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The child writes its standard output and standard error into the [1]
// ends; the runner reads the [0] ends.
struct output_pipes {
  int out[2];
  int err[2];
};

// Close-on-exec so that children spawned by other threads never hold them.
// 0, or the error number.
int open_pipes(output_pipes &pipes) {
  if (pipe2(pipes.out, O_CLOEXEC) != 0) return errno;
  if (pipe2(pipes.err, O_CLOEXEC) != 0) {
    int error = errno;
    close(pipes.out[0]);
    close(pipes.out[1]);
    return error;
  }
  return 0;
}

// Starts the program as the request says, but for its CPU; 0, or the error
// number.
int spawn(const run_request &request, char *const argv[], char *const envp[],
          const output_pipes &pipes, pid_t &pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  for (int fd : request.closed_fds)
    posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  int flags = POSIX_SPAWN_SETSIGMASK;
  if (request.own_process_group) {
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attr, static_cast<short>(flags));
  auto *const start = request.search_path ? posix_spawnp : posix_spawn;
  int error =
      start(&pid, request.path.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return error;
}

void kill_child(pid_t pid, const run_request &request) {
  kill(request.own_process_group ? -pid : pid, SIGKILL);
}

int decode_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Waits for the child's end and records its status.
void reap(pid_t pid, run_result &result) {
  int wait_status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &wait_status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid) {
    result.status = decode_status(wait_status);
    return;
  }
  result.err +=
      std::string("run_program: waitpid: ") + std::strerror(errno) + "\n";
  result.runner_failed = true;
}

// posix_spawn has no attribute for the CPUs a child may use: the child takes
// those of the thread that spawns it. So the calling thread is bound to the
// child's CPU for the spawn and then given its own back; a thread that
// could not have them back would bind every child it spawns after, so that
// is the runner's failure, and the child is not run.
bool spawn_child(const run_request &request, char *const argv[],
                 char *const envp[], const output_pipes &pipes, pid_t &pid,
                 run_failure &failure) {
  if (request.only_cpu < 0) {
    int error = spawn(request, argv, envp, pipes, pid);
    failure = {"cannot start", error, false};
    return error == 0;
  }
  cpu_set_t own, one;
  CPU_ZERO(&one);
  if (request.only_cpu >= CPU_SETSIZE) {
    failure = {"sched_setaffinity", EINVAL, false};
    return false;
  }
  CPU_SET(request.only_cpu, &one);
  if (sched_getaffinity(0, sizeof own, &own) != 0 ||
      sched_setaffinity(0, sizeof one, &one) != 0) {
    failure = {"sched_setaffinity", errno, false};
    return false;
  }
  int error = spawn(request, argv, envp, pipes, pid);
  failure = {"cannot start", error, false};
  if (sched_setaffinity(0, sizeof own, &own) != 0) {
    failure = {"sched_setaffinity back", errno, true};
    if (error == 0) {
      kill_child(pid, request);
      run_result ignored{"", "", -1, false, false};
      reap(pid, ignored);
    }
    return false;
  }
  return error == 0;
}

// Reads both pipes until every holder (the child and anything it left
// behind) has closed them, or until the timeout passes and the child is
// killed; then closes them.
void collect_output(const output_pipes &pipes, pid_t pid,
                    const run_request &request, run_result &result) {
  const bool bounded = request.timeout != no_timeout;
  const auto deadline =
      bounded ? std::chrono::steady_clock::now() + request.timeout
              : std::chrono::steady_clock::time_point::max();
  pollfd fds[2] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait_ms = -1;
    if (bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill_child(pid, request);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int ready = poll(fds, 2, wait_ms);
    if (ready < 0 && errno != EINTR) {
      kill_child(pid, request);
      result.err +=
          std::string("run_program: poll: ") + std::strerror(errno) + "\n";
      result.runner_failed = true;
      break;
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
}

// The line of `text` that begins at `at`, without its newline; "(end)"
// past the text.
std::string line_at(const std::string &text, size_t at) {
  if (at >= text.size()) return "(end)";
  return "'" + text.substr(at, text.find('\n', at) - at) + "'";
}

}  // namespace

run_result run_program(const run_request &request) {
  std::vector<std::string> argv_strings{request.path};
  argv_strings.insert(argv_strings.end(), request.args.begin(),
                      request.args.end());
  std::vector<std::string> env_strings = child_environment(request.env_set);
  std::vector<char *> argv = pointers(argv_strings);
  std::vector<char *> envp = pointers(env_strings);

  output_pipes pipes;
  if (int error = open_pipes(pipes))
    return failed_run(request.path, {"pipe", error, true});
  pid_t pid = 0;
  run_failure failure{};
  bool started =
      spawn_child(request, argv.data(), envp.data(), pipes, pid, failure);
  close(pipes.out[1]);
  close(pipes.err[1]);
  if (!started) {
    close(pipes.out[0]);
    close(pipes.err[0]);
    return failed_run(request.path, failure);
  }
  run_result result{"", "", -1, false, false};
  collect_output(pipes, pid, request, result);
  reap(pid, result);
  return result;
}

run_result run_program(
    const std::string &path, const std::vector<std::string> &args,
    const std::vector<std::pair<std::string, std::string>> &env_set,
    std::chrono::milliseconds timeout, const std::vector<int> &closed_fds) {
  return run_program(run_request{.path = path,
                                 .args = args,
                                 .env_set = env_set,
                                 .timeout = timeout,
                                 .closed_fds = closed_fds});
}

std::string bin_path(const std::string &name) {
  return std::string(TEST_BIN_DIR) + "/" + name;
}

std::string repeat_line(const std::string &line, size_t n) {
  std::string text;
  text.reserve((line.size() + 1) * n);
  for (size_t i = 0; i < n; ++i) text.append(line).push_back('\n');
  return text;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string text_of(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text.append(line).push_back('\n');
  return text;
}

std::string first_difference(const std::string &actual,
                             const std::string &expected) {
  if (actual == expected) return "";
  // The texts agree up to `at`, so the line that holds it begins at the same
  // offset in both.
  size_t const at = static_cast<size_t>(
      std::mismatch(actual.begin(), actual.end(), expected.begin(),
                    expected.end())
          .first -
      actual.begin());
  size_t const newline =
      at == 0 ? std::string::npos : actual.rfind('\n', at - 1);
  size_t const begin = newline == std::string::npos ? 0 : newline + 1;
  auto const lines_before = std::count(
      actual.begin(), actual.begin() + static_cast<long>(begin), '\n');
  return std::to_string(actual.size()) + " bytes instead of " +
         std::to_string(expected.size()) + "; line " +
         std::to_string(lines_before + 1) + " is " + line_at(actual, begin) +
         " instead of " + line_at(expected, begin);
}
