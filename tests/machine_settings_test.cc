// The HOST_MACHINE parser, in an ordinary process.
#include "machine_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every field of the settings, one line each, so that a mismatch shows
// exactly which field differs.
std::string describe(const machine_settings &s) {
  // Both sides of the valid-settings comparison go through this text, so a field that is not
  // streamed here is a field the test does not compare. A member added to machine_settings needs
  // its line here too.
  std::ostringstream out;
  // Prints both ends of a range even when it holds one CPU: {{0, 0}, {2, 3}} becomes [0-0,2-3].
  // Two lists that name the same CPUs but split them differently therefore print differently,
  // which is how the tests check that neighbouring ranges were joined. The lambda writes to the
  // stream it captures by reference, so its calls must stay in output order.
  auto ranges = [&out](const std::vector<cpu_range> &list) {
    out << '[';
    // The separator goes before every item but the first, so an empty list prints as [] with no
    // stray comma.
    for (std::size_t i = 0; i < list.size(); ++i)
      out << (i ? "," : "") << list[i].first << '-' << list[i].last;
    out << "]\n";
  };
  // The given flags are printed beside the values, so a key that was named and a key that was left
  // out stay distinct even when the value is the same.
  out << "cpus_given=" << s.cpus_given << "\ncpus=";
  ranges(s.cpus);
  out << "cpus_later_given=" << s.cpus_later_given << "\ncpus_later=";
  ranges(s.cpus_later);
  out << "cpu_limit_given=" << s.cpu_limit_given << "\ncpu_limit="
      << s.cpu_limit << "\nfeatures=[";
  // The quotes make an empty name visible: no features print as [], while one empty feature would
  // print as [""].
  for (std::size_t i = 0; i < s.features.size(); ++i)
    out << (i ? "," : "") << '"' << s.features[i] << '"';
  // The mode is cast to int, so a mismatch shows the number of the enumerator and not its name.
  // The step is printed in every mode, so a step left over from somewhere else shows up too.
  out << "]\nversion=\"" << s.version << "\"\ncounter="
      << static_cast<int>(s.counter) << "\nper_entry_step=" << s.per_entry_step
      << "\nscript=[";
  for (std::size_t i = 0; i < s.script.size(); ++i)
    out << (i ? "," : "") << s.script[i];
  out << "]\n";
  // Rules are printed in list order, so the comparison also fails when the parser keeps the right
  // rules in the wrong order.
  for (const fault_rule &f : s.faults)
    out << "fault op=" << fault_op_name(f.op) << " on_cpu=" << f.on_cpu
        << " cpu=" << f.cpu << " all=" << f.all << " nth=" << f.nth
        << " and_later=" << f.and_later << " kind=" << static_cast<int>(f.kind)
        << " value=" << f.value << '\n';
  // The newlines matter for reading failures: for strings of several lines, EXPECT_EQ adds a
  // line-by-line diff to its message.
  return out.str();
}

// Repeats a piece of several characters, which the (count, char) constructor of std::string cannot
// do. With n == 0 the result is empty. The longest-line case uses it to build 16 copies of the
// four characters \xff, 64 in all.
std::string repeated(const std::string &piece, std::size_t n) {
  std::string result;
  for (std::size_t i = 0; i < n; ++i) result += piece;
  return result;
}

// Passes its arguments on by position, so their order must match the order of the fault_rule
// members. A swap of two bool members there could still compile and change the meaning of every
// expected rule. For example, "call:2+:err=0" is fault(call, false, 0, false, 2, true, err, 0).
// The expected rules use cpu 0 when no cpuK/ prefix is given, and nth 0 when WHICH is "all".
fault_rule fault(fault_op op, bool on_cpu, uint32_t cpu, bool all,
                 uint64_t nth, bool and_later, fault_result kind,
                 int64_t value) {
  return fault_rule{op, on_cpu, cpu, all, nth, and_later, kind, value};
}

// One accepted text, with the change it makes to default settings. Since the expectation is an
// edit and not a full value, a case lists just the fields its text touches, and an empty lambda
// means that the text must give plain defaults.
struct valid_case {
  // May be null. The parser must accept null and treat it like an empty or blank text, which
  // leaves the defaults.
  const char *text;
  // Turns the defaults into what `text` should give.
  std::function<void(machine_settings &)> expect;
};

// Builds the expected settings by applying the case's edit to a default object, parses the text
// into a separate object, and compares the two through describe(). Some rules show only in the
// texts: "counter=tsc" has an empty edit, so tsc is the default mode, and "version=a=b:c,d" keeps
// everything after the first '='.
TEST(machine_settings, parses_valid_settings) {
  const std::vector<valid_case> cases = {
      // Defaults.
      {nullptr, [](machine_settings &) {}},
      {"", [](machine_settings &) {}},
      {"   \t  ", [](machine_settings &) {}},
      // Plain examples of each key, and of each form of fault and counter.
      {"cpus=0,2,3",
       [](machine_settings &s) {
         s.cpus_given = true;
         // The neighbours 2 and 3 join into one range, while the gap at CPU 1 keeps 0 apart.
         s.cpus = {{0, 0}, {2, 3}};
       }},
      {"cpus=0,1 cpus_later=0-3",
       [](machine_settings &s) {
         s.cpus_given = true;
         s.cpus = {{0, 1}};
         // cpus_later has its own flag and list, and setting it leaves those of cpus alone.
         s.cpus_later_given = true;
         s.cpus_later = {{0, 3}};
       }},
      {"cpu_limit=65 cpus=0,64",
       [](machine_settings &s) {
         // The limit comes before the CPU list in this text, so the keys do not depend on a fixed
         // order.
         s.cpu_limit_given = true;
         s.cpu_limit = 65;
         s.cpus_given = true;
         s.cpus = {{0, 0}, {64, 64}};
       }},
      {"features=", [](machine_settings &s) { s.features.clear(); }},
      {"features=perf_cnt_userx",
       [](machine_settings &s) { s.features = {"perf_cnt_userx"}; }},
      {"fault=call:1:err=5",
       [](machine_settings &s) {
         // Without a cpuK/ prefix, on_cpu is false and cpu stays 0. A bare "1" sets nth and leaves
         // both all and and_later false.
         s.faults = {fault(fault_op::call, false, 0, false, 1, false,
                           fault_result::err, 5)};
       }},
      {"fault=call:2+:err=0",
       [](machine_settings &s) {
         // The '+' sets and_later and is not part of the number, so nth is 2. An error code of 0
         // is a valid result, unlike an errno of 0, which the invalid cases reject.
         s.faults = {fault(fault_op::call, false, 0, false, 2, true,
                           fault_result::err, 0)};
       }},
      {"fault=run_thread:3:label=-22",
       [](machine_settings &s) {
         // Labels are signed, which is why value is an int64_t, while err and errno take plain
         // decimal numbers with no sign.
         s.faults = {fault(fault_op::run_thread, false, 0, false, 3, false,
                           fault_result::label, -22)};
       }},
      {"fault=sched_info:2:err=3",
       [](machine_settings &s) {
         // sched_info takes err=E here and label=L in a later case. The operations that accept
         // labels accept error codes as well.
         s.faults = {fault(fault_op::sched_info, false, 0, false, 2, false,
                           fault_result::err, 3)};
       }},
      {"fault=pthread_join:1:errno=22",
       [](machine_settings &s) {
         // The pthread_* functions take errno=E in place of err=E. The kind differs too, so 22
         // here cannot be mistaken for error code 22 of a kernel operation.
         s.faults = {fault(fault_op::pthread_join, false, 0, false, 1, false,
                           fault_result::errno_value, 22)};
       }},
      {"counter=per_entry:2",
       [](machine_settings &s) {
         s.counter = counter_mode::per_entry;
         s.per_entry_step = 2;
       }},
      {"counter=script:1000,0",
       [](machine_settings &s) {
         s.counter = counter_mode::script;
         // Script values keep the order of the text and are not sorted or merged as CPU lists are.
         // They may also go down, as from 1000 to 0.
         s.script = {1000, 0};
       }},
      {"fault=call:cpu2/all:err=1",
       [](machine_settings &s) {
         // The part before the slash sets on_cpu and cpu = 2, and the part after it is read as
         // WHICH. "all" sets the all flag and leaves nth at 0, a count that cannot be written as a
         // number because counts start at 1.
         s.faults = {fault(fault_op::call, true, 2, true, 0, false,
                           fault_result::err, 1)};
       }},
      // CPU lists: sorted, merged, overlapping items, the limits.
      {"cpus=3,0-1,2",
       [](machine_settings &s) {
         s.cpus_given = true;
         // Sorting gives 0-1, 2, 3. Each item starts right after the one before it ends, so they
         // join into 0-3.
         s.cpus = {{0, 3}};
       }},
      {"cpus=5-7,0,6-9,11,10,13",
       [](machine_settings &s) {
         s.cpus_given = true;
         // Sorted, the items are 0, 5-7, 6-9, 10, 11, 13. 5-7 and 6-9 overlap and become 5-9, then
         // 10 and 11 extend that to 5-11. CPU 12 is missing, so 13 stays a range of its own, as
         // does 0.
         s.cpus = {{0, 0}, {5, 11}, {13, 13}};
       }},
      {"cpus=0-3,64,130",
       [](machine_settings &s) {
         s.cpus_given = true;
         s.cpus = {{0, 3}, {64, 64}, {130, 130}};
       }},
      {"cpus=0,0,0-0",
       [](machine_settings &s) {
         s.cpus_given = true;
         // The same CPU written three times, once as a range of one, leaves a single range.
         s.cpus = {{0, 0}};
       }},
      {"cpus=0,16777215",
       [](machine_settings &s) {
         s.cpus_given = true;
         // 16777215 is the highest CPU number the parser takes. Ranges are stored as their two
         // ends, so a high number does not make the list longer.
         s.cpus = {{0, 0}, {16777215, 16777215}};
       }},
      {"cpus=16777215,0,16777214",
       [](machine_settings &s) {
         s.cpus_given = true;
         // The highest number comes first and its neighbour last, so the two can join only after
         // sorting.
         s.cpus = {{0, 0}, {16777214, 16777215}};
       }},
      // As many CPUs as the host platform runs, in one range or several;
      // a CPU named twice counts once.
      {"cpus=0-4095",
       [](machine_settings &s) {
         s.cpus_given = true;
         // 0-4095 holds 4095 - 0 + 1 = 4096 CPUs, exactly the maximum. The invalid cases hold the
         // next step, 0-4096, with 4097.
         s.cpus = {{0, 4095}};
       }},
      {"cpus=0-999,2000-5094,16777215 cpus_later=1-4096,4096,7-9",
       [](machine_settings &s) {
         s.cpus_given = true;
         // The count is taken over all ranges: 1000 + 3095 + 1 = 4096, still allowed. Raising 5094
         // to 5095 makes it 4097, which the invalid cases check.
         s.cpus = {{0, 999}, {2000, 5094}, {16777215, 16777215}};
         s.cpus_later_given = true;
         // 1-4096 already fills the maximum of 4096. The extra items 4096 and 7-9 lie inside it,
         // so counting has to follow merging; adding up the items as written would give 4100 and
         // reject a valid list.
         s.cpus_later = {{1, 4096}};
       }},
      {"cpus=00,007",
       [](machine_settings &s) {
         s.cpus_given = true;
         // Leading zeros are accepted and do not change the value.
         s.cpus = {{0, 0}, {7, 7}};
       }},
      // cpus_later need not hold CPU 0, and needs no cpus.
      {"cpus_later=5",
       [](machine_settings &s) {
         // cpus_given stays false here. The rule that CPU 0 must be present applies to cpus, where
         // "cpus=1,2" is an error, and not to this list.
         s.cpus_later_given = true;
         s.cpus_later = {{5, 5}};
       }},
      {"cpu_limit=0",
       [](machine_settings &s) {
         s.cpu_limit_given = true;
         // A limit of 0 is a valid value, so whether a limit was set has to be read from
         // cpu_limit_given and not from the number.
         s.cpu_limit = 0;
       }},
      {"cpu_limit=16777216",
       [](machine_settings &s) {
         s.cpu_limit_given = true;
         // The largest limit is one more than the highest CPU number, 16777215. The invalid cases
         // reject 16777217.
         s.cpu_limit = 16777216;
       }},
      {"features=a,perf_cnt_user,b-c.d",
       [](machine_settings &s) { s.features = {"a", "perf_cnt_user", "b-c.d"}; }},
      {"version=demo-kernel-2.0", [](machine_settings &s) { s.version = "demo-kernel-2.0"; }},
      {"version=a=b:c,d", [](machine_settings &s) { s.version = "a=b:c,d"; }},
      {"counter=tsc", [](machine_settings &) {}},
      {"counter=per_entry:0",
       [](machine_settings &s) {
         s.counter = counter_mode::per_entry;
         // A step of 0 is accepted, so code that reads the step must not take 0 to mean that none
         // was given; the counter mode says that.
         s.per_entry_step = 0;
       }},
      {"counter=per_entry:18446744073709551615",
       [](machine_settings &s) {
         s.counter = counter_mode::per_entry;
         // 18446744073709551615 is 2^64-1, the largest uint64_t. One more is rejected in the
         // invalid cases and must not wrap to 0.
         s.per_entry_step = UINT64_MAX;
       }},
      {"counter=script:7",
       [](machine_settings &s) {
         s.counter = counter_mode::script;
         // One value is the shortest script allowed; "script:" with nothing after it is an error.
         s.script = {7};
       }},
      {"counter=script:18446744073709551615,0,1",
       [](machine_settings &s) {
         s.counter = counter_mode::script;
         s.script = {UINT64_MAX, 0, 1};
       }},
      // Faults: every WHICH form, the value limits, several in order.
      {"fault=thread_control:cpu16777215/7+:err=31",
       [](machine_settings &s) {
         // Combines the cpuK/ prefix with the N+ form and puts two values at their upper limits:
         // CPU 16777215 and error code 31. An error code of 32 is rejected.
         s.faults = {fault(fault_op::thread_control, true, 16777215, false, 7,
                           true, fault_result::err, 31)};
       }},
      {"fault=wait:cpu0/1:err=2",
       [](machine_settings &s) {
         // on_cpu is true with cpu 0 here, while a rule without a prefix has on_cpu false with the
         // same cpu 0. The flag is the only difference between the two, so cpu alone must not be
         // used to tell them apart.
         s.faults = {fault(fault_op::wait, true, 0, false, 1, false,
                           fault_result::err, 2)};
       }},
      {"fault=reply_wait:18446744073709551615:err=0",
       [](machine_settings &s) {
         // The count may be any number from 1 to 2^64-1, so nth needs the full width of uint64_t.
         s.faults = {fault(fault_op::reply_wait, false, 0, false, UINT64_MAX,
                           false, fault_result::err, 0)};
       }},
      // A reply tag carries its label in 48 bits.
      {"fault=gate_bind:all:label=-140737488355328",
       [](machine_settings &s) {
         // This is -2^47, the smallest signed value that fits in 48 bits. One less is rejected in
         // the invalid cases.
         s.faults = {fault(fault_op::gate_bind, false, 0, true, 0, false,
                           fault_result::label, -140737488355328)};
       }},
      {"fault=sched_info:1+:label=140737488355327",
       [](machine_settings &s) {
         // This is 2^47 - 1, the largest signed 48-bit value. The next number, 2^47, would read as
         // -2^47 if cut to 48 bits.
         s.faults = {fault(fault_op::sched_info, false, 0, false, 1, true,
                           fault_result::label, 140737488355327)};
       }},
      {"fault=run_thread:1:label=0",
       [](machine_settings &s) {
         s.faults = {fault(fault_op::run_thread, false, 0, false, 1, false,
                           fault_result::label, 0)};
       }},
      {"fault=pthread_create:2:errno=4095 fault=pthread_attr_init:1:errno=1",
       [](machine_settings &s) {
         // fault is the key that may appear more than once: each use adds a rule, in the order of
         // the text, while repeating another key is an error. 4095 and 1 are the two ends of the
         // errno range.
         s.faults = {fault(fault_op::pthread_create, false, 0, false, 2, false,
                           fault_result::errno_value, 4095),
                     fault(fault_op::pthread_attr_init, false, 0, false, 1,
                           false, fault_result::errno_value, 1)};
       }},
      {"fault=pthread_cancel:all:errno=3 fault=pthread_setcanceltype:1:errno=22"
       " fault=pthread_setcancelstate:cpu1/2+:errno=22",
       [](machine_settings &s) {
         // The text is two string literals that the compiler joins. The space at the start of the
         // second one keeps its fault setting apart from the one before.
         s.faults = {fault(fault_op::pthread_cancel, false, 0, true, 0, false,
                           fault_result::errno_value, 3),
                     fault(fault_op::pthread_setcanceltype, false, 0, false, 1,
                           false, fault_result::errno_value, 22),
                     fault(fault_op::pthread_setcancelstate, true, 1, false, 2,
                           true, fault_result::errno_value, 22)};
       }},
      // Separators: runs of spaces and tabs, leading and trailing.
      {"  cpus=0  \t features=x\t",
       [](machine_settings &s) {
         s.cpus_given = true;
         s.cpus = {{0, 0}};
         // The trailing tab ends the setting and must not become part of the feature name.
         s.features = {"x"};
       }},
      // Every key at once.
      {"cpus=0-1 cpus_later=0-7 cpu_limit=8 features=f version=v "
       "counter=script:1,2 fault=call:1:err=1 fault=wait:2:err=2",
       [](machine_settings &s) {
         s.cpus_given = true;
         s.cpus = {{0, 1}};
         s.cpus_later_given = true;
         s.cpus_later = {{0, 7}};
         s.cpu_limit_given = true;
         s.cpu_limit = 8;
         s.features = {"f"};
         s.version = "v";
         s.counter = counter_mode::script;
         s.script = {1, 2};
         // The fault rules are collected beside the other keys and keep their order, call before
         // wait.
         s.faults = {fault(fault_op::call, false, 0, false, 1, false,
                           fault_result::err, 1),
                     fault(fault_op::wait, false, 0, false, 2, false,
                           fault_result::err, 2)};
       }},
  };
  for (const valid_case &c : cases) {
    // Adds the text of the case to any failure message inside the loop, since the line number of
    // the assertion is the same for every case. A null text is shown as "(null)".
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    machine_settings expected;
    c.expect(expected);
    // Start from something other than the defaults: the parser must not
    // keep anything of what `out` held.
    machine_settings parsed;
    // A parser that added to the old contents would be caught by these values. For
    // "fault=call:1:err=5" the faults would hold the old wait rule as well as the new one, and for
    // an empty text the stale CPU 9 would remain in place of the defaults.
    parsed.cpus_given = true;
    parsed.cpus = {{9, 9}};
    parsed.features = {"stale"};
    parsed.faults = {fault(fault_op::wait, false, 0, true, 0, false,
                           fault_result::err, 1)};
    std::string error = "untouched";
    // ASSERT ends the whole test at the first text that is refused, so later cases do not run. The
    // comparison below uses EXPECT, so a wrong value in one case still lets the others report.
    ASSERT_TRUE(parse_machine_settings(c.text, parsed, error)) << error;
    EXPECT_EQ(describe(parsed), describe(expected));
  }
}

// One text to refuse. The full error line and the setting are held separately so that the loop can
// check the exact wording and also, on its own, that the line starts by naming the right setting.
struct invalid_case {
  const char *text;
  const char *error;    // the whole error line
  const char *setting;  // the setting the line must name
};

// Checks each refused text for three things: the exact error line, the general shape of that line,
// and an output object left unchanged. The exact lines also fix which reason is given when a text
// could be wrong in several ways.
TEST(machine_settings, rejects_invalid_settings) {
  // Some lines follow from how the text is split. In "cpus =0" the space ends the setting, so the
  // line names just 'cpus'. In "call:cpu1/cpu2/1:err=1" only the first slash ends a prefix, so
  // 'cpu2/1' is left as a bad WHICH. For a repeated key the later setting is named, as 'version=b'
  // in "version=a version=b". Numbers too large for 64 bits are reported as above the limit and
  // with their own digits, so they must not wrap while being read.
  const std::vector<invalid_case> cases = {
      // A representative set of reasons.
      {"cpus=4-2",
       "HOST_MACHINE: bad setting 'cpus=4-2': range end below its start",
       "cpus=4-2"},
      {"cpus=1,2", "HOST_MACHINE: bad setting 'cpus=1,2': cpus must include CPU 0",
       "cpus=1,2"},
      {"cpus=", "HOST_MACHINE: bad setting 'cpus=': empty CPU list", "cpus="},
      {"cpus=0,,1",
       "HOST_MACHINE: bad setting 'cpus=0,,1': empty item in the CPU list",
       "cpus=0,,1"},
      {"cpus=0,16777216",
       "HOST_MACHINE: bad setting 'cpus=0,16777216': CPU 16777216 is above the "
       "highest CPU number 16777215",
       "cpus=0,16777216"},
      {"cpus=0-4096",
       "HOST_MACHINE: bad setting 'cpus=0-4096': 4097 CPUs, more than the "
       "4096 the host platform runs",
       "cpus=0-4096"},
      {"cpus=0-999,2000-5095,16777215",
       "HOST_MACHINE: bad setting 'cpus=0-999,2000-5095,16777215': 4097 CPUs, "
       "more than the 4096 the host platform runs",
       "cpus=0-999,2000-5095,16777215"},
      {"cpus_later=1-4097",
       "HOST_MACHINE: bad setting 'cpus_later=1-4097': 4097 CPUs, more than "
       "the 4096 the host platform runs",
       "cpus_later=1-4097"},
      {"cpus=16777215,0-16777214",
       "HOST_MACHINE: bad setting 'cpus=16777215,0-16777214': 16777216 CPUs, "
       "more than the 4096 the host platform runs",
       "cpus=16777215,0-16777214"},
      {"cpus=0,x",
       "HOST_MACHINE: bad setting 'cpus=0,x': 'x' is not a decimal number",
       "cpus=0,x"},
      {"cpus=0-", "HOST_MACHINE: bad setting 'cpus=0-': '0-' is neither N nor A-B",
       "cpus=0-"},
      {"cpus_later=", "HOST_MACHINE: bad setting 'cpus_later=': empty CPU list",
       "cpus_later="},
      {"bogus=1",
       "HOST_MACHINE: bad setting 'bogus=1': unknown key 'bogus' (keys: cpus, "
       "cpus_later, cpu_limit, features, version, counter, fault)",
       "bogus=1"},
      {"cpus", "HOST_MACHINE: bad setting 'cpus': expected key=value", "cpus"},
      {"cpus=0 cpus=0",
       "HOST_MACHINE: bad setting 'cpus=0': 'cpus' is given more than once",
       "cpus=0"},
      {"cpu_limit=16777217",
       "HOST_MACHINE: bad setting 'cpu_limit=16777217': cpu_limit 16777217 is "
       "above 16777216",
       "cpu_limit=16777217"},
      {"cpu_limit=",
       "HOST_MACHINE: bad setting 'cpu_limit=': a number is missing",
       "cpu_limit="},
      {"features=a,,b",
       "HOST_MACHINE: bad setting 'features=a,,b': empty feature name in the "
       "list",
       "features=a,,b"},
      {"version=", "HOST_MACHINE: bad setting 'version=': empty version",
       "version="},
      {"counter=script:",
       "HOST_MACHINE: bad setting 'counter=script:': script needs at least one "
       "value: script:V1,V2,...",
       "counter=script:"},
      {"counter=per_entry:-1",
       "HOST_MACHINE: bad setting 'counter=per_entry:-1': '-1' is not a "
       "decimal number",
       "counter=per_entry:-1"},
      {"counter=rdtsc",
       "HOST_MACHINE: bad setting 'counter=rdtsc': unknown counter 'rdtsc' "
       "(expected tsc, per_entry:N or script:V1,V2,...)",
       "counter=rdtsc"},
      {"fault=call:0:err=1",
       "HOST_MACHINE: bad setting 'fault=call:0:err=1': operations are counted "
       "from 1, not 0",
       "fault=call:0:err=1"},
      {"fault=call:1:err=32",
       "HOST_MACHINE: bad setting 'fault=call:1:err=32': error code 32 is above "
       "31",
       "fault=call:1:err=32"},
      {"fault=call:1:label=5",
       "HOST_MACHINE: bad setting 'fault=call:1:label=5': 'call' takes no "
       "label=L (only sched_info, run_thread and gate_bind do)",
       "fault=call:1:label=5"},
      {"fault=pthread_join:1:err=5",
       "HOST_MACHINE: bad setting 'fault=pthread_join:1:err=5': 'pthread_join' "
       "takes no err=E (kernel operations do; the pthread_* functions take "
       "errno=E)",
       "fault=pthread_join:1:err=5"},
      {"fault=call:1:errno=5",
       "HOST_MACHINE: bad setting 'fault=call:1:errno=5': 'call' takes no "
       "errno=E (only the pthread_* functions do)",
       "fault=call:1:errno=5"},
      {"fault=pthread_join:1:errno=0",
       "HOST_MACHINE: bad setting 'fault=pthread_join:1:errno=0': error number "
       "0 is outside 1..4095",
       "fault=pthread_join:1:errno=0"},
      {"fault=frob:1:err=1",
       "HOST_MACHINE: bad setting 'fault=frob:1:err=1': unknown operation "
       "'frob'",
       "fault=frob:1:err=1"},
      {"fault=call:1",
       "HOST_MACHINE: bad setting 'fault=call:1': expected OP:WHICH:RESULT",
       "fault=call:1"},
      {"fault=call:gpu1/all:err=1",
       "HOST_MACHINE: bad setting 'fault=call:gpu1/all:err=1': unknown prefix "
       "'gpu1/' (expected cpuK/)",
       "fault=call:gpu1/all:err=1"},
      {"fault=call:some:err=1",
       "HOST_MACHINE: bad setting 'fault=call:some:err=1': 'some' is none of "
       "all, N and N+",
       "fault=call:some:err=1"},
      {"fault=call:1:code=1",
       "HOST_MACHINE: bad setting 'fault=call:1:code=1': unknown result "
       "'code=1' (expected err=E, label=L or errno=E)",
       "fault=call:1:code=1"},
      // Labels that the 48 bits of a reply tag's label cannot carry, which
      // would wrap to other labels.
      {"fault=run_thread:1:label=140737488355328",
       "HOST_MACHINE: bad setting 'fault=run_thread:1:label=140737488355328': "
       "label 140737488355328 is outside the 48-bit label range "
       "-140737488355328..140737488355327",
       "fault=run_thread:1:label=140737488355328"},
      {"fault=gate_bind:1:label=-140737488355329",
       "HOST_MACHINE: bad setting 'fault=gate_bind:1:label=-140737488355329': "
       "label -140737488355329 is outside the 48-bit label range "
       "-140737488355328..140737488355327",
       "fault=gate_bind:1:label=-140737488355329"},
      {"fault=run_thread:1:label=281474976710656",
       "HOST_MACHINE: bad setting 'fault=run_thread:1:label=281474976710656': "
       "label 281474976710656 is outside the 48-bit label range "
       "-140737488355328..140737488355327",
       "fault=run_thread:1:label=281474976710656"},
      {"fault=gate_bind:all:label=-9223372036854775808",
       "HOST_MACHINE: bad setting 'fault=gate_bind:all:label=-9223372036854775808"
       "': label -9223372036854775808 is outside the 48-bit label range "
       "-140737488355328..140737488355327",
       "fault=gate_bind:all:label=-9223372036854775808"},
      {"fault=run_thread:1:label=9223372036854775808",
       "HOST_MACHINE: bad setting 'fault=run_thread:1:label=9223372036854775808'"
       ": label 9223372036854775808 is outside the 48-bit label range "
       "-140737488355328..140737488355327",
       "fault=run_thread:1:label=9223372036854775808"},
      {"fault=call:cpu/all:err=1",
       "HOST_MACHINE: bad setting 'fault=call:cpu/all:err=1': 'cpu/' names no "
       "CPU (expected cpuK/)",
       "fault=call:cpu/all:err=1"},
      {"fault=call::err=1",
       "HOST_MACHINE: bad setting 'fault=call::err=1': WHICH is missing "
       "(expected all, N or N+)",
       "fault=call::err=1"},
      {"fault=call:1:",
       "HOST_MACHINE: bad setting 'fault=call:1:': RESULT is missing (expected "
       "err=E, label=L or errno=E)",
       "fault=call:1:"},
      {"counter=",
       "HOST_MACHINE: bad setting 'counter=': no counter given (expected tsc, "
       "per_entry:N or script:V1,V2,...)",
       "counter="},
      // The line names the bad setting, not its neighbours.
      {"cpus=0   features=a,,b version=v",
       "HOST_MACHINE: bad setting 'features=a,,b': empty feature name in the "
       "list",
       "features=a,,b"},

      // More ways to get a setting wrong, each with the reason that fits it.
      {"=1",
       "HOST_MACHINE: bad setting '=1': the key is missing (keys: cpus, "
       "cpus_later, cpu_limit, features, version, counter, fault)",
       "=1"},
      {"=",
       "HOST_MACHINE: bad setting '=': the key is missing (keys: cpus, "
       "cpus_later, cpu_limit, features, version, counter, fault)",
       "="},
      {"CPUS=0",
       "HOST_MACHINE: bad setting 'CPUS=0': unknown key 'CPUS' (keys: cpus, "
       "cpus_later, cpu_limit, features, version, counter, fault)",
       "CPUS=0"},
      {"cpus =0",
       "HOST_MACHINE: bad setting 'cpus': expected key=value",
       "cpus"},
      {"cpus=0,",
       "HOST_MACHINE: bad setting 'cpus=0,': empty item in the CPU list",
       "cpus=0,"},
      {",0",
       "HOST_MACHINE: bad setting ',0': expected key=value",
       ",0"},
      {"cpus=,0",
       "HOST_MACHINE: bad setting 'cpus=,0': empty item in the CPU list",
       "cpus=,0"},
      {"cpus=-1",
       "HOST_MACHINE: bad setting 'cpus=-1': '-1' is neither N nor A-B",
       "cpus=-1"},
      {"cpus=+0",
       "HOST_MACHINE: bad setting 'cpus=+0': '+0' is not a decimal number",
       "cpus=+0"},
      {"cpus=0x0",
       "HOST_MACHINE: bad setting 'cpus=0x0': '0x0' is not a decimal number",
       "cpus=0x0"},
      {"cpus=0-1-2",
       "HOST_MACHINE: bad setting 'cpus=0-1-2': '0-1-2' is neither N nor A-B",
       "cpus=0-1-2"},
      {"cpus=0-16777216",
       "HOST_MACHINE: bad setting 'cpus=0-16777216': CPU 16777216 is above "
       "the highest CPU number 16777215",
       "cpus=0-16777216"},
      {"cpus=0,99999999999999999999999",
       "HOST_MACHINE: bad setting 'cpus=0,99999999999999999999999': CPU "
       "99999999999999999999999 is above the highest CPU number 16777215",
       "cpus=0,99999999999999999999999"},
      {"cpus=1-3",
       "HOST_MACHINE: bad setting 'cpus=1-3': cpus must include CPU 0",
       "cpus=1-3"},
      {"cpus=0;1",
       "HOST_MACHINE: bad setting 'cpus=0;1': '0;1' is not a decimal number",
       "cpus=0;1"},
      {"cpus_later=0,,1",
       "HOST_MACHINE: bad setting 'cpus_later=0,,1': empty item in the CPU "
       "list",
       "cpus_later=0,,1"},
      {"cpus_later=3-2",
       "HOST_MACHINE: bad setting 'cpus_later=3-2': range end below its start",
       "cpus_later=3-2"},
      {"cpus_later=0 cpus_later=1",
       "HOST_MACHINE: bad setting 'cpus_later=1': 'cpus_later' is given more "
       "than once",
       "cpus_later=1"},
      {"cpu_limit=-1",
       "HOST_MACHINE: bad setting 'cpu_limit=-1': '-1' is not a decimal "
       "number",
       "cpu_limit=-1"},
      {"cpu_limit=1a",
       "HOST_MACHINE: bad setting 'cpu_limit=1a': '1a' is not a decimal "
       "number",
       "cpu_limit=1a"},
      {"cpu_limit=18446744073709551616",
       "HOST_MACHINE: bad setting 'cpu_limit=18446744073709551616': "
       "cpu_limit 18446744073709551616 is above 16777216",
       "cpu_limit=18446744073709551616"},
      {"cpu_limit=1 cpu_limit=1",
       "HOST_MACHINE: bad setting 'cpu_limit=1': 'cpu_limit' is given more "
       "than once",
       "cpu_limit=1"},
      {"features=,",
       "HOST_MACHINE: bad setting 'features=,': empty feature name in the "
       "list",
       "features=,"},
      {"features=a,",
       "HOST_MACHINE: bad setting 'features=a,': empty feature name in the "
       "list",
       "features=a,"},
      {"features=,a",
       "HOST_MACHINE: bad setting 'features=,a': empty feature name in the "
       "list",
       "features=,a"},
      {"features= features=",
       "HOST_MACHINE: bad setting 'features=': 'features' is given more than "
       "once",
       "features="},
      {"version=a version=b",
       "HOST_MACHINE: bad setting 'version=b': 'version' is given more than "
       "once",
       "version=b"},
      {"counter=tsc:1",
       "HOST_MACHINE: bad setting 'counter=tsc:1': unknown counter 'tsc:1' "
       "(expected tsc, per_entry:N or script:V1,V2,...)",
       "counter=tsc:1"},
      {"counter=per_entry",
       "HOST_MACHINE: bad setting 'counter=per_entry': per_entry needs its "
       "step: per_entry:N",
       "counter=per_entry"},
      {"counter=per_entry:",
       "HOST_MACHINE: bad setting 'counter=per_entry:': a number is missing",
       "counter=per_entry:"},
      {"counter=per_entry:1,2",
       "HOST_MACHINE: bad setting 'counter=per_entry:1,2': '1,2' is not a "
       "decimal number",
       "counter=per_entry:1,2"},
      {"counter=per_entry:18446744073709551616",
       "HOST_MACHINE: bad setting 'counter=per_entry:18446744073709551616': "
       "'18446744073709551616' is above 2^64-1",
       "counter=per_entry:18446744073709551616"},
      {"counter=script",
       "HOST_MACHINE: bad setting 'counter=script': script needs at least "
       "one value: script:V1,V2,...",
       "counter=script"},
      {"counter=script:1,,2",
       "HOST_MACHINE: bad setting 'counter=script:1,,2': empty value in the "
       "script",
       "counter=script:1,,2"},
      {"counter=script:1,",
       "HOST_MACHINE: bad setting 'counter=script:1,': empty value in the "
       "script",
       "counter=script:1,"},
      {"counter=script:1:2",
       "HOST_MACHINE: bad setting 'counter=script:1:2': '1:2' is not a "
       "decimal number",
       "counter=script:1:2"},
      {"counter=script:-5",
       "HOST_MACHINE: bad setting 'counter=script:-5': '-5' is not a decimal "
       "number",
       "counter=script:-5"},
      {"counter=tsc counter=tsc",
       "HOST_MACHINE: bad setting 'counter=tsc': 'counter' is given more "
       "than once",
       "counter=tsc"},
      {"fault=",
       "HOST_MACHINE: bad setting 'fault=': expected OP:WHICH:RESULT",
       "fault="},
      {"fault=call:1:err=1:x",
       "HOST_MACHINE: bad setting 'fault=call:1:err=1:x': expected "
       "OP:WHICH:RESULT",
       "fault=call:1:err=1:x"},
      {"fault=call:0+:err=1",
       "HOST_MACHINE: bad setting 'fault=call:0+:err=1': operations are "
       "counted from 1, not 0",
       "fault=call:0+:err=1"},
      {"fault=call:+:err=1",
       "HOST_MACHINE: bad setting 'fault=call:+:err=1': '+' is none of all, "
       "N and N+",
       "fault=call:+:err=1"},
      {"fault=call:1++:err=1",
       "HOST_MACHINE: bad setting 'fault=call:1++:err=1': '1++' is none of "
       "all, N and N+",
       "fault=call:1++:err=1"},
      {"fault=call:-1:err=1",
       "HOST_MACHINE: bad setting 'fault=call:-1:err=1': '-1' is none of "
       "all, N and N+",
       "fault=call:-1:err=1"},
      {"fault=call:all+:err=1",
       "HOST_MACHINE: bad setting 'fault=call:all+:err=1': 'all+' is none of "
       "all, N and N+",
       "fault=call:all+:err=1"},
      {"fault=call:18446744073709551616:err=1",
       "HOST_MACHINE: bad setting 'fault=call:18446744073709551616:err=1': "
       "count 18446744073709551616 is above 2^64-1",
       "fault=call:18446744073709551616:err=1"},
      {"fault=call:cpu16777216/all:err=1",
       "HOST_MACHINE: bad setting 'fault=call:cpu16777216/all:err=1': CPU "
       "16777216 is above the highest CPU number 16777215",
       "fault=call:cpu16777216/all:err=1"},
      {"fault=call:cpu1/:err=1",
       "HOST_MACHINE: bad setting 'fault=call:cpu1/:err=1': WHICH is missing "
       "(expected all, N or N+)",
       "fault=call:cpu1/:err=1"},
      {"fault=call:cpu1/cpu2/1:err=1",
       "HOST_MACHINE: bad setting 'fault=call:cpu1/cpu2/1:err=1': 'cpu2/1' "
       "is none of all, N and N+",
       "fault=call:cpu1/cpu2/1:err=1"},
      {"fault=call:1:err=",
       "HOST_MACHINE: bad setting 'fault=call:1:err=': a number is missing",
       "fault=call:1:err="},
      {"fault=call:1:err=-1",
       "HOST_MACHINE: bad setting 'fault=call:1:err=-1': '-1' is not a "
       "decimal number",
       "fault=call:1:err=-1"},
      {"fault=call:1:err",
       "HOST_MACHINE: bad setting 'fault=call:1:err': unknown result 'err' "
       "(expected err=E, label=L or errno=E)",
       "fault=call:1:err"},
      {"fault=wait:1:label=1",
       "HOST_MACHINE: bad setting 'fault=wait:1:label=1': 'wait' takes no "
       "label=L (only sched_info, run_thread and gate_bind do)",
       "fault=wait:1:label=1"},
      {"fault=reply_wait:1:label=1",
       "HOST_MACHINE: bad setting 'fault=reply_wait:1:label=1': 'reply_wait' "
       "takes no label=L (only sched_info, run_thread and gate_bind do)",
       "fault=reply_wait:1:label=1"},
      {"fault=thread_control:1:label=1",
       "HOST_MACHINE: bad setting 'fault=thread_control:1:label=1': "
       "'thread_control' takes no label=L (only sched_info, run_thread and "
       "gate_bind do)",
       "fault=thread_control:1:label=1"},
      {"fault=pthread_create:1:label=1",
       "HOST_MACHINE: bad setting 'fault=pthread_create:1:label=1': "
       "'pthread_create' takes no label=L (only sched_info, run_thread and "
       "gate_bind do)",
       "fault=pthread_create:1:label=1"},
      {"fault=gate_bind:1:errno=1",
       "HOST_MACHINE: bad setting 'fault=gate_bind:1:errno=1': 'gate_bind' "
       "takes no errno=E (only the pthread_* functions do)",
       "fault=gate_bind:1:errno=1"},
      {"fault=pthread_cancel:1:errno=4096",
       "HOST_MACHINE: bad setting 'fault=pthread_cancel:1:errno=4096': error "
       "number 4096 is outside 1..4095",
       "fault=pthread_cancel:1:errno=4096"},
      {"fault=pthread_cancel:1:errno=-22",
       "HOST_MACHINE: bad setting 'fault=pthread_cancel:1:errno=-22': '-22' "
       "is not a decimal number",
       "fault=pthread_cancel:1:errno=-22"},
      {"fault=sched_info:1:label=",
       "HOST_MACHINE: bad setting 'fault=sched_info:1:label=': a number is "
       "missing",
       "fault=sched_info:1:label="},
      {"fault=sched_info:1:label=-",
       "HOST_MACHINE: bad setting 'fault=sched_info:1:label=-': '-' is not a "
       "signed decimal number",
       "fault=sched_info:1:label=-"},
      {"fault=sched_info:1:label=+5",
       "HOST_MACHINE: bad setting 'fault=sched_info:1:label=+5': '+5' is not "
       "a signed decimal number",
       "fault=sched_info:1:label=+5"},
      {"fault=sched_info:1:label=--5",
       "HOST_MACHINE: bad setting 'fault=sched_info:1:label=--5': '--5' is "
       "not a signed decimal number",
       "fault=sched_info:1:label=--5"},
      {"fault=sched_info:1:label=5x",
       "HOST_MACHINE: bad setting 'fault=sched_info:1:label=5x': '5x' is not "
       "a signed decimal number",
       "fault=sched_info:1:label=5x"},
      {"fault=sched_info:1:label=-9223372036854775809",
       "HOST_MACHINE: bad setting "
       "'fault=sched_info:1:label=-9223372036854775809': label "
       "-9223372036854775809 is outside the 48-bit label range "
       "-140737488355328..140737488355327",
       "fault=sched_info:1:label=-9223372036854775809"},
      {"fault=CALL:1:err=1",
       "HOST_MACHINE: bad setting 'fault=CALL:1:err=1': unknown operation "
       "'CALL'",
       "fault=CALL:1:err=1"},
      // A line break separates settings like a space, so the error line
      // never holds one.
      {"cpus=0\nbogus=1",
       "HOST_MACHINE: bad setting 'bogus=1': unknown key 'bogus' (keys: "
       "cpus, cpus_later, cpu_limit, features, version, counter, fault)",
       "bogus=1"},
  };
  for (const invalid_case &c : cases) {
    SCOPED_TRACE(c.text);
    machine_settings parsed;
    // Values the parser would not produce from these texts, so both a reset to defaults and a
    // partial write show up. "features= features=" is the telling case: its first setting is
    // valid, and a parser that wrote straight to the output would have cleared the list before
    // failing on the second.
    parsed.version = "kept";
    parsed.features = {"kept"};
    std::string error;
    // Ends the test if a bad text is accepted, as there would then be no error line for the checks
    // below to examine.
    ASSERT_FALSE(parse_machine_settings(c.text, parsed, error));
    EXPECT_EQ(error, c.error);
    // Rebuilds the fixed start of the line from the setting alone. For "cpus=0   features=a,,b
    // version=v" it is "HOST_MACHINE: bad setting 'features=a,,b': ", with neither neighbour in
    // it.
    const std::string named =
        std::string("HOST_MACHINE: bad setting '") + c.setting + "': ";
    // rfind with position 0 can match only at the very start, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(error.rfind(named, 0), 0u) << error;
    // The line must be strictly longer than its fixed start, so some reason has to follow the
    // colon and space.
    EXPECT_GT(error.size(), named.size()) << "no reason given";
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A failed parse leaves `out` as it was.
    EXPECT_EQ(parsed.version, "kept");
    // The braces hold a single element, so there is no comma in them. The preprocessor does not
    // group by braces, and a comma here would split the macro argument in two.
    EXPECT_EQ(parsed.features, std::vector<std::string>{"kept"});
  }
}

// Whatever HOST_MACHINE holds, the error line is one short line of
// printable ASCII: other bytes and the backslash as \xHH, every piece of the
// setting cut at 64 characters with "...".
TEST(machine_settings, shows_any_setting_as_one_short_printable_line) {
  // The lengths follow from the cut at 64 characters. "cpus=0," takes 7 of them, which leaves 57
  // for the x's or nines that follow. A quoted piece that starts with the long run itself shows
  // 64.
  const std::string x64(64, 'x'), x57(57, 'x'), nines(64, '9');
  // The end of the unknown-key message, shared by the cases below. It must match the parser's list
  // of keys exactly, including the order.
  const std::string keys =
      " (keys: cpus, cpus_later, cpu_limit, features, version, counter, "
      "fault)";
  // Holds std::string and not const char* because several texts and lines are put together at run
  // time, and the case has to own the result.
  struct shown_case {
    std::string text;
    std::string error;
  };
  // The limit counts characters as shown, not bytes of input. After 62 x's a 0x01 byte would need
  // four more, 66 in all, so it is dropped whole and "..." follows. "fault=call:1:label=" is 19
  // characters, leaving 45 nines, and "fault=run_thread:1:label=-" is 26, leaving 38. The label
  // quoted in the reason is cut separately: its minus sign and 63 nines make 64. A backslash in
  // the input is shown as \x5c, so the typed characters \x1b cannot look like a real escape byte.
  const std::vector<shown_case> cases = {
      {"cpus=0,\x1b[2J\x1b[31m",
       "HOST_MACHINE: bad setting 'cpus=0,\\x1b[2J\\x1b[31m': "
       "'\\x1b[2J\\x1b[31m' is not a decimal number"},
      {"bogus\xff\xfe\x80\x7f\x01=1",
       "HOST_MACHINE: bad setting 'bogus\\xff\\xfe\\x80\\x7f\\x01=1': "
       "unknown key 'bogus\\xff\\xfe\\x80\\x7f\\x01'" + keys},
      {"counter=a\\x1b",
       "HOST_MACHINE: bad setting 'counter=a\\x5cx1b': unknown counter "
       "'a\\x5cx1b' (expected tsc, per_entry:N or script:V1,V2,...)"},
      // 64 characters are shown whole; one more is cut.
      {x64, "HOST_MACHINE: bad setting '" + x64 + "': expected key=value"},
      {x64 + "y",
       "HOST_MACHINE: bad setting '" + x64 + "...': expected key=value"},
      // An escape that would pass the 64th character is left out whole.
      {std::string(62, 'x') + "\x01",
       "HOST_MACHINE: bad setting '" + std::string(62, 'x') +
           "...': expected key=value"},
      // 100 KB: the setting and the piece the reason quotes, both cut.
      {"cpus=0," + std::string(100000, 'x'),
       "HOST_MACHINE: bad setting 'cpus=0," + x57 + "...': '" + x64 +
           "...' is not a decimal number"},
      {"cpus=0," + std::string(100000, '9'),
       "HOST_MACHINE: bad setting 'cpus=0," + nines.substr(0, 57) +
           "...': CPU " + nines +
           "... is above the highest CPU number 16777215"},
      {"fault=call:1:label=" + std::string(100000, '9'),
       "HOST_MACHINE: bad setting 'fault=call:1:label=" + nines.substr(0, 45) +
           "...': 'call' takes no label=L (only sched_info, run_thread and "
           "gate_bind do)"},
      {"fault=run_thread:1:label=-" + std::string(100000, '9'),
       "HOST_MACHINE: bad setting 'fault=run_thread:1:label=-" +
           nines.substr(0, 38) + "...': label -" + nines.substr(0, 63) +
           "... is outside the 48-bit label range "
           "-140737488355328..140737488355327"},
      // The longest line: a key of bytes that all need escapes.
      {std::string(1000, '\xff') + "=1",
       "HOST_MACHINE: bad setting '" + repeated("\\xff", 16) +
           "...': unknown key '" + repeated("\\xff", 16) + "...'" + keys},
  };
  for (const shown_case &c : cases) {
    // Names the case by its expected line, because the text itself can be 100,000 characters long
    // or hold control bytes.
    SCOPED_TRACE(c.error);
    machine_settings parsed;
    std::string error;
    // The parser takes a C string, so a text in this table must not contain a zero byte, which
    // would end it early.
    ASSERT_FALSE(parse_machine_settings(c.text.c_str(), parsed, error));
    EXPECT_EQ(error, c.error);
    // The longest expected line comes to 249 characters: 27 up to the first quote, 64 of the
    // setting, 19 up to the quoted key, 64 of the key, 4 to close it and 71 for the list of keys.
    // The bound leaves some room above that and does not depend on the length of the input.
    EXPECT_LE(error.size(), 300u);
    // 0x20 to 0x7e is printable ASCII, space included. A byte of 0x80 or more fails whether char
    // is signed or not: it is either negative or above 0x7e. The failure message prints the number
    // of the character, not the raw byte.
    for (char ch : error) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7e) << int(ch);
  }
}

// Checks each name in both directions: fault_op_name must give it for the operation, and the
// parser must turn it back into the same operation. That keeps the two spellings from drifting
// apart.
TEST(machine_settings, names_every_fault_op) {
  // The index is the numeric value of the operation, so the names must stand in the order of the
  // enumerators, which must run from 0 without gaps. A new operation needs its name at the
  // matching place. More names than fault_op_count do not compile, while too few leave null
  // pointers at the end.
  const char *const names[fault_op_count] = {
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
  for (unsigned i = 0; i < fault_op_count; ++i) {
    auto op = static_cast<fault_op>(i);
    // Compares the characters; EXPECT_EQ on two const char* would compare the addresses.
    EXPECT_STREQ(fault_op_name(op), names[i]);
    // The spelling is what the parser accepts for that op.
    const bool is_pthread = std::string(names[i]).rfind("pthread_", 0) == 0;
    // Each operation gets a result form that it accepts, since the wrong one would be refused for
    // a reason that has nothing to do with the name. The value 1 is in range for both forms. The
    // first text is "fault=call:1:err=1", and pthread_join gives "fault=pthread_join:1:errno=1".
    std::string text = std::string("fault=") + names[i] + ":1:" +
                       (is_pthread ? "errno=1" : "err=1");
    SCOPED_TRACE(text);
    machine_settings parsed;
    std::string error;
    ASSERT_TRUE(parse_machine_settings(text.c_str(), parsed, error)) << error;
    // Must be an ASSERT: the next line reads faults[0], which does not exist if the list is empty.
    ASSERT_EQ(parsed.faults.size(), 1u);
    EXPECT_EQ(parsed.faults[0].op, op);
  }
}

}  // namespace
