// The POSIX side of the sandbox: folders, programs started with
// posix_spawn, the environment through environ.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/sandbox_internal.h"

// The POSIX side of the sandbox helpers: it reads the environment from environ, makes folders with
// mkdtemp, starts programs with posix_spawn, waits with waitpid, locks with flock and loads
// libraries with dlopen. Run and Start build argv and envp the same way, through
// ProgramEnvironment, Arguments and CStrings, and both leave the child's folder to a spawn file
// action. Run gives the child pipes for all three standard streams and then calls Wait. Start
// hands back the bare pid, which the caller later passes to Wait or Kill.
extern char** environ;

namespace korvel::test {

using internal::ProgramEnvironment;

namespace internal {

// Splits each entry at its first '=', so "A=b=c" maps A to "b=c". An entry without '=' is dropped,
// and a name given twice keeps its later value.
std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return vars;
}

}  // namespace internal

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp fills in the six X's of templ in place.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/korvel-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  path_ = templ + "/";
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const EnvList& env, std::string_view input, const std::string& cwd) {
  // This affects the whole test process and stays in force after Run returns. Because of it, a
  // write to a child that has closed its stdin fails with EPIPE and does not kill the test.
  signal(SIGPIPE, SIG_IGN);  // a program that ends without reading its input
  std::vector<std::string> env_strings = ProgramEnvironment(env);
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> argv_strings = Arguments(program, args);
  std::vector<char*> argv = CStrings(argv_strings);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With O_CLOEXEC a child gets only the dup2'd copies on 0, 1 and 2. A stray inherited write end
  // would keep an output pipe from ever reaching EOF.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Once the parent drops its copies of the child's ends, the reads below see EOF as soon as the
  // child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  RunResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input the child sees EOF on stdin at once.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // Output is read and input written in one poll loop. A child that blocks on a full output pipe
  // while the parent blocks writing its input would otherwise deadlock both.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // A partial write advances written. A failed write, such as EPIPE, drops the rest of the
        // input.
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_fd;
      // EOF or a read error ends that stream.
      if (r <= 0) {
        close(fds[i].fd);
        (is_out ? out_fd : err_fd) = -1;
      } else {
        (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  // Stdin can still be open here when both outputs ended before all input was written.
  if (in_fd >= 0) close(in_fd);
  result.exit_code = Wait(pid);
  return result;
}

pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const EnvList& env, const std::string& cwd, int err_fd) {
  std::vector<std::string> env_strings = ProgramEnvironment(env);
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> argv_strings = Arguments(program, args);
  std::vector<char*> argv = CStrings(argv_strings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Dispositions set to ignore survive exec, so Run's SIG_IGN would pass to the child; this puts
  // SIGPIPE back to its default.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL gives 128 + 9 = 137, the value of kKilled.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void* LoadLibraryFile(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(dlerror());
  return library;
}
void* LibraryEntry(void* library, const char* name) { return dlsym(library, name); }
void UnloadLibrary(void* library) { dlclose(library); }

void Kill(pid_t pid) { kill(pid, SIGKILL); }

HeldLock::HeldLock(const std::string& path, bool shared) {
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  // LOCK_NB makes a held lock fail at once. The failure only marks the test, and the object is
  // still built.
  if (fd < 0 || flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    ADD_FAILURE() << "cannot lock " << path << ": " << std::strerror(errno);
  }
  handle_ = fd;
}

void HeldLock::Release() {
  // Closing the descriptor releases the flock.
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // A name that was unset before the change is unset again by the destructor.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + path);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

}  // namespace korvel::test
