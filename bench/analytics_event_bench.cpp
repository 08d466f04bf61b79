// Cost of building one analytics event (the envelope reads the device and app facts) and of
// turning it into its wire JSON.
#include <benchmark/benchmark.h>

#include "sdk/analytics/event_base.h"
#include "sdk/analytics/events.h"

namespace {

void BM_LevelEventBuild(benchmark::State& state) {
  for (auto _ : state) {
    rix::LevelEvent e(17, 3, 42.25f, rix::LevelStatus::Success, rix::ExtraParams{{"hint", false}});
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_LevelEventBuild);

void BM_DeviceFacts(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rix::DeviceData::Current());
}
BENCHMARK(BM_DeviceFacts);

void BM_LevelEventToJson(benchmark::State& state) {
  rix::LevelEvent e(17, 3, 42.25f, rix::LevelStatus::Success, rix::ExtraParams{{"hint", false}});
  for (auto _ : state) benchmark::DoNotOptimize(e.ToJson(true).dump());
}
BENCHMARK(BM_LevelEventToJson);

}  // namespace

BENCHMARK_MAIN();
