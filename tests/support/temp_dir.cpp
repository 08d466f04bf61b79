/*
 * Makes a uniquely named folder on construction, hands out paths inside it, and deletes the whole
 * tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace test_support {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside the buffer, so on success `pattern` holds the real folder
  // name.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder like " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failures through `ec` instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

const std::filesystem::path& TempDir::path() const {
  return path_;
}

std::string TempDir::Path() const {
  return path_.string();
}

std::filesystem::path TempDir::operator/(const std::string& name) const {
  return path_ / name;
}

std::string TempDir::File(const std::string& name) const {
  return (path_ / name).string();
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no particular order, so sorting makes the result comparable in tests.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test_support
