// Tests of the loader: the capability table and region each task is
// handed, the exit status rules, that no task is left running however the
// launch ends, and that a bad line stops the launch before anything starts.
#include "expect_run.h"
#include "program_texts.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

const std::string fixture = "launch_fixture_task";

// `text` with each "KEY" of `names` replaced by its value.
std::string replaced(
    std::string text,
    std::initializer_list<std::pair<std::string, std::string>> names) {
  for (const auto &[key, value] : names) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

// A launch file's text in which "$F" stands for the fixture's name and "$P"
// for its path.
std::string of_fixture(const std::string &text) {
  return replaced(text, {{"$F", fixture}, {"$P", bin_path(fixture)}});
}

// A test's own directory with tasks/, where every started fixture task
// records "PID PPID".
struct launch_dir : scratch_dir {
  std::string tasks;

  launch_dir() : scratch_dir("launch_test"), tasks(path() + "/tasks") {
    std::filesystem::create_directory(tasks);
  }

  // `text` of_fixture, and "$D" in it for this directory.
  std::string expand(const std::string &text) const {
    return replaced(of_fixture(text), {{"$D", path()}});
  }

  // Writes a launch file, expanded.
  std::string write_launch(const std::string &text) const {
    return scratch_dir::write_launch(expand(text));
  }

  // The environment of fixture tasks that carry out `behaviours`, one a
  // task, and record their start here.
  env_list env(const std::vector<std::string> &behaviours) const {
    env_list vars{{"LAUNCH_FIXTURE_DIR", tasks}};
    for (size_t i = 0; i < behaviours.size(); ++i)
      vars.emplace_back("LAUNCH_FIXTURE_" + std::to_string(i), behaviours[i]);
    return vars;
  }

  struct started_task {
    pid_t pid, ppid;
  };
  // The fixture tasks that have started, by task index.
  std::map<int, started_task> started() const {
    std::map<int, started_task> found;
    for (const auto &entry : std::filesystem::directory_iterator(tasks)) {
      std::string name = entry.path().filename();
      if (name.rfind("task-", 0) != 0 ||
          name.find(".partial") != std::string::npos)
        continue;
      std::ifstream in(entry.path());
      started_task t{};
      in >> t.pid >> t.ppid;
      found[std::stoi(name.substr(5))] = t;
    }
    return found;
  }
};

run_result launch(
    const std::string &file, const env_list &env, const expected_run &e,
    call_site where = call_site()) {
  return expect_launch(file, env, e, launch_timeout, where);
}

// What fixture task `index` of `count` prints for "show" when it was handed
// the table `caps` and the region, and no other descriptors.
std::string shown(unsigned index, unsigned count, const std::string &caps) {
  return "task " + std::to_string(index) + "/" + std::to_string(count) +
         " caps=" + caps + " region=ok fds=0,1,2,region";
}

// The state letter of /proc/PID/stat ('T' stopped, 'Z' a zombie), or 0 for
// a process that is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

// A process runs while it exists and has not ended; a zombie has ended.
bool running(pid_t pid) {
  char state = process_state(pid);
  return state != 0 && state != 'Z';
}

// None of the `started` fixture tasks still runs. One that does is killed,
// so that a failing test leaves nothing behind.
void expect_none_running(
    const std::map<int, launch_dir::started_task> &started) {
  for (const auto &[index, task] : started) {
    EXPECT_FALSE(running(task.pid))
        << "task " << index << " outlived the launch";
    if (running(task.pid)) kill(task.pid, SIGKILL);
  }
}

// `count` times `item`, separated by `separator`.
std::string joined(const std::string &item, const std::string &separator,
                   unsigned count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) text += (i > 0 ? separator : "") + item;
  return text;
}

// `text` padded with a comment to a line of `bytes` bytes, and its newline.
std::string line_of(const std::string &text, size_t bytes) {
  return text + " #" + std::string(bytes - text.size() - 2, '#') + "\n";
}

std::string numbered_lines(const std::string &prefix, unsigned n) {
  std::string text;
  for (unsigned i = 0; i < n; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

// A launch of fixture tasks that carry out `behaviours`, one a task, and
// how it ends: nothing printed but `err` (expanded), `status`.
struct launch_end {
  const char *what;
  std::string file;
  std::vector<std::string> behaviours;
  std::string err;
  int status;
};

// Launches each case in a launch_dir of its own and checks how it ended,
// then, by what the tasks recorded there, that every task started and none
// is left running.
void expect_launch_ends(const std::vector<launch_end> &cases) {
  for (const launch_end &c : cases) {
    SCOPED_TRACE(c.what);
    launch_dir dir;
    launch(dir.write_launch(c.file), dir.env(c.behaviours),
           {"", dir.expand(c.err), c.status});
    auto started = dir.started();
    EXPECT_EQ(started.size(), c.behaviours.size());
    expect_none_running(started);
  }
}

// A launch of `file` (of_fixture) whose one task shows that it was handed
// the table `caps` and the region; `launcher_env` is the loader's.
launch_case shows_table(const char *what, const std::string &file,
                        const std::string &caps, env_list launcher_env = {}) {
  return {what, of_fixture(file), "", {shown(0, 1, caps) + "\n", "", 0},
          std::move(launcher_env), {}, launch_timeout};
}

TEST(launch, each_task_is_handed_its_table_and_the_region) {
  expect_launches({
      shows_table("bare name", "gate comm\nrun $F comm=comm\n", "636f6d6d=g0"),
      shows_table("gates numbered in file order, entries kept in order",
                  "gate a\ngate b\nrun $F x=b y=a z=invalid\n",
                  "78=g1,79=g0,7a=invalid"),
      shows_table("quoted name", "gate comm\nrun $F \"COMM\"=comm\n",
                  "434f4d4d=g0"),
      shows_table("hex escape", "gate comm\nrun $F \"comm\\x05\"=comm\n",
                  "636f6d6d05=g0"),
      shows_table("every escape", R"(run $F "a\\b\"c\x00\xFF\n\t\0"=invalid)",
                  "615c622263" "00ff" "0a09" "00=invalid"),
      shows_table("blank and hash inside quotes", R"(run $F "a b#c"=invalid)",
                  "6120622363=invalid"),
      shows_table("sixteen bytes", "run $F abcdefghijklmnop=invalid",
                  "6162636465666768696a6b6c6d6e6f70=invalid"),
      shows_table("sixteen bytes, one escaped",
                  R"(run $F "\x00bcdefghijklmnop"=invalid)",
                  "0062636465666768696a6b6c6d6e6f70=invalid"),
      shows_table("notable", "run $F notable", "notable"),
      shows_table("no entries: only the end entry", "run $F", ""),
      shows_table("comments, blank lines, tabs, CRLF",
                  "# a launch\n\n\t gate comm  # the gate\r\n"
                  "run\t$F\tcomm=comm # its user\n",
                  "636f6d6d=g0"),
      shows_table("CRLF after statements",
                  "gate comm\r\nrun $F comm=comm\r\n", "636f6d6d=g0"),
      // A task is handed the launcher's environment, but not the launch
      // variables the launcher inherited: those are another launch's.
      shows_table("launch variables in the launcher's environment",
                  "run $F notable", "notable",
                  {{"HOST_PLATFORM_TASK", "5/9"},
                   {"HOST_PLATFORM_CAPS", "61=g0"},
                   {"HOST_PLATFORM_REGION_FD", "1"}}),
      shows_table("program given as a path", "run $P notable", "notable"),
      shows_table("256 entries", "gate a\nrun $F " + joined("a=a", " ", 256),
                  joined("61=g0", ",", 256)),
      shows_table(
          "a line of 4096 bytes",
          "gate comm\n" + line_of("run " + fixture + " comm=comm", 4096),
          "636f6d6d=g0"),
  });
}

// Tasks run at once, so their lines come in any order.
TEST(launch, tasks_share_one_region_that_the_launcher_lets_go_of) {
  launch_dir dir;
  std::string file =
      dir.write_launch("gate a\ngate b\nserve $F a=a\nrun $F b=b\nrun $F\n");
  launch(file, dir.env({"show put sleep", "show get", "parent_fd"}),
         prints_lines({{},
                       {shown(0, 3, "61=g0"), shown(1, 3, "62=g1"),
                        "task 1/3 got x", "task 2/3 launcher holds no memfd"}},
                      0));
  auto started = dir.started();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_FALSE(running(started[0].pid)) << "the serve task outlived the launch";
}

// A standard stream that the launcher was started without is open on
// /dev/null for the tasks: what they write to it is lost, and neither the
// launch file nor the region takes its number. (The fixture task takes no
// notice of HOST_MACHINE.)
TEST(launch, a_closed_standard_stream_is_none_of_the_launchers_files) {
  const std::string task = of_fixture("run $F\n");
  const expected_run shows{shown(0, 1, "") + "\n", "", 0};
  expect_launches(
      shared_settings{"fault=wait:1:err=5"},
      {
          {.what = "standard input closed",
           .file = task,
           .expect = shows,
           .closed = {0}},
          {.what = "standard error closed",
           .file = task,
           .expect = shows,
           .closed = {2}},
          // The server's message of its failed wait and the client's result
          // go to /dev/null, not into the region.
          {.what = "standard output closed",
           .file = "gate comm\nserve pongrate_server comm=comm\n"
                   "run pongrate_client comm=comm\n",
           .expect = {"", "", 0},
           .closed = {1}},
      });
}

TEST(launch, exits_with_the_first_failing_run_task_and_leaves_nothing_running) {
  expect_launch_ends({
      {"a run task that succeeds", "run $F\n", {"exit=0"}, "", 0},
      {"a run task that fails", "run $F\n", {"exit=3"}, "", 3},
      {"the first non-zero in file order, not the first to end",
       "run $F\nrun $F\nrun $F\n", {"exit=0", "delay exit=5", "exit=7"}, "",
       5},
      {"serve tasks are killed at the end and do not count",
       "serve $F\nserve $F\nrun $F\n", {"sleep", "sleep", "await=3 exit=0"},
       "", 0},
      {"a crashing run task", "serve $F\nrun $F\n",
       {"sleep", "await=2 signal=11"}, "", 128 + SIGSEGV},
  });
}

// A serve task that ends while a run task still runs ends the launch with
// one line naming it, and ends every other task.
TEST(launch, a_serve_task_that_ends_first_ends_the_launch) {
  expect_launch_ends({
      {"a serve task's own failure", "serve $F\nrun $F\n",
       {"await=2 exit=9", "sleep"}, serve_task_exited("$F", 1, 9) + "\n", 9},
      {"a serve task that exits 0", "serve $F\nrun $F\n",
       {"await=2 exit=0", "sleep"}, serve_task_exited("$F", 1, 0) + "\n", 1},
      {"a serve task killed, named by its path", "run $F\nserve $P\n",
       {"sleep", "await=2 signal=9"},
       serve_task_killed("$P", 2, 9) + "\n",
       128 + SIGKILL},
      {"one of two serve tasks, after a run task has ended",
       "serve $F\nserve $F\nrun $F\nrun $F\n",
       {"sleep", "await=4 await_end=3 exit=3", "sleep", "exit=0"},
       serve_task_exited("$F", 2, 3) + "\n", 3},
  });
}

// Whether `done()` holds, or comes to hold within `bound`.
template <class Done>
bool comes_true(Done done, std::chrono::milliseconds bound = task_wait) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(task_poll);
  }
  return true;
}

// The fixture tasks of `dir` once `n` have started, or those started within
// task_wait.
std::map<int, launch_dir::started_task> await_starts(const launch_dir &dir,
                                                     size_t n) {
  auto started = dir.started();
  comes_true([&] {
    started = dir.started();
    return started.size() >= n;
  });
  return started;
}

// Runs the loader on `file` on a thread of its own, so that the test can
// act on the tasks meanwhile; the run is in `r` once the thread is joined.
std::thread launch_meanwhile(const std::string &file, env_list env,
                             run_result &r) {
  return std::thread([file, env = std::move(env), &r] {
    r = run_program(bin_path("launch"), {file}, env, launch_timeout);
  });
}

// The launcher, stopped, sees the run task's end and the serve task's after
// it at once: a serve task that ends once no run task runs changes nothing.
TEST(launch, a_serve_task_that_ends_after_the_run_tasks_changes_nothing) {
  launch_dir dir;
  std::string file = dir.write_launch("serve $F\nrun $F\n");
  run_result r{};
  std::thread runner = launch_meanwhile(
      file,
      dir.env({"await=2 await_end=1 exit=9", "await_parent_stopped exit=4"}),
      r);
  auto started = await_starts(dir, 2);
  if (started.size() == 2) {
    kill(started[0].ppid, SIGSTOP);
    comes_true([&] {
      return !running(started[0].pid) && !running(started[1].pid);
    });
    EXPECT_FALSE(running(started[0].pid) || running(started[1].pid));
    kill(started[0].ppid, SIGCONT);
  }
  runner.join();
  ASSERT_EQ(started.size(), 2u);
  expect_result(r, {"", "", 4}, launch_timeout);
}

TEST(launch, a_stopped_launcher_leaves_nothing_running) {
  struct case_t {
    int sig;
    bool launcher_reaps;  // false: the tasks die with the launcher, later
  };
  for (const case_t c : {case_t{SIGTERM, true}, case_t{SIGINT, true},
                         case_t{SIGHUP, true}, case_t{SIGKILL, false}}) {
    SCOPED_TRACE(strsignal(c.sig));
    launch_dir dir;
    std::string file = dir.write_launch("serve $F\nrun $F\nrun $F\n");
    run_result r{};
    std::thread runner =
        launch_meanwhile(file, dir.env({"sleep", "sleep", "sleep"}), r);

    auto started = await_starts(dir, 3);
    // Without every task up, the launch ends by its timeout, killed.
    if (started.size() == 3) {
      for (const auto &[index, task] : started) {
        EXPECT_TRUE(running(task.pid)) << "task " << index;
        EXPECT_EQ(task.ppid, started[0].ppid)
            << "task " << index << " is not the launcher's";
      }
      kill(started[0].ppid, c.sig);
    }
    runner.join();
    ASSERT_EQ(started.size(), 3u);
    expect_result(r, {"", "", 128 + c.sig}, launch_timeout);
    for (const auto &[index, task] : started) {
      const pid_t pid = task.pid;
      const bool alive =
          c.launcher_reaps ? running(pid)
                           : !comes_true([pid] { return !running(pid); },
                                         killed_launcher_wait);
      EXPECT_FALSE(alive) << "task " << index << " outlived the launcher";
    }
  }
}

// Each task is a process group of its own, and what a task started is in
// it: the group ends with the task, as the launch ends, as the launcher is
// asked to stop, and as the task ends on its own. The scripts start the
// fixture task as their child, not in their place, and wait until it has
// recorded its start; `waits` then waits for it, `leaves` exits.
TEST(launch, nothing_a_task_started_outlives_the_launch) {
  struct case_t {
    const char *what;
    std::string file;
    std::vector<std::string> behaviours;
    int sig;  // sent to the launcher once every task has started, or 0
    int status;
  };
  const std::vector<case_t> cases = {
      {"a serve task's child, as the launch ends", "serve $D/waits\nrun $F\n",
       {"sleep", "await=2 exit=0"}, 0, 0},
      {"a run task's child, left behind as the task ends", "run $D/leaves\n",
       {"sleep"}, 0, 0},
      // The terminal sends its quit to the launcher's group only.
      {"a serve task's child, as the launcher quits", "serve $D/waits\nrun $F\n",
       {"sleep", "sleep"}, SIGQUIT, 128 + SIGQUIT},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    launch_dir dir;
    const std::string start = dir.expand(
        "#!/bin/sh\n\"$P\" >/dev/null 2>&1 &\n"
        "until [ -e \"$D/tasks/task-${HOST_PLATFORM_TASK%/*}\" ]; do\n"
        "  sleep 0.01\ndone\n");
    for (const auto &[name, end] :
         {std::pair{"waits", "wait\n"}, std::pair{"leaves", ""}})
      std::filesystem::permissions(dir.write(name, start + end),
                                   std::filesystem::perms::owner_all);
    run_result r{};
    std::thread runner =
        launch_meanwhile(dir.write_launch(c.file), dir.env(c.behaviours), r);
    auto started = await_starts(dir, c.behaviours.size());
    // The last task is the fixture itself: its parent is the launcher.
    if (c.sig != 0 && started.size() == c.behaviours.size())
      kill(started.rbegin()->second.ppid, c.sig);
    runner.join();
    expect_result(r, {"", "", c.status}, launch_timeout);
    EXPECT_EQ(started.size(), c.behaviours.size());
    expect_none_running(started);
  }
}

// The terminal's stop is for the whole launch, as it is for a job of one
// process group: the launcher stops its tasks and then itself, and once
// continued, continues them.
TEST(launch, a_stop_from_the_terminal_stops_the_tasks_too) {
  launch_dir dir;
  run_result r{};
  std::thread runner = launch_meanwhile(
      dir.write_launch("serve $F\nrun $F\n"), dir.env({"sleep", "sleep"}), r);
  auto started = await_starts(dir, 2);
  if (started.size() == 2) {
    const pid_t launcher = started[0].ppid;
    // Whether the launcher and the tasks are all stopped, or all not, within
    // task_wait.
    auto all_become = [&](bool stopped) {
      return comes_true([&] {
        bool all = (process_state(launcher) == 'T') == stopped;
        for (const auto &[index, task] : started)
          all = all && (process_state(task.pid) == 'T') == stopped;
        return all;
      });
    };
    kill(launcher, SIGTSTP);
    EXPECT_TRUE(all_become(true)) << "the launch did not stop as one";
    kill(launcher, SIGCONT);
    EXPECT_TRUE(all_become(false)) << "the launch did not continue as one";
    kill(launcher, SIGTERM);
  }
  runner.join();
  ASSERT_EQ(started.size(), 2u);
  expect_result(r, {"", "", 128 + SIGTERM}, launch_timeout);
}

// A task's group is never the terminal's foreground job, yet what it writes
// reaches a terminal that stops the writes of background jobs (stty tostop),
// as the launch's output. script(1) runs the launcher on a terminal of its
// own, which ends lines in CR LF.
TEST(launch, a_task_writes_to_a_terminal_that_stops_background_writers) {
  const std::string script = "/usr/bin/script";
  if (access(script.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no " << script << " to give the launcher a terminal";
  launch_dir dir;
  const std::string file = dir.write_launch("run $F notable\n");
  expect_run(script,
             {"-qec",
              "stty tostop && exec '" + bin_path("launch") + "' '" + file + "'",
              "/dev/null"},
             dir.env({}), {shown(0, 1, "notable") + "\r\n", "", 0},
             launch_timeout);
}

TEST(launch, a_bad_line_ends_the_launch_before_anything_starts) {
  struct case_t {
    std::string file;
    std::string error;  // after "FILE"
  };
  const std::vector<case_t> cases = {
      {"run $F\nstart $F\n", ":2: unknown statement 'start'"},
      {"gate comm\nrun $F\nrun $F c=com\n", ":3: unknown gate 'com'"},
      {"run $F c=comm\ngate comm\n", ":1: unknown gate 'comm'"},
      {"gate comm\nrun $F\ngate comm\n",
       ":3: gate 'comm' already declared on line 1"},
      {"run $F\ngate 9lives\n", ":2: bad gate name '9lives'"},
      {"gate invalid\nrun $F\n", ":1: 'invalid' cannot name a gate"},
      {"run $F\ngate  # none\n", ":2: gate: missing name"},
      {"gate a b\n", ":1: gate: unexpected 'b' after the name"},
      {numbered_lines("gate g", 65) + "run $F\n", ":65: more than 64 gates"},
      {"run $F\nrun $F \"comm=invalid\n", ":2: unterminated quoted name"},
      {R"(run $F "comm\"=invalid)", ":1: unterminated quoted name"},
      {R"(run $F "a\q"=invalid)",
       R"(:1: bad escape '\x5cq' in entry '"a\x5cq"=invalid')"},
      {R"(run $F "\x5"=invalid)",
       R"(:1: \x needs two hex digits in entry '"\x5cx5"=invalid')"},
      {"run $F abcdefghijklmnopq=invalid",
       ":1: name longer than 16 bytes in entry 'abcdefghijklmnopq=invalid'"},
      {R"(run $F "\x00bcdefghijklmnopq"=invalid)",
       R"(:1: name longer than 16 bytes in entry )"
       R"('"\x5cx00bcdefghijklmnopq"=invalid')"},
      {"run $F =invalid", ":1: empty name in entry '=invalid'"},
      {"run $F \"\"=invalid", ":1: empty name in entry '\"\"=invalid'"},
      {"gate comm\nrun $F comm", ":2: missing '=' in entry 'comm'"},
      {"run $F comm=", ":1: missing object in entry 'comm='"},
      {"run $F co\"m\"m=invalid",
       ":1: bad quoting in entry 'co\"m\"m=invalid'"},
      {"run $F \"ab\"c=invalid",
       ":1: expected '=' after the quoted name in entry '\"ab\"c=invalid'"},
      {"run $F notable x=invalid", ":1: 'notable' must be the only entry"},
      {"run $F x=invalid notable", ":1: 'notable' must be the only entry"},
      {"run $F\nrun\n", ":2: run: missing program"},
      {"run $F\nserve  # a comment\n", ":2: serve: missing program"},
      {"run $F\nrun no_such_program\n",
       ":2: cannot run 'no_such_program': No such file or directory"},
      {"run /nonexistent/program",
       ":1: cannot run '/nonexistent/program': No such file or directory"},
      {"run $D/test.launch",
       ":1: cannot run '$D/test.launch': Permission denied"},
      {"run $D", ":1: cannot run '$D': not a regular file"},
      {numbered_lines("run $F # ", 17), ":17: more than 16 tasks"},
      {"gate a\nrun $F " + joined("a=a", " ", 257),
       ":2: more than 256 entries"},
      {"run $F\n" + line_of("run $F", 4097),
       ":2: line longer than 4096 bytes"},
      {"run $F\nrun " + std::string(256, 'x'),
       ":2: cannot run '" + std::string(64, 'x') + "...': File name too long"},
      // What a line quotes is shown as printable ASCII, cut at 64
      // characters.
      {"\xef\xbb\xbfgate comm\nrun $F\n",
       R"(:1: unknown statement '\xef\xbb\xbfgate')"},
      {"run $F\n" + std::string(65, 'y'),
       ":2: unknown statement '" + std::string(64, 'y') + "...'"},
      {"run $F a\x7f\x01" "b", R"(:1: missing '=' in entry 'a\x7f\x01b')"},
      {"gate comm\nserve $F comm=comm\n", ":0: no run statement"},
      {"# nothing to run\n\n", ":0: no run statement"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.file);
    launch_dir dir;
    std::string file = dir.write_launch(c.file);
    launch(file, dir.env({}), {"", file + dir.expand(c.error) + "\n", 125});
    EXPECT_TRUE(dir.started().empty()) << "a task was started";
  }
}

// A configuration is a few lines: a file of more than 65536 bytes is refused
// before it is parsed, however much more there is of it.
TEST(launch, reads_a_file_of_at_most_65536_bytes) {
  launch_dir dir;
  // A valid configuration padded with comment lines to `size` bytes.
  auto padded = [&dir](const std::string &name, size_t size) {
    std::string text = dir.expand("run $F\n");
    while (text.size() < size) {
      size_t line = std::min<size_t>(size - text.size(), 80);
      text += std::string(line - 1, '#') + "\n";
    }
    return dir.write(name, text);
  };
  struct case_t {
    std::string file;
    expected_run expect;
  };
  const std::string at_bound = padded("at_bound.launch", 65536);
  const std::string over = padded("over.launch", 65537);
  const std::vector<case_t> cases = {
      {at_bound, {shown(0, 1, "") + "\n", "", 0}},
      {over, {"", over + ": larger than 65536 bytes\n", 125}},
      {"/dev/zero", {"", "/dev/zero: larger than 65536 bytes\n", 125}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.file);
    launch(c.file, dir.env({}), c.expect);
  }
}

// The bytes execve counts for these strings: each with its terminator and a
// pointer to it.
size_t exec_bytes(const std::vector<std::string> &strings) {
  size_t bytes = 0;
  for (const std::string &s : strings) bytes += s.size() + 1 + sizeof(char *);
  return bytes;
}

// Every task is handed the launcher's environment and its own table. With
// the launcher's environment close to what exec accepts, a task whose table
// would take it over the limit is refused at its line before anything
// starts; a task with a small table would still fit. The environment is
// padded in long strings, and in many short ones, whose pointers weigh as
// much as their bytes.
TEST(launch, a_task_that_exec_would_refuse_is_refused_at_its_line) {
  // At most 100000 bytes a string keeps each within the kernel's limit on
  // one string.
  for (size_t most_fill : {size_t{100000}, size_t{16}}) {
    SCOPED_TRACE("padding strings of at most " + std::to_string(most_fill) +
                 " bytes");
    launch_dir dir;
    // The table adds about 6800 bytes to what the second task is handed.
    std::string file = dir.write_launch("gate g\nrun $F\nrun $F " +
                                        joined("abcdefghijklmno=g", " ", 200) +
                                        "\n");
    // A quarter of the stack limit, at most 6 MiB, at least 128 KiB.
    auto limit =
        std::min(static_cast<size_t>(sysconf(_SC_ARG_MAX)), size_t{6} << 20);
    auto env = dir.env({});
    std::vector<std::string> image{bin_path("launch"), bin_path("launch"),
                                   file};
    for (char **e = environ; *e != nullptr; ++e) image.emplace_back(*e);
    for (const auto &[key, value] : env) image.push_back(key + "=" + value);
    // Padding up to about 3000 bytes short of the limit.
    size_t room = limit - 3000 - exec_bytes(image);
    for (int k = 0; room > 100; ++k) {
      std::string key = "LAUNCH_TEST_PAD_" + std::to_string(k);
      size_t fill = std::min(most_fill, room - 100);
      env.emplace_back(key, std::string(fill, 'x'));
      room -= std::min(room, key.size() + 2 + fill + sizeof(char *));
    }
    launch(file, env,
           {"",
            file +
                ":3: the task's arguments and environment are larger than "
                "exec accepts\n",
            125});
    EXPECT_TRUE(dir.started().empty()) << "a task was started";
  }
}

TEST(launch, usage_errors) {
  scratch_dir dir("launch_test");
  const std::string missing = dir.path() + "/missing.launch";
  const std::string usage = "usage: launch FILE\n";
  expect_cases(
      "launch",
      {
          {"no file", "", {"", usage, 125}, {}, launch_timeout},
          {"two files", "", {"", usage, 125}, {"a.launch", "b.launch"},
           launch_timeout},
          {"a file that is not there", "",
           {"",
            "launch: cannot read '" + missing +
                "': No such file or directory\n",
            125},
           {missing}, launch_timeout},
          {"a directory", "",
           {"", "launch: cannot read '" + dir.path() + "': Is a directory\n",
            125},
           {dir.path()}, launch_timeout},
      });
}

}  // namespace
