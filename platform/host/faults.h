// Injected faults of the simulated machine: which operation, which
// occurrences, and what result they get instead of being carried out; and
// the count of operations that decides whether an occurrence fails.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The kernel's operations come first, up to gate_bind, then the thread
// library's functions: the settings tell the two apart by that order
// (is_kernel_op, machine_settings.cc), which kernel_ops_first checks.
enum class fault_op {
  call,
  wait,
  reply_wait,
  thread_control,
  sched_info,
  run_thread,
  gate_bind,
  pthread_attr_init,
  pthread_create,
  pthread_join,
  pthread_cancel,
  pthread_setcanceltype,
  pthread_setcancelstate,
  count
};
constexpr unsigned fault_op_count = static_cast<unsigned>(fault_op::count);

// The operations as the settings name them, in the order of fault_op.
inline constexpr const char *fault_op_names[fault_op_count] = {
    "call",
    "wait",
    "reply_wait",
    "thread_control",
    "sched_info",
    "run_thread",
    "gate_bind",
    "pthread_attr_init",
    "pthread_create",
    "pthread_join",
    "pthread_cancel",
    "pthread_setcanceltype",
    "pthread_setcancelstate",
};

constexpr bool all_fault_ops_named() {
  for (const char *name : fault_op_names)
    if (name == nullptr) return false;
  return true;
}
static_assert(all_fault_ops_named(), "a fault_op has no name");

// True when the operations after gate_bind are exactly those named
// pthread_*, the thread library's functions.
constexpr bool kernel_ops_first() {
  constexpr auto last_kernel_op = static_cast<unsigned>(fault_op::gate_bind);
  for (unsigned i = 0; i < fault_op_count; ++i) {
    bool library = std::string_view(fault_op_names[i]).starts_with("pthread_");
    if (library != (i > last_kernel_op)) return false;
  }
  return true;
}
static_assert(kernel_ops_first(), "the kernel's operations must come first");

inline const char *fault_op_name(fault_op op) {
  auto index = static_cast<unsigned>(op);
  return index < fault_op_count ? fault_op_names[index] : "?";
}

enum class fault_result { err, label, errno_value };

// The labels an injected reply may carry: a reply tag holds its label in
// bits 16-63, so it is a signed 48-bit number.
constexpr int64_t min_fault_label = -(int64_t{1} << 47);
constexpr int64_t max_fault_label = (int64_t{1} << 47) - 1;

// fault=OP:WHICH:RESULT. WHICH is all, N or N+, optionally cpuK/ first.
struct fault_rule {
  fault_op op;
  bool on_cpu;       // cpuK/ given: count only operations made on CPU `cpu`
  uint32_t cpu;
  bool all;          // WHICH is "all"
  uint64_t nth;      // N, from 1 (unused with all)
  bool and_later;    // N+
  fault_result kind;
  int64_t value;     // err: 0..31; label: min_fault_label..max_fault_label;
                     // errno: 1..4095
};

// The task's rules, given once before main; they stay alive for the run.
void configure_faults(const std::vector<fault_rule> &given);
// True when any rule is given.
bool faults_configured();

namespace fault_detail {
extern bool any_rule;
extern bool rule_for[fault_op_count];
const fault_rule *count_and_match(fault_op op, uint32_t cpu);
}  // namespace fault_detail

// The rule that makes this occurrence of `op`, made on CPU `cpu`, fail, or
// null. Every call counts one occurrence of an operation that has a rule.
inline const fault_rule *injected_fault(fault_op op, uint32_t cpu) {
  if (__builtin_expect(!fault_detail::any_rule, 1)) return nullptr;
  if (!fault_detail::rule_for[static_cast<unsigned>(op)]) return nullptr;
  return fault_detail::count_and_match(op, cpu);
}
