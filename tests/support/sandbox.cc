/*
 * Supplies the file, folder, environment and argument helpers the tests share. Install copies the
 * built program and its companion files from BinDir into a TempDir, which deletes its tree when
 * destroyed. Environment and ProgramEnvironment build the sorted NAME=value list a child runs
 * with, and CStrings turns such a list into a null-ended pointer array. Paths go through PathOf
 * and TextOf, which on Windows treat the strings as UTF-8.
 */
#include "tests/support/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/sandbox_internal.h"

namespace korvel::test {
namespace fs = std::filesystem;
using internal::PathOf;
using internal::TextOf;

TempDir::~TempDir() {
  std::error_code ec;
  // The error lands in ec, so a tree that cannot be removed never throws from the destructor.
  fs::remove_all(PathOf(path_), ec);
}

// An unset or empty variable takes the build's default. A slash is appended unless the result is
// empty, so callers can append file names directly.
static std::string EnvDir(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string dir = v && *v ? v : fallback;
#ifdef _WIN32
  // Under Wine the build's own paths are the host's: drive Z: is its root.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string BinDir() { return EnvDir("KORVEL_BIN_DIR", KORVEL_DEFAULT_BIN_DIR); }
std::string SourceDir() { return EnvDir("KORVEL_SOURCE_DIR", KORVEL_DEFAULT_SOURCE_DIR); }

// The pointers point into the strings' own buffers, so strings must outlive the result and must
// not change size while it is used.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

#ifdef _WIN32
const char kHostLibrary[] = "HOSTDB32.DLL";
const char kHostLibraryNoList[] = "HOSTDB32_NOLIST.DLL";
#else
const char kHostLibrary[] = "libhostdb32.so";
const char kHostLibraryNoList[] = "libhostdb32_nolist.so";
#endif

std::string ProgramFile(std::string_view program) {
#ifdef _WIN32
  return std::string(program) + ".exe";
#else
  return std::string(program);
#endif
}

Install::Install() {
  for (const std::string& name : {ProgramFile("korvel"), std::string(kHostLibrary),
                                  std::string(kHostLibraryNoList), std::string("korvel.conf"),
                                  std::string("hostdb.conf"), std::string("demodata.json")}) {
    std::string from = BinDir() + name;
    if (Exists(from)) CopyFile(from, dir_.File(name));
  }
  // perm_options::add keeps the copied bits and adds read, write and execute for the owner, so the
  // copy can be run.
  fs::permissions(PathOf(korvel()), fs::perms::owner_all, fs::perm_options::add);
}

std::string Install::korvel() const { return dir_.File(ProgramFile("korvel")); }
std::string Install::hostdb_tool() const { return BinDir() + ProgramFile("korvel-hostdb"); }

std::vector<std::string> Environment(const EnvList& env) {
  std::map<std::string, std::string> vars = internal::CurrentEnvironment();
  vars["KORVEL_SYSTEM_CONF"] = "";
  // No run history in the tester's own state folder; a test of the
  // history names the file or the state folder.
  bool names_history = false;
  // A caller naming KORVEL_HISTORY or XDG_STATE_HOME drops any inherited history setting so its
  // own choice decides; otherwise the empty value keeps no history.
  for (const auto& [k, v] : env) names_history |= k == "KORVEL_HISTORY" || k == "XDG_STATE_HOME";
  if (names_history) {
    vars.erase("KORVEL_HISTORY");
  } else {
    vars["KORVEL_HISTORY"] = "";
  }
  // Caller entries are applied last, so they override inherited ones, and of two entries with one
  // name the later wins. The map orders the result by name.
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  return env_strings;
}

namespace internal {

std::vector<std::string> ProgramEnvironment(const EnvList& env) {
  // KORVEL_UI=headless comes first so that a caller's own KORVEL_UI replaces it.
  EnvList headless{{"KORVEL_UI", "headless"}};
  headless.insert(headless.end(), env.begin(), env.end());
  return Environment(headless);
}

#ifdef _WIN32
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string TextOf(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
#else
fs::path PathOf(const std::string& utf8) { return fs::path(utf8); }
std::string TextOf(const fs::path& path) { return path.string(); }
#endif

}  // namespace internal

std::vector<std::string> Arguments(const std::string& program,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  return strings;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(PathOf(path), ec);
}

std::vector<std::string> FilesIn(const std::string& folder, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be read sets ec and yields no entries, so the result is an empty list
  // rather than an exception.
  for (const auto& e : fs::directory_iterator(PathOf(folder), ec)) {
    std::string name = TextOf(e.path().filename());
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(PathOf(from), PathOf(to), fs::copy_options::overwrite_existing);
}

}  // namespace korvel::test
