// Start-up of the task before main.
#pragma once

// Prints `line` and a newline on standard error, in one write, and ends the
// task with status 125: a bad setting, or a host platform that cannot start.
[[noreturn]] void startup_fail(const char *line);
