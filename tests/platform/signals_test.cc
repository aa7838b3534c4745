/*
 * Checks signal handling in child processes run by EXPECT_EXIT. An ending signal deletes the files
 * registered as temporary and ends the run by that same signal, while SignalDeferral holds it
 * until the outermost deferral ends. HoldEndingSignalsToTheEnd keeps the run alive, an inherited
 * ignore is kept and a closed pipe gives EPIPE. Children leave through std::_Exit, which skips
 * atexit handlers and static destructors, so only the expected signal or code ends them.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::platform {
namespace {

using test::Exists;
using test::TempDir;
using test::WriteFile;

TEST(SignalsTest, AnEndingSignalRemovesRegisteredFilesAndEndsByThatSignal) {
  TempDir dir;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    WriteFile(dir.File("temp"), "partial");
    WriteFile(dir.File("kept"), "a document");
    WriteFile(dir.File("done"), "renamed away");
    EXPECT_EXIT(
        {
          InstallSignalHandling();
          RegisterTemporaryFile(dir.File("temp").c_str());
          UnregisterTemporaryFile(RegisterTemporaryFile(dir.File("done").c_str()));
          raise(sig);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), "");
    // Only the file still registered is removed; the one whose slot was unregistered stays, as
    // does the one never registered.
    EXPECT_FALSE(Exists(dir.File("temp"))) << sig;
    EXPECT_TRUE(Exists(dir.File("kept")));
    EXPECT_TRUE(Exists(dir.File("done")));
  }
}

TEST(SignalsTest, ADeferredSignalActsWhenTheOutermostDeferralEnds) {
  // The regex allows nothing after outer done, so the held SIGTERM acts as the outer deferral ends
  // and after is never printed.
  EXPECT_EXIT(
      {
        InstallSignalHandling();
        {
          SignalDeferral outer;
          {
            SignalDeferral inner;
            raise(SIGTERM);
            std::fputs("inner done\n", stderr);
          }
          std::fputs("outer done\n", stderr);
        }
        std::fputs("after\n", stderr);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "inner done\nouter done\n$");
}

TEST(SignalsTest, OnceHeldToTheEndNoSignalEndsTheRun) {
  EXPECT_EXIT(
      {
        InstallSignalHandling();
        {
          SignalDeferral commit;
          raise(SIGTERM);  // during the commit
          HoldEndingSignalsToTheEnd();
        }
        raise(SIGINT);  // after it
        raise(SIGHUP);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        InstallSignalHandling();
        raise(SIGHUP);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(SignalsTest, AClosedPipeIsAWriteErrorNotTheEndOfTheRun) {
  EXPECT_EXIT(
      {
        InstallSignalHandling();
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(2);
        close(fds[0]);
        const bool refused = write(fds[1], "x", 1) < 0 && errno == EPIPE;
        std::_Exit(refused ? 4 : 5);
      },
      ::testing::ExitedWithCode(4), "");
}

// A path too long for a slot is refused with -1. Registering until refusal shows at least 16
// slots, and unregistering them makes room again.
TEST(SignalsTest, TheRegistryRefusesWhatItCannotHold) {
  std::string long_path(5000, 'a');
  EXPECT_EQ(RegisterTemporaryFile(long_path.c_str()), -1);
  std::vector<int> slots;
  for (int slot; (slot = RegisterTemporaryFile("/nonexistent/x")) >= 0;) slots.push_back(slot);
  EXPECT_GE(slots.size(), 16u);
  for (int slot : slots) UnregisterTemporaryFile(slot);
  int again = RegisterTemporaryFile("/nonexistent/x");
  EXPECT_GE(again, 0);
  UnregisterTemporaryFile(again);
}

}  // namespace
}  // namespace korvel::platform
