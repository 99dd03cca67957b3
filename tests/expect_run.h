// Runs a program of the tests and holds what it printed and returned against
// what the test expects: the exact standard output, standard error and exit
// status, a difference reported by its first differing line.
#pragma once

#include "process_runner.h"
#include "run_bounds.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using env_list = std::vector<std::pair<std::string, std::string>>;

// The environment of a program on a simulated machine of `settings`
// (HOST_MACHINE), with `more` variables.
env_list machine(const std::string &settings, env_list more = {});

// Standard output of which only the form is fixed, the figures of the
// host's own counter: the whole text matches this regular expression.
struct output_pattern {
  std::string regex;
};

// Standard output whose order is fixed only at its head: the lines printed
// before any measuring thread runs, in order, then the lines the threads
// print as they finish, in any order. Threads still measuring when the
// program exits may or may not get their lines out: those are `maybe`.
// Every line ends in a newline.
struct partly_ordered {
  std::vector<std::string> head;        // first, in this order
  std::vector<std::string> rest;        // then, in any order
  std::vector<std::string> maybe = {};  // each at most once, after the head
};

// Standard output held to rules of a test's own: `check` adds a failure
// for each broken one.
struct output_check {
  std::function<void(const std::string &)> check;
};

// Standard output exactly (a text), by its form, partly ordered, or
// checked by the test.
using expected_out =
    std::variant<std::string, output_pattern, partly_ordered, output_check>;

struct expected_run {
  expected_out out;
  std::string err;  // exact
  int status;       // exact: the exit status, or 128 + a signal
};

// A run that prints `lines` on standard output and nothing on standard
// error, and ends with `status`.
expected_run prints_lines(partly_ordered lines, int status);

// Where a test asked for a check, for its failure messages: as a default
// argument, the file and line of the call that takes the default.
struct call_site {
  const char *file;
  int line;
  call_site(const char *f = __builtin_FILE(), int l = __builtin_LINE())
      : file(f), line(l) {}
};

// Each failure of these names the test's line that called them, `where`.

// Adds a failure for each way `r` departs from `e`, or one for a run that
// did not end within `timeout` and was killed.
void expect_result(
    const run_result &r, const expected_run &e,
    std::chrono::milliseconds timeout = run_timeout,
    call_site where = call_site());

// Runs `path` with `args` and `env` (see run_program) and holds the run
// against `e`; returns it for the test's further checks.
run_result expect_run(
    const std::string &path, const std::vector<std::string> &args,
    const env_list &env, const expected_run &e,
    std::chrono::milliseconds timeout = run_timeout,
    call_site where = call_site());

// The loader, bin/launch, run on the launch file `file`.
run_result expect_launch(
    const std::string &file, const env_list &env, const expected_run &e,
    std::chrono::milliseconds timeout = run_timeout,
    call_site where = call_site());

// Settings that every case of a table runs under, ahead of the case's own
// (HOST_MACHINE).
struct shared_settings {
  std::string settings;
};

// A case of a table: a program run with `args` on a simulated machine of
// `settings`, and what it prints and returns within `timeout`.
struct run_case {
  std::string what;
  std::string settings;  // HOST_MACHINE
  expected_run expect;
  std::vector<std::string> args = {};
  std::chrono::milliseconds timeout = run_timeout;
};

// Runs `program` (a name in this build's bin/) for each case, traced by
// what the case shows and its settings.
void expect_cases(
    const std::string &program, const std::vector<run_case> &cases,
    call_site where = call_site());
void expect_cases(
    const std::string &program, const shared_settings &shared,
    const std::vector<run_case> &cases, call_site where = call_site());

// A case of a table of launches: the loader run on a launch file of the
// text `file` on a simulated machine of `settings`, and what it prints and
// returns within `timeout`.
struct launch_case {
  std::string what;
  std::string file;
  std::string settings = {};  // HOST_MACHINE
  expected_run expect;
  env_list env = {};             // the loader's, beside HOST_MACHINE
  std::vector<int> closed = {};  // of 0 to 2, those the loader starts without
  std::chrono::milliseconds timeout = run_timeout;
};

// Writes each case's launch file into a directory of its own and runs the
// loader on it, traced by what the case shows and its settings.
void expect_launches(const std::vector<launch_case> &cases,
                     call_site where = call_site());
void expect_launches(const shared_settings &shared,
                     const std::vector<launch_case> &cases,
                     call_site where = call_site());
