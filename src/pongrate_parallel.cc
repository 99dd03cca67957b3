// pongrate_parallel: the cycles of a core-local IPC round trip, measured on
// every online CPU at once by one caller/responder pair per CPU.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kernel_ipc.h"
#include "measure.h"
#include "thread_library.h"

struct thread_pair {
  pthread_t caller;
  caller_arg arg;  // complete before the caller is created
  pthread_t responder;
};

// Places one pair on this CPU: the responder first, synchronised with, then
// the caller, both created without running and started on this CPU alone.
static void start_pair_on_cpu(uint32_t cpu, void *walk_arg) {
  cpu_walk *const walk = static_cast<cpu_walk *>(walk_arg);
  if (walk->used >= walk->capacity) {
    printf("CPU %u showed up late! Ignoring...\n", cpu);
    return;
  }
  uint32_t const index = walk->used;
  walk->used = index + 1;
  thread_pair *const pair = static_cast<thread_pair *>(walk->records) + index;

  pthread_attr_t attr;
  check_result(pthread_attr_init(&attr), "pthread_attr_init");
  attr.create_flags |= pthread_create_unstarted;

  check_result(pthread_create(&pair->responder, &attr, responder_thread, nullptr),
               "create responder thread");
  int64_t const responder_started =
      run_thread_on_cpu(pthread_kernel_cap(pair->responder), cpu);
  if (responder_started != 0) {
    printf("Error starting responder on CPU %u: %ld\n", cpu,
           static_cast<long>(responder_started));
    exit(1);
  }

  // The responder answers this call with its first reply-and-wait, so the
  // caller's first timed call finds it waiting.
  if (ipc_failed(ipc_call(ipc_call_dest(pthread_kernel_cap(pair->responder)),
                          empty_msg),
                 current_utcb()))
    puts("Error syncing with responder thread!");

  pair->arg.partner = pthread_kernel_cap(pair->responder);
  pair->arg.cpu = cpu;
  check_result(pthread_create(&pair->caller, &attr, caller_thread, &pair->arg),
               "create caller thread");
  int64_t const caller_started =
      run_thread_on_cpu(pthread_kernel_cap(pair->caller), cpu);
  if (caller_started != 0) {
    printf("Error starting caller on CPU %u: %ld\n", cpu,
           static_cast<long>(caller_started));
    exit(1);
  }
}

int main() {
  uint32_t const count = count_online_cpus();
  printf("Found %u CPUs. Measuring core-local IPC latency on all CPUs.\n", count);

  // One record per counted CPU, on this stack for the whole run. The count
  // may be 0, which a variable-length array does not allow.
  thread_pair *const pairs =
      static_cast<thread_pair *>(__builtin_alloca(count * sizeof(thread_pair)));
  cpu_walk walk = {0, count, pairs};
  for_each_online_cpu(start_pair_on_cpu, &walk);

  // A responder is cancelled only after its caller has finished.
  for (uint32_t i = 0; i < walk.used; ++i) {
    check_result(pthread_join(pairs[i].caller, nullptr), "join caller thread");
    check_result(pthread_cancel(pairs[i].responder), "cancel responder thread");
    check_result(pthread_join(pairs[i].responder, nullptr),
                 "join responder thread");
  }
  return 0;
}
