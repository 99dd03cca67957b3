// Fault injection: occurrences of each operation counted in the task and on
// each CPU, matched against the task's rules.
#include "faults.h"

#include <atomic>

namespace fault_detail {
bool any_rule;
bool rule_for[fault_op_count];
}  // namespace fault_detail

namespace {

const std::vector<fault_rule> *rules;
std::atomic<uint64_t> in_task[fault_op_count];
// Each CPU is one host thread, so a CPU's counts are that thread's.
thread_local uint64_t on_this_cpu[fault_op_count];

}  // namespace

void configure_faults(const std::vector<fault_rule> &given) {
  rules = &given;
  for (const fault_rule &f : given) {
    fault_detail::any_rule = true;
    fault_detail::rule_for[static_cast<unsigned>(f.op)] = true;
  }
}

bool faults_configured() { return fault_detail::any_rule; }

const fault_rule *fault_detail::count_and_match(fault_op op, uint32_t cpu) {
  unsigned i = static_cast<unsigned>(op);
  uint64_t task_count = in_task[i].fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t cpu_count = ++on_this_cpu[i];
  for (const fault_rule &f : *rules) {
    if (f.op != op) continue;
    if (f.on_cpu && cpu != f.cpu) continue;
    uint64_t n = f.on_cpu ? cpu_count : task_count;
    if (f.all || n == f.nth || (f.and_later && n >= f.nth)) return &f;
  }
  return nullptr;
}
