// The fixed texts of the programs under test, as the tests expect them: each
// line without its newline, unless it is named a message.
#pragma once

#include <string>
#include <vector>

// The three lines of a measuring program that finds no user-level cycle
// counter, and the same as the text it prints.
inline const std::vector<std::string> missing_counter_lines = {
    "You need to enable CONFIG_PERF_CNT_USER in the microkernel.",
    "This is required to use the performance measurement facilities",
    "of the processor in this benchmark program."};
inline const std::string missing_counter_message =
    missing_counter_lines[0] + "\n" + missing_counter_lines[1] + "\n" +
    missing_counter_lines[2] + "\n";

// The result line of a measuring thread, "CPU %2u done ...": 600000 IPCs
// (300000 round trips) or 300000 system calls, the total of cycles and
// the cycles per operation.
std::string ipc_result(unsigned cpu, long long total, long long per_ipc);
std::string syscall_result(unsigned cpu, long long total, long long per_call);

// The same lines as regular expressions whose figures are any decimal
// numbers, for runs on the host's own timestamp counter.
std::string ipc_result_pattern(unsigned cpu);
std::string syscall_result_pattern(unsigned cpu);

// What a parallel program prints once its first walk has counted `cpus`.
std::string found_cpus_for_ipc(unsigned cpus);
std::string found_cpus_for_syscalls(unsigned cpus);

// A CPU that a later walk reported but the first did not count.
std::string late_cpu(unsigned cpu);

// "error: WHAT: REASON (ERROR)", a failed thread-library call; the reason
// is the host's text for `error`.
std::string error_report(const std::string &what, int error);

// A start request on `cpu` refused with `result` (the reply's label, or
// -2000 less the error code of a failed call); `what` is "thread",
// "responder" or "caller".
std::string start_refused(const std::string &what, unsigned cpu, long result);

inline const std::string enumeration_failed = "Error enumerating CPUs!";
inline const std::string sync_failed = "Error syncing with responder thread!";

// A failed IPC of a measuring pair's caller and of its responder.
inline const std::string caller_ipc_failed = "caller: ipc err";
inline const std::string responder_wait_failed = "responder: ipc err (wait)";
inline const std::string responder_reply_wait_failed =
    "responder: ipc err (reply+wait)";

// A failed timed operation of traprate or of pongrate_client.
inline const std::string ipc_error = "IPC error";

// A failed wait and a failed reply-and-wait of pongrate_server.
inline const std::string server_wait_failed = "IPC error (wait)";
inline const std::string server_reply_wait_failed = "IPC error (reply+wait)";

// The host platform's report of a HOST_MACHINE setting it refuses, before
// the program's main.
std::string bad_setting(const std::string &setting, const std::string &why);

// The same for a CPU set `setting` of `cpus` CPUs, more than the host
// platform runs.
std::string too_many_cpus(const std::string &setting, unsigned cpus);

// The loader's report of a serve task, started from `line` of the launch
// file, that ended while run tasks ran.
std::string serve_task_exited(const std::string &program, unsigned line,
                              int status);
std::string serve_task_killed(const std::string &program, unsigned line,
                              int signal);
