// Start-up of a task before main, seen from outside: a program started with
// a standard descriptor closed, and what start-up refuses.
#include "expect_run.h"
#include "program_texts.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string contents(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Output to a closed stream is lost; the other streams, the exit status and
// a file the program opens are as with every stream open.
TEST(startup, a_program_started_with_a_standard_descriptor_closed) {
  struct case_t {
    int closed;
    std::string out;
    std::string err;
  };
  const std::vector<case_t> cases = {
      {0, "standard input: end\n", "standard error\n"},
      {1, "", "standard error\n"},
      {2, "standard input: end\n", ""},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE("descriptor " + std::to_string(c.closed) + " closed");
    scratch_dir dir("startup_test");
    const std::string own = dir.path() + "/own";
    expect_result(run_program(bin_path("standard_streams"), {own}, {},
                              run_timeout, {c.closed}),
                  {c.out, c.err, 0});
    EXPECT_EQ(contents(own), "own file\n");
  }
}

// The benchmark programs too: a result with standard output closed or
// standard input, a refusal with no standard error to show it on.
TEST(startup, the_programs_started_with_a_standard_descriptor_closed) {
  struct case_t {
    const char *program;
    std::string settings;
    int closed;
    expected_run expect;
  };
  const std::vector<case_t> cases = {
      {"traprate", "counter=per_entry:1", 0,
       {syscall_result(0, 300000, 1) + "\n", "", 0}},
      {"traprate", "counter=per_entry:1", 1, {"", "", 0}},
      {"pongrate", "bogus", 2, {"", "", 125}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with descriptor " +
                 std::to_string(c.closed) + " closed");
    expect_result(run_program(bin_path(c.program), {}, machine(c.settings),
                              run_timeout, {c.closed}),
                  c.expect);
  }
}

// A program whose only call into the platform is the kernel entry still
// gets the task that start-up builds.
TEST(startup, runs_before_a_program_that_only_enters_the_kernel) {
  expect_run(bin_path("kernel_entry_only"), {}, {},
             {"call to the invalid selector: result tag 0x8000\n", "", 0});
}

// The tasks of a launch share standard error, and each refusal is one whole
// line there. Written as its text and then its newline, another task's line
// came in between in about half of such launches.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int refusing_launches = 20;
#else
constexpr int refusing_launches = 50;
#endif

TEST(startup, the_refusals_of_many_tasks_are_whole_lines) {
  std::string file;
  for (int i = 0; i < 16; ++i) file += "run pongrate notable\n";
  scratch_dir dir("startup_test");
  const std::string launch = dir.write_launch(file);
  const std::string refusal = bad_setting("bogus", "expected key=value");
  for (int i = 0; i < refusing_launches; ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    expect_launch(launch, machine("bogus"), {"", repeat_line(refusal, 16), 125},
                  launch_timeout);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
