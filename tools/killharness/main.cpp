// Runs kill trials in parallel over every protocol and backend fault and prints the figures.
//
//   kill_harness --game PATH --input LEVEL_SOLUTION [--trials N] [--jobs J] [--seed S]
//                [--window SEC]
//
// Exits 1 when any event was lost, a store was corrupt or a trial could not run.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/killharness/kill_harness.h"

using namespace killharness;

int main(int argc, char** argv) {
  TrialSpec base;
  int trials = 80, jobs = 8;
  uint64_t seed = 1;
  // Options come in name and value pairs, so the index moves two at a time.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--game")
      base.gameExe = v;
    else if (a == "--input")
      base.inputFile = v;
    else if (a == "--trials")
      trials = std::atoi(v.c_str());
    else if (a == "--jobs")
      jobs = std::atoi(v.c_str());
    else if (a == "--seed")
      seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--window")
      base.killWindowSec = std::atof(v.c_str());
    else {
      std::fprintf(stderr, "kill_harness: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so such a count ends here too. Exit code 2 keeps
  // bad usage apart from the 1 of a failed trial.
  if (base.gameExe.empty() || base.inputFile.empty() || trials <= 0 || jobs <= 0) {
    std::fprintf(stderr,
                 "usage: kill_harness --game PATH --input FILE [--trials N] [--jobs J] [--seed S] "
                 "[--window SEC]\n");
    return 2;
  }
  const Protocol protocols[] = {Protocol::Http, Protocol::Grpc};
  const Fault faults[] = {Fault::Healthy, Fault::Failing, Fault::Hanging, Fault::ReplyLost};
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<TrialResult> results;
  // Each thread claims the next free index with one atomic step, so no trial is run twice, and a
  // thread stops when its index reaches `trials`. More jobs than trials only leaves some threads
  // idle.
  auto worker = [&] {
    for (int i = next++; i < trials; i = next++) {
      TrialSpec spec = base;
      // The fault changes with every trial and the protocol after every four, so eight trials in a
      // row cover each pair once. Trial 6 gives (6 / 4) % 2 = 1, Grpc, and 6 % 4 = 2, Hanging.
      spec.protocol = protocols[(i / 4) % 2];
      spec.fault = faults[i % 4];
      // Depends only on --seed and the index, not on which thread takes the trial: seed 1, trial 5
      // gives 1000008.
      spec.seed = seed * 1000003u + static_cast<uint64_t>(i);
      TrialResult r = RunTrial(spec);
      // Taken only after RunTrial, so trials still overlap. It guards `results` and keeps the
      // lines of one trial together.
      std::lock_guard lock(mutex);
      std::printf(
          "trial %d %s %s: killed %.2f s after the first store, stored %zu, lost %zu, "
          "duplicates %zu, corrupt %zu, drain runs %d%s%s\n",
          i, ProtocolName(r.protocol), FaultName(r.fault), r.killedAfterSec, r.stored,
          r.lost.size(), r.duplicates, r.corrupt, r.drainRuns,
          r.problem.empty() ? "" : ", problem: ", r.problem.c_str());
      for (const std::string& id : r.lost) std::printf("  lost %s\n", id.c_str());
      std::fflush(stdout);
      results.push_back(std::move(r));
    }
  };
  std::vector<std::thread> pool;
  for (int j = 0; j < jobs; ++j) pool.emplace_back(worker);
  // Once all workers have joined, `results` can be read without the mutex.
  for (auto& t : pool) t.join();

  struct Sum {
    int trials = 0, problems = 0;
    size_t stored = 0, lost = 0, duplicates = 0, corrupt = 0, unlogged = 0;
  };
  std::map<std::string, Sum> sums;
  for (const TrialResult& r : results) {
    // Every result is added twice, to the row of its own case and to "all".
    for (const std::string& key :
         {std::string(ProtocolName(r.protocol)) + " " + FaultName(r.fault), std::string("all")}) {
      Sum& s = sums[key];
      ++s.trials;
      s.problems += r.problem.empty() ? 0 : 1;
      s.stored += r.stored;
      s.lost += r.lost.size();
      s.duplicates += r.duplicates;
      s.corrupt += r.corrupt;
      s.unlogged += r.unlogged;
    }
  }
  std::printf("%-20s %7s %8s %6s %10s %8s %9s %9s\n", "case", "trials", "stored", "lost",
              "duplicates", "corrupt", "unlogged", "problems");
  for (const auto& [key, s] : sums)
    std::printf("%-20s %7d %8zu %6zu %10zu %8zu %9zu %9d\n", key.c_str(), s.trials, s.stored,
                s.lost, s.duplicates, s.corrupt, s.unlogged, s.problems);
  // At least one trial ran, so this row exists. Duplicates and unlogged ids are printed but do not
  // change the exit code.
  const Sum& all = sums["all"];
  return all.lost == 0 && all.corrupt == 0 && all.problems == 0 ? 0 : 1;
}
