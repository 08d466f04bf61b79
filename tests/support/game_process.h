#pragma once
// The game executable run as a child process by the tests that drive it from the outside: its
// output collected, ended with SIGTERM (as a user closing the app) once the test has seen what it
// waits for, and killed if it then hangs on exit.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct GameProcessRun {
  int status = -1;             // exit status; -1 when it could not start or died of a signal
  std::string output;          // stdout and stderr together
  bool stoppedByTest = false;  // SIGTERM was sent because `done` held or the limit passed
};

// Starts `exe` with `args` and no display, and reads its output until it exits. Once
// `done(output so far)` holds, or `limit` has passed, the game gets SIGTERM; SIGKILL follows if it
// is still running `limit` later. `done` may be empty: the game then runs to its own end.
inline GameProcessRun RunGameProcess(const std::string& exe, const std::vector<std::string>& args,
                                     const std::function<bool(const std::string&)>& done = {},
                                     std::chrono::seconds limit = std::chrono::seconds(120)) {
  using Clock = std::chrono::steady_clock;
  GameProcessRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return run;
  }
  Clock::time_point stoppedAt;
  char buf[4096];
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    const int polled = poll(&p, 1, 100);
    if (!run.stoppedByTest && ((done && done(run.output)) || Clock::now() - start > limit)) {
      kill(pid, SIGTERM);
      run.stoppedByTest = true;
      stoppedAt = Clock::now();
    }
    if (run.stoppedByTest && Clock::now() - stoppedAt > limit) kill(pid, SIGKILL);
    if (polled <= 0) continue;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testsupport
