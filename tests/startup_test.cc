// Start-up of a task before main, seen from outside: a program started with
// a standard descriptor closed, the region, place and capability table that
// the loader passes, and what start-up refuses of them and of the settings.
#include "expect_run.h"
#include "program_texts.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

// The host platform runs at most 4096 CPUs: a larger set ends a parallel
// program before main, so no per-CPU record is ever made for it.
TEST(startup, refuses_more_cpus_than_the_host_platform_runs) {
  for (const char *program : {"pongrate_parallel", "traprate_parallel"}) {
    SCOPED_TRACE(program);
    expect_cases(
        program,
        {{"300001 CPUs", "cpus=0-300000",
          {"", too_many_cpus("cpus=0-300000", 300001) + "\n", 125}}});
  }
}

// A program whose only call into the platform is the kernel entry still
// gets the task that start-up builds.
TEST(startup, runs_before_a_program_that_only_enters_the_kernel) {
  expect_run(bin_path("kernel_entry_only"), {}, {},
             {"call to the invalid selector: result tag 0x8000\n", "", 0});
}

// A task of a launch maps the kernel memory region that the loader passed
// as a descriptor, whole, and takes its part of it by its place in the
// launch; start-up refuses a region or a place that cannot be.
TEST(startup, the_region_and_the_place_that_the_loader_passes) {
  constexpr uintmax_t region_size = uintmax_t{1} << 28;
  scratch_dir dir("startup_test");
  const auto region = [&dir](const std::string &name, uintmax_t size) {
    std::string file = dir.write(name, "");
    std::filesystem::resize_file(file, size);
    return file;
  };
  const std::string whole = region("whole", region_size);
  const std::string short_by_one = region("short", region_size - 1);
  const std::string empty = region("empty", 0);
  const std::string measured = ipc_result(0, 1200000, 2) + "\n";
  struct case_t {
    const char *what;
    std::string file;   // open on descriptor 3
    std::string fd;     // HOST_PLATFORM_REGION_FD
    std::string place;  // HOST_PLATFORM_TASK
    expected_run expect;
  };
  const std::vector<case_t> cases = {
      {"the only task", whole, "3", "0/1", {measured, "", 0}},
      {"the last of two tasks", whole, "3", "1/2", {measured, "", 0}},
      {"an index equal to the count", whole, "3", "2/2",
       {"", "host platform: bad HOST_PLATFORM_TASK\n", 125}},
      {"a region one byte short", short_by_one, "3", "0/1",
       {"",
        "host platform: the shared kernel memory region has 268435455 bytes, "
        "fewer than the 268435456 it needs\n",
        125}},
      {"an empty region", empty, "3", "0/1",
       {"",
        "host platform: the shared kernel memory region has 0 bytes, fewer "
        "than the 268435456 it needs\n",
        125}},
      {"a descriptor that is not open", whole, "4", "0/1",
       {"", "host platform: cannot map the shared kernel memory region\n",
        125}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    expect_run("/bin/bash",
               {"-c", "exec \"$0\" 3<>\"$1\"", bin_path("pongrate"), c.file},
               machine("counter=per_entry:2",
                       {{"HOST_PLATFORM_REGION_FD", c.fd},
                        {"HOST_PLATFORM_TASK", c.place}}),
               c.expect);
  }
}

// The initial capability table as the loader writes it, read by a program
// that looks up names of 15, 16 and 17 bytes in it; a table the loader
// would not write is refused before main.
TEST(startup, reads_the_capability_table_that_the_loader_passes) {
  const std::string name15 = "6162636465666768696a6b6c6d6e6f";
  const std::string name16 = name15 + "70";
  const auto found = [](bool n15, bool n16) {
    return expected_run{std::string("abcdefghijklmno ") +
                            (n15 ? "found" : "none") +
                            "\nabcdefghijklmnop " + (n16 ? "found" : "none") +
                            "\nabcdefghijklmnopq none\n",
                        "", 0};
  };
  const expected_run refused{"", "host platform: bad HOST_PLATFORM_CAPS\n",
                             125};
  struct case_t {
    const char *what;
    std::string table;  // HOST_PLATFORM_CAPS
    expected_run expect;
  };
  const std::vector<case_t> cases = {
      {"no table", "notable", found(false, false)},
      {"an empty table", "", found(false, false)},
      {"a gate", name15 + "=g0", found(true, false)},
      {"an invalid selector, then the last gate", name15 + "=invalid," +
       name16 + "=g63", found(false, true)},
      {"upper-case hex", "6162636465666768696A6B6C6D6E6F=g0", refused},
      {"a name of 17 bytes", name16 + "71=g0", refused},
      {"a name of odd length", "616=g0", refused},
      {"an empty name", "=g0", refused},
      {"a gate past the last", name15 + "=g64", refused},
      {"no gate number", name15 + "=g", refused},
      {"no such object", name15 + "=comm", refused},
      {"an empty entry", name15 + "=g0,," + name16 + "=g1", refused},
      {"a separator at the end", name15 + "=g0,", refused},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    expect_run(bin_path("lookup_long_names"), {},
               {{"HOST_PLATFORM_CAPS", c.table}}, c.expect);
  }
}

// The tasks of a launch share standard error, and each refusal is one whole
// line there. Written as its text and then its newline, another task's line
// came in between in about half of such launches.
constexpr int refusing_launches = repeats(50, 20);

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
