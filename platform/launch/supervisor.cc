// The loader: `launch FILE` reads a launch configuration, starts its tasks over
// one shared kernel memory region and supervises them until its run tasks end.
#include "launch_config.h"
#include "launch_protocol.h"
#include "machine_settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The launch could not be started: a bad configuration, a usage error, or a
// host call that failed before or while the tasks were being started.
constexpr int status_bad_launch = 125;
// A task process that could not become its program.
constexpr int status_task_not_started = 127;

// Descriptors 0 to 2 are the standard streams of the launcher and of every
// task. One that the launcher was started without is opened on /dev/null
// before anything else is opened, so that no file of the launcher's (the
// launch file, the kernel region) takes its number and is handed to the
// tasks as their stream; what is written to it is lost, as it is for a
// program run alone.
bool open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number, as those below are open.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

// The directory the launcher's own file is in, where the programs it names
// without a '/' are.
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
  std::string line = "launch: cannot start '" + shown(task.program) +
                     "': " + what + ": " + std::strerror(errno) + "\n";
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
  // The task's own process group holds whatever the task starts, so that
  // ending the group ends all of it.
  if (setpgid(0, 0) != 0) child_failure(task, "setpgid");
  // That group is never a terminal's foreground job: without SIGTTOU the
  // task's output still reaches a terminal that stops the writes of
  // background jobs (stty tostop), as the launch's output does.
  if (signal(SIGTTOU, SIG_IGN) == SIG_ERR) child_failure(task, "signal");
  if (sigprocmask(SIG_SETMASK, &task_mask, nullptr) != 0)
    child_failure(task, "sigprocmask");
  execve(task.path.c_str(), image.argv.data(), image.envp.data());
  child_failure(task, "execve");
}

struct task_process {
  pid_t pid;  // also its process group's
  bool serve;
  bool ended;
  int wait_status;  // as waitpid gave it, once ended

  // The exit status, or 128 + the signal that ended it.
  int status() const {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return 128 + WTERMSIG(wait_status);
  }
};

// Waits for the child `pid` to end and reaps it, recording its end if it is
// a task; false, with the reason on standard error, when it cannot.
bool reap(std::vector<task_process> &tasks, pid_t pid) {
  int wait_status;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &wait_status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) {
    std::fprintf(stderr, "launch: waitpid %d: %s\n", static_cast<int>(pid),
                 std::strerror(errno));
    return false;
  }
  for (task_process &t : tasks) {
    if (t.pid == reaped) {
      t.ended = true;
      t.wait_status = wait_status;
    }
  }
  return true;
}

// Sends `sig` to the process group of a task not yet reaped: the task and
// whatever it started. Until the task is reaped its pid, and so its group's
// number, is no other process's, so the signal cannot reach another. A group
// that is gone (its task ended before it made the group) has nothing to end.
void signal_group(pid_t task, int sig) {
  if (kill(-task, sig) != 0 && errno != ESRCH)
    std::fprintf(stderr, "launch: kill %d: %s\n", static_cast<int>(task),
                 std::strerror(errno));
}

bool is_running_task(const std::vector<task_process> &tasks, pid_t pid) {
  for (const task_process &t : tasks)
    if (t.pid == pid && !t.ended) return true;
  return false;
}

// Collects every task that has ended, without waiting, and ends what it left
// running in its group: each is seen first and reaped only after that. The
// launcher's other children, processes of a task that were orphaned, are
// reaped too.
bool reap_ended(std::vector<task_process> &tasks) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) return true;
      std::fprintf(stderr, "launch: waitid: %s\n", std::strerror(errno));
      return false;
    }
    if (info.si_pid == 0) return true;
    if (is_running_task(tasks, info.si_pid)) signal_group(info.si_pid, SIGKILL);
    if (!reap(tasks, info.si_pid)) return false;
  }
}

// Kills and reaps every task still there (or only the serve tasks), with
// what each started, so that nothing is left running when the launcher
// exits: the processes of every task's group, killed with it, come to the
// launcher, their subreaper, once orphaned, and the launcher reaps them until
// no group has any left.
void end_tasks(std::vector<task_process> &tasks, bool serve_only) {
  for (task_process &t : tasks)
    if (!t.ended && (!serve_only || t.serve)) signal_group(t.pid, SIGKILL);
  for (task_process &t : tasks)
    if (!t.ended && (!serve_only || t.serve)) reap(tasks, t.pid);
  // The probe sends nothing. A group keeps its number while it has a
  // process, so an empty one is seen as gone.
  for (const task_process &t : tasks) {
    while (kill(-t.pid, 0) == 0) {
      int wait_status;
      if (waitpid(-1, &wait_status, 0) < 0 && errno != EINTR) break;
    }
  }
}

// A serve task that ends while run tasks still run ends the launch: the run
// tasks may be waiting for it, and nothing would answer them. Its own status
// is the launch's, never 0, as the launch did not go as configured.
int report_serve_end(const task_statement &statement,
                     const task_process &task) {
  const std::string program = shown(statement.program);
  if (WIFSIGNALED(task.wait_status)) {
    std::fprintf(stderr,
                 "launch: serve task '%s' (line %u) was killed by signal %d\n",
                 program.c_str(), statement.line, WTERMSIG(task.wait_status));
  } else {
    std::fprintf(stderr,
                 "launch: serve task '%s' (line %u) exited with status %d\n",
                 program.c_str(), statement.line, task.status());
  }
  return task.status() != 0 ? task.status() : 1;
}

// The terminal's stop request (SIGTSTP) is for the whole launch, as it would
// be for a job of one process group: the tasks' groups are stopped, then the
// launcher; once it is continued, they are.
void stop_launch(const std::vector<task_process> &tasks) {
  for (const task_process &t : tasks)
    if (!t.ended) signal_group(t.pid, SIGSTOP);
  raise(SIGSTOP);
  for (const task_process &t : tasks)
    if (!t.ended) signal_group(t.pid, SIGCONT);
}

// Children must be reaped by us, even if SIGCHLD came to us ignored; and
// what a task leaves orphaned comes to the launcher, not to the host's init,
// so that the launcher can wait for its end.
bool take_charge_of_children() {
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  if (sigaction(SIGCHLD, &child_default, nullptr) != 0) {
    std::fprintf(stderr, "launch: sigaction: %s\n", std::strerror(errno));
    return false;
  }
  // A host that cannot make the launcher a subreaper (an emulator that lacks
  // the request) still has every task's group killed with the task; only
  // the wait for what the group's processes left orphaned is lost, as those
  // go to init.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 && errno != EINVAL) {
    std::fprintf(stderr, "launch: prctl: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// The signals the launcher waits for, and the mask it had before blocking
// them, which the tasks get back.
struct launch_signals {
  sigset_t watched;
  sigset_t task_mask;
};

// The terminal's signals reach the launcher's process group only, not the
// tasks', so the launcher takes them, and SIGCHLD, by sigwaitinfo: they are
// blocked from here on.
bool block_watched_signals(launch_signals &signals) {
  sigemptyset(&signals.watched);
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
    sigaddset(&signals.watched, sig);
  if (sigprocmask(SIG_BLOCK, &signals.watched, &signals.task_mask) != 0) {
    std::fprintf(stderr, "launch: sigprocmask: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// One region for the whole launch, inherited by every task: it is not
// closed on exec. -1 when it cannot be made.
int create_region() {
  int region = memfd_create("kernel region", 0);
  if (region < 0) {
    std::fprintf(stderr, "launch: memfd_create: %s\n", std::strerror(errno));
    return -1;
  }
  if (ftruncate(region, static_cast<off_t>(kernel_region_size)) != 0) {
    std::fprintf(stderr, "launch: ftruncate of the kernel region: %s\n",
                 std::strerror(errno));
    close(region);
    return -1;
  }
  return region;
}

// Starts the tasks in file order. When a fork fails, the tasks started so
// far are ended and the result is false.
bool start_tasks(const launch_config &config, int region,
                 const sigset_t &task_mask, std::vector<task_process> &tasks) {
  const pid_t launcher = getpid();
  for (size_t i = 0; i < config.tasks.size(); ++i) {
    const task_statement &statement = config.tasks[i];
    task_image image;
    prepare_image(statement, i, config.tasks.size(), region, image);
    pid_t pid = fork();
    if (pid == 0) become_task(statement, image, launcher, task_mask);
    // Made on both sides of the fork, so that the group is there before the
    // launcher signals it, whichever side runs first; the task's own call
    // stands where this one comes too late (EACCES once it has exec'd).
    if (pid > 0) setpgid(pid, pid);
    if (pid < 0) {
      std::fprintf(stderr, "launch: cannot start '%s': fork: %s\n",
                   shown(statement.program).c_str(), std::strerror(errno));
      end_tasks(tasks, false);
      return false;
    }
    tasks.push_back({pid, statement.serve, false, 0});
  }
  return true;
}

bool runs_left(const std::vector<task_process> &tasks) {
  for (const task_process &t : tasks)
    if (!t.serve && !t.ended) return true;
  return false;
}

// The status of a launch that a serve task ends, if one has ended.
std::optional<int> serve_task_end(const launch_config &config,
                                  const std::vector<task_process> &tasks) {
  for (size_t i = 0; i < tasks.size(); ++i)
    if (tasks[i].serve && tasks[i].ended)
      return report_serve_end(config.tasks[i], tasks[i]);
  return std::nullopt;
}

// Waits, by sigwaitinfo on the watched signals, for the run tasks to end
// (nothing), or for what ends the launch before them (its status): a serve
// task's end, a request to end, a failure. A stop request stops the launch
// and the wait goes on.
std::optional<int> supervise(const launch_config &config,
                             const sigset_t &watched,
                             std::vector<task_process> &tasks) {
  while (runs_left(tasks)) {
    siginfo_t info;
    int sig = sigwaitinfo(&watched, &info);
    if (sig < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "launch: sigwaitinfo: %s\n", std::strerror(errno));
      return status_bad_launch;
    }
    if (sig == SIGTSTP) {
      stop_launch(tasks);
      continue;
    }
    if (sig != SIGCHLD) return 128 + sig;
    if (!reap_ended(tasks)) return status_bad_launch;
    if (!runs_left(tasks)) break;
    if (std::optional<int> status = serve_task_end(config, tasks)) return status;
  }
  return std::nullopt;
}

// The first non-zero status of the run tasks, else 0.
int runs_status(const std::vector<task_process> &tasks) {
  for (const task_process &t : tasks)
    if (!t.serve && t.status() != 0) return t.status();
  return 0;
}

// Starts the tasks and supervises them until the run tasks have ended or the
// launch is ended early; whichever it is, no task is left running. A request
// to end the launch ends every task, and a stop stops them all.
int run_launch(const launch_config &config) {
  launch_signals signals;
  if (!take_charge_of_children() || !block_watched_signals(signals))
    return status_bad_launch;
  int region = create_region();
  if (region < 0) return status_bad_launch;
  std::vector<task_process> tasks;
  if (!start_tasks(config, region, signals.task_mask, tasks)) {
    close(region);
    return status_bad_launch;
  }
  // The tasks hold the region now; it goes away with the last of them.
  if (close(region) != 0)
    std::fprintf(stderr, "launch: close of the kernel region: %s\n",
                 std::strerror(errno));
  if (std::optional<int> status = supervise(config, signals.watched, tasks)) {
    end_tasks(tasks, false);
    return *status;
  }
  end_tasks(tasks, true);
  return runs_status(tasks);
}

}  // namespace

int main(int argc, char **argv) {
  if (!open_standard_streams()) return status_bad_launch;
  if (argc != 2) {
    std::fprintf(stderr, "usage: launch FILE\n");
    return status_bad_launch;
  }
  const std::string file = argv[1];
  std::string text;
  if (!read_launch_file(file, text)) return status_bad_launch;
  std::string launcher_dir;
  if (!launcher_directory(launcher_dir)) {
    std::fprintf(stderr, "launch: cannot find its own directory: %s\n",
                 std::strerror(errno));
    return status_bad_launch;
  }
  launch_config config;
  if (!parse_launch_file(file, text, launcher_dir, config))
    return status_bad_launch;
  return run_launch(config);
}
