// pongrate_client and pongrate_server through the loader: the lookup of
// "comm", the assertions that end either task, and runs of the pair.
#include "expect_run.h"
#include "program_texts.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sched.h>
#include <unistd.h>

namespace {

// Under counter=per_entry:2 the client's 300000 calls count 2 cycles each.
const shared_settings two_per_entry{"counter=per_entry:2"};
const std::string client_result = ipc_result(0, 600000, 1) + "\n";

const std::string pair =
    "gate comm\nserve pongrate_server comm=comm\n"
    "run pongrate_client comm=comm\n";

// The line of `text` in a source file of the tree, from 1.
int source_line(const std::string &file, const std::string &text) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/" + file);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  ADD_FAILURE() << "no '" << text << "' in " << file;
  return -1;
}

std::string assertion_report(const std::string &program,
                             const std::string &file,
                             const std::string &expression) {
  return program + ": " + file + ": " +
         std::to_string(source_line(file, "assert(" + expression + ");")) +
         ": main: Assertion `" + expression + "' failed.\n";
}

// The client's report when the launcher started it without a valid "comm".
std::string client_lookup_failed() {
  return assertion_report("pongrate_client", "src/pongrate_client.cc",
                          "l4_is_valid_cap(server)");
}

// The server's report of a bind the kernel refused.
std::string server_bind_refused() {
  return assertion_report("pongrate_server", "src/pongrate_server.cc",
                          "l4_error(r) == 0");
}

// The pair, the client started with the capability table `entries`.
std::string client_with(const std::string &entries) {
  return "gate comm\nserve pongrate_server comm=comm\n"
         "run pongrate_client " + entries + "\n";
}

// The client looks for the four bytes "comm" followed by a zero byte, and
// takes the first entry that matches, valid or not.
TEST(cross_task, the_client_takes_the_first_entry_named_comm) {
  const expected_run measured{client_result, "", 0};
  const expected_run not_found{"", client_lookup_failed(), 127};
  expect_launches(
      two_per_entry,
      {
          {"comm alone", client_with("comm=comm"), "", measured},
          {"a shorter, a longer and a capitalised name ahead of comm",
           client_with(
               R"(com=invalid "comm\x05"=invalid "COMM"=invalid comm=comm)"),
           "", measured},
          {"comm, a zero byte and further bytes",
           client_with(R"("comm\x00xy"=comm)"), "", measured},
          {"the first comm invalid, the second valid",
           client_with("comm=invalid comm=comm"), "", not_found},
          {"only names that are not comm",
           client_with(R"(com=comm "comm\x05"=comm COMM=comm)"), "",
           not_found},
          {"a table with only its end entry", client_with(""), "", not_found},
          {"no table", client_with("notable"), "", not_found},
      });
}

// A program started on its own has no initial capability table at all.
TEST(cross_task, either_program_started_alone_finds_no_comm) {
  for (const char *program : {"pongrate_client", "pongrate_server"}) {
    SCOPED_TRACE(program);
    const std::string path = bin_path(program);
    expect_run(path, {}, {},
               {"",
                assertion_report(path, std::string("src/") + program + ".cc",
                                 "l4_is_valid_cap(server)"),
                127});
  }
}

TEST(cross_task, the_server_ends_on_a_refused_bind) {
  const std::string server = "gate comm\nrun pongrate_server comm=comm\n";
  const expected_run refused{"", server_bind_refused(), 127};
  expect_launches({
      {"bit 15 with error code 0", server, "fault=gate_bind:1:err=0", refused},
      {"label -1", server, "fault=gate_bind:1:label=-1", refused},
      {"label 1", server, "fault=gate_bind:1:label=1", refused},
  });
}

// The client would call for ever a gate that nobody serves: the server's
// end ends the launch.
TEST(cross_task, a_server_ending_on_a_refused_bind_ends_the_launch) {
  expect_launches({{"the pair", pair, "fault=gate_bind:1:err=5",
                    {"",
                     server_bind_refused() +
                         serve_task_exited("pongrate_server", 2, 127) + "\n",
                     127}}});
}

TEST(cross_task, runs_of_the_pair) {
  expect_launches(
      two_per_entry,
      {
          {"the server started after the client: the first call waits for it",
           "gate comm\nrun pongrate_client comm=comm\n"
           "serve pongrate_server comm=comm\n",
           "", {client_result, "", 0}},
          {"two clients served one after another",
           "gate comm\nserve pongrate_server comm=comm\n"
           "run pongrate_client comm=comm\nrun pongrate_client comm=comm\n",
           "", {client_result + client_result, "", 0}},
          {"every call failing", pair, "fault=call:all:err=5",
           {repeat_line(ipc_error, 300000) + client_result, "", 0}},
          {"bit 15 with error code 0 is no failure", pair,
           "fault=call:2+:err=0", {client_result, "", 0}},
          {"the server's first wait failing", pair, "fault=wait:1:err=4",
           {server_wait_failed + "\n" + client_result, "", 0}},
          {"a reply-and-wait of the server failing after its reply", pair,
           "fault=reply_wait:1:err=4",
           {server_reply_wait_failed + "\n" + client_result, "", 0}},
          // Only the server makes reply-and-waits; the first of these
          // answers call 2, the other two have no one to answer.
          {"three reply-and-waits of the server failing in a row", pair,
           "fault=reply_wait:2:err=4 fault=reply_wait:3:err=4 "
           "fault=reply_wait:4:err=4",
           {repeat_line(server_reply_wait_failed, 3) + client_result, "", 0}},
      });
  // A call would wait forever on the gate that nobody serves.
  expect_launches({{"no counter: the client ends before its first call",
                    "gate comm\nrun pongrate_client comm=comm\n", "features=",
                    {missing_counter_message, "", 1}}});
}

// Test programs that call gates of the launch: what the server's reply says
// of itself, and the order in which callers that reached a gate before it
// was bound are answered.
TEST(cross_task, calls_through_a_gate) {
  const std::string early_callers = "gate g\nrun early_gate_callers g=g\n";
  const std::string in_order =
      "bind: 0\n"
      "server took words 1 2 3\n"
      "caller 1: reply 10, error bit 0\n"
      "caller 2: reply 20, error bit 0\n"
      "caller 3: reply 30, error bit 0\n";
  // EARLY_CALLERS_CPU names the CPU of the early callers.
  expect_launches(
      shared_settings{"cpus=0,1"},
      {
          {"the server's reply to words and an item is empty",
           "gate comm\nserve pongrate_server comm=comm\n"
           "run comm_words_and_items comm=comm\n",
           "",
           {"reply 1: label 0, words 0, items 0, error bit 0\n"
            "reply 2: label 0, words 0, items 0, error bit 0\n",
            "", 0}},
          {"early callers on the server's CPU", early_callers, "",
           {in_order, "", 0}, {{"EARLY_CALLERS_CPU", "0"}}},
          {"early callers on another CPU than the server's", early_callers, "",
           {in_order, "", 0}, {{"EARLY_CALLERS_CPU", "1"}}},
          // The bind's item is read as run_thread reads its own. A gate is
          // bound once: a refused request that bound it would have the main
          // thread's bind refused, and the second bind leaves the first in
          // place.
          {"malformed bind requests and a second bind are refused",
           "gate g\nrun gate_bind_requests g=g\n", "",
           {"no words: negative label\n"
            "unknown operation: negative label\n"
            "bind without the item: negative label\n"
            "bind whose item is no map item: negative label\n"
            "bind with a memory flexpage: negative label\n"
            "bind with a flexpage of order 1: negative label\n"
            "bind naming the scheduler: negative label\n"
            "bind whose tag says 1 word and 1 item: negative label\n"
            "bind of the main thread: error bit 0, label 0\n"
            "a second bind, of another thread with another label: error bit "
            "0, label -16\n"
            "a call through the gate reached the main thread\n",
            "", 0}},
      });
}

// The configuration the project ships, on the host's timestamp counter.
TEST(cross_task, the_shipped_pair_measures_a_round_trip) {
  expect_launch(std::string(TEST_SOURCE_DIR) + "/config/pongrate_pair.launch",
                machine(""),
                {output_pattern{ipc_result_pattern(0) + "\n"}, "", 0});
}

// The names the client and the server cannot show: a 16-byte name is stored
// without a terminator, and a longer searched name matches nothing.
TEST(cross_task, names_of_sixteen_bytes_and_more) {
  expect_launches({
      {"a name of 16 bytes",
       "gate g\nrun lookup_long_names abcdefghijklmnop=g\n", "",
       {"abcdefghijklmno none\nabcdefghijklmnop found\n"
        "abcdefghijklmnopq none\n",
        "", 0}},
      {"a name of 15 bytes",
       "gate g\nrun lookup_long_names abcdefghijklmno=g\n", "",
       {"abcdefghijklmno found\nabcdefghijklmnop none\n"
        "abcdefghijklmnopq none\n",
        "", 0}},
  });
}

// Processes whose program is in this build's bin/ and whose environment
// holds `mark`: the tasks of this test's launches, not those of other tests.
std::vector<std::string> marked_processes(const std::string &mark) {
  std::vector<std::string> found;
  const std::string bin =
      std::filesystem::canonical(TEST_BIN_DIR).string() + "/";
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    std::string exe =
        std::filesystem::read_symlink(entry.path() / "exe", error).string();
    if (error || exe.rfind(bin, 0) != 0) continue;
    std::ifstream in(entry.path() / "environ");
    std::string environment(1, '\0');
    environment.append(std::istreambuf_iterator<char>(in), {});
    if (environment.find('\0' + mark + '\0') != std::string::npos)
      found.push_back(pid + " " + exe);
  }
  return found;
}

// Every launch starts both tasks and the server answers the client's first
// call; the later calls are answered by the kernel's injected results, so
// that 200 launches take seconds.
constexpr int back_to_back_launches = repeats(200, 20);

TEST(cross_task, launches_back_to_back_leave_nothing_running) {
  const std::pair<std::string, std::string> mark{"CROSS_TASK_TEST_MARK",
                                                 std::to_string(getpid())};
  scratch_dir dir("cross_task_test");
  std::string file = dir.write_launch(pair);
  for (int i = 0; i < back_to_back_launches; ++i) {
    SCOPED_TRACE(i);
    expect_launch(file,
                  machine("counter=per_entry:2 fault=call:2+:err=0", {mark}),
                  {client_result, "", 0});
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(marked_processes(mark.first + "=" + mark.second),
            std::vector<std::string>{});
}

// Restricts the calling thread, and so the programs it starts, to the first
// `n` host CPUs it may use; restores the old set when it goes. `usable` is
// how many it may use: fewer than `n` leave the set as it is.
struct host_cpus_limited {
  cpu_set_t old;
  int usable = 0;
  bool ok = false;

  explicit host_cpus_limited(int n) {
    if (sched_getaffinity(0, sizeof old, &old) != 0) return;
    usable = CPU_COUNT(&old);
    if (usable < n) return;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (!CPU_ISSET(cpu, &old)) continue;
      CPU_SET(cpu, &fewer);
      ++taken;
    }
    ok = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
  }
  ~host_cpus_limited() {
    if (ok) sched_setaffinity(0, sizeof old, &old);
  }
};

// Tasks that outnumber the host CPUs share them, and each still makes all
// its calls, within the run's bound. A case that needs more host CPUs than
// the test may use is skipped; the others still run.
TEST(cross_task, tasks_on_shared_host_cpus_all_finish) {
  struct case_t {
    int host_cpus;
    int clients;
  };
  std::string skipped;
  for (const case_t c : {case_t{1, 1}, case_t{2, 3}}) {
    const std::string what = std::to_string(c.clients) + " clients on " +
                             std::to_string(c.host_cpus) + " host CPUs";
    SCOPED_TRACE(what);
    std::string file = "gate comm\nserve pongrate_server comm=comm\n";
    for (int i = 0; i < c.clients; ++i)
      file += "run pongrate_client comm=comm\n";
    host_cpus_limited limit(c.host_cpus);
    if (limit.usable > 0 && limit.usable < c.host_cpus) {
      skipped += (skipped.empty() ? "" : "; ") + what +
                 " (the test may use only " + std::to_string(limit.usable) +
                 ")";
      continue;
    }
    ASSERT_TRUE(limit.ok);
    scratch_dir const dir("cross_task_test");
    expect_launch(dir.write_launch(file), machine(two_per_entry.settings),
                  {repeat_line(ipc_result(0, 600000, 1),
                               static_cast<size_t>(c.clients)),
                   "", 0});
  }
  if (!skipped.empty()) GTEST_SKIP() << "skipped " << skipped;
}

// The report is whole, ending in its newline, however long the name the
// program was started under: reports of a kilobyte and a byte either side,
// where a formatting buffer of that size would run out, and of three.
TEST(cross_task, an_assertion_report_under_a_long_program_name) {
  const auto report = [](const std::string &name) {
    return assertion_report(name, "src/pongrate_client.cc",
                            "l4_is_valid_cap(server)");
  };
  const size_t rest = report("").size();
  const size_t sizes[] = {1023, 1024, 1025, 3000 + rest};
  for (size_t size : sizes) {
    SCOPED_TRACE("a report of " + std::to_string(size) + " bytes");
    const std::string name(size - rest, 'x');
    ASSERT_EQ(report(name).size(), size);
    expect_run("/bin/bash",
               {"-c", "exec -a \"$0\" \"$1\"", name,
                bin_path("pongrate_client")},
               {}, {"", report(name), 127});
  }
}

}  // namespace
