// The launch configuration: a launch file read within its bound, its
// statements parsed and checked, and what each task is handed when it starts.
#include "launch_config.h"

#include "launch_protocol.h"
#include "machine_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

// Reads at most max_file_bytes + 1 bytes, enough to tell a file that is too
// large, so that a device or a runaway file never fills the memory. False,
// with errno set, for a file that cannot be read.
bool read_bounded(const std::string &file, std::string &text) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  while (text.size() <= max_file_bytes) {
    size_t wanted = std::min(sizeof buffer, max_file_bytes + 1 - text.size());
    ssize_t n = read(fd, buffer, wanted);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return close(fd) == 0;
}

// ---------------------------------------------------------------------------
// Parsing the lines. Each parse step returns an empty string or what is wrong
// with the line.

bool is_identifier(const std::string &s) {
  auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !digit(c)) return false;
  return true;
}

// Splits a line into words at blanks and drops a '#' comment. A quoted part
// stays in its word with its quotes and escapes, for parse_entry to decode.
std::string split_words(const std::string &text,
                        std::vector<std::string> &words) {
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t close = i + 1;
      while (close < text.size() && text[close] != '"')
        close += text[close] == '\\' ? 2 : 1;
      if (close >= text.size()) return "unterminated quoted name";
      word.append(text, i, close + 1 - i);
      in_word = true;
      i = close;
    } else if (c == '#' || c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      if (c == '#') return "";
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return "";
}

// The file's \xHH escape takes either case, as a person writes it; what the
// loader hands a task is in launch_protocol.h's one spelling.
int escape_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the quoted name that begins `word`; `end` is left just past the
// closing quote.
std::string decode_quoted(const std::string &word, std::string &name,
                          size_t &end) {
  size_t i = 1;
  while (word[i] != '"') {
    char c = word[i];
    if (c != '\\') {
      name.push_back(c);
      ++i;
      continue;
    }
    char e = word[i + 1];
    switch (e) {
      case '\\': name.push_back('\\'); break;
      case '"': name.push_back('"'); break;
      case 'n': name.push_back('\n'); break;
      case 't': name.push_back('\t'); break;
      case '0': name.push_back('\0'); break;
      case 'x': {
        int high = i + 2 < word.size() ? escape_hex_digit(word[i + 2]) : -1;
        int low = i + 3 < word.size() ? escape_hex_digit(word[i + 3]) : -1;
        if (high < 0 || low < 0)
          return "\\x needs two hex digits in entry " + quoted(word);
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return "bad escape " + quoted(word.substr(i, 2)) + " in entry " +
               quoted(word);
    }
    i += 2;
  }
  end = i + 1;
  return "";
}

// NAME=OBJECT, NAME bare or quoted, OBJECT a gate declared above or `invalid`.
std::string parse_entry(const std::string &word,
                        const std::vector<gate_statement> &gates,
                        cap_entry &entry) {
  size_t equals = 0;
  if (word[0] == '"') {
    std::string error = decode_quoted(word, entry.name, equals);
    if (!error.empty()) return error;
    if (equals >= word.size() || word[equals] != '=')
      return "expected '=' after the quoted name in entry " + quoted(word);
  } else {
    equals = word.find('=');
    if (equals == std::string::npos)
      return "missing '=' in entry " + quoted(word);
    entry.name = word.substr(0, equals);
    if (entry.name.find('"') != std::string::npos)
      return "bad quoting in entry " + quoted(word);
  }
  if (entry.name.empty()) return "empty name in entry " + quoted(word);
  if (entry.name.size() > max_launch_name_bytes)
    return "name longer than " + std::to_string(max_launch_name_bytes) +
           " bytes in entry " + quoted(word);

  std::string object = word.substr(equals + 1);
  if (object.empty()) return "missing object in entry " + quoted(word);
  if (object == "invalid") {
    entry.gate = -1;
    return "";
  }
  for (size_t g = 0; g < gates.size(); ++g) {
    if (gates[g].name == object) {
      entry.gate = static_cast<int>(g);
      return "";
    }
  }
  return "unknown gate " + quoted(object);
}

// Finds the file a serve or run statement names: beside the launcher, or the
// path as given when the name has a '/'.
std::string resolve_program(const std::string &program,
                            const std::string &launcher_dir,
                            std::string &path) {
  path = program.find('/') != std::string::npos ? program
                                                : launcher_dir + "/" + program;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return "";
}

std::string parse_gate(const std::vector<std::string> &words, unsigned line,
                       launch_config &config) {
  if (words.size() < 2) return "gate: missing name";
  if (words.size() > 2)
    return "gate: unexpected " + quoted(words[2]) + " after the name";
  const std::string &name = words[1];
  if (!is_identifier(name)) return "bad gate name " + quoted(name);
  // `invalid` is the object word for an invalid selector.
  if (name == "invalid") return "'invalid' cannot name a gate";
  for (const gate_statement &g : config.gates)
    if (g.name == name)
      return "gate " + quoted(name) + " already declared on line " +
             std::to_string(g.line);
  if (config.gates.size() >= max_launch_gates)
    return "more than " + std::to_string(max_launch_gates) + " gates";
  config.gates.push_back({name, line});
  return "";
}

std::string parse_task(const std::vector<std::string> &words, unsigned line,
                       const std::string &launcher_dir, launch_config &config) {
  const std::string &keyword = words[0];
  if (words.size() < 2) return keyword + ": missing program";
  if (config.tasks.size() >= max_launch_tasks)
    return "more than " + std::to_string(max_launch_tasks) + " tasks";
  task_statement task{keyword == "serve", words[1], "", false, {}, line};
  std::string reason = resolve_program(task.program, launcher_dir, task.path);
  if (!reason.empty())
    return "cannot run " + quoted(task.program) + ": " + reason;

  for (size_t w = 2; w < words.size(); ++w) {
    if (words[w] == "notable") {
      if (words.size() != 3) return "'notable' must be the only entry";
      task.notable = true;
      continue;
    }
    if (task.entries.size() >= max_launch_entries)
      return "more than " + std::to_string(max_launch_entries) + " entries";
    cap_entry entry{"", -1};
    std::string error = parse_entry(words[w], config.gates, entry);
    if (!error.empty()) return error;
    task.entries.push_back(std::move(entry));
  }
  config.tasks.push_back(std::move(task));
  return "";
}

std::string parse_line(const std::string &text, unsigned line,
                       const std::string &launcher_dir, launch_config &config) {
  std::vector<std::string> words;
  std::string error = split_words(text, words);
  if (!error.empty() || words.empty()) return error;
  if (words[0] == "gate") return parse_gate(words, line, config);
  if (words[0] == "serve" || words[0] == "run")
    return parse_task(words, line, launcher_dir, config);
  return "unknown statement " + quoted(words[0]);
}

// ---------------------------------------------------------------------------
// What a task is handed, and whether exec accepts it.

// The task's initial capability table as launch_protocol.h encodes it.
std::string caps_text(const task_statement &task) {
  if (task.notable) return std::string(launch_no_table);
  std::string text;
  for (const cap_entry &e : task.entries) {
    if (!text.empty()) text += launch_entry_separator;
    text += encode_cap_entry(e.name, e.gate);
  }
  return text;
}

// What execve accepts: 128 KiB on one string of argv or the environment
// (MAX_ARG_STRLEN); for them all and the path together, a quarter of the
// stack limit, at most 6 MiB and at least 128 KiB.
constexpr size_t exec_string_limit = size_t{128} << 10;
constexpr size_t exec_least_limit = size_t{128} << 10;
constexpr size_t exec_most_limit = size_t{6} << 20;

// The longest HOST_PLATFORM_CAPS string is well inside the limit on one.
constexpr size_t max_caps_bytes =
    sizeof LAUNCH_ENV_CAPS +
    max_launch_entries * (2 * max_launch_name_bytes + sizeof "=invalid");
static_assert(max_caps_bytes <= exec_string_limit);

size_t exec_limit() {
  long arg_max = sysconf(_SC_ARG_MAX);
  if (arg_max < 0 || static_cast<size_t>(arg_max) < exec_least_limit)
    return exec_least_limit;
  return std::min(static_cast<size_t>(arg_max), exec_most_limit);
}

// The bytes execve counts against exec_limit: each string with its
// terminator, and a pointer for each string of argv and the environment.
size_t exec_bytes(const std::string &path,
                  const std::vector<std::string> &strings) {
  size_t bytes = path.size() + 1;
  for (const std::string &s : strings) bytes += s.size() + 1 + sizeof(char *);
  return bytes;
}

// Whether every task of the launch can be exec'd as it will be: its strings,
// which hold the launcher's own environment, within the exec limit. The
// region's descriptor is not known before the start; it is counted at its
// widest.
bool check_images(const std::string &file, const launch_config &config) {
  const std::string widest_fd = std::to_string(std::numeric_limits<int>::max());
  for (size_t i = 0; i < config.tasks.size(); ++i) {
    const task_statement &task = config.tasks[i];
    auto strings = task_strings(task, i, config.tasks.size(), widest_fd);
    if (exec_bytes(task.path, strings) > exec_limit()) {
      std::fprintf(stderr,
                   "%s:%u: the task's arguments and environment are larger "
                   "than exec accepts\n",
                   file.c_str(), task.line);
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_launch_file(const std::string &file, std::string &text) {
  if (!read_bounded(file, text)) {
    std::fprintf(stderr, "launch: cannot read '%s': %s\n", file.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (text.size() > max_file_bytes) {
    std::fprintf(stderr, "%s: larger than %zu bytes\n", file.c_str(),
                 max_file_bytes);
    return false;
  }
  return true;
}

// A problem of the file as a whole (no run statement) is reported at line 0.
bool parse_launch_file(const std::string &file, const std::string &text,
                       const std::string &launcher_dir, launch_config &config) {
  unsigned line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line_text = text.substr(at, end - at);
    if (!line_text.empty() && line_text.back() == '\r') line_text.pop_back();
    at = end + 1;
    ++line;
    std::string error =
        line_text.size() > max_line_bytes
            ? "line longer than " + std::to_string(max_line_bytes) + " bytes"
            : parse_line(line_text, line, launcher_dir, config);
    if (!error.empty()) {
      std::fprintf(stderr, "%s:%u: %s\n", file.c_str(), line, error.c_str());
      return false;
    }
  }
  for (const task_statement &t : config.tasks)
    if (!t.serve) return check_images(file, config);
  std::fprintf(stderr, "%s:0: no run statement\n", file.c_str());
  return false;
}

std::vector<std::string> task_strings(const task_statement &task, size_t index,
                                      size_t count,
                                      const std::string &region_fd) {
  std::vector<std::string> strings{task.program};
  // Launch variables that the launcher inherited are another launch's.
  for (char **e = environ; *e != nullptr; ++e)
    if (!is_launch_variable(*e)) strings.emplace_back(*e);
  strings.push_back(std::string(LAUNCH_ENV_REGION_FD) + "=" + region_fd);
  strings.push_back(std::string(LAUNCH_ENV_TASK) + "=" +
                    encode_task_place(index, count));
  strings.push_back(std::string(LAUNCH_ENV_CAPS) + "=" + caps_text(task));
  return strings;
}
