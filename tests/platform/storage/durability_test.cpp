// A store flushed by a process that is then killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/storage/preference_store.h"
#include "storage_test_support.h"

namespace {

using platform::PreferenceStore;
using storage_test::ScratchDir;

// Runs `body` in a forked child that reports progress by writing one byte per step to `fd`.
// The parent waits for `steps` bytes, kills the child with SIGKILL and reaps it.
void RunAndKill(const std::function<void(int fd)>& body, int steps) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    for (;;) pause();  // only the parent's SIGKILL ends the child
  }
  close(fds[1]);
  int received = 0;
  char byte;
  while (received < steps && read(fds[0], &byte, 1) == 1) ++received;
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fds[0]);
  ASSERT_EQ(received, steps) << "the child died before reporting";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

void Signal(int fd) {
  char byte = 1;
  if (write(fd, &byte, 1) != 1) _exit(3);
}

TEST(PreferenceDurabilityTest, KilledProcessKeepsTheFlushedValueOnly) {
  ScratchDir dir;
  const auto path = dir / "prefs.json";
  RunAndKill(
      [&](int fd) {
        PreferenceStore store(path);
        store.SetInt("flushed", 41);
        if (!store.Save()) _exit(2);
        store.SetInt("unflushed", 42);
        store.SetInt("flushed", 43);  // a later change of a flushed key is lost too
        Signal(fd);
      },
      1);

  PreferenceStore reloaded;
  EXPECT_TRUE(reloaded.Open(path));
  EXPECT_EQ(reloaded.GetInt("flushed"), 41);
  EXPECT_FALSE(reloaded.HasKey("unflushed"));
}

// The kill lands while the child is saving a large store over and over: every reload must find
// a whole file (never set aside as corrupt) holding one complete save.
TEST(PreferenceDurabilityTest, KillDuringRepeatedSavesNeverLeavesATornFile) {
  ScratchDir dir;
  const auto path = dir / "prefs.json";
  int32_t acknowledged = 0;
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    RunAndKill(
        [&](int fd) {
          PreferenceStore store(path);
          for (int32_t counter = store.GetInt("counter") + 1;; ++counter) {
            store.SetInt("counter", counter);
            store.SetString("blob", std::string(200000, static_cast<char>('a' + counter % 26)));
            if (!store.Save()) _exit(2);
            Signal(fd);
          }
        },
        round % 4 + 1);
    acknowledged += round % 4 + 1;

    PreferenceStore reloaded;
    ASSERT_TRUE(reloaded.Open(path));
    int32_t counter = reloaded.GetInt("counter");
    EXPECT_GE(counter, acknowledged);
    EXPECT_EQ(reloaded.GetString("blob"),
              std::string(200000, static_cast<char>('a' + counter % 26)));
    acknowledged = counter;  // the next child starts from what reached disk
  }
  for (const auto& name : dir.Names()) {
    EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
  }
}

// The child of a process whose writer thread is running has no such thread: its saves must
// still be written, not wait for ever.
TEST(PreferenceDurabilityTest, ForkedChildSavesThroughItsOwnWriter) {
  ScratchDir dir;
  const auto path = dir / "prefs.json";
  PreferenceStore store(path);
  store.SetInt("parent", 1);
  ASSERT_TRUE(store.Save());
  RunAndKill(
      [&](int fd) {
        store.SetInt("child", 2);
        if (!store.Save()) _exit(2);
        Signal(fd);
      },
      1);
  PreferenceStore reloaded(path);
  EXPECT_EQ(reloaded.GetInt("parent"), 1);
  EXPECT_EQ(reloaded.GetInt("child"), 2);
}

}  // namespace
