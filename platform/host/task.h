// The task as this process sees it: its place in the launch and its host
// CPUs, its capability table, its part of the kernel memory region, its
// environment and kernel info page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel_abi.h"

struct kgate;
struct machine_settings;

enum class kobject_type : uint8_t { none, thread, gate, scheduler };
struct kobject {
  kobject_type type;
  void *object;
};

// Capability slots of the objects every task has.
constexpr uint32_t scheduler_slot = 1;
constexpr uint32_t main_thread_slot = 2;
constexpr uint32_t first_initial_cap_slot = 8;
constexpr uint32_t first_thread_slot = 128;
// Room for two threads on each of the most online CPUs the host runs.
constexpr uint32_t cap_table_slots = 16384;

struct task_state {
  const machine_settings *settings;
  uint32_t index;  // in the launch, from 0
  uint32_t count;  // tasks in the launch
  // Host CPUs: the first of this task's and how many it has to itself. A
  // CPU thread placed beyond them shares its host CPU with another busy
  // thread, so idle CPU threads give their host CPU away at once.
  unsigned host_cpu_base;
  unsigned host_cpus_own;
  std::atomic<bool> host_cpu_shared;
  // In the task's own memory, at an address fixed at link time, so the
  // kernel entry finds an object with one load.
  kobject caps[cap_table_slots];
  // The task's part of the kernel memory region, handed out in order.
  std::atomic<uint32_t> slab_lock;
  char *slab_next, *slab_end;
  kgate *gates;  // the launch's gates, at the start of the region
  task_environment env;
  kernel_info_page *kip;
  const char *program_name;
};

// Trivially destructible, so exit handlers never tear it down while CPU
// threads still run.
extern task_state the_task;
inline task_state &task() { return the_task; }

inline kobject *lookup_cap(uint64_t selector) {
  if (selector & cap_invalid_bit) return nullptr;
  uint64_t slot = selector >> cap_slot_shift;
  task_state &t = task();
  if (slot >= cap_table_slots) return nullptr;
  kobject *o = &t.caps[slot];
  return o->type == kobject_type::none ? nullptr : o;
}

inline cap_selector cap_of_slot(uint32_t slot) {
  return cap_selector{slot} << cap_slot_shift;
}

// Takes this task's place among `count` tasks: its share of the usable
// host CPUs.
void place_on_host_cpus(task_state &t);
// Notes that the task's CPU threads now number `n`.
void count_cpu_threads(task_state &t, unsigned n);
// Kernel memory from the task's part of the region; null when it is spent.
void *slab_alloc(size_t size, size_t align);
