// Frame cost of the engine loop: components with Update and FixedUpdate, tweens, routines.
// Every case runs frames of 1/60 s with the default 0.02 s fixed step (five fixed steps in six
// frames), so the figures are per rendered frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/routine.h"
#include "platform/engine/tween.h"

using namespace platform;

namespace {

// Measures engine.Frame under one kind of load at a time: components, tweens, sequences or
// coroutines. Each case constructs its Engine first, fills it through calls that don't name it,
// and runs one frame untimed so that first-frame work stays out of the figures. The timed loop
// then repeats the same frame step, and the loads are built to keep running however many
// iterations the library chooses. A counter turns the frame time into a cost per item.
constexpr float kFrame = 1.f / 60.f;

// A body that integrates in the fixed step and moves its transform every frame.
struct Mover : Component {
  // pending carries movement from the fixed step to Update. The first step makes velocity.y
  // -0.1962 and pending (0.02, -0.003924, 0). In the one frame of six without a fixed step it is
  // zero, and the transform is left alone.
  Vector3 velocity{1, 0, 0};
  Vector3 pending;
  void FixedUpdate() override {
    velocity.y -= 9.81f * Time::fixedDeltaTime();
    pending += velocity * Time::fixedDeltaTime();
  }
  void Update() override {
    if (pending.sqrMagnitude() > 0) {
      transform()->setLocalPosition(transform()->localPosition() + pending);
      pending = {};
    }
  }
};

// Its hooks only count, so this case shows mostly what calling them costs.
struct Empty : Component {
  int fixed = 0, frames = 0;
  void FixedUpdate() override { ++fixed; }
  void Update() override { ++frames; }
};

template <class C>
void BM_Frame_Components(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Engine engine;
  for (int i = 0; i < n; ++i) GameObject::Create("c")->AddComponent<C>();
  engine.Frame(kFrame);  // Start hooks out of the way
  for (auto _ : state) engine.Frame(kFrame);
  state.SetItemsProcessed(state.iterations() * n);
  // The flags give time / (n * iterations), in seconds: a 100 us frame with 2000 components reads
  // as 50 ns. The other cases use the same formula.
  state.counters["per_component"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(BM_Frame_Components, Mover)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Frame_Components, Empty)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_Frame_FloatTweens(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Engine engine;
  // Sized once and never grown, because the tweens keep pointers to its elements.
  std::vector<float> values(n, 0.f);
  for (int i = 0; i < n; ++i) {
    float* v = &values[i];
    // Durations run from 0.5 s to about 10.5 s for 10000 tweens, which spreads the loop turns over
    // many frames.
    Tweens::To<float>([v] { return *v; }, [v](float x) { *v = x; }, 1.f, 0.5f + 0.001f * i)
        .SetEase(Ease::OutQuad)
        .SetLoops(-1, LoopType::Yoyo);
  }
  engine.Frame(kFrame);
  for (auto _ : state) engine.Frame(kFrame);
  benchmark::DoNotOptimize(values.data());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_tween"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Read after the timed loop; a value below n would mean that tweens ended and later frames were
  // cheaper.
  state.counters["live"] = Tweens::ActiveCount();
}
BENCHMARK(BM_Frame_FloatTweens)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Transform moves as the game uses them; includes the engine's per-object work for the transforms.
void BM_Frame_TransformTweens(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Engine engine;
  for (int i = 0; i < n; ++i) {
    Transform* t = GameObject::Create("t")->transform();
    Tweens::LocalMove(t, {1, 2, 0}, 0.5f + 0.001f * i)
        .SetEase(Ease::OutBack)
        .SetLoops(-1, LoopType::Yoyo);
  }
  engine.Frame(kFrame);
  for (auto _ : state) engine.Frame(kFrame);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_tween"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Frame_TransformTweens)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Ten thousand sequences of two tweens and a callback, restarting forever.
void BM_Frame_Sequences(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Engine engine;
  std::vector<float> values(n, 0.f);
  long callbacks = 0;
  for (int i = 0; i < n; ++i) {
    float* v = &values[i];
    auto get = [v] { return *v; };
    auto set = [v](float x) { *v = x; };
    // Both tweens drive the same float, to 1.2 and then to 1, in 0.8 s or about 48 frames. All
    // sequences have equal length, so their callbacks and restarts bunch together instead of
    // spreading out.
    Tweens::NewSequence()
        .Append(Tweens::To<float>(get, set, 1.2f, 0.4f).SetEase(Ease::OutCubic))
        .Append(Tweens::To<float>(get, set, 1.f, 0.4f).SetEase(Ease::InCubic))
        .AppendCallback([&callbacks] { ++callbacks; })
        .SetLoops(-1);
  }
  engine.Frame(kFrame);
  for (auto _ : state) engine.Frame(kFrame);
  benchmark::DoNotOptimize(callbacks);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_sequence"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Frame_Sequences)->Arg(10000)->Unit(benchmark::kMicrosecond);

struct Host : Component {};

// Never returns, so the routine stays live for the whole run; counter must outlive it.
Routine EveryFrame(int* counter) {
  for (;;) {
    ++*counter;
    co_await NextFrame();
  }
}

Routine EveryFixedStep(int* counter) {
  for (;;) {
    ++*counter;
    co_await WaitForFixedUpdate();
  }
}

void BM_Frame_Routines(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Engine engine;
  std::vector<Host*> hosts;
  for (int i = 0; i < 100; ++i) hosts.push_back(GameObject::Create("h")->AddComponent<Host>());
  int counter = 0;
  // Odd i resumes every frame, even i on fixed steps. With 100 hosts and 10000 routines each host
  // gets 100 of one kind, as i % 100 keeps the parity of i. A frame without a fixed step resumes
  // only the odd half, yet per_routine divides by all n.
  for (int i = 0; i < n; ++i)
    StartCoroutine(hosts[i % hosts.size()],
                   i % 2 ? EveryFrame(&counter) : EveryFixedStep(&counter));
  engine.Frame(kFrame);
  for (auto _ : state) engine.Frame(kFrame);
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_routine"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Frame_Routines)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
