// A test's own temporary directory (see scratch_dir.h).
#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// mkdtemp creates the directory and fills in the six X's inside the pattern's own buffer, so path_
// is taken from it only after the call succeeds.
scratch_dir::scratch_dir(const std::string &prefix) {
  std::string pattern =
      std::filesystem::temp_directory_path() / (prefix + ".XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string scratch_dir::write(const std::string &name,
                               const std::string &text) const {
  std::string file = path_ + "/" + name;
  std::ofstream out(file, std::ios::binary);
  out << text;
  // Flushing first brings a failed open or write to light here; left to the stream's destructor,
  // it would go unreported.
  if (!out.flush()) throw std::runtime_error("cannot write " + file);
  return file;
}

std::string scratch_dir::write_launch(const std::string &text) const {
  return write("test.launch", text);
}
