// What the two sides of the sandbox (sandbox_posix.cc, sandbox_windows.cc)
// share with its common part.
#ifndef KORVEL_TESTS_SUPPORT_SANDBOX_INTERNAL_H_
#define KORVEL_TESTS_SUPPORT_SANDBOX_INTERNAL_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test::internal {

// This process's environment, by name.
std::map<std::string, std::string> CurrentEnvironment();

// The environment of a program that Run or Start runs, as KEY=VALUE strings.
std::vector<std::string> ProgramEnvironment(const EnvList& env);

// A path given as UTF-8 text, and back (on Windows the library's own
// narrow form is the ANSI code page, not UTF-8).
std::filesystem::path PathOf(const std::string& utf8);
std::string TextOf(const std::filesystem::path& path);

}  // namespace korvel::test::internal

#endif  // KORVEL_TESTS_SUPPORT_SANDBOX_INTERNAL_H_
