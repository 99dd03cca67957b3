// The loader: `launch FILE` reads a launch configuration, starts its tasks over
// one shared kernel memory region and supervises them until its run tasks end.
#include "launch_protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The launch could not be started: a bad configuration, a usage error, or a
// host call that failed before or while the tasks were being started.
constexpr int status_bad_launch = 125;
// A task process that could not become its program.
constexpr int status_task_not_started = 127;
constexpr size_t max_name_bytes = 16;
// A configuration is a few short lines. Far above what one needs, these
// bounds keep the reading of a file, and what a task is handed, small.
constexpr size_t max_file_bytes = 65536;
constexpr size_t max_line_bytes = 4096;

enum class read_status { ok, failed, too_large };

struct cap_entry {
  std::string name;  // 1 to max_name_bytes bytes
  int gate;          // index among the file's gates, -1 for an invalid selector
};

struct task_statement {
  bool serve;           // ended by the launcher once every run task has ended
  std::string program;  // as the file names it
  std::string path;     // the file to execute
  bool notable;
  std::vector<cap_entry> entries;
  unsigned line;
};

struct gate_statement {
  std::string name;
  unsigned line;
};

struct launch_config {
  std::vector<gate_statement> gates;
  std::vector<task_statement> tasks;
};

// ---------------------------------------------------------------------------
// Reading the configuration. Each parse step returns an empty string or what
// is wrong with the line.

bool is_identifier(const std::string &s) {
  auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !digit(c)) return false;
  return true;
}

// Splits a line into words at blanks and drops a '#' comment. A quoted part
// stays in its word with its quotes and escapes, for parse_entry to decode.
std::string split_words(const std::string &text,
                        std::vector<std::string> &words) {
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t close = i + 1;
      while (close < text.size() && text[close] != '"')
        close += text[close] == '\\' ? 2 : 1;
      if (close >= text.size()) return "unterminated quoted name";
      word.append(text, i, close + 1 - i);
      in_word = true;
      i = close;
    } else if (c == '#' || c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      if (c == '#') return "";
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return "";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the quoted name that begins `word`; `end` is left just past the
// closing quote.
std::string decode_quoted(const std::string &word, std::string &name,
                          size_t &end) {
  size_t i = 1;
  while (word[i] != '"') {
    char c = word[i];
    if (c != '\\') {
      name.push_back(c);
      ++i;
      continue;
    }
    char e = word[i + 1];
    switch (e) {
      case '\\': name.push_back('\\'); break;
      case '"': name.push_back('"'); break;
      case 'n': name.push_back('\n'); break;
      case 't': name.push_back('\t'); break;
      case '0': name.push_back('\0'); break;
      case 'x': {
        int high = i + 2 < word.size() ? hex_digit(word[i + 2]) : -1;
        int low = i + 3 < word.size() ? hex_digit(word[i + 3]) : -1;
        if (high < 0 || low < 0)
          return "\\x needs two hex digits in entry '" + word + "'";
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return std::string("bad escape '\\") + e + "' in entry '" + word + "'";
    }
    i += 2;
  }
  end = i + 1;
  return "";
}

// NAME=OBJECT, NAME bare or quoted, OBJECT a gate declared above or `invalid`.
std::string parse_entry(const std::string &word,
                        const std::vector<gate_statement> &gates,
                        cap_entry &entry) {
  size_t equals = 0;
  if (word[0] == '"') {
    std::string error = decode_quoted(word, entry.name, equals);
    if (!error.empty()) return error;
    if (equals >= word.size() || word[equals] != '=')
      return "expected '=' after the quoted name in entry '" + word + "'";
  } else {
    equals = word.find('=');
    if (equals == std::string::npos)
      return "missing '=' in entry '" + word + "'";
    entry.name = word.substr(0, equals);
    if (entry.name.find('"') != std::string::npos)
      return "bad quoting in entry '" + word + "'";
  }
  if (entry.name.empty()) return "empty name in entry '" + word + "'";
  if (entry.name.size() > max_name_bytes)
    return "name longer than " + std::to_string(max_name_bytes) +
           " bytes in entry '" + word + "'";

  std::string object = word.substr(equals + 1);
  if (object.empty()) return "missing object in entry '" + word + "'";
  if (object == "invalid") {
    entry.gate = -1;
    return "";
  }
  for (size_t g = 0; g < gates.size(); ++g) {
    if (gates[g].name == object) {
      entry.gate = static_cast<int>(g);
      return "";
    }
  }
  return "unknown gate '" + object + "'";
}

// Finds the file a serve or run statement names: beside the launcher, or the
// path as given when the name has a '/'.
std::string resolve_program(const std::string &program,
                            const std::string &launcher_dir,
                            std::string &path) {
  path = program.find('/') != std::string::npos ? program
                                                : launcher_dir + "/" + program;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return "";
}

std::string parse_gate(const std::vector<std::string> &words, unsigned line,
                       launch_config &config) {
  if (words.size() < 2) return "gate: missing name";
  if (words.size() > 2)
    return "gate: unexpected '" + words[2] + "' after the name";
  const std::string &name = words[1];
  if (!is_identifier(name)) return "bad gate name '" + name + "'";
  // `invalid` is the object word for an invalid selector.
  if (name == "invalid") return "'invalid' cannot name a gate";
  for (const gate_statement &g : config.gates)
    if (g.name == name)
      return "gate '" + name + "' already declared on line " +
             std::to_string(g.line);
  if (config.gates.size() >= max_launch_gates)
    return "more than " + std::to_string(max_launch_gates) + " gates";
  config.gates.push_back({name, line});
  return "";
}

std::string parse_task(const std::vector<std::string> &words, unsigned line,
                       const std::string &launcher_dir, launch_config &config) {
  const std::string &keyword = words[0];
  if (words.size() < 2) return keyword + ": missing program";
  if (config.tasks.size() >= max_launch_tasks)
    return "more than " + std::to_string(max_launch_tasks) + " tasks";
  task_statement task{keyword == "serve", words[1], "", false, {}, line};
  std::string reason = resolve_program(task.program, launcher_dir, task.path);
  if (!reason.empty()) return "cannot run '" + task.program + "': " + reason;

  for (size_t w = 2; w < words.size(); ++w) {
    if (words[w] == "notable") {
      if (words.size() != 3) return "'notable' must be the only entry";
      task.notable = true;
      continue;
    }
    if (task.entries.size() >= max_launch_entries)
      return "more than " + std::to_string(max_launch_entries) + " entries";
    cap_entry entry{"", -1};
    std::string error = parse_entry(words[w], config.gates, entry);
    if (!error.empty()) return error;
    task.entries.push_back(std::move(entry));
  }
  config.tasks.push_back(std::move(task));
  return "";
}

std::string parse_line(const std::string &text, unsigned line,
                       const std::string &launcher_dir, launch_config &config) {
  std::vector<std::string> words;
  std::string error = split_words(text, words);
  if (!error.empty() || words.empty()) return error;
  if (words[0] == "gate") return parse_gate(words, line, config);
  if (words[0] == "serve" || words[0] == "run")
    return parse_task(words, line, launcher_dir, config);
  return "unknown statement '" + words[0] + "'";
}

// Reads at most max_file_bytes + 1 bytes, enough to tell a file that is too
// large, so that a device or a runaway file never fills the memory.
read_status read_file(const std::string &file, std::string &text) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_status::failed;
  char buffer[4096];
  while (text.size() <= max_file_bytes) {
    size_t wanted = std::min(sizeof buffer, max_file_bytes + 1 - text.size());
    ssize_t n = read(fd, buffer, wanted);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return read_status::failed;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  if (close(fd) != 0) return read_status::failed;
  return text.size() > max_file_bytes ? read_status::too_large
                                      : read_status::ok;
}

// HEX=OBJECT entries separated by ',', or "notable" (see launch_protocol.h).
std::string caps_text(const task_statement &task) {
  if (task.notable) return "notable";
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const cap_entry &e : task.entries) {
    if (!text.empty()) text += ',';
    for (char c : e.name) {
      auto byte = static_cast<unsigned char>(c);
      text += digits[byte >> 4];
      text += digits[byte & 0xf];
    }
    text += e.gate < 0 ? std::string("=invalid")
                       : "=g" + std::to_string(e.gate);
  }
  return text;
}

// What task `index` of `count` is handed: argv[0], then its environment.
std::vector<std::string> task_strings(const task_statement &task, size_t index,
                                      size_t count,
                                      const std::string &region_fd) {
  std::vector<std::string> strings{task.program};
  // Launch variables that the launcher inherited are another launch's.
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "HOST_PLATFORM_", 14) != 0) strings.emplace_back(*e);
  strings.push_back(std::string(LAUNCH_ENV_REGION_FD) + "=" + region_fd);
  strings.push_back(std::string(LAUNCH_ENV_TASK) + "=" + std::to_string(index) +
                    "/" + std::to_string(count));
  strings.push_back(std::string(LAUNCH_ENV_CAPS) + "=" + caps_text(task));
  return strings;
}

// The longest HOST_PLATFORM_CAPS string, well inside the kernel's limit of
// 128 KiB on one string of argv or the environment (MAX_ARG_STRLEN).
constexpr size_t max_caps_bytes =
    sizeof LAUNCH_ENV_CAPS +
    max_launch_entries * (2 * max_name_bytes + sizeof "=invalid");
static_assert(max_caps_bytes <= 128 * 1024);

// What execve accepts of argv, the environment and the path together: a
// quarter of the stack limit, at most 6 MiB and at least 128 KiB.
size_t exec_limit() {
  long arg_max = sysconf(_SC_ARG_MAX);
  if (arg_max < 128 * 1024) return 128 * 1024;
  return std::min(static_cast<size_t>(arg_max), size_t{6} << 20);
}

// The bytes execve counts against exec_limit: each string with its
// terminator, and a pointer for each string of argv and the environment.
size_t exec_bytes(const std::string &path,
                  const std::vector<std::string> &strings) {
  size_t bytes = path.size() + 1;
  for (const std::string &s : strings) bytes += s.size() + 1 + sizeof(char *);
  return bytes;
}

// Whether every task of the launch can be exec'd as it will be: its strings,
// which hold the launcher's own environment, within the exec limit. The
// region's descriptor is not known before the start; it is counted at its
// widest.
bool check_images(const std::string &file, const launch_config &config) {
  const std::string widest_fd = std::to_string(std::numeric_limits<int>::max());
  for (size_t i = 0; i < config.tasks.size(); ++i) {
    const task_statement &task = config.tasks[i];
    auto strings = task_strings(task, i, config.tasks.size(), widest_fd);
    if (exec_bytes(task.path, strings) > exec_limit()) {
      std::fprintf(stderr,
                   "%s:%u: the task's arguments and environment are larger "
                   "than exec accepts\n",
                   file.c_str(), task.line);
      return false;
    }
  }
  return true;
}

// The whole file is read and checked before anything starts. A problem of the
// file as a whole (no run statement) is reported at line 0.
bool parse_file(const std::string &file, const std::string &text,
                const std::string &launcher_dir, launch_config &config) {
  unsigned line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line_text = text.substr(at, end - at);
    if (!line_text.empty() && line_text.back() == '\r') line_text.pop_back();
    at = end + 1;
    ++line;
    std::string error =
        line_text.size() > max_line_bytes
            ? "line longer than " + std::to_string(max_line_bytes) + " bytes"
            : parse_line(line_text, line, launcher_dir, config);
    if (!error.empty()) {
      std::fprintf(stderr, "%s:%u: %s\n", file.c_str(), line, error.c_str());
      return false;
    }
  }
  for (const task_statement &t : config.tasks)
    if (!t.serve) return check_images(file, config);
  std::fprintf(stderr, "%s:0: no run statement\n", file.c_str());
  return false;
}

bool launcher_directory(std::string &dir) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) return false;
  if (static_cast<size_t>(n) >= sizeof path) {
    errno = ENAMETOOLONG;
    return false;
  }
  dir.assign(path, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));
  return true;
}

// ---------------------------------------------------------------------------
// Starting and supervising the tasks.

// What a task's process needs to exec, prepared before the fork.
struct task_image {
  std::vector<std::string> strings;  // argv[0], then the environment
  std::vector<char *> argv, envp;
};

void prepare_image(const task_statement &task, size_t index, size_t count,
                   int region_fd, task_image &image) {
  image.strings = task_strings(task, index, count, std::to_string(region_fd));
  image.argv = {image.strings[0].data(), nullptr};
  for (size_t i = 1; i < image.strings.size(); ++i)
    image.envp.push_back(image.strings[i].data());
  image.envp.push_back(nullptr);
}

[[noreturn]] void child_failure(const task_statement &task, const char *what) {
  std::string line = "launch: cannot start '" + task.program + "': " + what +
                     ": " + std::strerror(errno) + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
  _exit(status_task_not_started);
}

// In the task's process, between fork and exec. The launcher is single
// threaded, so the heap may still be used here.
[[noreturn]] void become_task(const task_statement &task, task_image &image,
                              pid_t launcher, const sigset_t &task_mask) {
  // No task outlives the launcher, even one killed by SIGKILL. A launcher that
  // died before the request took effect is seen as a changed parent.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failure(task, "prctl");
  if (getppid() != launcher) _exit(status_task_not_started);
  if (sigprocmask(SIG_SETMASK, &task_mask, nullptr) != 0)
    child_failure(task, "sigprocmask");
  execve(task.path.c_str(), image.argv.data(), image.envp.data());
  child_failure(task, "execve");
}

struct task_process {
  pid_t pid;
  bool serve;
  bool ended;
  int wait_status;  // as waitpid gave it, once ended
  int status;       // exit status, or 128 + signal
};

int decode_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 128 + WTERMSIG(wait_status);
}

void record_end(std::vector<task_process> &tasks, pid_t pid, int wait_status) {
  for (task_process &t : tasks) {
    if (t.pid == pid) {
      t.ended = true;
      t.wait_status = wait_status;
      t.status = decode_status(wait_status);
    }
  }
}

// Collects every task that has ended, without waiting.
bool reap_ended(std::vector<task_process> &tasks) {
  for (;;) {
    int wait_status;
    pid_t pid = waitpid(-1, &wait_status, WNOHANG);
    if (pid > 0) {
      record_end(tasks, pid, wait_status);
      continue;
    }
    if (pid == 0 || errno == ECHILD) return true;
    if (errno != EINTR) {
      std::fprintf(stderr, "launch: waitpid: %s\n", std::strerror(errno));
      return false;
    }
  }
}

// Kills and reaps every task still there (or only the serve tasks), so that
// nothing is left running when the launcher exits. Each unreaped pid is still
// ours, so the kill cannot reach another process.
void end_tasks(std::vector<task_process> &tasks, bool serve_only) {
  for (task_process &t : tasks) {
    if (t.ended || (serve_only && !t.serve)) continue;
    if (kill(t.pid, SIGKILL) != 0)
      std::fprintf(stderr, "launch: kill %d: %s\n", static_cast<int>(t.pid),
                   std::strerror(errno));
  }
  for (task_process &t : tasks) {
    if (t.ended || (serve_only && !t.serve)) continue;
    int wait_status;
    pid_t pid;
    do {
      pid = waitpid(t.pid, &wait_status, 0);
    } while (pid < 0 && errno == EINTR);
    if (pid < 0) {
      std::fprintf(stderr, "launch: waitpid %d: %s\n", static_cast<int>(t.pid),
                   std::strerror(errno));
      continue;
    }
    record_end(tasks, pid, wait_status);
  }
}

// A serve task that ends while run tasks still run ends the launch: the run
// tasks may be waiting for it, and nothing would answer them. Its own status
// is the launch's, never 0, as the launch did not go as configured.
int report_serve_end(const task_statement &statement,
                     const task_process &task) {
  if (WIFSIGNALED(task.wait_status)) {
    std::fprintf(stderr,
                 "launch: serve task '%s' (line %u) was killed by signal %d\n",
                 statement.program.c_str(), statement.line,
                 WTERMSIG(task.wait_status));
  } else {
    std::fprintf(stderr,
                 "launch: serve task '%s' (line %u) exited with status %d\n",
                 statement.program.c_str(), statement.line, task.status);
  }
  return task.status != 0 ? task.status : 1;
}

// Starts the tasks in file order and waits, by sigwaitinfo on blocked signals,
// for the run tasks to end, for a serve task to end before them, or for a
// request to stop.
int run_launch(const launch_config &config) {
  // Children must be reaped by us, even if SIGCHLD came to us ignored.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  if (sigaction(SIGCHLD, &child_default, nullptr) != 0) {
    std::fprintf(stderr, "launch: sigaction: %s\n", std::strerror(errno));
    return status_bad_launch;
  }
  sigset_t watched, task_mask;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, sig);
  if (sigprocmask(SIG_BLOCK, &watched, &task_mask) != 0) {
    std::fprintf(stderr, "launch: sigprocmask: %s\n", std::strerror(errno));
    return status_bad_launch;
  }

  // One region for the whole launch, inherited by every task: it is not
  // closed on exec.
  int region = memfd_create("kernel region", 0);
  if (region < 0) {
    std::fprintf(stderr, "launch: memfd_create: %s\n", std::strerror(errno));
    return status_bad_launch;
  }
  if (ftruncate(region, static_cast<off_t>(kernel_region_size)) != 0) {
    std::fprintf(stderr, "launch: ftruncate of the kernel region: %s\n",
                 std::strerror(errno));
    close(region);
    return status_bad_launch;
  }

  const pid_t launcher = getpid();
  std::vector<task_process> tasks;
  for (size_t i = 0; i < config.tasks.size(); ++i) {
    const task_statement &statement = config.tasks[i];
    task_image image;
    prepare_image(statement, i, config.tasks.size(), region, image);
    pid_t pid = fork();
    if (pid == 0) become_task(statement, image, launcher, task_mask);
    if (pid < 0) {
      std::fprintf(stderr, "launch: cannot start '%s': fork: %s\n",
                   statement.program.c_str(), std::strerror(errno));
      end_tasks(tasks, false);
      close(region);
      return status_bad_launch;
    }
    tasks.push_back({pid, statement.serve, false, 0, 0});
  }
  // The tasks hold the region now; it goes away with the last of them.
  if (close(region) != 0)
    std::fprintf(stderr, "launch: close of the kernel region: %s\n",
                 std::strerror(errno));

  auto runs_left = [&tasks] {
    for (const task_process &t : tasks)
      if (!t.serve && !t.ended) return true;
    return false;
  };
  while (runs_left()) {
    siginfo_t info;
    int sig = sigwaitinfo(&watched, &info);
    if (sig < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "launch: sigwaitinfo: %s\n", std::strerror(errno));
      end_tasks(tasks, false);
      return status_bad_launch;
    }
    if (sig != SIGCHLD) {
      end_tasks(tasks, false);
      return 128 + sig;
    }
    if (!reap_ended(tasks)) {
      end_tasks(tasks, false);
      return status_bad_launch;
    }
    if (!runs_left()) break;
    for (size_t i = 0; i < tasks.size(); ++i) {
      if (!tasks[i].serve || !tasks[i].ended) continue;
      int status = report_serve_end(config.tasks[i], tasks[i]);
      end_tasks(tasks, false);
      return status;
    }
  }
  end_tasks(tasks, true);
  for (const task_process &t : tasks)
    if (!t.serve && t.status != 0) return t.status;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launch FILE\n");
    return status_bad_launch;
  }
  const std::string file = argv[1];
  std::string text;
  read_status read = read_file(file, text);
  if (read == read_status::failed) {
    std::fprintf(stderr, "launch: cannot read '%s': %s\n", file.c_str(),
                 std::strerror(errno));
    return status_bad_launch;
  }
  if (read == read_status::too_large) {
    std::fprintf(stderr, "%s: larger than %zu bytes\n", file.c_str(),
                 max_file_bytes);
    return status_bad_launch;
  }
  std::string launcher_dir;
  if (!launcher_directory(launcher_dir)) {
    std::fprintf(stderr, "launch: cannot find its own directory: %s\n",
                 std::strerror(errno));
    return status_bad_launch;
  }
  launch_config config;
  if (!parse_file(file, text, launcher_dir, config)) return status_bad_launch;
  return run_launch(config);
}
