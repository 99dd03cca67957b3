// The simulated kernel's objects and the operations its services share.
// Control blocks, UTCBs, gates and CPU inboxes live in the kernel memory
// region, mapped at one address in every task of a launch, so in-task and
// cross-task IPC are one code path. Contexts and stacks are task-private.
//
// Ownership: a thread's kernel state is changed only by the CPU thread of
// its CPU, except while the thread waits on a partner of another CPU: then
// the partner's CPU owns its IPC state until it posts the thread back.
// Requests between CPUs travel through the target CPU's inbox.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "context.h"
#include "kernel_abi.h"
#include "faults.h"

struct machine_settings;

struct kcpu;
struct kgate;
struct thread_private;

enum class thread_state : uint32_t {
  free,
  unstarted,   // created, not yet started
  ready,       // in its CPU's ready queue
  running,     // its CPU's current thread
  wait_open,   // open wait: takes the first sender
  wait_send,   // queued as a sender on a receiver that is not waiting
  wait_reply,  // message received by the partner, reply outstanding
  wait_gate,   // calling a gate that no thread serves yet
  wait_remote, // a request of its own is in flight to another CPU
  wait_remote_ipc,  // its message went to `target`, a thread of another CPU
  wait_join,   // joining a thread of its own CPU
  dead,
};

enum class request : uint32_t {
  none,
  send,    // deliver this thread's message to `target`
  wake,    // resume this thread with `result`
  start,   // start this thread on the inbox's CPU
  cancel,  // cancel `target`, then wake this thread
  join,    // wait for `target` to end
  abort,   // detach `target` from its partner here, then wake this thread
};

// The kernel's protocol replies: a label, negative for a refusal, and the
// number of reply words.
constexpr int64_t err_noent = -2;   // no such object
constexpr int64_t err_nomem = -12;  // out of host or kernel resources
constexpr int64_t err_busy = -16;   // already started
constexpr int64_t err_inval = -22;  // malformed request
constexpr int64_t err_nosys = -38;  // no such operation

inline msg_tag label_tag(int64_t label, unsigned words = 0) {
  return (static_cast<msg_tag>(label) << msg_tag_label_shift) | words;
}

// IPC error codes in the error word.
constexpr uint64_t ipc_err_nonexistent = 1;  // no such partner
constexpr uint64_t ipc_err_aborted = 2;      // partner ended before replying
constexpr uint64_t ipc_err_bad_operation = 3;

struct kthread {
  // Inbox link and the request this thread has posted.
  kthread *inbox_next;
  request req;
  kthread *target;

  thread_state state;
  kcpu *cpu;        // the CPU the thread runs on (its creator's until started)
  utcb *u;
  uint32_t task;    // index of the owning task
  uint32_t slot;    // capability slot in the owning task

  kthread *ready_next;
  // IPC: the message being sent, the receiver's queue of senders, the
  // sender to reply to and the partner awaited.
  msg_tag send_tag;
  uint64_t send_label;
  msg_tag result;
  uint64_t received_label;
  kthread *queue_head, *queue_tail;  // senders waiting for this thread
  kthread *queue_next;               // link in a receiver's or gate's queue
  kthread *queued_on;                // the receiver whose queue holds it
  kthread *reply_to;
  kthread *partner;

  bool cancel_enabled;
  bool cancel_async;
  bool cancel_pending;
  bool finished;       // ended and off its stack: may be joined and freed
  std::atomic<uint32_t> start_claimed;  // created started, or run_thread took it
  kthread *joiner;

  thread_private *priv;  // valid only inside the owning task
};

struct kcpu {
  // Written by other CPUs.
  alignas(64) std::atomic<kthread *> inbox;
  std::atomic<uint32_t> sleeping;
  // Owned by this CPU's thread.
  alignas(64) kthread *current;
  kthread *ready_head, *ready_tail;
  kthread *dead_pending;  // ended thread still to be finished off its stack
  uint64_t counter;       // per_entry counter
  uint64_t filter;        // last PMCCFILTR_EL0 write
  uint32_t number;
  uint32_t task;
  context *idle;          // task-private idle context of this CPU thread
  uint64_t op_counts[fault_op_count];
};

struct kgate {
  std::atomic<kthread *> bound;
  uint64_t label;
  std::atomic<uint32_t> lock;
  kthread *pending_head, *pending_tail;  // callers before the first bind
};

enum class kobject_type : uint8_t { none, thread, gate, scheduler };
struct kobject {
  kobject_type type;
  void *object;
};

// The task as this process sees it.
struct task_state {
  const machine_settings *settings;
  bool faults_on;
  // Faults to inject or entries to count: every kernel entry takes the
  // full path.
  bool full_path_only;
  bool op_faulted[fault_op_count];
  std::atomic<uint64_t> op_counts[fault_op_count];
  uint32_t index;
  uint32_t count;
  // Host CPUs: the first of this task's and how many it has to itself.
  // A CPU thread placed beyond them shares its host CPU with another busy
  // thread, so idle CPU threads give their host CPU away at once.
  unsigned host_cpu_base;
  unsigned host_cpus_own;
  unsigned cpu_threads_started;
  std::atomic<bool> host_cpu_shared;
  kobject *caps;
  uint32_t cap_count;
  std::atomic<uint32_t> alloc_lock;
  kthread *free_threads;
  char *slab_next, *slab_end;
  // By CPU number, created on demand under cpu_lock; any CPU thread looks
  // CPUs up without the lock, so an entry is published with release.
  std::atomic<kcpu *> *cpus;
  std::atomic<uint32_t> cpu_lock;
  std::atomic<uint64_t> walks;      // info requests for the chunk at CPU 0
  std::atomic<uint64_t> script_next;
  kgate *gates;
  // The CPU threads' idle contexts, task-private, kept reachable here.
  struct idle_context *idle_contexts;
  thread_private *live_threads;
  task_environment env;
  kernel_info_page *kip;
  const char *program_name;
};

// What the owning task keeps of a thread: its context and stack, and the
// thread library's start routine and result. Handles point here.
struct thread_private {
  context ctx;
  kthread *k;
  void *(*start)(void *);
  void *arg;
  void *result;
  void *stack;
  size_t stack_size;
  uint64_t magic;
  // The task's live threads, so that they stay reachable from ordinary
  // memory (the leak checker does not scan the kernel region).
  thread_private *live_prev, *live_next;
};
constexpr uint64_t thread_magic = 0x7468726561646b31;

inline context *thread_context(kthread *t) { return &t->priv->ctx; }

// The task as this process sees it; trivially destructible, so exit
// handlers never tear it down while CPU threads still run.
extern task_state the_task;
inline task_state &task() { return the_task; }
extern thread_local kcpu *this_cpu;

// Capability slots of the objects every task has.
constexpr uint32_t scheduler_slot = 1;
constexpr uint32_t main_thread_slot = 2;
constexpr uint32_t first_initial_cap_slot = 8;
constexpr uint32_t first_thread_slot = 128;
// Room for two threads on each of the most online CPUs the host runs.
constexpr uint32_t cap_table_slots = 16384;

inline kobject *lookup_cap(uint64_t selector) {
  if (selector & cap_invalid_bit) return nullptr;
  uint64_t slot = selector >> cap_slot_shift;
  task_state &t = task();
  if (slot >= t.cap_count) return nullptr;
  kobject *o = &t.caps[slot];
  return o->type == kobject_type::none ? nullptr : o;
}

// Fault injection: true when this occurrence of `op` on CPU `cpu` is to
// fail; `result` then holds the rule's result.
bool fault_hits(fault_op op, kcpu *cpu, const fault_rule **rule);
inline const fault_rule *injected_fault(fault_op op, kcpu *cpu) {
  task_state &t = task();
  if (__builtin_expect(!t.faults_on, 1)) return nullptr;
  if (!t.op_faulted[static_cast<unsigned>(op)]) return nullptr;
  const fault_rule *rule = nullptr;
  return fault_hits(op, cpu, &rule) ? rule : nullptr;
}
// The result tag of an injected kernel fault, with the error word set.
msg_tag injected_result(const fault_rule *rule, utcb *u);

// Scheduling on the calling CPU.
kcpu *cpu_by_number(uint32_t number, bool create);
void make_ready(kcpu *c, kthread *t);
void post(kcpu *target, kthread *t, request r, kthread *about);
// Resumes `t` with `result`, on its CPU or through its inbox.
void resume(kcpu *c, kthread *t, msg_tag result);
void resume_error(kcpu *c, kthread *t, uint64_t code);
// Ends the current thread; never returns.
[[noreturn]] void end_current(kcpu *c);
// Ends the current thread for a cancel request that took effect.
[[noreturn]] void end_current_canceled(kcpu *c);
// Delivers the message of `sender` to `receiver` or queues it; runs on the
// receiver's CPU.
void deliver(kcpu *c, kthread *sender, kthread *receiver);
// Cancels `t`, on its CPU.
void cancel_on_cpu(kcpu *c, kthread *t);
// A cancelled `t` that waits on a partner of another CPU is detached there:
// posts `canceller` to that CPU, which wakes it when done, and returns true.
bool forward_abort(kthread *canceller, kthread *t);
// Records `joiner` as waiting for `t`, on t's CPU.
void join_on_cpu(kcpu *c, kthread *t, kthread *joiner);

// Services answered by the kernel itself.
msg_tag scheduler_call(kcpu *c, kthread *self, msg_tag tag);
msg_tag gate_call(kcpu *c, kthread *self, kgate *gate, msg_tag tag);
msg_tag gate_send(kcpu *c, kthread *self, kgate *gate, msg_tag tag);
msg_tag call_thread(kcpu *c, kthread *self, kthread *receiver, msg_tag tag,
                    uint64_t label);
void cpu_idle_loop(kcpu *c);
void set_entry_step(uint64_t step);

// Task-level allocation (thread library).
kthread *alloc_thread();
void free_thread(kthread *k);
void *slab_alloc(size_t size, size_t align);

// The kernel's few locks (allocation, CPU table, a gate's bind) guard no hot
// path; they spin, and work across the tasks of a launch.
inline void spin_lock(std::atomic<uint32_t> &l) {
  while (l.exchange(1, std::memory_order_acquire) != 0) {
  }
}
inline void spin_unlock(std::atomic<uint32_t> &l) {
  l.store(0, std::memory_order_release);
}

// Start-up of the task before main.
[[noreturn]] void startup_fail(const char *line);  // prints the line, exits 125

// Scheduling primitives on the hot path, inline so that a switch is made
// straight from the kernel entry.
void finish_dead(kcpu *c);

// First steps of a context that has just been switched to: a thread that
// ended and has left its stack is finished off.
[[gnu::always_inline]] inline void arrived(kcpu *c) {
  if (__builtin_expect(c->dead_pending != nullptr, 0)) finish_dead(c);
}

[[gnu::always_inline]] inline kthread *pop_ready(kcpu *c) {
  kthread *t = c->ready_head;
  if (t) {
    c->ready_head = t->ready_next;
    if (!c->ready_head) c->ready_tail = nullptr;
  }
  return t;
}

// Switches from the current thread straight to `next`, which was ready.
[[gnu::always_inline]] inline void switch_to(kcpu *c, kthread *next) {
  kthread *self = c->current;
  c->current = next;
  next->state = thread_state::running;
  context_switch(thread_context(self), thread_context(next));
  arrived(c);
}

// As switch_to, then the result of the kernel entry that resumes. Nothing
// is kept across the switch but what is loaded anew (threads never change
// CPU), so the fast paths need no saved registers.
[[gnu::always_inline]] inline msg_tag switch_for_result(kcpu *c, kthread *next) {
  kthread *self = c->current;
  c->current = next;
  next->state = thread_state::running;
  context_switch(thread_context(self), thread_context(next));
  kcpu *now = this_cpu;
  arrived(now);
  return now->current->result;
}

// Blocks the current thread, runs whatever is next, and returns once the
// thread runs again.
[[gnu::always_inline]] inline void block_current(kcpu *c) {
  kthread *self = c->current;
  kthread *next = pop_ready(c);
  c->current = next;
  if (next) next->state = thread_state::running;
  context_switch(thread_context(self), next ? thread_context(next) : c->idle);
  arrived(c);
}
