// Start-up of a task before main: the settings, the kernel memory region,
// the capability table, the task environment, the kernel info page, the
// main thread on CPU 0, the initial capability table that the loader
// passed; and the platform's assertion.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "counter.h"
#include "cpu.h"
#include "faults.h"
#include "gate.h"
#include "host_os.h"
#include "kernel_entry.h"
#include "kip.h"
#include "launch_protocol.h"
#include "machine_settings.h"
#include "task.h"
#include "thread.h"

namespace {

// The kernel memory region: gates first, then one part per task.
void *const region_address = reinterpret_cast<void *>(0x60000000);
constexpr uint64_t gates_size = uint64_t{1} << 16;
constexpr uint64_t task_part_size =
    (kernel_region_size - gates_size) / max_launch_tasks;
static_assert(sizeof(kgate) * max_launch_gates <= gates_size);

os_piece piece(const char *text) { return {text, std::strlen(text)}; }

// Prints `line` and a newline on standard error, in one write, and ends the
// task with status 125: a bad setting, or a host platform that cannot start.
[[noreturn]] void startup_fail(const char *line) {
  const os_piece pieces[] = {piece(line), piece("\n")};
  os_write_stderr(pieces, std::size(pieces));
  os_exit_now(125);
}

void map_region(task_state &t) {
  const char *fd_text = getenv(LAUNCH_ENV_REGION_FD);
  const char *task_text = getenv(LAUNCH_ENV_TASK);
  char *region = nullptr;
  if (fd_text) {
    int fd = 0;
    uint32_t index = 0, count = 0;
    if (!decode_region_fd(fd_text, fd))
      startup_fail("host platform: bad " LAUNCH_ENV_REGION_FD);
    if (!task_text || !decode_task_place(task_text, index, count))
      startup_fail("host platform: bad " LAUNCH_ENV_TASK);
    // Memory of the mapping beyond the file's end would end the task with
    // SIGBUS at its first use.
    uint64_t size = 0;
    if (os_file_size(fd, size) && size < kernel_region_size)
      startup_fail(("host platform: the shared kernel memory region has " +
                    std::to_string(size) + " bytes, fewer than the " +
                    std::to_string(kernel_region_size) + " it needs")
                       .c_str());
    region = static_cast<char *>(
        os_map(region_address, kernel_region_size, fd, true));
    if (!region)
      startup_fail("host platform: cannot map the shared kernel memory region");
    t.index = index;
    t.count = count;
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

static_assert(sizeof initial_cap_entry::name == max_launch_name_bytes);

// One HEX=OBJECT entry of the loader's table into `e`, and a gate it names
// into the capability table; false when it is malformed.
bool read_initial_cap(task_state &t, std::string_view text,
                      initial_cap_entry &e) {
  launch_cap_entry entry;
  if (!decode_cap_entry(text, entry)) return false;
  std::memcpy(e.name, entry.name, entry.name_bytes);
  if (entry.invalid) {
    e.cap = invalid_cap;
    return true;
  }
  uint32_t slot = first_initial_cap_slot + entry.gate;
  t.caps[slot] = {kobject_type::gate, &t.gates[entry.gate]};
  e.cap = cap_of_slot(slot);
  return true;
}

// The initial capability table that the loader passed, or none.
void build_initial_caps(task_state &t) {
  const char *given = getenv(LAUNCH_ENV_CAPS);
  if (!given || given == launch_no_table) {
    t.env.initial_caps = 0;
    return;
  }
  std::string_view text = given;
  size_t entries = cap_table_entries(text);
  // Zero-filled: a name shorter than an entry's field ends with a zero byte.
  auto *table = new initial_cap_entry[entries + 1]();
  for (size_t n = 0; n < entries; ++n)
    if (!read_initial_cap(t, next_cap_entry(text), table[n]))
      startup_fail("host platform: bad " LAUNCH_ENV_CAPS);
  table[entries].flags = initial_cap_end;
  t.env.initial_caps = reinterpret_cast<uint64_t>(table);
}

void start_main_thread(task_state &t) {
  kthread *main = alloc_thread();
  if (!main || !adopt_cpu_zero(main))
    startup_fail("host platform: out of kernel memory");
  static thread_private main_private;
  main_private.k = main;
  context_adopt_current(&main_private.ctx);
  main->priv = &main_private;
  main->start_claimed.store(1, std::memory_order_relaxed);
  main->cancel_enabled = true;
  t.caps[main_thread_slot] = {kobject_type::thread, main};
  t.env.main_thread = cap_of_slot(main_thread_slot);
  t.caps[scheduler_slot] = {kobject_type::scheduler, nullptr};
  t.env.scheduler = cap_of_slot(scheduler_slot);
}

__attribute__((constructor(101))) void host_platform_start(int argc,
                                                           char **argv,
                                                           char **) {
  task_state *t = &the_task;
  // First of all, so that nothing start-up or the program opens lands on a
  // standard descriptor that the program was started without.
  if (!os_open_closed_standard_streams())
    startup_fail("host platform: cannot open /dev/null on a closed standard "
                 "descriptor");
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
  if (!parse_machine_settings(getenv(HOST_MACHINE_ENV), *settings, error))
    startup_fail(error.c_str());
  if (!settings->cpus_given) {
    unsigned n = os_usable_cpu_count();
    if (n > max_online_cpus) n = max_online_cpus;
    settings->cpus = {cpu_range{0, n - 1}};
  }
  t->settings = settings;
  configure_faults(settings->faults);
  counter_configure(*settings);
  start_kernel_entry(faults_configured() || counter_counts_entries());

  map_region(*t);
  place_on_host_cpus(*t);
  build_initial_caps(*t);
  const char *kip_error = nullptr;
  t->kip = build_kip(*settings, &kip_error);
  if (!t->kip) startup_fail(kip_error);
  start_main_thread(*t);
}

}  // namespace

task_environment const *task_env() { return &task().env; }
kernel_info_page const *kip_address() { return task().kip; }

void platform_assert_fail(const char *expr, const char *file, int line,
                          const char *function) {
  // The report, "%s: %s: %d: %s: Assertion `%s' failed.\n", is written in
  // pieces that take no memory, as one write, so that it stays whole beside
  // other output however long its parts.
  char number[16];
  auto digits = std::to_chars(number, number + sizeof number, line);
  const os_piece pieces[] = {
      piece(task().program_name),
      piece(": "),
      piece(file),
      piece(": "),
      {number, static_cast<size_t>(digits.ptr - number)},
      piece(": "),
      piece(function),
      piece(": Assertion `"),
      piece(expr),
      piece("' failed.\n"),
  };
  static_assert(std::size(pieces) <= os_max_pieces);
  os_write_stderr(pieces, std::size(pieces));
  os_exit_now(127);
}
