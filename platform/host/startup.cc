// Start-up of a task before main: the settings, the kernel memory region,
// the capability table, the task environment, the kernel info page, the
// main thread on CPU 0, the initial capability table that the loader
// passed; and the platform's assertion and fault injection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "host_os.h"
#include "kernel.h"
#include "launch_protocol.h"
#include "machine_settings.h"

kernel_info_page *build_kip(const machine_settings &s);
void counter_configure(const machine_settings &s);

namespace {


// The kernel memory region: gates first, then one part per task.
void *const region_address = reinterpret_cast<void *>(0x60000000);
constexpr uint64_t gates_size = uint64_t{1} << 16;
constexpr uint64_t task_part_size =
    (kernel_region_size - gates_size) / max_launch_tasks;
static_assert(sizeof(kgate) * max_launch_gates <= gates_size);

constexpr size_t cpu_stack_size = size_t{256} << 10;


bool parse_unsigned(const char *text, const char **end, uint64_t *value) {
  if (*text < '0' || *text > '9') return false;
  uint64_t v = 0;
  while (*text >= '0' && *text <= '9') {
    if (v > (~uint64_t{0} - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*text++ - '0');
  }
  *end = text;
  *value = v;
  return true;
}

void map_region(task_state &t) {
  const char *fd_text = getenv(LAUNCH_ENV_REGION_FD);
  const char *task_text = getenv(LAUNCH_ENV_TASK);
  char *region = nullptr;
  if (fd_text) {
    const char *end = nullptr;
    uint64_t fd = 0, index = 0, count = 0;
    if (!parse_unsigned(fd_text, &end, &fd) || *end || fd > 1 << 20)
      startup_fail("host platform: bad " LAUNCH_ENV_REGION_FD);
    if (!task_text || !parse_unsigned(task_text, &end, &index) || *end != '/' ||
        !parse_unsigned(end + 1, &end, &count) || *end || count == 0 ||
        count > max_launch_tasks || index >= count)
      startup_fail("host platform: bad " LAUNCH_ENV_TASK);
    region = static_cast<char *>(
        os_map(region_address, kernel_region_size, static_cast<int>(fd), true));
    if (!region)
      startup_fail("host platform: cannot map the shared kernel memory region");
    t.index = static_cast<uint32_t>(index);
    t.count = static_cast<uint32_t>(count);
  } else {
    region = static_cast<char *>(
        os_map(region_address, kernel_region_size, -1, false));
    if (!region) startup_fail("host platform: cannot map the kernel memory region");
    t.index = 0;
    t.count = 1;
  }
  t.gates = reinterpret_cast<kgate *>(region);
  t.slab_next = region + gates_size + t.index * task_part_size;
  t.slab_end = t.slab_next + task_part_size;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// HEX=OBJECT entries from the loader, into the table and the capability
// slots of the gates they name.
void build_initial_caps(task_state &t) {
  const char *text = getenv(LAUNCH_ENV_CAPS);
  if (!text || std::strcmp(text, "notable") == 0) {
    t.env.initial_caps = 0;
    return;
  }
  size_t entries = 1;
  for (const char *p = text; *p; ++p) entries += *p == ',';
  auto *table = new initial_cap_entry[entries + 1]();
  size_t n = 0;
  const char *p = text;
  while (*p) {
    initial_cap_entry &e = table[n++];
    size_t length = 0;
    while (*p && *p != '=') {
      int hi = hex_digit(p[0]), lo = p[1] ? hex_digit(p[1]) : -1;
      if (hi < 0 || lo < 0 || length == sizeof e.name)
        startup_fail("host platform: bad " LAUNCH_ENV_CAPS);
      e.name[length++] = static_cast<char>(hi * 16 + lo);
      p += 2;
    }
    if (*p != '=' || length == 0) startup_fail("host platform: bad " LAUNCH_ENV_CAPS);
    ++p;
    const char *end = p;
    uint64_t gate = 0;
    if (std::strncmp(p, "invalid", 7) == 0) {
      e.cap = invalid_cap;
      end = p + 7;
    } else if (*p == 'g' && parse_unsigned(p + 1, &end, &gate) &&
               gate < max_launch_gates) {
      uint32_t slot = first_initial_cap_slot + static_cast<uint32_t>(gate);
      t.caps[slot] = {kobject_type::gate, &t.gates[gate]};
      e.cap = cap_selector{slot} << cap_slot_shift;
    } else {
      startup_fail("host platform: bad " LAUNCH_ENV_CAPS);
    }
    if (*end != ',' && *end) startup_fail("host platform: bad " LAUNCH_ENV_CAPS);
    p = *end ? end + 1 : end;
  }
  table[n].flags = initial_cap_end;
  t.env.initial_caps = reinterpret_cast<uint64_t>(table);
}

// The tasks of a launch take equal shares of the usable host CPUs, spread
// over all of them even when they outnumber them; a task started alone
// begins at the host CPU that runs it, so separate processes spread too.
void place_on_host_cpus(task_state &t) {
  unsigned usable = os_usable_cpu_count();
  if (t.count > 1) {
    t.host_cpu_base = static_cast<unsigned>(uint64_t{t.index} * usable / t.count);
    t.host_cpus_own = usable / t.count;
  } else {
    t.host_cpu_base = os_current_usable_cpu();
    t.host_cpus_own = usable;
  }
  if (t.host_cpus_own == 0)
    t.host_cpu_shared.store(true, std::memory_order_relaxed);
}

void cpu_thread_main(void *arg) {
  auto *c = static_cast<kcpu *>(arg);
  task_state &t = task();
  os_bind_to_usable_cpu(t.host_cpu_base + c->task);
  this_cpu = c;
  context_adopt_current(c->idle);
  cpu_idle_loop(c);
}

void idle_entry(void *arg) {
  auto *c = static_cast<kcpu *>(arg);
  arrived(c);
  cpu_idle_loop(c);
}

}  // namespace

struct idle_context {
  context ctx;
  idle_context *next;
};

namespace {

kcpu *new_cpu(task_state &t, uint32_t number) {
  auto *c = static_cast<kcpu *>(slab_alloc(sizeof(kcpu), 64));
  if (!c) return nullptr;
  new (c) kcpu{};
  c->number = number;
  // `task` of a CPU is its ordinal among the task's CPU threads, which
  // picks its host CPU.
  c->task = t.cpu_threads_started++;
  if (c->task >= t.host_cpus_own)
    t.host_cpu_shared.store(true, std::memory_order_relaxed);
  auto *idle = new idle_context{};
  idle->next = t.idle_contexts;
  t.idle_contexts = idle;
  c->idle = &idle->ctx;
  return c;
}

void start_main_thread(task_state &t) {
  kcpu *c0 = new_cpu(t, 0);
  kthread *main = alloc_thread();
  if (!c0 || !main) startup_fail("host platform: out of kernel memory");
  t.cpus[0].store(c0, std::memory_order_relaxed);  // no other CPU thread yet
  static thread_private main_private;
  main_private.k = main;
  main_private.magic = thread_magic;
  context_adopt_current(&main_private.ctx);
  main->priv = &main_private;
  main->cpu = c0;
  main->state = thread_state::running;
  main->start_claimed.store(1, std::memory_order_relaxed);
  main->cancel_enabled = true;
  t.caps[main_thread_slot] = {kobject_type::thread, main};
  t.env.main_thread = cap_selector{main_thread_slot} << cap_slot_shift;
  t.caps[scheduler_slot] = {kobject_type::scheduler, nullptr};
  t.env.scheduler = cap_selector{scheduler_slot} << cap_slot_shift;

  // CPU 0's idle context has a stack of its own: the main thread keeps
  // the process's stack.
  void *stack = os_map_stack(cpu_stack_size);
  if (!stack) startup_fail("host platform: cannot map a stack");
  context_make(c0->idle, stack, cpu_stack_size, idle_entry, c0);
  c0->current = main;
  this_cpu = c0;
  os_bind_to_usable_cpu(t.host_cpu_base);
}

__attribute__((constructor(101))) void host_platform_start(int argc,
                                                           char **argv,
                                                           char **) {
  task_state *t = &the_task;
  // The platform's console takes output a line at a time, so nothing
  // written is lost when a task is ended from outside.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // exit flushes standard output without its lock; with other CPU threads
  // still printing that could tear or repeat their lines. The last exit
  // handler takes the lock and keeps it: a line being written is finished,
  // and no other starts.
  atexit([] { flockfile(stdout); });
  t->program_name = argc > 0 && argv && argv[0] ? argv[0] : "?";
  auto *settings = new machine_settings{};
  std::string error;
  if (!parse_machine_settings(getenv("HOST_MACHINE"), *settings, error))
    startup_fail(error.c_str());
  if (!settings->cpus_given) {
    unsigned n = os_usable_cpu_count();
    settings->cpus = {cpu_range{0, n - 1}};
  }
  t->settings = settings;
  for (const fault_rule &f : settings->faults) {
    t->faults_on = true;
    t->op_faulted[static_cast<unsigned>(f.op)] = true;
  }
  counter_configure(*settings);
  t->full_path_only =
      t->faults_on || settings->counter == counter_mode::per_entry;

  map_region(*t);
  t->cap_count = cap_table_slots;
  t->caps = new kobject[cap_table_slots]();
  t->cpus = static_cast<std::atomic<kcpu *> *>(
      os_map_sparse(sizeof(std::atomic<kcpu *>[max_cpu_number + 1])));
  if (!t->cpus) startup_fail("host platform: cannot map the CPU table");
  place_on_host_cpus(*t);
  build_initial_caps(*t);
  t->kip = build_kip(*settings);
  start_main_thread(*t);
}

}  // namespace

static_assert(std::is_trivially_destructible_v<task_state>);
task_state the_task;

task_environment const *task_env() { return &task().env; }
kernel_info_page const *kip_address() { return task().kip; }

void startup_fail(const char *line) {
  os_write_stderr(line, std::strlen(line));
  os_write_stderr("\n", 1);
  os_exit_now(125);
}

void platform_assert_fail(const char *expr, const char *file, int line,
                          const char *function) {
  // One write, so that the report stays whole beside other output; a
  // report too long for the buffer on the stack is formatted on the heap.
  static const char format[] = "%s: %s: %d: %s: Assertion `%s' failed.\n";
  char buffer[1024];
  char *report = buffer;
  int n = std::snprintf(buffer, sizeof buffer, format, task().program_name,
                        file, line, function, expr);
  if (n >= static_cast<int>(sizeof buffer)) {
    report = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (report)
      std::snprintf(report, static_cast<size_t>(n) + 1, format,
                    task().program_name, file, line, function, expr);
  }
  if (report && n > 0) {
    os_write_stderr(report, static_cast<size_t>(n));
  } else if (n > 0) {  // no memory: the same text in pieces
    const char *pieces[] = {task().program_name, ": ", file, ": "};
    for (const char *p : pieces) os_write_stderr(p, std::strlen(p));
    std::snprintf(buffer, sizeof buffer, "%d: ", line);
    os_write_stderr(buffer, std::strlen(buffer));
    const char *rest[] = {function, ": Assertion `", expr, "' failed.\n"};
    for (const char *p : rest) os_write_stderr(p, std::strlen(p));
  }
  os_exit_now(127);
}

void *slab_alloc(size_t size, size_t align) {
  task_state &t = task();
  spin_lock(t.alloc_lock);
  auto at = reinterpret_cast<uintptr_t>(t.slab_next);
  at = (at + align - 1) & ~(uintptr_t{align} - 1);
  void *p = nullptr;
  if (at + size <= reinterpret_cast<uintptr_t>(t.slab_end)) {
    p = reinterpret_cast<void *>(at);
    t.slab_next = reinterpret_cast<char *>(at + size);
  }
  spin_unlock(t.alloc_lock);
  return p;
}

kthread *alloc_thread() {
  task_state &t = task();
  spin_lock(t.alloc_lock);
  kthread *k = t.free_threads;
  if (k) t.free_threads = k->queue_next;
  spin_unlock(t.alloc_lock);
  uint32_t slot = 0;
  utcb *u = nullptr;
  if (k) {
    slot = k->slot;
    u = k->u;
  } else {
    static std::atomic<uint32_t> next_slot{first_thread_slot};
    slot = next_slot.fetch_add(1);
    if (slot >= t.cap_count) return nullptr;
    k = static_cast<kthread *>(slab_alloc(sizeof(kthread), 64));
    u = static_cast<utcb *>(slab_alloc(sizeof(utcb), 64));
    if (!k || !u) return nullptr;
  }
  std::memset(static_cast<void *>(k), 0, sizeof *k);
  std::memset(u, 0, sizeof *u);
  k->u = u;
  k->slot = slot;
  k->task = t.index;
  k->state = thread_state::unstarted;
  t.caps[slot] = {kobject_type::thread, k};
  return k;
}

void free_thread(kthread *k) {
  task_state &t = task();
  t.caps[k->slot] = {kobject_type::none, nullptr};
  k->state = thread_state::free;
  spin_lock(t.alloc_lock);
  k->queue_next = t.free_threads;
  t.free_threads = k;
  spin_unlock(t.alloc_lock);
}

kcpu *cpu_by_number(uint32_t number, bool create) {
  task_state &t = task();
  if (number > max_cpu_number) return nullptr;
  kcpu *c = t.cpus[number].load(std::memory_order_acquire);
  if (c || !create) return c;
  spin_lock(t.cpu_lock);
  c = t.cpus[number].load(std::memory_order_relaxed);
  if (!c) {
    c = new_cpu(t, number);
    if (c && !os_start_thread(cpu_thread_main, c)) c = nullptr;
    if (c) t.cpus[number].store(c, std::memory_order_release);
  }
  spin_unlock(t.cpu_lock);
  return c;
}

bool fault_hits(fault_op op, kcpu *cpu, const fault_rule **rule) {
  task_state &t = task();
  unsigned i = static_cast<unsigned>(op);
  uint64_t in_task = t.op_counts[i].fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t on_cpu = cpu ? ++cpu->op_counts[i] : 0;
  for (const fault_rule &f : t.settings->faults) {
    if (f.op != op) continue;
    if (f.on_cpu && (!cpu || cpu->number != f.cpu)) continue;
    uint64_t n = f.on_cpu ? on_cpu : in_task;
    if (f.all || n == f.nth || (f.and_later && n >= f.nth)) {
      *rule = &f;
      return true;
    }
  }
  return false;
}

msg_tag injected_result(const fault_rule *rule, utcb *u) {
  if (rule->kind == fault_result::label)
    return static_cast<msg_tag>(rule->value) << msg_tag_label_shift;
  u->words[utcb_error_word] = static_cast<uint64_t>(rule->value);
  return msg_tag_error;
}
