// korvel-hostdb: makes, fills and shows host databases of the stand-in
// host library. Exit codes: 0 done (--help and --version: on standard
// output), 1 the command failed (message on standard error), 2 wrong usage.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "hostlib/host_error.h"
#include "hostlib/tool/commands.h"
#include "hostlib/tool/fixture.h"

namespace {

// The synopsis, in the form of `korvel --help`; lines of at most 79 columns.
constexpr char kUsage[] =
    "Usage: korvel-hostdb create DBFILE FIXTURE.json\n"
    "       korvel-hostdb abbrev FILE FIXTURE.json\n"
    "       korvel-hostdb sample DBFILE [--clients N] [--users N] [--activities N]\n"
    "                            [--expenses N] [--references N] [--abbreviations N]\n"
    "                            [--seed N] [--device-document FILE]\n"
    "       korvel-hostdb dump DBFILE TABLE\n"
    "       korvel-hostdb -h | --help | --version\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

uint64_t Number(const std::string& option, const std::string& text, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || v > max) {
    throw UsageError(option + " takes a whole number from 0 to " + std::to_string(max) +
                     ", not \"" + text + "\"");
  }
  return v;
}

korvel::hostlib::SampleSize SampleOptions(const std::vector<std::string>& args) {
  korvel::hostlib::SampleSize size;
  for (size_t i = 2; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
    const std::string& value = args[i + 1];
    int64_t* count = option == "--clients"         ? &size.clients
                     : option == "--users"         ? &size.users
                     : option == "--activities"    ? &size.activities
                     : option == "--expenses"      ? &size.expenses
                     : option == "--references"    ? &size.references
                     : option == "--abbreviations" ? &size.abbreviations
                                                   : nullptr;
    if (count != nullptr) {
      *count = static_cast<int64_t>(Number(option, value, INT32_MAX));
    } else if (option == "--seed") {
      size.seed = Number(option, value, UINT64_MAX);
    } else if (option == "--device-document") {
      if (value.empty()) throw UsageError(option + " needs a file name");
      size.device_document = value;
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  return size;
}

void Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "create" && args.size() == 3) {
    korvel::hostlib::CreateFromFixture(args[1], args[2]);
  } else if (command == "abbrev" && args.size() == 3) {
    korvel::hostlib::CreateAbbrevFile(args[1], args[2]);
  } else if (command == "sample" && args.size() >= 2) {
    korvel::hostlib::CreateSample(args[1], SampleOptions(args));
  } else if (command == "dump" && args.size() == 3) {
    auto table = static_cast<uint16_t>(Number("TABLE", args[2], 0xFFFF));
    korvel::hostlib::Dump(args[1], table, stdout);
  } else {
    throw UsageError(command.empty() ? "no command" : "wrong command or arguments: " + command);
  }
}

}  // namespace

#ifdef _WIN32
// The arguments arrive as UTF-16 and are taken as UTF-8, as every path of
// the host code is; the dumps are written byte for byte, with no CR before
// each LF.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.pop_back();  // the terminating zero
    args.push_back(std::move(arg));
  }
  _setmode(_fileno(stdout), _O_BINARY);
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#endif
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    // The build defines KORVEL_VERSION for this file.
    std::fputs("korvel-hostdb " KORVEL_VERSION "\n", stdout);
    return 0;
  }
  try {
    Run(args);
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "korvel-hostdb: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvel-hostdb: %s\n", e.what());
    return 1;
  }
}
