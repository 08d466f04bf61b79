/*
 * Gives the storage tests their scratch folder, log capture and whole-file reads and writes, and
 * passes on headers they use, such as <filesystem>.
 */
#pragma once
// Shared fixtures of the storage tests: a scratch folder and a log capture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace storage_test {

using ScratchDir = test_support::TempDir;

inline std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored; a file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using test_support::LogCapture;

}  // namespace storage_test
