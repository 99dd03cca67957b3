// A test's own temporary directory, for the launch files and whatever else
// its runs are to find; removed with everything in it when it goes.
#pragma once

#include <string>

class scratch_dir {
 public:
  // A new directory in the system's temporary directory, its name
  // beginning with `prefix`.
  explicit scratch_dir(const std::string &prefix);
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() const { return path_; }

  // Writes `text` to the file `name` here and returns the file's path.
  std::string write(const std::string &name, const std::string &text) const;

  // Writes `text` as the launch file test.launch and returns its path.
  std::string write_launch(const std::string &text) const;

 private:
  std::string path_;
};
