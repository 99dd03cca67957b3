// Runs a program of the tests and holds its run against what the test
// expects (see expect_run.h).
#include "expect_run.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>

namespace {

// Texts up to this size are shown whole on a mismatch, with the test
// framework's line diff; of longer ones only the first differing line.
constexpr size_t shown_whole = 4096;

// How many lines of one kind a mismatch of unordered lines lists.
constexpr size_t lines_listed = 8;

// Equal texts add nothing; otherwise one non-fatal failure labelled with `stream`, so a caller can
// go on to compare the other streams of the same run.
void expect_text(const char *stream, const std::string &printed,
                 const std::string &expected) {
  if (printed == expected) return;
  std::string const first = first_difference(printed, expected);
  // Both texts must fit: 10 printed bytes against 5000 expected ones take the short form.
  // EXPECT_EQ is certain to fail here and is used for its diff.
  if (printed.size() <= shown_whole && expected.size() <= shown_whole)
    EXPECT_EQ(printed, expected) << stream << ": " << first;
  else
    ADD_FAILURE() << stream << ": " << first;
}

// The first lines of `lines`, at most `n` of them.
std::vector<std::string> first_lines(const std::vector<std::string> &lines,
                                     size_t n) {
  // The bound keeps the end iterator valid when fewer than `n` lines were printed: 2 lines with
  // `n` 3 give both.
  return {lines.begin(),
          lines.begin() + static_cast<long>(std::min(n, lines.size()))};
}

// Those of `lines` that `others` lacks, counting repeated lines; both
// sorted.
std::vector<std::string> lacking(const std::vector<std::string> &lines,
                                 const std::vector<std::string> &others) {
  std::vector<std::string> left;
  // Repeats are matched one for one: a, a, b against a, c leaves a, b. On unsorted ranges the
  // result would be undefined.
  std::set_difference(lines.begin(), lines.end(), others.begin(),
                      others.end(), std::back_inserter(left));
  return left;
}

// No lines give no text, so a mismatch in one direction only shows one list. The count is of all
// lines: 10 missing ones read "10 missing:", then eight lines and "...".
std::string listed(const char *what, const std::vector<std::string> &lines) {
  if (lines.empty()) return "";
  std::string text = "\n  " + std::to_string(lines.size()) + " " + what + ":";
  for (size_t i = 0; i < lines.size() && i < lines_listed; ++i)
    text += "\n    '" + lines[i] + "'";
  if (lines.size() > lines_listed) text += "\n    ...";
  return text;
}

void expect_lines(const std::string &out, const partly_ordered &e) {
  // Without any newline, rfind gives npos, and adding 1 wraps to 0, so the whole output is quoted;
  // "a\nbc" quotes "bc".
  if (!out.empty() && out.back() != '\n')
    ADD_FAILURE() << "standard output ends in an unfinished line: '"
                  << out.substr(out.rfind('\n') + 1) << "'";
  std::vector<std::string> lines = lines_of(out);
  expect_text("the head of standard output",
              text_of(first_lines(lines, e.head.size())), text_of(e.head));

  // Clamped like the head: output shorter than the head leaves `rest` empty instead of starting
  // past the end.
  std::vector<std::string> rest(
      lines.begin() + static_cast<long>(std::min(e.head.size(), lines.size())),
      lines.end());
  // Each entry takes out one equal line at most, so a line listed once but printed twice still
  // leaves a copy to be reported. An entry that was not printed is no failure.
  for (const std::string &line : e.maybe) {
    auto at = std::find(rest.begin(), rest.end(), line);
    if (at != rest.end()) rest.erase(at);
  }
  std::vector<std::string> want = e.rest;
  // Sorting both copies makes the comparison blind to order but not to repeats, and `lacking`
  // depends on it.
  std::sort(rest.begin(), rest.end());
  std::sort(want.begin(), want.end());
  if (rest != want)
    ADD_FAILURE() << "the lines of standard output after its head, in any "
                     "order, differ:"
                  << listed("missing", lacking(want, rest))
                  << listed("not expected", lacking(rest, want));
}

// What a run that timed out had printed on one stream, shown whole up to
// shown_whole bytes.
std::string printed(const std::string &text) {
  if (text.empty()) return "(nothing)";
  // The size reported below is that of the full text: 5000 bytes are announced as such, though
  // only the first 4096 follow.
  std::string const shown = text.size() > shown_whole
                               ? text.substr(0, shown_whole) + "...\n"
                               : text;
  return "(" + std::to_string(text.size()) + " bytes):\n" + shown;
}

void expect_out(const std::string &out, const expected_out &e) {
  if (const auto *text = std::get_if<std::string>(&e)) {
    expect_text("standard output", out, *text);
  } else if (const auto *pattern = std::get_if<output_pattern>(&e)) {
    // regex_match must cover the entire output, final newline included, and in the default grammar
    // `.` does not match a newline.
    EXPECT_TRUE(std::regex_match(out, std::regex(pattern->regex)))
        << "standard output does not match /" << pattern->regex << "/:\n"
        << out.substr(0, shown_whole);
  } else if (const auto *lines = std::get_if<partly_ordered>(&e)) {
    expect_lines(out, *lines);
  } else {
    // Only output_check is left here. An alternative added to expected_out needs its own branch
    // above, or std::get throws.
    std::get<output_check>(e).check(out);
  }
}

// A table's shared settings, then a case's own.
std::string joined(const shared_settings &shared, const std::string &own) {
  if (shared.settings.empty()) return own;
  // The separating space appears only between two non-empty parts: "a" and "b" give "a b", while
  // "a" and "" give "a".
  if (own.empty()) return shared.settings;
  return shared.settings + " " + own;
}

// A case as its trace shows it: what it shows, and the settings it ran
// under.
std::string traced(const std::string &what, const std::string &settings) {
  return what + " [HOST_MACHINE=" + settings + "]";
}

}  // namespace

env_list machine(const std::string &settings, env_list more) {
  // Added last, after the caller's variables, and also when `settings` is empty.
  more.emplace_back("HOST_MACHINE", settings);
  return more;
}

expected_run prints_lines(partly_ordered lines, int status) {
  return {std::move(lines), "", status};
}

void expect_result(const run_result &r, const expected_run &e,
                   std::chrono::milliseconds timeout,
                   call_site where) {
  // Stays in force until the function returns, so failures added by a test's own output_check name
  // the caller too. SCOPED_TRACE would name this line instead.
  testing::ScopedTrace const caller(where.file,
                                    where.line,
                                    "the run compared here");
  // A killed run has partial output and a status that comes from the kill, so comparing them would
  // only bury the real cause.
  if (r.timed_out) {
    ADD_FAILURE() << "the run did not end within " << timeout.count()
                  << " ms and was killed; it had printed on standard "
                     "output "
                  << printed(r.out) << " and on standard error "
                  << printed(r.err);
    return;
  }
  expect_out(r.out, e.out);
  expect_text("standard error", r.err, e.err);
  EXPECT_EQ(r.status, e.status) << "exit status";
}

run_result expect_run(const std::string &path,
                      const std::vector<std::string> &args,
                      const env_list &env, const expected_run &e,
                      std::chrono::milliseconds timeout,
                      call_site where) {
  run_result r = run_program(path, args, env, timeout);
  // `where` is handed on explicitly; left to its default, it would name this line rather than the
  // test's.
  expect_result(r, e, timeout, where);
  return r;
}

run_result expect_launch(const std::string &file, const env_list &env,
                         const expected_run &e,
                         std::chrono::milliseconds timeout,
                         call_site where) {
  return expect_run(bin_path("launch"), {file}, env, e, timeout, where);
}

void expect_cases(const std::string &program,
                  const std::vector<run_case> &cases,
                  call_site where) {
  // The empty braces make shared settings with no text, which leaves each case's own settings
  // unchanged.
  expect_cases(program, {}, cases, where);
}

void expect_cases(const std::string &program, const shared_settings &shared,
                  const std::vector<run_case> &cases, call_site where) {
  for (const run_case &c : cases) {
    const std::string settings = joined(shared, c.settings);
    // The trace lasts for one iteration, so failures name only their own case, and a failing case
    // does not keep later ones from running.
    SCOPED_TRACE(traced(c.what, settings));
    expect_run(bin_path(program), c.args, machine(settings), c.expect,
               c.timeout, where);
  }
}

void expect_launches(const std::vector<launch_case> &cases,
                     call_site where) {
  expect_launches({}, cases, where);
}

void expect_launches(const shared_settings &shared,
                     const std::vector<launch_case> &cases,
                     call_site where) {
  for (const launch_case &c : cases) {
    const std::string settings = joined(shared, c.settings);
    SCOPED_TRACE(traced(c.what, settings));
    // Declared ahead of the run and alive until the iteration ends, so the directory object
    // outlasts the loader that reads the launch file in it.
    scratch_dir const dir("launch_case");
    // Calls run_program directly because expect_launch has no way to pass `closed`; the result
    // then goes through the same comparison.
    run_result const r =
        run_program(bin_path("launch"), {dir.write_launch(c.file)},
                    machine(settings, c.env), c.timeout, c.closed);
    expect_result(r, c.expect, c.timeout, where);
  }
}
