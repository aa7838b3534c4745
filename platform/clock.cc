#include "platform/clock.h"

#include <time.h>

#include <fstream>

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

int64_t ProcessStartMicros() noexcept { return kProcessStart; }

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
