// The simulated machine's configuration, read from HOST_MACHINE before
// main: settings key=value separated by spaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"

struct cpu_range {
  uint32_t first;
  uint32_t last;  // inclusive
};

enum class counter_mode { tsc, per_entry, script };

struct machine_settings {
  bool cpus_given = false;
  std::vector<cpu_range> cpus;        // ascending, disjoint, merged
  bool cpus_later_given = false;
  std::vector<cpu_range> cpus_later;  // ascending, disjoint, merged
  bool cpu_limit_given = false;
  uint64_t cpu_limit = 0;
  std::vector<std::string> features{"perf_cnt_user"};
  std::string version{"host-platform-1.0"};
  counter_mode counter = counter_mode::tsc;
  uint64_t per_entry_step = 0;
  std::vector<uint64_t> script;
  std::vector<fault_rule> faults;
};

// Highest CPU number a setting may name, and the largest cpu_limit: the
// scheduler's CPU-set field holds 24 bits.
constexpr uint32_t max_cpu_number = (1u << 24) - 1;
constexpr uint64_t max_cpu_limit = uint64_t{1} << 24;

// The most CPUs `cpus` or `cpus_later` may put online: each online CPU is a
// host thread, and the per-CPU programs keep a record for each on the main
// thread's stack. The numbers may still be sparse, up to max_cpu_number.
constexpr uint32_t max_online_cpus = 4096;

// Parses the text of HOST_MACHINE (null or empty: all defaults). On a
// malformed, unknown or repeated setting returns false and sets `error` to
// one line (no newline) that names the setting and what is wrong.
bool parse_machine_settings(const char *text, machine_settings &out,
                            std::string &error);

// How a piece of text that may hold any bytes appears in a one-line error
// message, of the settings and of the loader: printable ASCII as it is, every
// other byte and the backslash as \xHH (lower-case hex), so the line is plain
// text and reads back unambiguously whatever the text holds; and at most 64
// characters of that, then "...", so the line stays short.
std::string shown(std::string_view text);
// The same in single quotes, as a message quotes it.
std::string quoted(std::string_view text);
