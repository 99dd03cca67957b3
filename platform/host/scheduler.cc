// The scheduler object: the online-CPU info request, answered 64 CPU
// numbers at a time, and run_thread, which starts an unstarted thread on
// the lowest CPU that its request's map names. Requests are decoded word
// by word; a malformed one gets a negative label, never a crash.
#include "scheduler.h"

#include <atomic>

#include "cpu.h"
#include "faults.h"
#include "kernel_replies.h"
#include "machine_settings.h"
#include "requests.h"
#include "task.h"

namespace {

// Info requests for the chunk at CPU 0: each begins a walk.
std::atomic<uint64_t> walks;

// The set a walk sees: `cpus` for the first walk, `cpus_later` after.
const std::vector<cpu_range> &reported_set(uint64_t walk) {
  const machine_settings &s = *task().settings;
  return walk <= 1 || !s.cpus_later_given ? s.cpus : s.cpus_later;
}

bool is_online(const std::vector<cpu_range> &set, uint64_t cpu) {
  for (const cpu_range &r : set)
    if (cpu >= r.first && cpu <= r.last) return true;
  return false;
}

uint64_t chunk_map(const std::vector<cpu_range> &set, uint64_t first) {
  uint64_t const last = first + cpus_per_map - 1;
  uint64_t map = 0;
  for (const cpu_range &r : set) {
    uint64_t lo = r.first > first ? r.first : first;
    uint64_t hi = r.last < last ? r.last : last;
    for (uint64_t cpu = lo; cpu <= hi && hi >= lo; ++cpu)
      map |= uint64_t{1} << (cpu - first);
  }
  return map;
}

msg_tag info(kcpu *c, utcb *u, unsigned words) {
  if (const fault_rule *f = injected_fault(fault_op::sched_info, c->number))
    return injected_result(f, u);
  uint64_t first = 0;
  if (words < 2 || !read_cpu_set_word(u->words[1], &first))
    return label_tag(err_inval);
  uint64_t walk = first == 0 ? walks.fetch_add(1) + 1 : walks.load();
  const std::vector<cpu_range> &set = reported_set(walk);
  const machine_settings &s = *task().settings;
  uint64_t limit = s.cpu_limit_given ? s.cpu_limit
                   : set.empty()      ? 0
                                      : uint64_t{set.back().last} + 1;
  u->words[0] = chunk_map(set, first);
  u->words[1] = limit;
  return label_tag(0, 2);
}

msg_tag run_thread(kcpu *c, utcb *u, unsigned words, unsigned items) {
  if (const fault_rule *f = injected_fault(fault_op::run_thread, c->number))
    return injected_result(f, u);
  // Words: op, CPU set, map, priority, quantum, then the map item.
  uint64_t first = 0;
  cap_selector cap = invalid_cap;
  if (words < 5 || items < 1 || !read_cpu_set_word(u->words[1], &first) ||
      u->words[2] == 0 || !read_map_item(u->words[5], u->words[6], &cap))
    return label_tag(err_inval);
  uint64_t cpu = first + static_cast<uint64_t>(__builtin_ctzll(u->words[2]));
  kobject *o = lookup_cap(cap);
  if (!o || o->type != kobject_type::thread) return label_tag(err_noent);
  auto *thread = static_cast<kthread *>(o->object);
  // An online CPU is within the CPU numbers a setting may name.
  if (!is_online(reported_set(walks.load()), cpu)) return label_tag(err_inval);
  // One start per thread: the claim is atomic, since a thread that already
  // runs is another CPU's to change. It comes before the CPU is created, so
  // that a refused request changes nothing.
  if (thread->start_claimed.exchange(1, std::memory_order_acq_rel) != 0)
    return label_tag(err_busy);
  kcpu *target = cpu_by_number(static_cast<uint32_t>(cpu), true);
  if (!target) {  // the host could not give the CPU a thread
    thread->start_claimed.store(0, std::memory_order_release);
    return label_tag(err_nomem);
  }
  thread->cpu = target;
  if (target == c) {
    make_ready(c, thread);
  } else {
    thread->state = thread_state::wait_remote;
    post(target, thread, request::start);
  }
  return label_tag(0);
}

}  // namespace

msg_tag scheduler_call(kcpu *c, kthread *self, msg_tag tag) {
  utcb *u = self->u;
  unsigned words = msg_tag_words(tag);
  if (msg_tag_label(tag) != proto_scheduler || words < 1)
    return label_tag(err_inval);
  switch (u->words[0]) {
    case scheduler_op_info:
      return info(c, u, words);
    case scheduler_op_run_thread:
      return run_thread(c, u, words, msg_tag_items(tag));
    default:
      return label_tag(err_nosys);
  }
}
