#pragma once
// Kill trials of the game against a local backend: the game plays a recorded level while the
// backend is healthy, failing, hanging or losing replies, is killed with SIGKILL at a random
// moment, then restarted against a healthy backend until its offline buffers have drained.
// Every event id the game logged as stored must then have been acknowledged by the backend.
#include <cstdint>
#include <string>
#include <vector>

namespace killharness {

enum class Protocol { Http, Grpc };
enum class Fault { Healthy, Failing, Hanging, ReplyLost };

const char* ProtocolName(Protocol p);
const char* FaultName(Fault f);

struct TrialSpec {
  Protocol protocol = Protocol::Http;
  Fault fault = Fault::Healthy;
  uint64_t seed = 1;
  std::string gameExe;
  std::string inputFile;  // a recorded level solution, so level events are made
  // The kill falls uniformly in [0, killWindowSec] after the game's first stored event.
  double killWindowSec = 3.0;
  // How long a drain run may take to deliver what is stored before it counts as stuck.
  double drainDeadlineSec = 180.0;
  int maxDrainRuns = 4;
};

struct TrialResult {
  Protocol protocol = Protocol::Http;
  Fault fault = Fault::Healthy;
  uint64_t seed = 0;
  double killedAfterSec = -1;     // from the first stored event; < 0: the game ended before it
  size_t stored = 0;              // ids logged as stored, all runs
  size_t acknowledged = 0;        // distinct ids the backend acknowledged
  size_t received = 0;            // distinct ids that reached the backend at all
  std::vector<std::string> lost;  // stored, never acknowledged
  size_t duplicates = 0;          // acknowledged arrivals beyond the first, over all ids
  size_t unlogged = 0;            // reached the backend without a "Stored event" line first
  size_t corrupt = 0;             // stores or journals that did not load cleanly
  int drainRuns = 0;
  std::string problem;  // the harness could not run the trial as planned (empty: it could)
};

TrialResult RunTrial(const TrialSpec& spec);

}  // namespace killharness
