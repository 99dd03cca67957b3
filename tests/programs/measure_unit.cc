// Unit cases of src/measure.h on the host platform, one per run, named by
// the first argument: the feature scan over page fixtures written into the
// kernel info page, check_result, the result line, the request words of
// run_thread_on_cpu, the IPC failure test and the cycle counter reads.
// measure_unit_test runs it and compares what it prints.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "measure.h"

namespace {

// Replaces the kernel info page by a fixture: the byte at 0x10 and, from
// kip_version_offset_unit times it, the given strings back to back, each
// with its terminator.
// Any byte not written is 0, so the list ends where the strings do.
void write_kip(unsigned char version_offset_units, std::initializer_list<const char *> strings) {
  auto *page = const_cast<unsigned char *>(kip_address()->bytes);
  std::memset(page, 0, kip_size);
  page[kip_version_offset_byte] = version_offset_units;
  size_t at = size_t{version_offset_units} * kip_version_offset_unit;
  for (const char *s : strings) {
    std::memcpy(page + at, s, std::strlen(s) + 1);
    at += std::strlen(s) + 1;
  }
}

// Each fixture names the version string first; "" is the empty string
// that ends the list. False for a name that is no fixture.
bool write_fixture(const char *name) {
  if (std::strcmp(name, "feature_first") == 0)
    write_kip(2, {"v1", "perf_cnt_user", ""});
  else if (std::strcmp(name, "feature_after_others") == 0)
    write_kip(2, {"v1", "perf_cnt", "perf_cnt_userx", "perf_cnt_user", ""});
  else if (std::strcmp(name, "feature_list_empty") == 0)
    write_kip(2, {"v1", ""});
  else if (std::strcmp(name, "feature_behind_the_end") == 0)
    write_kip(2, {"v1", "", "perf_cnt_user", ""});
  else if (std::strcmp(name, "feature_longer_name") == 0)
    write_kip(2, {"v1", "perf_cnt_userx", ""});
  else if (std::strcmp(name, "feature_as_version_only") == 0)
    write_kip(2, {"perf_cnt_user", ""});
  else if (std::strcmp(name, "feature_at_a_high_offset") == 0)
    // 0xF0 * 16 = 0xF00: the byte is unsigned, and nothing lies at 0x20.
    write_kip(0xF0, {"v1", "perf_cnt_user", ""});
  else
    return false;
  return true;
}

int run(const char *name) {
  if (write_fixture(name)) {
    check_perf_counter();
    puts("perf_cnt_user present");
    return 0;
  }
  if (std::strcmp(name, "check_result_zero") == 0) {
    int const result = check_result(0, "x");
    printf("check_result returned %d\n", result);
    return 0;
  }
  if (std::strcmp(name, "check_result_22") == 0) {
    check_result(22, "join thread");
    puts("check_result returned");
    return 0;
  }
  if (std::strcmp(name, "result_lines") == 0) {
    print_ipc_result(3, cycles_elapsed(100, 600099, ipcs_per_run));
    print_ipc_result(12, cycles_elapsed(0, 1199999, ipcs_per_run));
    print_ipc_result(100, cycles_elapsed(1000, 0, ipcs_per_run));
    return 0;
  }
  if (std::strcmp(name, "run_thread_high_cpu") == 0) {
    // With the call refused by an injected label, the words stay as sent.
    utcb const *const u = current_utcb();
    cap_selector const thread = task_env()->main_thread;
    int64_t const result = run_thread_on_cpu(thread, (uint32_t{1} << 24) + 5);
    printf("result %lld\n", static_cast<long long>(result));
    printf("words 0-5: %llu %llu %llu %llu %llu %llu\n",
           static_cast<unsigned long long>(u->words[0]),
           static_cast<unsigned long long>(u->words[1]),
           static_cast<unsigned long long>(u->words[2]),
           static_cast<unsigned long long>(u->words[3]),
           static_cast<unsigned long long>(u->words[4]),
           static_cast<unsigned long long>(u->words[5]));
    printf("word 6 is the thread's flexpage: %s\n",
           u->words[6] == ((thread & ~uint64_t{0xFFF}) | 0x37) ? "yes" : "no");
    return 0;
  }
  if (std::strcmp(name, "protocol_tags") == 0) {
    msg_tag const tags[] = {scheduler_info_tag, run_thread_tag,
                            thread_control_tag, gate_bind_tag};
    for (msg_tag const tag : tags)
      printf("%#llx\n", static_cast<unsigned long long>(tag));
    printf("%#llx\n", static_cast<unsigned long long>(object_flexpage(
                           cap_selector{0x12345} << cap_slot_shift | 0x9)));
    return 0;
  }
  if (std::strcmp(name, "ipc_failed_code_bits") == 0) {
    // The error word as the kernel might leave it: only bits 0-4 are the
    // code, whatever the bits above them hold.
    utcb *const u = current_utcb();
    for (uint64_t const word :
         {uint64_t{0x20}, uint64_t{0x21}, uint64_t{0xFFE0}}) {
      u->words[utcb_error_word] = word;
      printf("word %#llx: bit 15 set %d, clear %d\n",
             static_cast<unsigned long long>(word),
             ipc_failed(msg_tag_error, u), ipc_failed(0, u));
    }
    return 0;
  }
  if (std::strcmp(name, "cycle_counter_readings") == 0) {
    for (int i = 0; i < 5; ++i)
      printf("%llu\n",
             static_cast<unsigned long long>(read_cycle_counter()));
    return 0;
  }
  printf("measure_unit: unknown case '%s'\n", name);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    puts("usage: measure_unit CASE");
    return 2;
  }
  return run(argv[1]);
}
