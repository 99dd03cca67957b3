// The host system calls of the host platform: memory, futexes, host
// threads and CPU affinity. This file sees only the host's own headers.
#include "host_os.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

cpu_set_t &usable_set() {
  static cpu_set_t set;
  static bool read = [] {
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
    return true;
  }();
  (void)read;
  return set;
}

int usable_cpu(unsigned index) {
  cpu_set_t &set = usable_set();
  unsigned count = static_cast<unsigned>(CPU_COUNT(&set));
  unsigned wanted = index % count;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set) && wanted-- == 0) return cpu;
  return 0;
}

}  // namespace

void *os_map(void *want, size_t size, int fd, bool must_be_at_want) {
  int flags = fd >= 0 ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS;
  if (want) {
    void *p = mmap(want, size, PROT_READ | PROT_WRITE,
                   flags | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == want) return p;
    // Kernels without MAP_FIXED_NOREPLACE treat it as a hint.
    if (p != MAP_FAILED) munmap(p, size);
    if (must_be_at_want) return nullptr;
  }
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool os_file_size(int fd, uint64_t &size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

void *os_map_stack(size_t size) {
  void *p = mmap(nullptr, size + os_page_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // The guard page is a mapping of its own, which the host may refuse (at
  // its limit of mappings): a stack without it would let an overflow run
  // into whatever lies below, so that is no stack.
  if (mprotect(p, os_page_size, PROT_NONE) != 0) {
    munmap(p, size + os_page_size);
    return nullptr;
  }
  return static_cast<char *>(p) + os_page_size;
}

void os_unmap_stack(void *base, size_t size) {
  munmap(static_cast<char *>(base) - os_page_size, size + os_page_size);
}

void *os_map_sparse(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// A wait returns on a wake, a signal or a word that has already changed
// alike; its callers look at their condition again, so its result says
// nothing they need.
void os_futex_wait(std::atomic<uint32_t> *word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, expected,
          nullptr, nullptr, 0);
}

void os_futex_wake(std::atomic<uint32_t> *word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, INT_MAX,
          nullptr, nullptr, 0);
}

namespace {
struct thread_start {
  void (*entry)(void *);
  void *arg;
};

void *run_thread_start(void *p) {
  thread_start start = *static_cast<thread_start *>(p);
  delete static_cast<thread_start *>(p);
  start.entry(start.arg);
  return nullptr;
}
}  // namespace

bool os_start_thread(void (*entry)(void *), void *arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, host_thread_stack_size);
  pthread_t thread;
  auto *start = new thread_start{entry, arg};
  int error = pthread_create(&thread, &attr, run_thread_start, start);
  pthread_attr_destroy(&attr);
  if (error != 0) delete start;
  return error == 0;
}

unsigned os_usable_cpu_count() {
  return static_cast<unsigned>(CPU_COUNT(&usable_set()));
}

void os_bind_to_usable_cpu(unsigned index) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(usable_cpu(index), &one);
  // A binding the host refuses (the process's CPU set changed under it)
  // leaves the thread where the host puts it: it runs all the same, only
  // perhaps beside another CPU thread.
  (void)sched_setaffinity(0, sizeof one, &one);
}

unsigned os_current_usable_cpu() {
  int current = sched_getcpu();
  cpu_set_t &set = usable_set();
  unsigned index = 0;
  for (int cpu = 0; cpu < current && cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) ++index;
  return current < 0 ? 0 : index;
}

bool os_open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below `fd` are open, so the lowest free one is `fd`.
    int opened = open("/dev/null", O_RDWR);
    if (opened == fd) continue;
    if (opened >= 0) close(opened);
    return false;
  }
  return true;
}

void os_exit_now(int status) { _exit(status); }

void os_write_stderr(const os_piece *pieces, size_t count) {
  iovec io[os_max_pieces];
  int used = 0;
  for (size_t i = 0; i < count && i < os_max_pieces; ++i)
    io[used++] = {const_cast<char *>(pieces[i].text), pieces[i].length};
  // A write that stops short (a full pipe, a signal) goes on from there.
  iovec *next = io;
  while (used > 0) {
    ssize_t n = writev(2, next, used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto done = static_cast<size_t>(n);
    while (used > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --used;
    }
    if (used > 0) {
      next->iov_base = static_cast<char *>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

void os_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void os_yield() { sched_yield(); }
