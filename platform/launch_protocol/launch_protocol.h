// The environment a program of the host platform reads at start-up: the
// simulated machine's settings, and what the loader hands each task it starts
// (the shared kernel memory region, the task's place in the launch and its
// initial capability table), with how the loader writes them and start-up
// reads them. A program started on its own finds none of the loader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The settings of the simulated machine (see machine_settings.h), which the
// loader passes on to every task as it got them.
#define HOST_MACHINE_ENV "HOST_MACHINE"

// Every variable of the loader's begins with this. One that a process
// inherited belongs to another launch: whatever starts a program strips them.
#define LAUNCH_ENV_PREFIX "HOST_PLATFORM_"
// Decimal file descriptor of the shared kernel memory (a memfd, at least
// kernel_region_size bytes, zero-filled by its creator).
#define LAUNCH_ENV_REGION_FD LAUNCH_ENV_PREFIX "REGION_FD"
// "INDEX/COUNT": this task's index in the launch (from 0) and the number of
// tasks; selects the task's part of the region and its host CPUs.
#define LAUNCH_ENV_TASK LAUNCH_ENV_PREFIX "TASK"
// The initial capability table: "notable" for none; otherwise entries
// separated by ',' (empty: only the end entry), each HEX=OBJECT, where HEX is
// the name's bytes as lower-case hex (1 to 16 bytes) and OBJECT is gN for
// gate N of the launch or "invalid" for an invalid selector.
#define LAUNCH_ENV_CAPS LAUNCH_ENV_PREFIX "CAPS"

constexpr unsigned max_launch_tasks = 16;
constexpr unsigned max_launch_gates = 64;
// The most entries of one initial capability table (LAUNCH_ENV_CAPS).
constexpr unsigned max_launch_entries = 256;
// The longest name of an entry, that of a capability in the task's table.
constexpr size_t max_launch_name_bytes = 16;
constexpr uint64_t kernel_region_size = uint64_t{1} << 28;
// The highest region descriptor start-up takes, far above any the loader's
// memfd gets: a larger number is a corrupt variable, not a descriptor.
constexpr uint64_t max_launch_region_fd = uint64_t{1} << 20;

constexpr std::string_view launch_no_table = "notable";
constexpr char launch_entry_separator = ',';
constexpr std::string_view launch_invalid_object = "invalid";

// Whether the environment string NAME=VALUE, or the bare NAME, is one of the
// loader's variables.
inline bool is_launch_variable(std::string_view entry) {
  return entry.starts_with(LAUNCH_ENV_PREFIX);
}

// Plain decimal digits, no sign, at most 2^64-1: the numbers the loader
// writes.
inline bool parse_launch_number(std::string_view text, uint64_t &value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// ---------------------------------------------------------------------------
// LAUNCH_ENV_REGION_FD and LAUNCH_ENV_TASK.

inline bool decode_region_fd(std::string_view text, int &fd) {
  uint64_t value = 0;
  if (!parse_launch_number(text, value) || value > max_launch_region_fd)
    return false;
  fd = static_cast<int>(value);
  return true;
}

inline std::string encode_task_place(size_t index, size_t count) {
  return std::to_string(index) + "/" + std::to_string(count);
}

// A place the loader can give: 1 to max_launch_tasks tasks, the index below
// the count.
inline bool decode_task_place(std::string_view text, uint32_t &index,
                              uint32_t &count) {
  size_t slash = text.find('/');
  uint64_t i = 0, n = 0;
  if (slash == std::string_view::npos ||
      !parse_launch_number(text.substr(0, slash), i) ||
      !parse_launch_number(text.substr(slash + 1), n) || n == 0 ||
      n > max_launch_tasks || i >= n)
    return false;
  index = static_cast<uint32_t>(i);
  count = static_cast<uint32_t>(n);
  return true;
}

// ---------------------------------------------------------------------------
// An entry of LAUNCH_ENV_CAPS. The hex is lower case only, as written, so
// that each table has one spelling.

// `gate` is the gate's index in the launch, or -1 for an invalid selector.
inline std::string encode_cap_entry(std::string_view name, int gate) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  text += '=';
  text += gate < 0 ? std::string(launch_invalid_object)
                   : "g" + std::to_string(gate);
  return text;
}

struct launch_cap_entry {
  char name[max_launch_name_bytes];  // the first name_bytes of it
  size_t name_bytes;
  bool invalid;   // an invalid selector; else `gate`
  uint32_t gate;  // below max_launch_gates
};

inline int launch_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One HEX=OBJECT entry; false when it is malformed.
inline bool decode_cap_entry(std::string_view text, launch_cap_entry &entry) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0 || equals % 2 != 0 ||
      equals / 2 > max_launch_name_bytes)
    return false;
  for (size_t i = 0; i < equals; i += 2) {
    int high = launch_hex_digit(text[i]), low = launch_hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    entry.name[i / 2] = static_cast<char>(high * 16 + low);
  }
  entry.name_bytes = equals / 2;
  std::string_view object = text.substr(equals + 1);
  entry.invalid = object == launch_invalid_object;
  if (entry.invalid) return true;
  uint64_t gate = 0;
  if (object.empty() || object[0] != 'g' ||
      !parse_launch_number(object.substr(1), gate) || gate >= max_launch_gates)
    return false;
  entry.gate = static_cast<uint32_t>(gate);
  return true;
}

// The number of entries of a table's text (not launch_no_table): none for an
// empty text, else one more than its separators.
inline size_t cap_table_entries(std::string_view table) {
  size_t entries = table.empty() ? 0 : 1;
  for (char c : table) entries += c == launch_entry_separator;
  return entries;
}

// Takes the text of the next entry off the front of `table`.
inline std::string_view next_cap_entry(std::string_view &table) {
  size_t separator = table.find(launch_entry_separator);
  std::string_view entry = table.substr(0, separator);
  table.remove_prefix(separator == std::string_view::npos ? table.size()
                                                          : separator + 1);
  return entry;
}
