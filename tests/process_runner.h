// Runs a program as a child process, for the tests and the benchmark, and
// captures exactly what it prints on standard output and standard error and
// the status it ends with; the text helpers that compare such outputs.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "run_bounds.h"

struct run_result {
  std::string out;
  std::string err;
  int status;      // the exit status, or 128 + signal for a child killed
  bool timed_out;  // the timeout passed and the child was killed
  // A host call of the runner's own failed (a pipe, poll, waitpid, the
  // calling thread's CPUs): `err` ends with which, and the rest need not be
  // the child's. A program that cannot be started is no such failure.
  bool runner_failed = false;
};

// Runs `path` with `args` (argv[0] is `path`), standard input from /dev/null,
// in a process group of its own. The environment is the caller's own without
// HOST_MACHINE and HOST_PLATFORM_*, then `env_set` added or overriding.
// The child sees no descriptors above 2, nor those of 0 to 2 that
// `closed_fds` names. A program that cannot be started gives status 127 with
// the reason on `err`.
run_result run_program(
    const std::string &path, const std::vector<std::string> &args,
    const std::vector<std::pair<std::string, std::string>> &env_set,
    std::chrono::milliseconds timeout = default_run_timeout,
    const std::vector<int> &closed_fds = {});

// A timeout that never passes.
constexpr std::chrono::milliseconds no_timeout =
    std::chrono::milliseconds::max();

// The same run, with what else a run may ask for.
struct run_request {
  std::string path;
  std::vector<std::string> args = {};
  std::vector<std::pair<std::string, std::string>> env_set = {};
  std::chrono::milliseconds timeout = default_run_timeout;
  std::vector<int> closed_fds = {};
  // A path without a '/' is looked up on PATH, as a shell does.
  bool search_path = false;
  // The one host CPU the child may use; -1 leaves it the caller's.
  int only_cpu = -1;
  // A process group of its own, which a timeout kills whole, and every
  // signal at its default: a test's child. Otherwise the child stays in the
  // caller's group with the dispositions it inherits, so that the terminal's
  // signals reach it as they reach the caller; a timeout kills it alone.
  bool own_process_group = true;
};

run_result run_program(const run_request &request);

// A program of this build: TEST_BIN_DIR/name.
std::string bin_path(const std::string &name);

// `n` copies of `line`, each ended by a newline.
std::string repeat_line(const std::string &line, size_t n);

// The lines of `text` without their newlines; a last line without one
// counts too.
std::vector<std::string> lines_of(const std::string &text);

// `lines`, each ended by a newline.
std::string text_of(const std::vector<std::string> &lines);

// Where `actual` first departs from `expected`: the line number, from 1, and
// both lines, or "" when the texts are equal. Outputs of 300000 lines are
// compared with this, since a test framework's line diff of them takes
// longer than the test may run.
std::string first_difference(const std::string &actual,
                             const std::string &expected);
