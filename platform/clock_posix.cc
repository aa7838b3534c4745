#include "platform/clock.h"

#include <time.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace korvel::platform {

namespace {

// Taken while the program is loaded, before main runs.
const int64_t kProcessStart = WallClockMicros();

}  // namespace

int64_t WallClockMicros() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

int64_t ProcessStartMicros() noexcept {
  static const int64_t start = [] {
    // Field 22 of /proc/self/stat, counted after the command's closing
    // parenthesis (the command may hold blanks): clock ticks since boot.
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return kProcessStart;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    int number = 2;
    while (number < 22 && (fields >> field)) ++number;
    if (number != 22) return kProcessStart;
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    int64_t ticks = 0;
    try {
      ticks = std::stoll(field);
    } catch (const std::exception&) {
      return kProcessStart;
    }
    timespec boot{};
    if (ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return kProcessStart;
    const int64_t since_boot = static_cast<int64_t>(boot.tv_sec) * 1'000'000 + boot.tv_nsec / 1000;
    const int64_t started = WallClockMicros() - since_boot + ticks * 1'000'000 / ticks_per_second;
    // A start after the loading, or long before it, is not this process's
    // (a clock set meanwhile, a time namespace): the loading is nearer.
    if (started > kProcessStart || kProcessStart - started > 1'000'000) return kProcessStart;
    return started;
  }();
  return start;
}

DateTimeParts LocalNow() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) gmtime_r(&now.tv_sec, &local);

  DateTimeParts parts;
  parts.year = static_cast<int64_t>(local.tm_year) + 1900;
  parts.month = local.tm_mon + 1;
  parts.day = local.tm_mday;
  parts.day_of_week = local.tm_wday;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  // A leap second (tm_sec 60) is not a time of day the formats know.
  parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  parts.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return parts;
}

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!(in >> id) || id.empty()) return "-";
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    if (!hex) return "-";  // kept on one word of a line in the ledger
  }
  return id;
}

}  // namespace korvel::platform
