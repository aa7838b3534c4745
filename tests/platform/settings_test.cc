// The typed getters of Settings: each setting's default, the values its
// parser takes and its error for the others.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/executable_folder.h"

namespace korvel::platform {
namespace {

// The message of the error that `read` throws for `value` of `name`, or
// "" when it throws none.
template <typename Read>
std::string ErrorOf(const char* name, const std::string& value, Read read) {
  // Each call starts from empty settings holding only this value, so no other setting's error can
  // be the one caught.
  Settings settings;
  settings.Set(name, value);
  try {
    read(settings);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// With nothing set, the host library is looked for beside the program, with code page 1252, a 60
// second lock wait and a 2^30 byte limit. The regional overrides and the history are nullopt, and
// the access key, having no default, is an Error.
TEST(SettingGettersTest, WhatARunTakesWhenNothingIsSet) {
  const Settings none;
  EXPECT_EQ(none.HostLibrary(), ExecutableFolder() + "libhostdb32.so");
  EXPECT_EQ(none.CodePage(), 1252);
  EXPECT_EQ(none.ShortDate(), std::nullopt);
  EXPECT_EQ(none.DecimalSeparator(), std::nullopt);
  EXPECT_EQ(none.Ui(), UiMode::kAuto);
  EXPECT_EQ(none.Confirm(), ConfirmMode::kAsk);
  EXPECT_EQ(none.LockWait(), std::chrono::seconds(60));
  EXPECT_EQ(none.DocumentLimit(), uint64_t{1} << 30);
  EXPECT_EQ(none.History(), std::nullopt);
  EXPECT_EQ(none.IoFail(), "");
  try {
    none.AccessKey();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "KORVEL_ACCESS_KEY is not set");
  }
}

TEST(SettingGettersTest, SetValues) {
  Settings s;
  s.Set("KORVEL_HOST_LIBRARY", "/opt/host/libhostdb32.so");
  // Blanks around values are trimmed. Key words may be decimal or 0x or 0X hex, the lock wait
  // takes fractional seconds, and the limit takes leading zeros.
  s.Set("KORVEL_ACCESS_KEY", " 0x4B6F7276 , 0XFFFFFFFF,0,4294967295 ");
  s.Set("KORVEL_CODEPAGE", " 1252 ");
  // An empty value counts as unset for the long time and the host library, means ask for confirm,
  // and for the history is a value of its own, the empty string, distinct from nullopt.
  s.Set("KORVEL_LONG_TIME", "");  // empty counts as unset
  s.Set("KORVEL_TIME_SEPARATOR", ".");
  s.Set("KORVEL_UI", "headless");
  s.Set("KORVEL_CONFIRM", "");  // empty asks
  s.Set("KORVEL_LOCK_WAIT", "0.25");
  s.Set("KORVEL_DOCUMENT_LIMIT", "000000000000000007");
  s.Set("KORVEL_HISTORY", "");  // none kept
  EXPECT_EQ(s.HostLibrary(), "/opt/host/libhostdb32.so");
  EXPECT_EQ(s.AccessKey(), (std::array<uint32_t, 4>{0x4B6F7276, 0xFFFFFFFF, 0, 4294967295u}));
  EXPECT_EQ(s.CodePage(), 1252);
  EXPECT_EQ(s.LongTime(), std::nullopt);
  EXPECT_EQ(s.TimeSeparator(), '.');
  EXPECT_EQ(s.Ui(), UiMode::kHeadless);
  EXPECT_EQ(s.Confirm(), ConfirmMode::kAsk);
  EXPECT_EQ(s.LockWait(), std::chrono::milliseconds(250));
  EXPECT_EQ(s.DocumentLimit(), 7u);
  EXPECT_EQ(s.History(), "");
  s.Set("KORVEL_HOST_LIBRARY", "");
  // 3600 is the top of the lock wait's range and is still accepted.
  s.Set("KORVEL_LOCK_WAIT", "3600");
  s.Set("KORVEL_CONFIRM", "no");
  EXPECT_EQ(s.HostLibrary(), ExecutableFolder() + "libhostdb32.so");
  EXPECT_EQ(s.LockWait(), std::chrono::hours(1));
  EXPECT_EQ(s.Confirm(), ConfirmMode::kNo);
}

TEST(SettingGettersTest, ABadValueIsAnErrorNamingTheSetting) {
  const auto code_page = [](const Settings& s) { s.CodePage(); };
  const auto lock_wait = [](const Settings& s) { s.LockWait(); };
  const auto limit = [](const Settings& s) { s.DocumentLimit(); };
  const auto confirm = [](const Settings& s) { s.Confirm(); };
  const auto separator = [](const Settings& s) { s.TimeSeparator(); };
  // Code page errors repeat the value even when it is empty; only 1252 itself is taken, so 12520
  // fails as well.
  const std::string code_page_error =
      " is not supported: the only supported code page is 1252 (Windows-1252)";
  const std::string lock_wait_error = "KORVEL_LOCK_WAIT must be a number of seconds from 0 to 3600";
  // A limit of 0 has its own message, while 19 digits get one naming the 18-digit maximum and the
  // default. Confirm values are case-sensitive, so Yes is refused.
  struct Case {
    std::string name, value, message;
    std::function<void(const Settings&)> read;
  } cases[] = {
      {"KORVEL_CODEPAGE", "1250", "KORVEL_CODEPAGE=1250" + code_page_error, code_page},
      {"KORVEL_CODEPAGE", "", "KORVEL_CODEPAGE=" + code_page_error, code_page},
      {"KORVEL_CODEPAGE", "utf-8", "KORVEL_CODEPAGE=utf-8" + code_page_error, code_page},
      {"KORVEL_CODEPAGE", "12520", "KORVEL_CODEPAGE=12520" + code_page_error, code_page},
      {"KORVEL_LOCK_WAIT", "", lock_wait_error, lock_wait},
      {"KORVEL_LOCK_WAIT", "-1", lock_wait_error, lock_wait},
      {"KORVEL_LOCK_WAIT", "3600.5", lock_wait_error, lock_wait},
      {"KORVEL_LOCK_WAIT", "60s", lock_wait_error, lock_wait},
      {"KORVEL_LOCK_WAIT", "nan", lock_wait_error, lock_wait},
      {"KORVEL_DOCUMENT_LIMIT", "0",
       "KORVEL_DOCUMENT_LIMIT must be a number of bytes from 1 up, not \"0\"", limit},
      {"KORVEL_DOCUMENT_LIMIT", "9999999999999999999",
       "KORVEL_DOCUMENT_LIMIT is \"9999999999999999999\": more bytes than any file holds; give "
       "at most 18 digits (the default is 1073741824, 1 GiB)",
       limit},
      {"KORVEL_CONFIRM", "Yes", "KORVEL_CONFIRM must be ask, yes or no, not \"Yes\"", confirm},
      {"KORVEL_TIME_SEPARATOR", "::",
       "KORVEL_TIME_SEPARATOR must be a single character, found \"::\"", separator},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.name.c_str(), c.value, c.read), c.message) << c.name << "=" << c.value;
  }
}

// The access key is a secret: a message says which word is wrong, never
// what it is.
TEST(SettingGettersTest, ABadAccessKeyIsNotShown) {
  // Blanks alone count as not set, and too few or too many words share one message. A bad word is
  // named only by its position from 1, whether it overflows 32 bits, carries a sign, is empty, is
  // a bare 0x or holds other characters.
  const std::string count = "KORVEL_ACCESS_KEY must hold four 32-bit words separated by commas";
  auto word = [](int n) {
    return "KORVEL_ACCESS_KEY: word " + std::to_string(n) +
           " is not a 32-bit number (decimal or 0x hex)";
  };
  const std::pair<const char*, std::string> cases[] = {
      {" ", "KORVEL_ACCESS_KEY is not set"},
      {"1,2,3", count},
      {"1,2,3,4,5", count},
      {"1,2,secret7,4", word(3)},
      {"4294967296,2,3,4", word(1)},
      {"0x123456789,2,3,4", word(1)},
      {"0x,2,3,4", word(1)},
      {"1,-2,3,4", word(2)},
      {"1,+2,3,4", word(2)},
      {"1,,3,4", word(2)},
      {"1,2,3,4x", word(4)},
      {"1,2,3,0x4g", word(4)},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(ErrorOf("KORVEL_ACCESS_KEY", text, [](const Settings& s) { s.AccessKey(); }),
              message)
        << text;
  }
}

}  // namespace
}  // namespace korvel::platform
