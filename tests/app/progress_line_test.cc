// The progress line of a real export: on a terminal a headless korvel shows
// where the export stands and clears the line; with standard error a pipe,
// as every other test runs it, nothing of it appears.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

// Runs program with args under a new pseudo-terminal (standard input, output
// and error), the environment laid over as Run does; returns what the
// terminal received and the exit code.
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const EnvList& env) {
  std::vector<std::string> env_strings = Environment(env);
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> argv_strings = Arguments(program, args);
  std::vector<char*> argv = CStrings(argv_strings);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 200;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  RunResult result;
  if (pid < 0) return result;
  char buf[65536];
  for (;;) {
    ssize_t r = read(master, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    result.err.append(buf, static_cast<size_t>(r));
  }
  close(master);
  result.exit_code = Wait(pid);
  return result;
}

TEST(ProgressLineTest, AnExportShowsItsProgressOnATerminalOnly) {
  Install install;
  TempDir work;
  RunResult made =
      test::Run(install.hostdb_tool(), {"sample", work.File("host.db"), "--clients", "700"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::vector<std::string> args{work.File("host.db"), "", "EXP", "", work.path(),
                                      work.File("out.json"), ""};
  const EnvList env{{"KORVEL_UI", "headless"}, {"KORVEL_SYSTEM_CONF", ""}};

  RunResult terminal = RunOnTerminal(install.korvel(), args, env);
  EXPECT_EQ(terminal.exit_code, 0) << terminal.err;
  const std::string& t = terminal.err;
  EXPECT_NE(t.find("\rkorvel: reading CLIENTS: 1 of 700 (0%)\x1b[K"), std::string::npos) << t;
  EXPECT_NE(t.find("\rkorvel: reading REFERENCES: 1\x1b[K"), std::string::npos) << t;
  // Every line drawn is cleared: nothing after the last clear but line ends.
  const size_t last_clear = t.rfind("\r\x1b[K");
  ASSERT_NE(last_clear, std::string::npos) << t;
  EXPECT_EQ(t.find("korvel: reading", last_clear), std::string::npos) << t;
  const std::string document = ReadFile(work.File("out.json"));

  std::remove(work.File("out.json").c_str());
  RunResult piped = test::Run(install.korvel(), args, env);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "korvel: " + work.File("host.db") + "\n");
  EXPECT_EQ(ReadFile(work.File("out.json")), document);
}

}  // namespace
}  // namespace korvel::test
