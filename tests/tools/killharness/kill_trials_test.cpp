// A bounded run of the kill trials: for each protocol and backend fault the game is killed at a
// random moment while it plays and sends, then restarted against a healthy backend; nothing it
// stored may be missing at the backend afterwards.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "tools/killharness/kill_harness.h"

namespace killharness {
// A failing trial names its protocol and fault, not their bytes.
void PrintTo(Protocol p, std::ostream* os) {
  *os << ProtocolName(p);
}
void PrintTo(Fault f, std::ostream* os) {
  *os << FaultName(f);
}
}  // namespace killharness

namespace {

using killharness::Fault;
using killharness::Protocol;

class KillTrial : public ::testing::TestWithParam<std::tuple<Protocol, Fault, int>> {};

TEST_P(KillTrial, EveryStoredEventIsAcknowledgedAfterTheRestart) {
  killharness::TrialSpec spec;
  spec.protocol = std::get<0>(GetParam());
  spec.fault = std::get<1>(GetParam());
  spec.seed = static_cast<uint64_t>(std::get<2>(GetParam())) * 7919u +
              static_cast<uint64_t>(spec.fault) * 31u + static_cast<uint64_t>(spec.protocol);
  spec.gameExe = GAME_EXE;
  spec.inputFile = std::string(SOURCE_DIR) + "/assets/Levels/Solutions/Level_1.txt";
  const killharness::TrialResult r = killharness::RunTrial(spec);
  ASSERT_TRUE(r.problem.empty()) << r.problem;
  std::printf(
      "[ figures  ] %s %s seed %llu: killed %.2f s after the first store, stored %zu, "
      "duplicates %zu, drain runs %d\n",
      killharness::ProtocolName(r.protocol), killharness::FaultName(r.fault),
      static_cast<unsigned long long>(r.seed), r.killedAfterSec, r.stored, r.duplicates,
      r.drainRuns);
  EXPECT_GT(r.stored, 0u);
  std::string lost;
  for (const std::string& id : r.lost) lost += " " + id;
  EXPECT_TRUE(r.lost.empty()) << r.lost.size() << " of " << r.stored << " lost:" << lost;
  EXPECT_EQ(r.corrupt, 0u);
  // Write-ahead: nothing reaches the backend that the game had not stored first.
  EXPECT_EQ(r.unlogged, 0u);
}

std::string Name(const ::testing::TestParamInfo<KillTrial::ParamType>& info) {
  std::string fault = killharness::FaultName(std::get<1>(info.param));
  for (char& c : fault)
    if (c == '-') c = '_';
  return std::string(killharness::ProtocolName(std::get<0>(info.param))) + "_" + fault + "_" +
         std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(All, KillTrial,
                         ::testing::Combine(::testing::Values(Protocol::Http, Protocol::Grpc),
                                            ::testing::Values(Fault::Healthy, Fault::Failing,
                                                              Fault::Hanging, Fault::ReplyLost),
                                            ::testing::Values(1, 2)),
                         Name);

}  // namespace
