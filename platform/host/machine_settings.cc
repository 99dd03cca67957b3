// The parser of HOST_MACHINE. It stands alone (the C++ standard library and
// its own header only) so that it can be tested in an ordinary process.
#include "machine_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The most characters shown before "..."; an escape is never cut.
constexpr std::size_t shown_limit = 64;

// Escapes bytes outside 0x20..0x7e, and the backslash itself, as \xNN, so an escape in the output
// can't be confused with the same characters in the input. Of 65 plain characters, 64 are kept and
// "..." follows, so the result may reach 67 characters.
std::string shown(std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  std::string result;
  for (char c : text) {
    // Where char is signed, a byte such as 0xe9 would be negative, and the shift below would index
    // outside the hex digits.
    auto byte = static_cast<unsigned char>(c);
    char piece[4] = {c};
    std::size_t size = 1;
    if (byte < 0x20 || byte > 0x7e || c == '\\') {
      piece[0] = '\\';
      piece[1] = 'x';
      piece[2] = hex[byte >> 4];
      piece[3] = hex[byte & 0xf];
      size = 4;
    }
    // Tested before the piece is added, so an escape goes in whole or not at all: after 62 plain
    // characters a line feed would need 66 places, and the text ends at 62 plus "...".
    if (result.size() + size > shown_limit) return result + "...";
    result.append(piece, size);
  }
  return result;
}

std::string quoted(std::string_view text) { return '\'' + shown(text) + '\''; }

namespace {

// Settings are separated by any run of white space, so that a setting (and
// with it the error line that names it) never holds a line break.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// Splits at every `separator`, keeping empty items: "a,,b" gives "a", "",
// "b"; "" gives one empty item.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The items are views into the caller's text, so they must not outlive it.
  std::vector<std::string_view> items;
  for (;;) {
    std::size_t at = text.find(separator);
    // Without a further separator, `at` is npos and substr takes all that is left, which becomes
    // the last item.
    items.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return items;
    text.remove_prefix(at + 1);
  }
}

// Keeps text that is no number apart from a number that is too big, since parse_number words the
// two differently.
enum class number_status { ok, not_a_number, too_large };

// Plain decimal digits only: no sign, no white space, no trailing junk.
// Leading zeros are accepted. `too_large` means above 2^64-1.
number_status parse_u64(std::string_view text, uint64_t &value) {
  if (text.empty()) return number_status::not_a_number;
  // The whole text is checked before any arithmetic, so a long run of digits with a letter at its
  // end is not_a_number, not too_large.
  for (char c : text)
    if (c < '0' || c > '9') return number_status::not_a_number;
  uint64_t result = 0;
  for (char c : text) {
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests result * 10 + digit against the maximum without computing it, as the sum itself could
    // wrap. With result 1844674407370955161, digit 5 passes and gives exactly 2^64-1, while digit
    // 6 is too large.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return number_status::too_large;
    result = result * 10 + digit;
  }
  value = result;
  return number_status::ok;
}

// Decimal digits with an optional leading '-'. `too_large` means outside the
// signed 64-bit range.
number_status parse_i64(std::string_view text, int64_t &value) {
  // Just one '-' is taken off. A lone "-" leaves empty text and "--1" leaves "-1", and parse_u64
  // refuses both as not_a_number.
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  uint64_t magnitude = 0;
  number_status status = parse_u64(text, magnitude);
  if (status != number_status::ok) return status;
  constexpr uint64_t max_positive =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive: magnitude 9223372036854775808 is
    // accepted with a '-' and refused without it.
    if (magnitude > max_positive + 1) return number_status::too_large;
    // -(2^63) has no positive counterpart: build it as -(m-1)-1.
    value = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
  } else {
    if (magnitude > max_positive) return number_status::too_large;
    value = static_cast<int64_t>(magnitude);
  }
  return number_status::ok;
}

// The range a number of the settings takes, and how the reason names a
// number outside it: "NAME N is BOUND", or "'N' is BOUND" where there is no
// name; `below`, where given, is the reason for a number under `low`.
template <typename T>
struct number_rule {
  // Both ends of the range are inclusive.
  T low;
  T high;
  // The texts are views, so strings built at run time must live until parse_number returns; it
  // copies what it needs into `why`.
  std::string_view name;
  std::string_view bound;
  std::string_view below = {};
};

// Every number of the settings is read here, so that all give the same
// reasons for text that is no number. A '-' is read only where the range
// holds negative numbers: "-1" is no count or code at all.
template <typename T>
bool parse_number(std::string_view text, const number_rule<T> &rule,
                  T &value, std::string &why) {
  static_assert(std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>);
  bool takes_sign = false;
  T number = 0;
  number_status status = number_status::not_a_number;
  if constexpr (std::is_signed_v<T>) {
    takes_sign = rule.low < 0;
    // When the range has no negative numbers, a leading '-' skips the parser and the status stays
    // not_a_number, so "err=-1" is answered with "is not a decimal number" and not with a range.
    if (takes_sign || !text.starts_with('-')) status = parse_i64(text, number);
  } else {
    status = parse_u64(text, number);
  }
  if (status == number_status::not_a_number) {
    why = text.empty() ? std::string("a number is missing")
                       : quoted(text) + (takes_sign
                                             ? " is not a signed decimal number"
                                             : " is not a decimal number");
    return false;
  }
  // The status has to be tested along with the range: after too_large, `number` is still 0, which
  // many of the ranges would accept.
  if (status == number_status::ok && rule.low <= number &&
      number <= rule.high) {
    value = number;
    return true;
  }
  // Needs a number that was really read; one too large to represent falls through to the `bound`
  // reason.
  if (status == number_status::ok && number < rule.low &&
      !rule.below.empty()) {
    why = rule.below;
    return false;
  }
  // The message repeats the text and not the parsed number, so it also works for a value that did
  // not fit. "err=40" gives "error code 40 is above 31".
  why = rule.name.empty() ? quoted(text)
                          : std::string(rule.name) + ' ' + shown(text);
  why += " is ";
  why += rule.bound;
  return false;
}

// A CPU number: 0..max_cpu_number.
bool parse_cpu_number(std::string_view text, uint32_t &cpu,
                      std::string &why) {
  // A named string, because the rule below keeps only a view of it and a temporary would be gone
  // before parse_number reads it.
  const std::string bound =
      "above the highest CPU number " + std::to_string(max_cpu_number);
  const number_rule<uint64_t> number{0, max_cpu_number, "CPU", bound};
  uint64_t value = 0;
  if (!parse_number(text, number, value, why)) return false;
  cpu = static_cast<uint32_t>(value);
  return true;
}

// LIST: comma-separated items, N or A-B with A <= B. Non-empty, at most
// max_online_cpus CPUs. Stored as ascending, disjoint, merged ranges.
bool parse_cpu_list(std::string_view text, std::vector<cpu_range> &list,
                    std::string &why) {
  // Tested ahead of the split, which would turn empty text into one empty item and so give the
  // reason meant for "1,,2".
  if (text.empty()) {
    why = "empty CPU list";
    return false;
  }
  std::vector<cpu_range> ranges;
  for (std::string_view item : split(text, ',')) {
    if (item.empty()) {
      why = "empty item in the CPU list";
      return false;
    }
    std::size_t dash = item.find('-');
    cpu_range range{};
    if (dash == std::string_view::npos) {
      if (!parse_cpu_number(item, range.first, why)) return false;
      range.last = range.first;
    } else {
      std::string_view start = item.substr(0, dash);
      std::string_view end = item.substr(dash + 1);
      // Refuses "1-", "-3" and "1-2-3". Without this, the first two would be reported as a missing
      // number.
      if (start.empty() || end.empty() ||
          end.find('-') != std::string_view::npos) {
        why = quoted(item) + " is neither N nor A-B";
        return false;
      }
      if (!parse_cpu_number(start, range.first, why) ||
          !parse_cpu_number(end, range.last, why))
        return false;
      // A range of one CPU, such as "3-3", is accepted.
      if (range.last < range.first) {
        why = "range end below its start";
        return false;
      }
    }
    ranges.push_back(range);
  }
  // With the starts in ascending order, each range can overlap or touch only the last merged one,
  // so a single pass is enough.
  std::sort(ranges.begin(), ranges.end(),
            [](const cpu_range &a, const cpu_range &b) {
              return a.first < b.first;
            });
  std::vector<cpu_range> merged;
  // Ranges that merely touch are joined too. "4-5,0-1,2" sorts to 0-1, 2-2, 4-5 and merges to 0-2,
  // 4-5: 2 is not above 1 + 1, but 4 is above 2 + 1. The max keeps the longer end when one range
  // lies inside another, as in "0-7,2-3".
  for (const cpu_range &range : ranges) {
    // last <= max_cpu_number < 2^32-1, so last + 1 does not wrap.
    if (!merged.empty() && range.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, range.last);
    else
      merged.push_back(range);
  }
  // Counted once merged, so that a CPU named twice counts once.
  uint64_t count = 0;
  for (const cpu_range &range : merged) count += range.last - range.first + 1;
  if (count > max_online_cpus) {
    why = std::to_string(count) + " CPUs, more than the " +
          std::to_string(max_online_cpus) + " the host platform runs";
    return false;
  }
  // Reached only when every check has passed, so a refused list leaves the caller's `list` as it
  // was.
  list = std::move(merged);
  return true;
}

// Both ends of a range count as inside it. An empty list contains no CPU.
bool contains_cpu(const std::vector<cpu_range> &list, uint32_t cpu) {
  return std::any_of(list.begin(), list.end(), [cpu](const cpu_range &r) {
    return r.first <= cpu && cpu <= r.last;
  });
}

// Zero is within the range. On failure `limit` keeps its old value.
bool parse_cpu_limit(std::string_view text, uint64_t &limit,
                     std::string &why) {
  const std::string bound = "above " + std::to_string(max_cpu_limit);
  return parse_number(
      text, number_rule<uint64_t>{0, max_cpu_limit, "cpu_limit", bound}, limit,
      why);
}

// features=A,B; "features=" gives none; no empty name in a list.
bool parse_features(std::string_view text, std::vector<std::string> &features,
                    std::string &why) {
  std::vector<std::string> result;
  // The split would give one empty item for empty text, so that case bypasses the loop and yields
  // an empty list instead of an error.
  if (!text.empty()) {
    for (std::string_view item : split(text, ',')) {
      if (item.empty()) {
        why = "empty feature name in the list";
        return false;
      }
      // Copies the name out of the input, so the settings do not depend on how long the input text
      // lives. Order and duplicates are kept.
      result.emplace_back(item);
    }
  }
  features = std::move(result);
  return true;
}

constexpr uint64_t max_u64 = std::numeric_limits<uint64_t>::max();
// The range is the whole of uint64_t, so only a number that does not fit is refused. There is no
// name, so the reason starts with the quoted text.
constexpr number_rule<uint64_t> counter_value{0, max_u64, {}, "above 2^64-1"};

// counter=tsc, counter=per_entry:N, counter=script:V1,V2,...
bool parse_counter(std::string_view text, machine_settings &settings,
                   std::string &why) {
  constexpr std::string_view per_entry = "per_entry";
  constexpr std::string_view script = "script";
  std::size_t colon = text.find(':');
  std::string_view mode = text.substr(0, colon);
  // "tsc" takes no argument: "tsc:" or "tsc:5" matches none of the modes and ends as an unknown
  // counter.
  if (mode == "tsc" && colon == std::string_view::npos) {
    settings.counter = counter_mode::tsc;
    return true;
  }
  if (mode == per_entry) {
    if (colon == std::string_view::npos) {
      why = "per_entry needs its step: per_entry:N";
      return false;
    }
    uint64_t step = 0;
    // "per_entry:" without a number gets the reason "a number is missing"; a step of 0 is
    // accepted. The mode and the step are stored together, after the number has been read.
    if (!parse_number(text.substr(colon + 1), counter_value, step, why))
      return false;
    settings.counter = counter_mode::per_entry;
    settings.per_entry_step = step;
    return true;
  }
  if (mode == script) {
    // "script" and "script:" both end up with empty values and so share one reason.
    std::string_view values = colon == std::string_view::npos
                                  ? std::string_view{}
                                  : text.substr(colon + 1);
    if (values.empty()) {
      why = "script needs at least one value: script:V1,V2,...";
      return false;
    }
    // Collected aside, in the order given. The values need not rise and may repeat.
    std::vector<uint64_t> readings;
    for (std::string_view item : split(values, ',')) {
      if (item.empty()) {
        why = "empty value in the script";
        return false;
      }
      uint64_t value = 0;
      if (!parse_number(item, counter_value, value, why)) return false;
      readings.push_back(value);
    }
    settings.counter = counter_mode::script;
    settings.script = std::move(readings);
    return true;
  }
  why = (text.empty() ? std::string("no counter given")
                      : "unknown counter " + quoted(text)) +
        " (expected tsc, per_entry:N or script:V1,V2,...)";
  return false;
}

// Relies on the order of fault_op: the kernel operations come first and gate_bind is the last of
// them. An operation placed after gate_bind counts as one of the thread library.
bool is_kernel_op(fault_op op) {
  return static_cast<unsigned>(op) <=
         static_cast<unsigned>(fault_op::gate_bind);
}

bool is_thread_library_op(fault_op op) { return !is_kernel_op(op); }

bool takes_label(fault_op op) {
  return op == fault_op::sched_info || op == fault_op::run_thread ||
         op == fault_op::gate_bind;
}

// A kind of RESULT: its name before '=', the operations that take it, the
// reason given for one that does not (after "'OP' takes no "), and its
// number.
struct result_kind {
  std::string_view name;
  fault_result kind;
  // Asked by parse_fault_result before the number is read.
  bool (*taken_by)(fault_op);
  std::string_view refused;
  number_rule<int64_t> number;
};

// The reason for a label out of range gives the range in figures.
static_assert(min_fault_label == -140737488355328 &&
              max_fault_label == 140737488355327);
// The label range is the only one that reaches below zero, so it alone accepts a '-'. An err of 0
// is in range, while an errno of 0 is refused as outside 1..4095.
constexpr result_kind result_kinds[] = {
    {"err", fault_result::err, is_kernel_op,
     "err=E (kernel operations do; the pthread_* functions take errno=E)",
     {0, 31, "error code", "above 31"}},
    {"label", fault_result::label, takes_label,
     "label=L (only sched_info, run_thread and gate_bind do)",
     {min_fault_label, max_fault_label, "label",
      "outside the 48-bit label range -140737488355328..140737488355327"}},
    {"errno", fault_result::errno_value, is_thread_library_op,
     "errno=E (only the pthread_* functions do)",
     {1, 4095, "error number", "outside 1..4095"}},
};

// WHICH: all, N or N+ (N >= 1), optionally prefixed cpuK/.
bool parse_fault_which(std::string_view text, fault_rule &rule,
                       std::string &why) {
  // For example, "cpu2/3+" sets `cpu` to 2, `on_cpu`, `nth` to 3 and `and_later`. Without a slash,
  // `on_cpu` stays false.
  std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    std::string_view prefix = text.substr(0, slash);
    if (prefix.substr(0, 3) != "cpu") {
      why = "unknown prefix " + quoted(text.substr(0, slash + 1)) +
            " (expected cpuK/)";
      return false;
    }
    // Caught here because parse_cpu_number would say only that a number is missing, not where.
    if (prefix.size() == 3) {
      why = "'cpu/' names no CPU (expected cpuK/)";
      return false;
    }
    if (!parse_cpu_number(prefix.substr(3), rule.cpu, why)) return false;
    rule.on_cpu = true;
    text.remove_prefix(slash + 1);
  }
  if (text.empty()) {
    why = "WHICH is missing (expected all, N or N+)";
    return false;
  }
  // `nth` is left at its initial value here, so `all` has to be looked at before it.
  if (text == "all") {
    rule.all = true;
    return true;
  }
  // The '+' is cut from a copy, so that the reason below can quote the text as it was written.
  std::string_view count = text;
  if (!count.empty() && count.back() == '+') {
    rule.and_later = true;
    count.remove_suffix(1);
  }
  // A lone "+" leaves an empty count, and "1++" leaves "1+"; both are refused here. Checking the
  // digits first lets the reason list the accepted forms, which parse_number cannot do.
  if (count.empty() ||
      count.find_first_not_of("0123456789") != std::string_view::npos) {
    why = quoted(text) + " is none of all, N and N+";
    return false;
  }
  // Zero is a valid number below the range, so it gets the reason about counting from 1; only an
  // overflow gets the `bound` text.
  constexpr number_rule<uint64_t> nth{1, max_u64, "count", "above 2^64-1",
                                      "operations are counted from 1, not 0"};
  return parse_number(count, nth, rule.nth, why);
}

// RESULT: KIND=NUMBER, one of result_kinds.
bool parse_fault_result(std::string_view text, fault_rule &rule,
                        std::string &why) {
  if (text.empty()) {
    why = "RESULT is missing (expected err=E, label=L or errno=E)";
    return false;
  }
  std::size_t equals = text.find('=');
  std::string_view name = text.substr(0, equals);
  const auto *kind = std::find_if(
      std::begin(result_kinds), std::end(result_kinds),
      [name](const result_kind &k) { return k.name == name; });
  // The '=' is tested as well as the name, because "err" alone would match a kind and has no
  // number to read.
  if (equals == std::string_view::npos || kind == std::end(result_kinds)) {
    why = "unknown result " + quoted(text) +
          " (expected err=E, label=L or errno=E)";
    return false;
  }
  // Depends on `rule.op`, which parse_fault sets first. A kind that does not fit the operation is
  // reported even when its number is bad too.
  if (!kind->taken_by(rule.op)) {
    why = quoted(fault_op_name(rule.op)) +
          " takes no " + std::string(kind->refused);
    return false;
  }
  if (!parse_number(text.substr(equals + 1), kind->number, rule.value, why))
    return false;
  rule.kind = kind->kind;
  return true;
}

// fault=OP:WHICH:RESULT
bool parse_fault(std::string_view text, fault_rule &rule, std::string &why) {
  // The parts cannot hold a ':' themselves, so a surplus one is refused by the count.
  std::vector<std::string_view> parts = split(text, ':');
  if (parts.size() != 3) {
    why = "expected OP:WHICH:RESULT";
    return false;
  }
  // Starts from a clean rule, since the parsers below set flags such as `all` and `on_cpu` but
  // never clear them.
  rule = fault_rule{};
  const auto *name = std::find(std::begin(fault_op_names),
                               std::end(fault_op_names), parts[0]);
  if (name == std::end(fault_op_names)) {
    why = "unknown operation " + quoted(parts[0]);
    return false;
  }
  // The position in fault_op_names is used as the enum value, so the names must stand in the order
  // of fault_op.
  rule.op = static_cast<fault_op>(name - std::begin(fault_op_names));
  // WHICH is parsed first, and its failure stops the rest, so `why` holds the reason for the
  // leftmost bad part.
  return parse_fault_which(parts[1], rule, why) &&
         parse_fault_result(parts[2], rule, why);
}

// The values index both key_names and the `seen` flags; `count` has to stay last, as it gives
// their size.
enum class setting_key : unsigned {
  cpus,
  cpus_later,
  cpu_limit,
  features,
  version,
  counter,
  fault,
  count
};

constexpr std::string_view key_names[] = {
    "cpus", "cpus_later", "cpu_limit", "features", "version", "counter",
    "fault",
};
// Checks the number of names only; their order has to be kept in step with setting_key by hand.
static_assert(std::size(key_names) ==
              static_cast<std::size_t>(setting_key::count));

// One setting, `key=value`, into `settings`.
bool parse_setting(std::string_view setting, machine_settings &settings,
                   bool (&seen)[static_cast<std::size_t>(setting_key::count)],
                   std::string &why) {
  // Splits at the first '=', so a value may contain more of them, as the RESULT of a fault does.
  std::size_t equals = setting.find('=');
  if (equals == std::string_view::npos) {
    why = "expected key=value";
    return false;
  }
  std::string_view key_text = setting.substr(0, equals);
  std::string_view value = setting.substr(equals + 1);
  const auto *name =
      std::find(std::begin(key_names), std::end(key_names), key_text);
  if (name == std::end(key_names)) {
    why = key_text.empty() ? std::string("the key is missing")
                           : "unknown key " + quoted(key_text);
    why += " (keys: cpus, cpus_later, cpu_limit, features, version, counter, "
           "fault)";
    return false;
  }
  auto key = static_cast<setting_key>(name - std::begin(key_names));
  auto index = static_cast<std::size_t>(key);
  // A fault may be given repeatedly, and each one adds a rule in the order of the text. Any other
  // key is refused the second time, even with the same value.
  if (key != setting_key::fault) {
    if (seen[index]) {
      why = quoted(key_text) + " is given more than once";
      return false;
    }
    seen[index] = true;
  }
  switch (key) {
    case setting_key::cpus:
      if (!parse_cpu_list(value, settings.cpus, why)) return false;
      // Looked up in the merged list, so "0-3" satisfies it as well as "0". cpus_later has no such
      // demand.
      if (!contains_cpu(settings.cpus, 0)) {
        why = "cpus must include CPU 0";
        return false;
      }
      settings.cpus_given = true;
      return true;
    case setting_key::cpus_later:
      if (!parse_cpu_list(value, settings.cpus_later, why)) return false;
      settings.cpus_later_given = true;
      return true;
    case setting_key::cpu_limit:
      if (!parse_cpu_limit(value, settings.cpu_limit, why)) return false;
      settings.cpu_limit_given = true;
      return true;
    case setting_key::features:
      return parse_features(value, settings.features, why);
    case setting_key::version:
      if (value.empty()) {
        why = "empty version";
        return false;
      }
      settings.version = std::string(value);
      return true;
    case setting_key::counter:
      return parse_counter(value, settings, why);
    case setting_key::fault: {
      fault_rule rule{};
      if (!parse_fault(value, rule, why)) return false;
      settings.faults.push_back(rule);
      return true;
    }
    // No name stands for `count`, so the search above cannot produce it.
    case setting_key::count:
      break;
  }
  why = "internal error";
  return false;
}

}  // namespace

// Takes the settings from left to right and stops at the first bad one, so `error` names a single
// setting. The text is only read, and what is kept from it is copied.
bool parse_machine_settings(const char *text, machine_settings &out,
                            std::string &error) {
  // Parse into a fresh object so that `out` is only touched on success.
  machine_settings settings;
  bool seen[static_cast<std::size_t>(setting_key::count)] = {};
  // Null is treated like empty text: the call succeeds and `out` gets the default settings.
  std::string_view rest = text == nullptr ? std::string_view{} : text;
  for (;;) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    // Also ends the loop after trailing white space, which would otherwise be parsed as an empty
    // setting.
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view setting = rest.substr(0, end);
    // What remains is empty or begins with a separator, so the next round starts cleanly at the
    // following setting.
    rest.remove_prefix(end);
    std::string why;
    if (!parse_setting(setting, settings, seen, why)) {
      // For "cpus=1" the line reads: HOST_MACHINE: bad setting 'cpus=1': cpus must include CPU 0.
      error = "HOST_MACHINE: bad setting " + quoted(setting) + ": " + why;
      return false;
    }
  }
  out = std::move(settings);
  return true;
}

