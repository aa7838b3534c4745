// The Windows side of the sandbox: folders under the user's temporary
// folder, programs started with CreateProcessW (their command line quoted
// as the C runtime splits it, a UTF-16 environment block, pipes for the
// standard handles), the environment through the wide API.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wide_text.h"
#include "tests/support/sandbox.h"
#include "tests/support/sandbox_internal.h"

namespace korvel::test {

using platform::Narrow;
using platform::Widen;

namespace internal {

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> vars;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return vars;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    // Names that begin with '=' are the shell's current folders of the drives.
    std::string kv = Narrow(e);
    auto eq = kv.find('=', 1);
    if (kv[0] != '=' && eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  return vars;
}

}  // namespace internal

namespace {

std::string LastError(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// One argument as the C runtime's command line splitting gives it back:
// quoted when it holds a space, a tab or a quote, or is empty; backslashes
// doubled only before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// The program's own name comes first, with backslashes: some programs
// (cmd.exe) read a slash in it as the start of an option.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  AppendQuoted(line, WindowsPath(program));
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Widen(arg));
  }
  return line;
}

// KEY=VALUE strings as a block for CREATE_UNICODE_ENVIRONMENT: each ended
// by a null character, the block by one more.
std::wstring EnvironmentBlock(const std::vector<std::string>& env_strings) {
  std::wstring block;
  for (const std::string& kv : env_strings) {
    block += Widen(kv);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Handles are made inheritable only while one process is created, under
// this lock, so that a program started by one thread never holds the pipes
// of another thread's program (which would keep them from ending).
std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

// The processes that Start started and Wait has not waited for, by id.
std::mutex processes_lock;
std::map<pid_t, HANDLE> processes;

// Creates the process with the three standard handles given, which are
// inherited by the child alone. Returns its process handle, or null with
// the system's error left in GetLastError().
HANDLE CreateChild(const std::string& program, const std::vector<std::string>& args,
                   const EnvList& env, const std::string& cwd, HANDLE in, HANDLE out,
                   HANDLE err, DWORD* pid) {
  std::wstring line = CommandLine(program, args);
  std::wstring block = EnvironmentBlock(internal::ProgramEnvironment(env));
  std::wstring app = WindowsPath(program);
  std::wstring dir = WindowsPath(cwd);

  std::lock_guard<std::mutex> hold(StartLock());
  HANDLE handles[3] = {in, out, err};
  for (HANDLE h : handles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT, block.data(),
                           cwd.empty() ? nullptr : dir.c_str(), &si, &pi);
  DWORD error = GetLastError();
  for (HANDLE h : handles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  if (!ok) {
    SetLastError(error);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  *pid = pi.dwProcessId;
  return pi.hProcess;
}

// A duplicate of one of this process's handles (null when it has none),
// to give a child without touching the original.
HANDLE Duplicate(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

HANDLE NullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &sa, OPEN_EXISTING, 0, nullptr);
}

void CloseIfOpen(HANDLE h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Sets both the C library's copy of the environment (which holds no empty
// value: "" removes the name there) and the process's own, which does.
void Put(const char* name, const std::optional<std::string>& value) {
  std::wstring wide_name = Widen(name);
  std::wstring wide_value = value ? Widen(*value) : std::wstring();
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

int ExitCode(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error(LastError("GetTempPathW"));
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[32];
    std::swprintf(name, 32, L"korvel-test-%08x", static_cast<unsigned>(random()));
    std::wstring dir = std::wstring(base) + name;
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      path_ = Narrow(dir);
      for (char& c : path_) {
        if (c == '\\') c = '/';
      }
      path_ += '/';
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error(LastError("CreateDirectoryW"));
  }
  throw std::runtime_error("no free name for a temporary folder");
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const EnvList& env, std::string_view input, const std::string& cwd) {
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read, &in_write, nullptr, 0)) throw std::runtime_error(LastError("CreatePipe"));
  if (!CreatePipe(&out_read, &out_write, nullptr, 0)) throw std::runtime_error(LastError("CreatePipe"));
  if (!CreatePipe(&err_read, &err_write, nullptr, 0)) throw std::runtime_error(LastError("CreatePipe"));
  DWORD pid = 0;
  HANDLE process = CreateChild(program, args, env, cwd, in_read, out_write, err_write, &pid);
  std::string error = process ? std::string() : LastError("cannot start " + program);
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!process) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error(error);
  }

  RunResult result;
  auto drain = [](HANDLE from, std::string* to) {
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) to->append(buf, got);
    CloseHandle(from);
  };
  std::thread out_reader(drain, out_read, &result.out);
  std::thread err_reader(drain, err_read, &result.err);
  // A program that ends without reading all of its input breaks the pipe:
  // the rest is dropped, as SIGPIPE ignored drops it on POSIX.
  size_t written = 0;
  while (written < input.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 1 << 20));
    DWORD w = 0;
    if (!::WriteFile(in_write, input.data() + written, chunk, &w, nullptr)) break;
    written += w;
  }
  CloseHandle(in_write);
  out_reader.join();
  err_reader.join();
  result.exit_code = ExitCode(process);
  return result;
}

pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const EnvList& env, const std::string& cwd, int err_fd) {
  HANDLE in = Duplicate(GetStdHandle(STD_INPUT_HANDLE));
  HANDLE out = Duplicate(GetStdHandle(STD_OUTPUT_HANDLE));
  HANDLE err = err_fd >= 0 ? Duplicate(reinterpret_cast<HANDLE>(_get_osfhandle(err_fd)))
                           : NullDevice();
  DWORD pid = 0;
  HANDLE process = CreateChild(program, args, env, cwd, in, out, err, &pid);
  CloseIfOpen(in);
  CloseIfOpen(out);
  CloseIfOpen(err);
  if (!process) return -1;
  std::lock_guard<std::mutex> hold(processes_lock);
  processes[static_cast<pid_t>(pid)] = process;
  return static_cast<pid_t>(pid);
}

int Wait(pid_t pid) {
  HANDLE process = nullptr;
  {
    std::lock_guard<std::mutex> hold(processes_lock);
    auto it = processes.find(pid);
    if (it == processes.end()) return -1;
    process = it->second;
    processes.erase(it);
  }
  return ExitCode(process);
}

void* LoadLibraryFile(const std::string& path) {
  HMODULE library = LoadLibraryW(WindowsPath(path).c_str());
  if (library == nullptr) throw std::runtime_error(LastError("cannot load " + path));
  return reinterpret_cast<void*>(library);
}
void* LibraryEntry(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void UnloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void Kill(pid_t pid) {
  std::lock_guard<std::mutex> hold(processes_lock);
  auto it = processes.find(pid);
  if (it != processes.end()) TerminateProcess(it->second, kKilled);
}

HeldLock::HeldLock(const std::string& path, bool shared) {
  HANDLE h = CreateFileW(WindowsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) {
    ADD_FAILURE() << LastError("cannot lock " + path);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

void HeldLock::Release() {
  CloseIfOpen(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const wchar_t* old = _wgetenv(Widen(name).c_str())) old_ = Narrow(old);
  Put(name, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

}  // namespace korvel::test
