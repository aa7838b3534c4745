/*
 * Turns a hostdb.conf in the library's folder and the process environment into HostSettings, and
 * finds that folder. LoadHostSettings first reads the file into a key map. It then looks up each
 * setting in the environment before the map and parses it with the Trim, Split and ParseNumber
 * helpers; a setting that fails to parse keeps its default. Every failure goes through one rule:
 * only the first message is kept in problem, so a bad conf line reported by ReadConf outranks any
 * later bad setting.
 */
#include "hostlib/host_settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

#include "hostlib/host_files.h"

namespace korvel::hostlib {

namespace {

// Built from the same macro list as the Entry enum, with the last entry appended as in the enum,
// so index i is the name of Entry i; the static_assert below checks only that the counts agree.
const char* const kEntryNames[] = {
#define KORVEL_HOSTLIB_ENTRY_NAME(name) #name,
    KORVEL_HOST_API_REQUIRED_ENTRIES(KORVEL_HOSTLIB_ENTRY_NAME)
#undef KORVEL_HOSTLIB_ENTRY_NAME
        "DB_GetNetworkDatabases",
};
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == kEntryCount);

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines parse like LF lines; an
// all-blank text gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Each piece is trimmed and empty pieces are kept: "a,,b" gives three parts and "" gives one empty
// part, so callers that check counts see stray separators.
std::vector<std::string_view> Split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t next = s.find(by, at);
    parts.push_back(Trim(s.substr(at, next == std::string_view::npos ? next : next - at)));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

// A whole number in [min, max], decimal or (when hex_ok) 0x hex.
std::optional<int64_t> ParseNumber(std::string_view text, int64_t min, int64_t max, bool hex_ok) {
  std::string s(Trim(text));
  // Refuses a leading '+', and a '-' when min allows no negative value, before strtoll sees the
  // text.
  if (s.empty() || s[0] == '+' || (s[0] == '-' && min >= 0)) return std::nullopt;
  int base = 10;
  // Hex needs the 0x prefix and at least one digit: "0x" alone stays base 10 and fails at the 'x';
  // "010" is decimal ten.
  if (hex_ok && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16;
  // errno is cleared so that an ERANGE from strtoll is seen; *end != '\0' refuses trailing text
  // such as "12abc".
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v < min || v > max) return std::nullopt;
  return v;
}

// Exactly four words, each 0 to 4294967295: "1,2,3" fails, and so does "1,2,3,4," because of its
// fifth, empty word.
std::optional<AccessKey> ParseAccessKey(std::string_view text) {
  std::vector<std::string_view> words = Split(text, ',');
  if (words.size() != 4) return std::nullopt;
  AccessKey key;
  for (size_t i = 0; i < 4; ++i) {
    auto v = ParseNumber(words[i], 0, UINT32_MAX, true);
    if (!v) return std::nullopt;
    key[i] = static_cast<uint32_t>(*v);
  }
  return key;
}

std::optional<Entry> FindEntry(std::string_view name) {
  for (int i = 0; i < kEntryCount; ++i) {
    if (name == kEntryNames[i]) return static_cast<Entry>(i);
  }
  return std::nullopt;
}

// Parses HOSTDB_FAIL into rules; returns a message for the first bad item.
std::string ParseFaults(std::string_view text, std::vector<FaultRule>* rules) {
  // A blank setting means no rules. Otherwise the first bad item ends the parse, and rules keeps
  // the items before it.
  if (Trim(text).empty()) return {};
  for (std::string_view item : Split(text, ',')) {
    std::vector<std::string_view> parts = Split(item, ':');
    std::string bad = "HOSTDB_FAIL: \"" + std::string(item) + "\" is not ENTRY:N or ENTRY:N:CODE";
    if (parts.size() != 2 && parts.size() != 3) return bad;
    auto entry = FindEntry(parts[0]);
    if (!entry) return "HOSTDB_FAIL: there is no entry " + std::string(parts[0]);
    if (*entry == Entry::DB_ErrCode || *entry == Entry::DB_ErrMsg) {
      return "HOSTDB_FAIL: " + std::string(parts[0]) + " reports errors and cannot fail";
    }
    // "ENTRY:3:-5" gives call 3 with code -5 and "ENTRY:3" gives code 1; "ENTRY:0", "ENTRY:3:0"
    // and a code outside int16 are bad.
    auto call = ParseNumber(parts[1], 1, INT64_MAX, false);
    auto code = parts.size() == 3 ? ParseNumber(parts[2], INT16_MIN, INT16_MAX, false)
                                  : std::optional<int64_t>(1);
    if (!call || !code || *code == 0) return bad;
    rules->push_back(FaultRule{*entry, static_cast<uint64_t>(*call), static_cast<int16_t>(*code)});
  }
  return {};
}

// hostdb.conf as key -> value; a malformed line becomes `problem`.
std::map<std::string, std::string> ReadConf(const std::string& path, std::string* problem) {
  std::map<std::string, std::string> values;
  // A file that cannot be opened leaves the stream failed, so getline reads nothing and the map
  // stays empty without a problem.
  std::ifstream in(StreamPath(path));
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view t = Trim(line);
    // '#' starts a comment only at the start of a trimmed line; in "A=b#c" the value is "b#c".
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    // A line with no '=', or nothing before it, is malformed; numbers count every line, blank and
    // comment lines included.
    std::string_view key = eq == std::string_view::npos ? "" : Trim(t.substr(0, eq));
    if (key.empty()) {
      if (problem->empty()) {
        *problem = path + ":" + std::to_string(number) + ": expected KEY=VALUE";
      }
      continue;
    }
    // The value is everything after the first '=', trimmed and possibly empty; a repeated key
    // keeps its last value.
    values[std::string(key)] = std::string(Trim(t.substr(eq + 1)));
  }
  return values;
}

}  // namespace

const char* EntryName(Entry entry) { return kEntryNames[static_cast<int>(entry)]; }

HostSettings LoadHostSettings(const std::string& folder) {
  HostSettings s;
  // Without the library's own folder there is no file: never one from the
  // current folder.
  std::map<std::string, std::string> conf;
  if (!folder.empty()) conf = ReadConf(folder + "hostdb.conf", &s.problem);
  // The environment is asked first, so a set variable hides the file's line for that key.
  auto get = [&](const char* key) -> std::optional<std::string> {
    if (auto v = Environment(key)) return v;
    auto it = conf.find(key);
    return it == conf.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // ParseFaults returns "" on success, so passing its result here leaves an earlier problem in
  // place.
  auto note = [&](std::string message) {
    if (s.problem.empty()) s.problem = std::move(message);
  };

  if (auto key = get("HOSTDB_ACCESS_KEY"); key && !Trim(*key).empty()) {
    s.access_key = ParseAccessKey(*key);
    // The key itself is never repeated in a message.
    if (!s.access_key) note("HOSTDB_ACCESS_KEY is not four 32-bit words separated by commas");
  }
  // Decimal only: "0x78" is reported as not a whole number.
  if (auto version = get("HOSTDB_API_VERSION"); version && !Trim(*version).empty()) {
    auto v = ParseNumber(*version, 0, UINT32_MAX, false);
    if (v) {
      s.api_version = static_cast<uint32_t>(*v);
    } else {
      note("HOSTDB_API_VERSION is not a whole number: \"" + *version + "\"");
    }
  }
  // Trimmed; a blank value leaves the path empty, meaning no list.
  if (auto list = get("HOSTDB_NETWORK_LIST")) s.network_list = std::string(Trim(*list));
  if (auto fail = get("HOSTDB_FAIL")) note(ParseFaults(*fail, &s.faults));
  return s;
}

std::string LibraryFolder() {
  // The address of this static lies inside the module holding this code, so the lookups below find
  // the library rather than the program.
  static const char anchor = 0;
#ifdef _WIN32
  // The module that holds this code: the DLL, not the program that loaded it.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&anchor), &module)) {
    return {};
  }
  // GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles until the
  // name fits, up to 32768 wide characters.
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return {};
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    if (wide.size() >= 32768) return {};
    wide.resize(wide.size() * 2);
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string path(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), path.data(), size,
                      nullptr, nullptr);
#else
  Dl_info info;
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
#endif
  // FolderOf keeps the final separator, so callers append "hostdb.conf" directly.
  return FolderOf(path);
}

}  // namespace korvel::hostlib
