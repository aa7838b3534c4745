#include "platform/clock.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace korvel::platform {

namespace {

int64_t Micros(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

// Taken while the program is loaded, before main runs.
const int64_t kProcessStart = BootClockMicros();

}  // namespace

int64_t WallClockMicros() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Micros(now);
}

int64_t BootClockMicros() noexcept {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return Micros(now);
}

int64_t ProcessStartMicros() noexcept {
  static const int64_t start = [] {
    // Field 22 of /proc/self/stat, counted after the command's closing
    // parenthesis (the command may hold blanks): the making of the process
    // on the boot clock, in clock ticks, rounded down. The end of its tick
    // is never before the making.
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return kProcessStart;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    int number = 2;
    while (number < 22 && (fields >> field)) ++number;
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    int64_t ticks = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (number != 22 || ec != std::errc() || end != field.data() + field.size() ||
        ticks_per_second <= 0 || ticks < 0) {
      return kProcessStart;
    }
    const int64_t tick_end = (ticks + 1) * 1'000'000 / ticks_per_second;
    return std::min(tick_end, kProcessStart);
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
