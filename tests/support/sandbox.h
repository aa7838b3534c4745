// Helpers for tests that run the real programs from outside: temporary
// folders, an installed copy of korvel per test, running a program and
// collecting its exit code and output, reading and writing whole files.
#ifndef KORVEL_TESTS_SUPPORT_SANDBOX_H_
#define KORVEL_TESTS_SUPPORT_SANDBOX_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::test {

// Paths are UTF-8 texts with '/' between names, on Windows too.

// A fresh folder under $TMPDIR (or /tmp; on Windows the user's temporary
// folder), removed with all it holds when the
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

// The file name of a built program: "korvel" is korvel.exe on Windows.
std::string ProgramFile(std::string_view program);
// The file names of the host library stand-in and of its variant without
// the optional list entry, as they lie in BinDir() and an Install.
extern const char kHostLibrary[];
extern const char kHostLibraryNoList[];

// A private installation: copies of korvel, the host library stand-ins,
// korvel.conf and demodata.json in a folder of their own, so that what a run
// writes beside its executable (error.txt) belongs to one test alone.
class Install {
 public:
  Install();
  const std::string& dir() const { return dir_.path(); }
  std::string korvel() const;       // the copy of korvel
  std::string hostdb_tool() const;  // korvel-hostdb, in BinDir()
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
// the test's own; standard error goes to err_fd (a file descriptor of the C
// library on Windows too), or to the null device when it is -1; SIGPIPE has
// its default action, as when a shell starts a program.
// Returns the process id, or -1 when the program cannot be started.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const EnvList& env = {}, const std::string& cwd = {}, int err_fd = -1);

// Waits for a child process that Start started to end: its exit status, or
// 128 + the number of the signal that ended it (on Windows the process's
// exit code, which no signal sets).
int Wait(pid_t pid);

// Ends a process that Start started at once, as SIGKILL does: it runs no
// handler and leaves what it was writing as it stands. Wait then gives
// kKilled, on Windows too.
void Kill(pid_t pid);
inline constexpr int kKilled = 128 + 9;  // 128 + SIGKILL

// A lock on the file at path (made when it is missing) held by this process
// as a live run of korvel holds a lock file, until Release or the end of
// the object: flock on POSIX, LockFileEx over every byte on Windows.
// Exclusive, or shared when `shared`. The test fails when the lock cannot
// be taken at once.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path, bool shared = false);
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release();

 private:
  intptr_t handle_ = -1;  // a file descriptor, or a HANDLE on Windows
};

// A shared library loaded from path (dlopen, LoadLibraryW), one of its
// entries by name (null when it has none), and its unloading.
// LoadLibraryFile throws with the system's reason when it cannot load it.
void* LoadLibraryFile(const std::string& path);
void* LibraryEntry(void* library, const char* name);
void UnloadLibrary(void* library);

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
#ifndef _WIN32
// The permission bits of the file at path (links followed); throws if there is none.
mode_t ModeOf(const std::string& path);
#endif
void CopyFile(const std::string& from, const std::string& to);

}  // namespace korvel::test

#endif  // KORVEL_TESTS_SUPPORT_SANDBOX_H_
