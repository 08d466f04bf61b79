#pragma once
// What the adapter tests share: a data folder of their own, captured log lines and the JSON lines
// an adapter recorded.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/log.h"
#include "tests/support/log_capture.h"
#include "tools/backend/test_support.h"

namespace services_test {

using test_support::LogCapture;

// Every line of a JSON lines file; a line that does not parse fails the test, and so does one
// without a UTC millisecond "t" when `utcMs`.
inline std::vector<nlohmann::json> ReadJsonLines(const std::string& path, bool utcMs = true) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "not a JSON object line: " << line;
    if (j.is_object()) {
      if (utcMs) {
        EXPECT_TRUE(j.contains("t") && j["t"].get<double>() > 1.6e12) << line;
      }
      out.push_back(std::move(j));
    }
  }
  return out;
}

// The recorded lines with this "op".
inline std::vector<nlohmann::json> Ops(const std::vector<nlohmann::json>& lines,
                                       const std::string& op) {
  std::vector<nlohmann::json> out;
  for (const auto& l : lines)
    if (l.value("op", "") == op) out.push_back(l);
  return out;
}

// A fresh data folder for the Application, dropped afterwards.
class DataDir {
 public:
  DataDir() {
    platform::ApplicationOptions o;
    o.dataDir = dir_.Path();
    platform::Application::Configure(o);
  }
  ~DataDir() { platform::Application::Reset(); }
  const std::string& Path() const { return dir_.Path(); }

 private:
  backend::TempDir dir_;
};

}  // namespace services_test
