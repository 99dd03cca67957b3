// The scheduler object: the online-CPU info request, answered 64 CPU
// numbers at a time, and run_thread, which starts an unstarted thread on
// exactly one CPU. Requests are decoded word by word; a malformed one gets
// a negative label, never a crash.
#include "kernel.h"
#include "machine_settings.h"

namespace {

constexpr uint64_t op_info = 0;
constexpr uint64_t op_run_thread = 1;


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
  uint64_t map = 0;
  for (const cpu_range &r : set) {
    uint64_t lo = r.first > first ? r.first : first;
    uint64_t hi = r.last < first + 63 ? r.last : first + 63;
    for (uint64_t cpu = lo; cpu <= hi && hi >= lo; ++cpu)
      map |= uint64_t{1} << (cpu - first);
  }
  return map;
}

// The CPU set word: first CPU in bits 0-23, granularity in bits 24-31,
// nothing above.
bool decode_cpu_set(uint64_t word, uint64_t *first) {
  if ((word >> 24) != 0) return false;
  *first = word & 0xFFFFFF;
  return true;
}

msg_tag info(kcpu *c, utcb *u, unsigned words) {
  if (const fault_rule *f = injected_fault(fault_op::sched_info, c))
    return injected_result(f, u);
  uint64_t first = 0;
  if (words < 2 || !decode_cpu_set(u->words[1], &first))
    return label_tag(err_inval);
  task_state &t = task();
  uint64_t walk = first == 0 ? t.walks.fetch_add(1) + 1 : t.walks.load();
  const std::vector<cpu_range> &set = reported_set(walk);
  const machine_settings &s = *t.settings;
  uint64_t limit = s.cpu_limit_given ? s.cpu_limit
                   : set.empty()      ? 0
                                      : uint64_t{set.back().last} + 1;
  u->words[0] = chunk_map(set, first);
  u->words[1] = limit;
  return label_tag(0, 2);
}

msg_tag run_thread(kcpu *c, utcb *u, unsigned words, unsigned items) {
  if (const fault_rule *f = injected_fault(fault_op::run_thread, c))
    return injected_result(f, u);
  uint64_t first = 0;
  uint64_t map = u->words[2];
  // Words: op, CPU set, map, priority, quantum, then the map item.
  if (words < 5 || items < 1 || !decode_cpu_set(u->words[1], &first) ||
      map == 0)
    return label_tag(err_inval);
  uint64_t cpu = first + static_cast<uint64_t>(__builtin_ctzll(map));
  uint64_t control = u->words[5];
  uint64_t fpage = u->words[6];
  bool map_item = (control & 0xF) == 8;
  bool object_fpage = ((fpage >> 4) & 3) == 3 && ((fpage >> 6) & 0x3F) == 0;
  if (!map_item || !object_fpage) return label_tag(err_inval);
  kobject *o = lookup_cap(fpage & ~uint64_t{0xFFF});
  if (!o || o->type != kobject_type::thread) return label_tag(err_noent);
  auto *thread = static_cast<kthread *>(o->object);
  if (!is_online(reported_set(task().walks.load()), cpu) || cpu > max_cpu_number)
    return label_tag(err_inval);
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
    post(target, thread, request::start, nullptr);
  }
  return label_tag(0);
}

}  // namespace

msg_tag scheduler_call(kcpu *c, kthread *self, msg_tag tag) {
  utcb *u = self->u;
  unsigned words = static_cast<unsigned>(tag & 63);
  unsigned items = static_cast<unsigned>((tag >> 6) & 63);
  if (msg_tag_label(tag) != proto_scheduler || words < 1)
    return label_tag(err_inval);
  switch (u->words[0]) {
    case op_info:
      return info(c, u, words);
    case op_run_thread:
      return run_thread(c, u, words, items);
    default:
      return label_tag(err_nosys);
  }
}
