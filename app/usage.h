// The texts of `korvel --help` and `korvel --version`.
#ifndef KORVEL_APP_USAGE_H_
#define KORVEL_APP_USAGE_H_

#include <string>

namespace korvel::app {

std::string UsageText();
std::string VersionText();

}  // namespace korvel::app

#endif  // KORVEL_APP_USAGE_H_
