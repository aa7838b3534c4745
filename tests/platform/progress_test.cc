// The progress line as a terminal sees it: the children below run with a
// pseudo-terminal as standard error (forkpty), or with a pipe.
#include "platform/progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace korvel::platform {
namespace {

// What `body` writes to a terminal of `columns` columns, and how long it ran.
struct Seen {
  std::string text;
  double seconds = 0;
};

Seen OnTerminal(unsigned short columns, const std::function<void()>& body) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    body();
    _exit(0);
  }
  EXPECT_GT(pid, 0);
  Seen seen;
  char buf[4096];
  for (;;) {
    ssize_t r = read(master, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // EIO once the child has gone
    seen.text.append(buf, static_cast<size_t>(r));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  seen.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return seen;
}

// 30 steps of 10 ms: a few redraws, never more than ten a second.
void ThirtySlowSteps(bool headless) {
  EnableProgressLine(headless);
  ProgressLine progress("reading CLIENTS", 30);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    progress.Step();
  }
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ProgressLineTest, DrawsInPlaceAtMostTenTimesASecondAndClearsAtTheEnd) {
  Seen seen = OnTerminal(120, [] {
    ThirtySlowSteps(true);
    write(STDERR_FILENO, "after\n", 6);
  });
  const std::string& t = seen.text;
  EXPECT_EQ(t.rfind("\rkorvel: reading CLIENTS: 1 of 30 (3%)\x1b[K", 0), 0u) << t;
  const size_t draws = Count(t, "\rkorvel: reading CLIENTS: ");
  EXPECT_GE(draws, 2u) << t;
  EXPECT_LE(draws, static_cast<size_t>(seen.seconds * 10) + 1) << t;
  EXPECT_NE(t.find(" a second\x1b[K"), std::string::npos) << t;
  // Cleared before what follows, which starts at the line's beginning.
  EXPECT_NE(t.find("\x1b[K\r\x1b[Kafter"), std::string::npos) << t;
}

TEST(ProgressLineTest, ALineIsCutToTheTerminalsWidth) {
  Seen seen = OnTerminal(20, [] {
    EnableProgressLine(true);
    ProgressLine progress("reading the expenses of ACTIVITIES");
    progress.Step();
  });
  EXPECT_EQ(seen.text.rfind("\rkorvel: reading the\x1b[K", 0), 0u) << seen.text;
}

TEST(ProgressLineTest, NothingWithoutATerminalOrWithTheWindow) {
  // The window form keeps its label: no line even on a terminal.
  EXPECT_EQ(OnTerminal(80, [] { ThirtySlowSteps(false); }).text, "");

  // Standard error a pipe: nothing, whatever the form.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    ThirtySlowSteps(true);
    _exit(ProgressLineEnabled() ? 1 : 0);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(r));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace korvel::platform
