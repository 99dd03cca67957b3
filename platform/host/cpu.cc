// The simulated CPUs: their creation on demand, each bound to a host CPU,
// the idle loop, and the way out of an ended thread.
#include "cpu.h"

#include <new>

#include "host_os.h"
#include "machine_settings.h"
#include "requests.h"
#include "spin_lock.h"
#include "task.h"

constinit thread_local kcpu *this_cpu = nullptr;

namespace {

// By CPU number, created on demand under cpu_lock; any CPU thread looks
// CPUs up without the lock, so an entry is published with release.
std::atomic<kcpu *> *cpus;
std::atomic<uint32_t> cpu_lock;
unsigned cpu_threads_started;

// The CPU threads' idle contexts, task-private, kept reachable here for the
// leak checker.
struct idle_context {
  context ctx;
  idle_context *next;
};
idle_context *idle_contexts;
// A CPU record left by a start the host refused, for the next new CPU.
kcpu *spare_cpu;

// Spins briefly on the inbox, then sleeps until a request is posted. A
// spinning CPU thread may hold up a busy thread of its host CPU, which may
// be the very one that is to post: it yields the host CPU now and then, and
// at once where the task knows its host CPUs to be shared.
void wait_for_inbox(kcpu *c) {
  constexpr unsigned spins = 20000;
  constexpr unsigned spins_between_yields = 64;
  for (unsigned i = 1; i <= spins; ++i) {
    if (c->inbox.load(std::memory_order_relaxed)) return;
    if (i % spins_between_yields == 0 ||
        task().host_cpu_shared.load(std::memory_order_relaxed))
      os_yield();
    else
      os_cpu_relax();
  }
  c->sleeping.store(1, std::memory_order_seq_cst);
  if (c->inbox.load(std::memory_order_seq_cst)) {
    c->sleeping.store(0, std::memory_order_relaxed);
    return;
  }
  os_futex_wait(&c->sleeping, 1);
  c->sleeping.store(0, std::memory_order_relaxed);
}

// What the CPU thread runs while no simulated thread does: the requests
// of its inbox first, then the next ready thread; with neither, it waits
// for a request.
[[noreturn]] void idle_loop(kcpu *c) {
  for (;;) {
    // The one call up a layer of the host's files: serving a request
    // carries out thread and IPC operations, which build on the CPU.
    if (c->inbox.load(std::memory_order_acquire)) serve_requests(c);
    if (c->ready_head)
      context_switch(c->idle, take_next(c));
    else
      wait_for_inbox(c);
  }
}

void cpu_thread_main(void *arg) {
  auto *c = static_cast<kcpu *>(arg);
  os_bind_to_usable_cpu(task().host_cpu_base + c->ordinal);
  this_cpu = c;
  context_adopt_current(c->idle);
  idle_loop(c);
}

void idle_entry(void *arg) { idle_loop(static_cast<kcpu *>(arg)); }

// A CPU's record and its idle context `idle`, not yet counted among the
// task's CPU threads: its ordinal, which picks its host CPU, is the one the
// next CPU thread takes. Null when memory is spent. Called with cpu_lock
// held, or before any other CPU thread runs, as are spend_cpu and
// count_cpu.
kcpu *new_cpu(uint32_t number, idle_context *&idle) {
  kcpu *c = spare_cpu;
  if (!c) c = static_cast<kcpu *>(slab_alloc(sizeof(kcpu), 64));
  idle = new (std::nothrow) idle_context{};
  if (!c || !idle) {
    delete idle;
    spare_cpu = c;
    return nullptr;
  }
  spare_cpu = nullptr;
  new (c) kcpu{};
  c->number = number;
  c->ordinal = cpu_threads_started;
  c->idle = &idle->ctx;
  return c;
}

// A new CPU whose thread the host did not start: its kernel memory is kept
// for the next new CPU, so that a refused start changes nothing.
void spend_cpu(kcpu *c, idle_context *idle) {
  delete idle;
  spare_cpu = c;
}

// The new CPU has its thread: it is one of the task's CPU threads.
void count_cpu(idle_context *idle) {
  idle->next = idle_contexts;
  idle_contexts = idle;
  count_cpu_threads(task(), ++cpu_threads_started);
}

}  // namespace

bool adopt_cpu_zero(kthread *main) {
  cpus = static_cast<std::atomic<kcpu *> *>(
      os_map_sparse(sizeof(std::atomic<kcpu *>[max_cpu_number + 1])));
  idle_context *idle = nullptr;
  kcpu *c0 = cpus ? new_cpu(0, idle) : nullptr;
  // CPU 0's idle context has a stack of its own: the main thread keeps the
  // process's stack.
  void *stack = c0 ? os_map_stack(idle_stack_size) : nullptr;
  if (!stack) return false;
  count_cpu(idle);
  cpus[0].store(c0, std::memory_order_relaxed);  // no other CPU thread yet
  context_make(c0->idle, stack, idle_stack_size, idle_entry, c0);
  main->cpu = c0;
  main->state = thread_state::running;
  c0->current = main;
  this_cpu = c0;
  os_bind_to_usable_cpu(task().host_cpu_base);
  return true;
}

kcpu *cpu_by_number(uint32_t number, bool create) {
  if (number > max_cpu_number) return nullptr;
  kcpu *c = cpus[number].load(std::memory_order_acquire);
  if (c || !create) return c;
  spin_lock(cpu_lock);
  c = cpus[number].load(std::memory_order_relaxed);
  if (!c) {
    idle_context *idle = nullptr;
    c = new_cpu(number, idle);
    if (c && !os_start_thread(cpu_thread_main, c)) {
      spend_cpu(c, idle);
      c = nullptr;
    }
    if (c) {
      count_cpu(idle);
      cpus[number].store(c, std::memory_order_release);
    }
  }
  spin_unlock(cpu_lock);
  return c;
}

void leave_for_good(kcpu *c) {
  kthread *self = c->current;
  c->current = nullptr;
  context_leave(thread_context(self), c->idle);
}

// TPIDRRO_EL0: the UTCB of the thread that runs on the calling CPU.
uint64_t read_tpidrro_el0() {
  return reinterpret_cast<uint64_t>(this_cpu->current->u);
}
