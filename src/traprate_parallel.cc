// traprate_parallel: the cycles of a minimal system call, measured on every
// online CPU at once by one thread per CPU invoking its own thread object.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measure.h"
#include "measure_syscalls.h"
#include "thread_library.h"

struct cpu_thread {
  pthread_t thread;
  uint32_t cpu;  // written before the thread exists
};

static void *syscall_thread(void *argument) {
  cpu_thread const *const record = static_cast<cpu_thread const *>(argument);
  measure_syscalls(pthread_kernel_cap(record->thread), record->cpu);
  return nullptr;
}

// Places one measuring thread on this CPU: created without running, then
// started on this CPU alone.
static void start_thread_on_cpu(uint32_t cpu, void *walk_arg) {
  cpu_walk *const walk = static_cast<cpu_walk *>(walk_arg);
  if (walk->used >= walk->capacity) {
    printf("CPU %u showed up late! Ignoring...\n", cpu);
    return;
  }
  uint32_t const index = walk->used;
  walk->used = index + 1;
  cpu_thread *const record = static_cast<cpu_thread *>(walk->records) + index;
  record->cpu = cpu;

  pthread_attr_t attr;
  check_result(pthread_attr_init(&attr), "pthread_attr_init");
  attr.create_flags |= pthread_create_unstarted;

  check_result(pthread_create(&record->thread, &attr, syscall_thread, record),
               "create thread");
  int64_t const started = run_thread_on_cpu(pthread_kernel_cap(record->thread), cpu);
  if (started != 0) {
    printf("Error starting thread on CPU %u: %ld\n", cpu,
           static_cast<long>(started));
    exit(1);
  }
}

int main() {
  uint32_t const count = count_online_cpus();
  printf("Found %u CPUs. Measuring syscall latency on all CPUs.\n", count);

  // One record per counted CPU, on this stack for the whole run. The count
  // may be 0, which a variable-length array does not allow.
  cpu_thread *const threads =
      static_cast<cpu_thread *>(__builtin_alloca(count * sizeof(cpu_thread)));
  cpu_walk walk = {0, count, threads};
  for_each_online_cpu(start_thread_on_cpu, &walk);

  for (uint32_t i = 0; i < walk.used; ++i)
    check_result(pthread_join(threads[i].thread, nullptr), "join thread");
  return 0;
}
