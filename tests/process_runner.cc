// Runs a program as a child process for the tests and captures exactly what
// it prints and returns (see process_runner.h).
#include "process_runner.h"

#include "launch_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

run_result not_started(const std::string &path, const char *what, int error) {
  return {"",
          "run_program: " + path + ": " + what + ": " + std::strerror(error) +
              "\n",
          127, false};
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

int decode_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// The line of `text` that begins at `at`, without its newline; "(end)"
// past the text.
std::string line_at(const std::string &text, size_t at) {
  if (at >= text.size()) return "(end)";
  return "'" + text.substr(at, text.find('\n', at) - at) + "'";
}

}  // namespace

run_result run_program(
    const std::string &path, const std::vector<std::string> &args,
    const std::vector<std::pair<std::string, std::string>> &env_set,
    std::chrono::milliseconds timeout, const std::vector<int> &closed_fds) {
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(env_set);
  std::vector<char *> argv = pointers(argv_strings);
  std::vector<char *> envp = pointers(env_strings);

  // Close-on-exec so that children spawned by other threads never hold them.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0)
    return not_started(path, "pipe", errno);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    int error = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return not_started(path, "pipe", error);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : closed_fds) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP |
                                      POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int spawn_error = posix_spawn(&pid, path.c_str(), &actions, &attr,
                                argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawn_error != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return not_started(path, "cannot start", spawn_error);
  }

  run_result result{"", "", -1, false};
  // Both pipes are read until every holder (the child and anything it left
  // behind) has closed them, or until the deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      kill(-pid, SIGKILL);
      result.err +=
          std::string("run_program: poll: ") + std::strerror(errno) + "\n";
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

  int wait_status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &wait_status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid) result.status = decode_status(wait_status);
  return result;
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
