#pragma once
// Shared helpers of the test executables: a fresh temporary folder per test, a capture of the
// engine log, and reply rules for the test backend. Linked by every test executable.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A new folder "<prefix>-XXXXXX" under the system's temporary folder, removed with all it holds
// when the object goes. Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "rix-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const;
  // The folder as text.
  std::string Path() const;
  std::filesystem::path operator/(const std::string& name) const;
  // A file in the folder, as text.
  std::string File(const std::string& name) const;
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
