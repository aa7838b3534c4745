// The clocks on Windows: the system time (FILETIME, 100 ns since 1601), the
// local time of the system's time zone, the process's creation time and the
// kernel's boot time.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"

namespace korvel::platform {

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

int64_t Hundreds(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

int64_t MicrosOf(const FILETIME& time) { return (Hundreds(time) - kUnixEpochIn100ns) / 10; }

// The precise system time where the system has it (Windows 8 on), else the
// one of the last clock tick.
using GetTimeFunction = VOID(WINAPI*)(LPFILETIME);

GetTimeFunction SystemTimeFunction() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC precise =
      kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
  if (precise != nullptr) return reinterpret_cast<GetTimeFunction>(reinterpret_cast<void*>(precise));
  return GetSystemTimeAsFileTime;
}

// The interrupt time (100 ns since the start, suspend included) to the
// microsecond where the system has it (Windows 10 on), else the tick count.
using InterruptTimeFunction = VOID(WINAPI*)(PULONGLONG);

InterruptTimeFunction PreciseInterruptTime() {
  HMODULE base = GetModuleHandleW(L"kernelbase.dll");
  FARPROC precise = base != nullptr ? GetProcAddress(base, "QueryInterruptTimePrecise") : nullptr;
  return reinterpret_cast<InterruptTimeFunction>(reinterpret_cast<void*>(precise));
}

// Taken while the program is loaded, before main runs.
const int64_t kProcessStart = BootClockMicros();

}  // namespace

int64_t WallClockMicros() noexcept {
  static const GetTimeFunction get_time = SystemTimeFunction();
  FILETIME now{};
  get_time(&now);
  return MicrosOf(now);
}

int64_t BootClockMicros() noexcept {
  static const InterruptTimeFunction precise = PreciseInterruptTime();
  if (precise != nullptr) {
    ULONGLONG hundreds = 0;
    precise(&hundreds);
    return static_cast<int64_t>(hundreds / 10);
  }
  return static_cast<int64_t>(GetTickCount64()) * 1000;
}

int64_t ProcessStartMicros() noexcept {
  static const int64_t start = [] {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
      return kProcessStart;
    }
    // The creation on the wall clock, taken to the boot clock; a clock set
    // meanwhile may move it: the loading bounds it. The system stamps the
    // creation with the time of its last clock tick, up to a tick (15.625
    // ms at the default timer rate) before the making: the end of that
    // tick is the earliest moment known to be no earlier than the making.
    constexpr int64_t kClockTickMicros = 15'625;
    const int64_t started =
        MicrosOf(created) + kClockTickMicros - WallClockMicros() + BootClockMicros();
    return started < kProcessStart ? started : kProcessStart;
  }();
  return start;
}

DateTimeParts LocalNow() noexcept {
  // The system's time zone; TZ is not looked at.
  SYSTEMTIME local{};
  GetLocalTime(&local);
  DateTimeParts parts;
  parts.year = local.wYear;
  parts.month = local.wMonth;
  parts.day = local.wDay;
  parts.day_of_week = local.wDayOfWeek;
  parts.hour = local.wHour;
  parts.minute = local.wMinute;
  parts.second = local.wSecond > 59 ? 59 : local.wSecond;
  parts.millisecond = local.wMilliseconds;
  return parts;
}

namespace {

// Under Wine the machine that starts and stops is the Linux host, whose boot
// id its kernel shows at this path; the emulated boot time would change with
// every start of Wine's server. Empty on Windows, where there is no such
// file and no wine_get_version.
std::string HostBootIdUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return "";
  HANDLE file = CreateFileW(L"Z:\\proc\\sys\\kernel\\random\\boot_id", GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char text[64];
  DWORD got = 0;
  const BOOL read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  if (!read) return "";
  std::string id(text, got);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  if (id.empty()) return "";
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    if (!hex) return "";  // kept on one word of a line in the ledger
  }
  return id;
}

}  // namespace

std::string BootId() {
  if (std::string host = HostBootIdUnderWine(); !host.empty()) return host;
  // Windows keeps no boot id: the kernel's boot time stands for one. It is
  // set once at the start and moves only when the system's clock is set,
  // which then reads as a new start (the cautious side for the ledger).
  struct TimeOfDayInformation {
    LARGE_INTEGER boot_time;
    LARGE_INTEGER current_time;
    LARGE_INTEGER time_zone_bias;
    ULONG time_zone_id;
    ULONG reserved;
    ULONGLONG boot_time_bias;
    ULONGLONG sleep_time_bias;
  };
  using QueryFunction = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
  constexpr int kSystemTimeOfDayInformation = 3;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC query =
      ntdll != nullptr ? GetProcAddress(ntdll, "NtQuerySystemInformation") : nullptr;
  if (query == nullptr) return "-";
  TimeOfDayInformation info{};
  ULONG length = 0;
  const LONG status = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(query))(
      kSystemTimeOfDayInformation, &info, sizeof info, &length);
  if (status < 0 || info.boot_time.QuadPart <= 0) return "-";
  char id[32];
  std::snprintf(id, sizeof id, "boot-%016llx",
                static_cast<unsigned long long>(info.boot_time.QuadPart));
  return id;
}

}  // namespace korvel::platform
