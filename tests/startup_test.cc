// Start-up of a task before main, seen from outside.
#include "expect_run.h"

#include <gtest/gtest.h>


namespace {

// A program whose only call into the platform is the kernel entry still
// gets the task that start-up builds.
TEST(startup, runs_before_a_program_that_only_enters_the_kernel) {
  expect_run(bin_path("kernel_entry_only"), {}, {},
             {"call to the invalid selector: result tag 0x8000\n", "", 0});
}

}  // namespace
