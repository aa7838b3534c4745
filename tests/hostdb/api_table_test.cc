/*
 * Drives the table wrapper and the error check against the in-process fake host, and judges both
 * by the calls they make, read back from the fake's call log, and by the text, files and
 * exceptions they produce. Each test starts from a fresh fake state and a context whose error file
 * lies in a temporary folder. A test first scripts the state (fields, record count, API version,
 * failures left pending by named entries), then makes the call and compares the log, the error
 * file and the thrown exception. The error-check tests cover the report's format, when error.txt
 * is written or left alone, and what the message holds when the file cannot be written. The table
 * tests cover field text per type, how field information is kept, cutting on write, walking
 * records, and opening and releasing a table.
 */
#include "hostdb/api_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "tests/hostdb/fake_host.h"
#include "tests/support/sandbox.h"

namespace korvel::hostdb {
namespace {

using fake::FakeHostTest;
using fake::state;

using TableTest = FakeHostTest;

// Reset leaves pending_code at 0, so the check neither throws nor creates the error file.
TEST_F(TableTest, CheckAPIErrorWithoutErrorWritesNothing) {
  CheckAPIError(context_);
  EXPECT_FALSE(test::Exists(context_.error_file));
}

TEST_F(TableTest, CheckAPIErrorWritesTheReportAndThrowsIt) {
  // The report is "Error: <code> System ID: <system id>", then CR LF and the host's message; here
  // 5, -2 and "x" give "Error: 5 System ID: -2\r\nx".
  state().pending_code = 5;
  state().pending_system_id = -2;
  state().pending_message = "x";
  const std::string report = "Error: 5 System ID: -2\r\nx";
  try {
    CheckAPIError(context_);
    // Reaching this line means the check returned although a code was pending.
    FAIL() << "no EHostApiError";
  } catch (const EHostApiError& e) {
    EXPECT_EQ(e.what(), report);
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.system_id(), -2);
  }
  // The thrown text and the whole content of the error file are the same string.
  EXPECT_EQ(test::ReadFile(context_.error_file), report);

  // The next report replaces the first one whole.
  state().pending_code = 12;
  state().pending_system_id = 0;
  state().pending_message = "later";
  EXPECT_THROW(CheckAPIError(context_), EHostApiError);
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 12 System ID: 0\r\nlater");

  // The same report again after the file went away is written again.
  std::remove(context_.error_file.c_str());
  EXPECT_THROW(CheckAPIError(context_), EHostApiError);
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 12 System ID: 0\r\nlater");
}

// A context does not write the report it wrote last again while the file is
// there; another context (another manager in the process) keeps its own.
TEST_F(TableTest, EachContextRemembersItsOwnLastReport) {
  state().pending_code = 4;
  state().pending_message = "same";
  EXPECT_THROW(CheckAPIError(context_), EHostApiError);
  // Overwriting the file by hand shows whether the second, identical report is written again: it
  // is not, since the file exists and matches this context's last report.
  test::WriteFile(context_.error_file, "changed since");
  EXPECT_THROW(CheckAPIError(context_), EHostApiError);
  EXPECT_EQ(test::ReadFile(context_.error_file), "changed since");

  // A fresh context with the same API table and file has no last report, so it writes the same
  // report over the hand-made text.
  HostContext other;
  other.api = context_.api;
  other.error_file = context_.error_file;
  EXPECT_THROW(CheckAPIError(other), EHostApiError);
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 4 System ID: 0\r\nsame");
}

TEST_F(TableTest, CheckAPIErrorRaisesTheFileErrorWhenTheReportCannotBeWritten) {
  // The folder "missing" is never made, so writing the report fails and the check throws the file
  // error EInOutError in place of the host error.
  context_.error_file = dir_.File("missing/error.txt");
  state().pending_code = 1;
  EXPECT_THROW(CheckAPIError(context_), EInOutError);
}

// The host's report reaches the user however error.txt fares: beside it the
// reason the file was not written, or where the file went when it lies in
// the user's state folder (made on the first report).
TEST_F(TableTest, CheckAPIErrorKeepsTheReportInTheMessage) {
  state().pending_code = 7;
  state().pending_system_id = 2;
  state().pending_message = "disk on fire";
  const std::string report = "Error: 7 System ID: 2\r\ndisk on fire";
  struct Case {
    std::string error_file;
    bool in_state_folder;
    std::string message;  // what() starts with the report and this follows
    bool written;
  } cases[] = {
      {dir_.File("missing/error.txt"), false,
       "\r\n(the report could not be written: cannot create a temporary file for " +
           dir_.File("missing/error.txt"),
       false},
      {dir_.File("state/korvel/error.txt"), true,
       "\r\n(the report is in " + dir_.File("state/korvel/error.txt") + ")", true},
  };
  // The first case has no folder and is not in the state folder, so the message gives why the
  // write failed and no file appears; the second is flagged as elsewhere, so the file is written
  // and the message names its path.
  for (const Case& c : cases) {
    context_.error_file = c.error_file;
    context_.error_file_elsewhere = c.in_state_folder;
    try {
      CheckAPIError(context_);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, report.size() + c.message.size()),
                report + c.message);
    }
    EXPECT_EQ(test::Exists(c.error_file), c.written);
    if (c.written) {
      EXPECT_EQ(test::ReadFile(c.error_file), report);
    }
  }
}

// Each case reopens a table on table 60 and reads field 7, so a type and size kept from the
// previous case cannot leak into the next one.
TEST_F(TableTest, FieldTextOfEveryType) {
  struct Case {
    int32_t type;
    uint16_t size;
    std::string raw;
    std::string expected;      // ignored when `fails`
    bool fails = false;        // the time-of-day conversion error
    bool comma_and_dot = false;  // ',' decimal separator, '.' time separator
  };
  using fake::Bytes32;
  // Types with no known conversion give this fixed text in place of a value; here 0, 4, 21, 23 and
  // -1 all do.
  const std::string kNotFound = kTypeNotFoundText;
  // From the cases: type 1 is a little-endian int32; type 2 is NO for byte 0 and YES otherwise; 3
  // and 15 are an unsigned byte; 9 is thousandths with trailing zeros dropped and 0 as empty; 13
  // is ten-thousandths; 16 and 17 are zero-ended text; 19 is days after 12/30/1899; 20 is signed
  // seconds as h:mm:ss, so 3725 is 1 h 2 min 5 s; 22 is seconds of day on a 12-hour clock, -1
  // empty, and 129599 (86400 + 43199) gives 11:59:59 AM.
  const Case cases[] = {
      {1, 4, Bytes32(123456), "123456"},
      {1, 4, Bytes32(INT32_MIN), "-2147483648"},
      {2, 1, "\x00", "NO"},
      {2, 1, "\x01", "YES"},
      {2, 1, "\xff", "YES"},
      {3, 1, "\xc8", "200"},
      {15, 1, "\xc8", "200"},
      {9, 4, Bytes32(1500), "1.5"},
      {9, 4, Bytes32(2000), "2"},
      {9, 4, Bytes32(-1), "-0.001"},
      {9, 4, Bytes32(0), ""},
      {9, 4, Bytes32(INT32_MIN), "-2147483.648"},
      {9, 4, Bytes32(1500), "1,5", false, true},
      {13, 4, Bytes32(12345), "1.2345"},
      {13, 4, Bytes32(10000), "1"},
      {13, 4, Bytes32(5), "0.0005"},
      {16, 10, "abcdefghij", "abcdefghij"},  // a full field has no zero byte
      {17, 30, std::string("Hi\0there", 8), "Hi"},
      {19, 4, Bytes32(0), "12/30/1899"},
      {19, 4, Bytes32(1), "12/31/1899"},
      {20, 4, Bytes32(3725), "1:02:05"},
      {20, 4, Bytes32(-3725), "-1:02:05"},
      {20, 4, Bytes32(0), "0:00:00"},
      {20, 4, Bytes32(360000), "100:00:00"},
      {20, 4, Bytes32(-59), "-0:00:59"},
      {20, 4, Bytes32(INT32_MIN), "-596523:14:08"},
      {20, 4, Bytes32(3725), "1.02.05", false, true},
      {22, 4, Bytes32(-1), ""},
      {22, 4, Bytes32(0), "12:00:00 AM"},
      {22, 4, Bytes32(86400), "12:00:00 AM"},
      {22, 4, Bytes32(43200), "12:00:00 PM"},
      {22, 4, Bytes32(86399), "11:59:59 PM"},
      {22, 4, Bytes32(129599), "11:59:59 AM"},
      {22, 4, Bytes32(129600), "", true},
      {22, 4, Bytes32(-2), "", true},
      {22, 4, Bytes32(-3600), "", true},
      {0, 4, Bytes32(1), kNotFound},
      {4, 4, Bytes32(1), kNotFound},
      {21, 4, Bytes32(1), kNotFound},
      {23, 4, Bytes32(1), kNotFound},
      {-1, 4, Bytes32(1), kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " expecting \"" + c.expected + "\"");
    // The fake's field info answers type and size from this entry, and its read copies the raw
    // bytes.
    state().fields[{60, 7}] = {c.type, c.size, c.raw};
    // A field's type is fixed while a table is open: a table for each type.
    TAPITableC table(context_, 1, 60);
    // The log is cleared after opening so the checks below see only the read.
    state().log.clear();
    // Default formats each time, so only the comma_and_dot cases see ',' and '.'.
    context_.regional = platform::RegionalFormats();
    if (c.comma_and_dot) {
      context_.regional.decimal_separator = ',';
      context_.regional.time_separator = '.';
    }
    if (c.fails) {
      try {
        table.GetFieldText(60, 7);
        ADD_FAILURE() << "no conversion error";
      } catch (const platform::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid argument to time encode");
      }
    } else {
      // The one-argument form uses the id the table was opened on, so 7 alone reaches the same
      // field as (60, 7).
      EXPECT_EQ(table.GetFieldText(7), c.expected);  // the table's own id
    }
    // Unknown types read nothing; known ones read the field's size.
    bool known = c.expected != kNotFound;
    EXPECT_EQ(Logged("DB_GetField("), known);
    if (known) {
      // The size asked of the host is the size from the field info, which is why the 10-byte text
      // with no zero byte is read whole.
      EXPECT_EQ(log().back(), "DB_GetField(" + std::to_string(table.Handle()) + ",60,7," +
                                  std::to_string(c.size) + ")");
    }
  }
}

// For an unknown field the fake leaves code 3 pending; the table reports it through the error file
// and never asks for the value.
TEST_F(TableTest, FieldTextOfAMissingFieldIsAHostError) {
  TAPITableC table(context_, 1, 60);
  EXPECT_THROW(table.GetFieldText(60, 999), EHostApiError);
  EXPECT_FALSE(Logged("DB_GetField("));
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 3 System ID: 0\r\nno field 999");
}

// The host is asked for a field's type and size once in the life of a
// table; each later text is one read and one error check. A field it has no
// information on is asked for, and reported, every time.
TEST_F(TableTest, FieldInfoIsAskedOnceATableAndField) {
  state().fields[{60, 7}] = {1, 4, fake::Bytes32(42)};
  state().fields[{60, 2025}] = {16, 5, "abc"};
  // Counts only the info queries, because the log also holds the reads and writes.
  auto info_calls = [] {
    return std::count_if(state().log.begin(), state().log.end(),
                         [](const std::string& l) { return l.rfind("DB_GetFieldInfo(", 0) == 0; });
  };
  {
    TAPITableC table(context_, 1, 60);
    EXPECT_EQ(table.GetFieldText(60, 7), "42");
    EXPECT_EQ(table.GetFieldText(2025), "abc");
    // One query per field, for 7 and for 2025.
    EXPECT_EQ(info_calls(), 2);
    state().log.clear();
    // The counter restarts so it counts only the checks made by the two calls below.
    state().error_checks = 0;
    EXPECT_EQ(table.GetFieldText(60, 7), "42");
    EXPECT_TRUE(table.SetFieldText(2025, "abcdefgh"));
    // The eight characters go out as the 5-byte size from the info, and no info query comes
    // between the two calls.
    EXPECT_EQ(log(), (std::vector<std::string>{"DB_GetField(100,60,7,4)",
                                               "DB_SetField(100,60,2025,5)"}));
    // One DB_ErrCode call follows each of the two entries.
    EXPECT_EQ(state().error_checks, 2);

    // Removing the file each pass makes the check write the same report again, which shows the
    // error was raised again and not remembered.
    for (int i = 0; i < 2; ++i) {
      std::remove(context_.error_file.c_str());
      EXPECT_THROW(table.GetFieldText(60, 999), EHostApiError);
      EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 3 System ID: 0\r\nno field 999");
    }
    // The log was cleared after the first two queries, so these two are the lookups of field 999,
    // one on each pass.
    EXPECT_EQ(info_calls(), 2);
  }
  state().log.clear();
  // A new table has no field info kept, so field 7 is asked about again: one query since the log
  // was cleared.
  TAPITableC again(context_, 1, 60);
  EXPECT_EQ(again.GetFieldText(60, 7), "42");
  EXPECT_EQ(info_calls(), 1);
}

// With an explicit length the read asks for that many bytes, 8, and gets "twelve c"; the field's
// size of 1000 plays no part.
TEST_F(TableTest, GetFieldStringReadsAtMostMaxLength) {
  TAPITableC table(context_, 1, 80);
  state().fields[{80, 11}] = {16, 1000, "twelve chars"};
  EXPECT_EQ(table.GetFieldString(80, 11, 8), "twelve c");
  EXPECT_EQ(log().back(), "DB_GetField(100,80,11,8)");
  // The two-argument form takes field and length and reads from the table's own id, 80.
  EXPECT_EQ(table.GetFieldString(11, 1000), "twelve chars");
}

// In both writes the buffer is the field's size of 5: longer text is cut and shorter text padded
// with zero bytes.
TEST_F(TableTest, SetFieldTextCutsToTheFieldSize) {
  TAPITableC table(context_, 1, 60);
  state().fields[{60, 2025}] = {16, 5, ""};
  EXPECT_TRUE(table.SetFieldText(2025, "abcdefgh"));
  EXPECT_EQ(log().back(), "DB_SetField(100,60,2025,5)");
  EXPECT_EQ(state().last_written, "abcde");
  EXPECT_TRUE(table.SetFieldText(60, 2025, "ab"));
  EXPECT_EQ(state().last_written, std::string("ab\0\0\0", 5));
}

// At the last record Next compares the position with the record count and returns 0 without
// calling DB_Next.
TEST_F(TableTest, NextAtTheEndDoesNotAskTheHost) {
  TAPITableC table(context_, 1, 21);
  state().record_count = 2;
  ASSERT_TRUE(table.BeforeFirst());
  // The fake's First sets position 1 and its Next raises it to 2.
  ASSERT_EQ(table.First(1), 1);
  EXPECT_EQ(table.Next(1), 1);
  EXPECT_EQ(log().back(), "DB_Next(100,1)");
  state().log.clear();
  EXPECT_EQ(table.Next(1), 0);  // position 2 of 2
  EXPECT_EQ(log(), (std::vector<std::string>{"DB_GetPosition(100)", "DB_GetNumRecords(100)"}));
}

// A failing position query throws before the record count is asked for.
TEST_F(TableTest, NextLetsErrorsThrough) {
  TAPITableC table(context_, 1, 21);
  state().failing["DB_GetPosition"] = {};
  EXPECT_THROW(table.Next(1), EHostApiError);
  EXPECT_FALSE(Logged("DB_GetNumRecords"));
}

// The plain walk starters return the host's own answer and throw nothing, yet each failure still
// replaces the error file.
TEST_F(TableTest, BeforeFirstAndFirstSwallowErrorsButWriteTheReport) {
  TAPITableC table(context_, 1, 21);
  state().record_count = 3;
  state().failing["DB_BeforeFirst"] = {7, 2, "cannot walk"};
  state().failing["DB_First"] = {8, 0, "no first"};
  EXPECT_TRUE(table.BeforeFirst());  // the API's own answer
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 7 System ID: 2\r\ncannot walk");
  EXPECT_EQ(table.First(1), 1);
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 8 System ID: 0\r\nno first");
}

// These forms write and then throw the pending error; a false result with no error pending is
// returned as false.
TEST_F(TableTest, OrThrowFormsOfBeforeFirstAndFirstPassTheErrorOn) {
  TAPITableC table(context_, 1, 21);
  state().record_count = 3;
  EXPECT_TRUE(table.BeforeFirstOrThrow());
  EXPECT_EQ(table.FirstOrThrow(1), 1);
  state().before_first_result = 0;
  EXPECT_FALSE(table.BeforeFirstOrThrow());  // no records is no error
  state().failing["DB_BeforeFirst"] = {7, 2, "cannot walk"};
  state().failing["DB_First"] = {8, 0, "no first"};
  EXPECT_THROW(table.BeforeFirstOrThrow(), EHostApiError);
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 7 System ID: 2\r\ncannot walk");
  EXPECT_THROW(table.FirstOrThrow(1), EHostApiError);
  EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 8 System ID: 0\r\nno first");
}

// Each wrapper runs clean with nothing scripted, then throws once its entry leaves an error, which
// shows the check comes after every call.
TEST_F(TableTest, PlainWrappersCheckAfterTheirCall) {
  TAPITableC table(context_, 1, 60);
  state().fields[{60, 1}] = {1, 4, ""};
  struct Case {
    const char* entry;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"DB_GetNumRecords", [&] { table.RecordCount(); }},
      {"DB_GetPosition", [&] { table.GetPosition(); }},
      {"DB_SetPosition", [&] { table.SetPosition(3, 1); }},
      {"DB_AddFieldToView", [&] { table.AddFieldToView(30, 322); }},
      {"DB_GetField", [&] { table.GetFieldString(60, 1, 4); }},
      {"DB_SetField", [&] { table.SetField(1, "\1\0\0\0", 4); }},
      {"DB_NewRecord", [&] { table.NewRecord(); }},
      {"DB_SaveRecord", [&] { table.SaveRecord(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Clears the failure of the previous case so the first call runs clean.
    state().failing.clear();
    EXPECT_NO_THROW(c.call());
    // An empty Failure leaves code 1 with "injected failure".
    state().failing[c.entry] = {};
    EXPECT_THROW(c.call(), EHostApiError);
  }
}

// Table 80 is opened through DB_GetTable at API version 109 and through DB_HostAccessAbbrevTable
// at 110; other tables skip the version query, and every open then asks for the money decimal
// places, which the fake fixes at 2.
TEST_F(TableTest, OpeningChoosesTheEntryOfTable80ByApiVersion) {
  struct Case {
    uint16_t table;
    uint32_t version;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {80, 109, {"DB_HostGetAPIVersion()", "DB_GetTable(1,80)", "DB_HostMoneyDecimalPlaces(1)"}},
      {80, 110,
       {"DB_HostGetAPIVersion()", "DB_HostAccessAbbrevTable(1)", "DB_HostMoneyDecimalPlaces(1)"}},
      {22, 109, {"DB_GetTable(1,22)", "DB_HostMoneyDecimalPlaces(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.table) + " at " + std::to_string(c.version));
    state().log.clear();
    state().api_version = c.version;
    {
      TAPITableC table(context_, 1, c.table);
      EXPECT_EQ(log(), c.calls);
      EXPECT_EQ(table.MoneyDecimals(), 2);
    }
    // Leaving the scope releases the table as the last call.
    EXPECT_EQ(log().back().rfind("DB_ReleaseTable(", 0), 0u);
  }
}

// The fake's GetTable still hands out handle 100 while leaving an error pending, and the wrapper
// releases that handle before the error leaves the constructor.
TEST_F(TableTest, FailedOpeningReleasesTheHandle) {
  state().failing["DB_GetTable"] = {};
  EXPECT_THROW(TAPITableC(context_, 1, 22), EHostApiError);
  EXPECT_EQ(log(), (std::vector<std::string>{"DB_GetTable(1,22)", "DB_ReleaseTable(100)"}));
}

}  // namespace
}  // namespace korvel::hostdb
