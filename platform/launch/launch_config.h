// The launch configuration: reading a launch file, its statements as parsed,
// and what each task of it is handed in its environment when it starts.
#pragma once

#include "launch_protocol.h"

#include <cstddef>
#include <string>
#include <vector>

// A configuration is a few short lines. Far above what one needs, these
// bounds keep the reading of a file, and what a task is handed, small.
constexpr size_t max_file_bytes = 65536;
constexpr size_t max_line_bytes = 4096;

struct cap_entry {
  std::string name;  // 1 to max_launch_name_bytes bytes
  int gate;          // index among the file's gates, -1 for an invalid selector
};

struct task_statement {
  bool serve;           // ended by the launcher once every run task has ended
  std::string program;  // as the file names it
  std::string path;     // the file to execute
  bool notable;
  std::vector<cap_entry> entries;
  unsigned line;
};

struct gate_statement {
  std::string name;
  unsigned line;
};

struct launch_config {
  std::vector<gate_statement> gates;
  std::vector<task_statement> tasks;
};

// Reads FILE whole into `text`, at most max_file_bytes. A file that cannot be
// read, or is larger, is reported on standard error; the result is false.
bool read_launch_file(const std::string &file, std::string &text);

// Parses and checks `text`, the contents of FILE, naming programs without a
// '/' in `launcher_dir`. The whole file is checked before anything starts: the
// first problem is reported on standard error as FILE:LINE: what is wrong,
// and the result is false.
bool parse_launch_file(const std::string &file, const std::string &text,
                       const std::string &launcher_dir, launch_config &config);

// What task `index` of the `count` tasks is handed: argv[0], then its
// environment, with the kernel region's descriptor written as `region_fd`.
std::vector<std::string> task_strings(const task_statement &task, size_t index,
                                      size_t count,
                                      const std::string &region_fd);
