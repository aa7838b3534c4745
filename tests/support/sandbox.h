// Helpers for tests that run the real programs from outside: temporary
// folders, an installed copy of korvel per test, running a program and
// collecting its exit code and output, reading and writing whole files.
#ifndef KORVEL_TESTS_SUPPORT_SANDBOX_H_
#define KORVEL_TESTS_SUPPORT_SANDBOX_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::test {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when the
// object is destroyed. path() ends with '/'.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + std::string(name); }

 private:
  std::string path_;
};

// The folder of the built programs (KORVEL_BIN_DIR, set by CTest).
std::string BinDir();
// The source tree (KORVEL_SOURCE_DIR, set by CTest).
std::string SourceDir();

// A private installation: copies of korvel, the host library stand-ins,
// korvel.conf and demodata.json in a folder of their own, so that what a run
// writes beside its executable (error.txt) belongs to one test alone.
class Install {
 public:
  Install();
  const std::string& dir() const { return dir_.path(); }
  std::string korvel() const { return dir_.File("korvel"); }
  std::string hostdb_tool() const { return BinDir() + "korvel-hostdb"; }
  std::string File(std::string_view name) const { return dir_.File(name); }

 private:
  TempDir dir_;
};

struct RunResult {
  int exit_code = -1;      // the exit status, or 128 + signal number
  std::string out;         // standard output
  std::string err;         // standard error
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The current environment with `env` laid over it, as KEY=VALUE strings.
// KORVEL_SYSTEM_CONF is empty unless `env` sets it: no program a test starts
// reads the machine's system-wide settings file. KORVEL_HISTORY is empty (no run
// history) unless `env` sets it or XDG_STATE_HOME, which leaves it unset.
std::vector<std::string> Environment(const EnvList& env);

// program followed by args: the strings of an argv.
std::vector<std::string> Arguments(const std::string& program,
                                   const std::vector<std::string>& args);

// An argv or envp for exec: pointers into `strings` (which must outlive it),
// ended by a null pointer.
std::vector<char*> CStrings(std::vector<std::string>& strings);

// Runs program with args (argv[1..]) in the current environment with `env`
// laid over it, standard input from `input`, and waits for it. KORVEL_UI is
// "headless" and KORVEL_SYSTEM_CONF empty (no system-wide settings file)
// unless `env` says otherwise. With a non-empty cwd the program
// starts in that folder.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const EnvList& env = {}, std::string_view input = {},
              const std::string& cwd = {});

// Starts program with args (argv[1..]) in the environment and the folder
// that Run gives it, without waiting for it. Standard input and output are
// the test's own; standard error goes to err_fd, or to /dev/null when it is
// -1; SIGPIPE has its default action, as when a shell starts a program.
// Returns the process id, or -1 when the program cannot be started.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const EnvList& env = {}, const std::string& cwd = {}, int err_fd = -1);

// Waits for a child process to end: its exit status, or 128 + the number of
// the signal that ended it.
int Wait(pid_t pid);

// Sets (or, with nullopt, unsets) an environment variable of this process
// for the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string ReadFile(const std::string& path);  // whole file; throws if unreadable
void WriteFile(const std::string& path, std::string_view data);
bool Exists(const std::string& path);
// The names in a folder (hidden ones too) that begin with `prefix`, sorted;
// none when the folder cannot be read.
std::vector<std::string> FilesIn(const std::string& folder, std::string_view prefix = {});
// The permission bits of the file at path (links followed); throws if there is none.
mode_t ModeOf(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

}  // namespace korvel::test

#endif  // KORVEL_TESTS_SUPPORT_SANDBOX_H_
