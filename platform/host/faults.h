// Injected faults of the simulated machine: which operation, which
// occurrences, and what result they get instead of being carried out; and
// the count of operations that decides whether an occurrence fails.
#pragma once

#include <cstdint>
#include <vector>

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
};
constexpr unsigned fault_op_count = 13;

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
