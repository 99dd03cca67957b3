// The fixed texts of the programs under test (see program_texts.h).
#include "program_texts.h"

#include <cstdio>
#include <cstring>

namespace {

// Pads to two columns: 3 becomes " 3" and 12 stays "12", while 100 widens the field instead of
// being cut. The buffer has room for the ten digits of the largest 32-bit number and the
// terminator.
std::string cpu_field(unsigned cpu) {
  char field[16];
  std::snprintf(field, sizeof field, "%2u", cpu);
  return field;
}

// `count` operations of `unit` on `cpu`, with `total` and `per_op` as they
// stand in the line.
std::string result(unsigned cpu, const std::string &count,
                   const std::string &unit, const std::string &total,
                   const std::string &per_op) {
  // The unit is used twice, with a plural "s" and bare, so callers pass it in the singular:
  // ipc_result(3, 1200000, 2) gives "CPU  3 done 600000 IPCs in 1200000 cpu-cycles, 2
  // cpu-cycles/IPC".
  return "CPU " + cpu_field(cpu) + " done " + count + " " + unit + "s in " +
         total + " cpu-cycles, " + per_op + " cpu-cycles/" + unit;
}

// Stands in for both figures of a result line. The text around them holds no character special to
// regular expressions, so it needs no escaping; one added to the wording of result() would.
constexpr const char *any_number = "[0-9]+";

// The loader's name for a serve task.
std::string serve_task(const std::string &program, unsigned line) {
  return "launch: serve task '" + program + "' (line " + std::to_string(line) +
         ")";
}

}  // namespace

// per_ipc is printed as given, not derived from total, so the caller must supply a matching pair.
std::string ipc_result(unsigned cpu, long long total, long long per_ipc) {
  return result(cpu, "600000", "IPC", std::to_string(total),
                std::to_string(per_ipc));
}

std::string syscall_result(unsigned cpu, long long total, long long per_call) {
  return result(cpu, "300000", "syscall", std::to_string(total),
                std::to_string(per_call));
}

std::string ipc_result_pattern(unsigned cpu) {
  return result(cpu, "600000", "IPC", any_number, any_number);
}

std::string syscall_result_pattern(unsigned cpu) {
  return result(cpu, "300000", "syscall", any_number, any_number);
}

std::string found_cpus_for_ipc(unsigned cpus) {
  return "Found " + std::to_string(cpus) +
         " CPUs. Measuring core-local IPC latency on all CPUs.";
}

std::string found_cpus_for_syscalls(unsigned cpus) {
  return "Found " + std::to_string(cpus) +
         " CPUs. Measuring syscall latency on all CPUs.";
}

// The number is not padded here, unlike in the result lines.
std::string late_cpu(unsigned cpu) {
  return "CPU " + std::to_string(cpu) + " showed up late! Ignoring...";
}

std::string error_report(const std::string &what, int error) {
  return "error: " + what + ": " + std::strerror(error) + " (" +
         std::to_string(error) + ")";
}

std::string start_refused(const std::string &what, unsigned cpu,
                          long result) {
  return "Error starting " + what + " on CPU " + std::to_string(cpu) + ": " +
         std::to_string(result);
}

std::string bad_setting(const std::string &setting, const std::string &why) {
  return "HOST_MACHINE: bad setting '" + setting + "': " + why;
}

// Does not compare cpus with the limit; it only words the refusal, with bad_setting supplying the
// prefix.
std::string too_many_cpus(const std::string &setting, unsigned cpus) {
  return bad_setting(setting, std::to_string(cpus) +
                                  " CPUs, more than the 4096 the host "
                                  "platform runs");
}

std::string serve_task_exited(const std::string &program, unsigned line,
                              int status) {
  return serve_task(program, line) + " exited with status " +
         std::to_string(status);
}

// The bare signal number is expected, not the 128 + signal form of run_result::status.
std::string serve_task_killed(const std::string &program, unsigned line,
                              int signal) {
  return serve_task(program, line) + " was killed by signal " +
         std::to_string(signal);
}
