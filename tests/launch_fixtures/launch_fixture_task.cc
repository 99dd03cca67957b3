// A stand-in task for the launcher's tests. Task I of a launch carries out the
// words of LAUNCH_FIXTURE_I in order (default "show"), then exits 0:
//   show        print "task I/N caps=CAPS region=STATE fds=LIST"
//   put / get   write a byte into the shared region / wait for it and print it
//   parent_fd   print whether the launcher still holds a memfd (waits up to 5 s)
//   await=N     wait until N tasks have recorded their start (up to 10 s)
//   await_end=J wait until task J has ended (up to 10 s)
//   await_parent_stopped  wait until the launcher is stopped (up to 10 s)
//   delay       sleep 300 ms
//   sleep       sleep until killed
//   exit=N      exit with status N
//   signal=N    die of signal N
// With LAUNCH_FIXTURE_DIR set, each task first writes "PID PPID" to
// DIR/task-I, so that a test can tell which tasks were started and find them.
#include "launch_protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const off_t shared_byte = static_cast<off_t>(kernel_region_size / 2);

std::string env_or(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// One write per line, so that lines of tasks that run at once never mix.
void say(const std::string &line) {
  std::string text = line + "\n";
  if (write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(120);
}

int region_fd() {
  std::string text = env_or(LAUNCH_ENV_REGION_FD, "");
  if (text.empty()) return -1;
  return std::atoi(text.c_str());
}

std::string region_state() {
  int fd = region_fd();
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return "missing";
  if (static_cast<uint64_t>(st.st_size) != kernel_region_size)
    return "size " + std::to_string(st.st_size);
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return "not read-write";
  const off_t page = 4096;
  for (off_t offset : {off_t{0}, static_cast<off_t>(kernel_region_size) - page}) {
    char bytes[4096];
    if (pread(fd, bytes, sizeof bytes, offset) != page) return "unreadable";
    for (char b : bytes)
      if (b != 0) return "not zero-filled";
  }
  return "ok";
}

// The descriptors open in this process, the region's shown as "region".
std::string open_fds() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "unknown";
  std::vector<int> fds;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string list;
  for (int fd : fds) {
    if (!list.empty()) list += ",";
    list += fd == region_fd() ? "region" : std::to_string(fd);
  }
  return list;
}

bool parent_holds_memfd() {
  std::string dir_name = "/proc/" + std::to_string(getppid()) + "/fd";
  DIR *dir = opendir(dir_name.c_str());
  if (dir == nullptr) return false;
  bool holds = false;
  while (dirent *entry = readdir(dir)) {
    char target[256];
    std::string link = dir_name + "/" + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("/memfd:", 0) == 0)
      holds = true;
  }
  closedir(dir);
  return holds;
}

size_t recorded_starts(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  size_t n = 0;
  while (dirent *entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name.rfind("task-", 0) == 0 && name.find(".partial") == std::string::npos) ++n;
  }
  closedir(d);
  return n;
}

// The state letter of /proc/PID/stat: 'Z' for a zombie, 'T' stopped; 0 for
// a process that is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

// The pid that task `index` recorded, or 0.
pid_t recorded_pid(const std::string &dir, const std::string &index) {
  std::ifstream in(dir + "/task-" + index);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

void record_start(const std::string &index) {
  std::string dir = env_or("LAUNCH_FIXTURE_DIR", "");
  if (dir.empty()) return;
  // Written aside and renamed, so that a reader never sees half a file.
  std::string path = dir + "/task-" + index, partial = path + ".partial";
  FILE *f = std::fopen(partial.c_str(), "w");
  if (f == nullptr) _exit(121);
  std::fprintf(f, "%d %d\n", getpid(), getppid());
  if (std::fclose(f) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) _exit(121);
}

}  // namespace

int main() {
  std::string task = env_or(LAUNCH_ENV_TASK, "?/?");
  std::string index = task.substr(0, task.find('/'));
  record_start(index);

  std::string words = env_or(("LAUNCH_FIXTURE_" + index).c_str(), "show") + " ";
  for (size_t at = 0, end; (end = words.find(' ', at)) != std::string::npos; at = end + 1) {
    std::string word = words.substr(at, end - at);
    if (word.empty()) {
    } else if (word == "show") {
      say("task " + task + " caps=" + env_or(LAUNCH_ENV_CAPS, "(unset)") +
          " region=" + region_state() + " fds=" + open_fds());
    } else if (word == "put") {
      if (pwrite(region_fd(), "x", 1, shared_byte) != 1) return 122;
    } else if (word == "get") {
      char byte = 0;
      for (int tries = 0; byte == 0 && tries < 1000; ++tries) {
        if (pread(region_fd(), &byte, 1, shared_byte) != 1) return 122;
        if (byte == 0) usleep(10000);
      }
      say("task " + task + " got " + (byte != 0 ? std::string(1, byte) : "nothing"));
    } else if (word == "parent_fd") {
      bool holds = true;
      for (int tries = 0; holds && tries < 500; ++tries) {
        holds = parent_holds_memfd();
        if (holds) usleep(10000);
      }
      say(std::string("task ") + task + (holds ? " launcher holds a memfd" : " launcher holds no memfd"));
    } else if (word.rfind("await=", 0) == 0) {
      auto n = static_cast<size_t>(std::atoi(word.c_str() + 6));
      std::string dir = env_or("LAUNCH_FIXTURE_DIR", "");
      for (int tries = 0; recorded_starts(dir) < n && tries < 1000; ++tries) usleep(10000);
    } else if (word.rfind("await_end=", 0) == 0) {
      std::string dir = env_or("LAUNCH_FIXTURE_DIR", "");
      pid_t pid = recorded_pid(dir, word.substr(10));
      for (int tries = 0; pid != 0 && tries < 1000; ++tries) {
        char state = process_state(pid);
        if (state == 0 || state == 'Z') break;
        usleep(10000);
      }
    } else if (word == "await_parent_stopped") {
      for (int tries = 0; process_state(getppid()) != 'T' && tries < 1000;
           ++tries)
        usleep(10000);
    } else if (word == "delay") {
      usleep(300000);
    } else if (word == "sleep") {
      for (;;) pause();
    } else if (word.rfind("exit=", 0) == 0) {
      return std::atoi(word.c_str() + 5);
    } else if (word.rfind("signal=", 0) == 0) {
      int sig = std::atoi(word.c_str() + 7);
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      std::signal(sig, SIG_DFL);
      raise(sig);
      return 123;
    } else {
      say("task " + task + ": unknown word '" + word + "'");
      return 124;
    }
  }
  return 0;
}
