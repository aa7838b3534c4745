// The DB_ entries of the host library stand-in, called on private copies of
// the built library against databases made by korvel-hostdb.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/hostlib/host_copy.h"

namespace korvel::test {
namespace {

// The library's settings come from the tests alone.
const bool kCleanEnvironment = [] {
  for (const char* name :
       {"HOSTDB_ACCESS_KEY", "HOSTDB_API_VERSION", "HOSTDB_NETWORK_LIST", "HOSTDB_FAIL"}) {
    unsetenv(name);
  }
  return true;
}();

// Clients 7 to 10 in stored order; by name (field 101) they are 10, 8, 7, 9.
constexpr char kFixture[] = R"({
  "uniqueId": -123456,
  "moneyDecimals": 3,
  "terminology": {"0": ["User", "Users"], "11": ["E-mail", "E-mails"]},
  "security": [{"ids": [1004, 142], "allowed": false}],
  "fields": [{"table": 30, "field": 322, "type": null},
             {"table": 31, "field": 114, "type": 21, "size": 4}],
  "records": {
    "21": [{"1": 1, "101": "ADM", "103": "Ann Admin", "42:10001": "150"}],
    "22": [{"1": 7, "101": "MILLER", "103": "Miller Ltd", "108": true,
            "30:104": "Springfield", "30:100": "Attn: Bo", "35:102": 2, "46:1001": 3},
           {"1": 8, "101": "ACME", "103": "Acme", "30:104": "Zürich"},
           {"1": 9, "101": "MILLER", "103": "Miller Two"},
           {"1": 10, "101": "ACM", "103": "Acme short"}],
    "24": [{"1": 1, "101": "MEET", "31:105": "Meeting", "31:107": 3600}],
    "60": [{"1": 41, "2001": 1}]
  },
  "abbreviations": [{"10": "hw", "11": "homework"}, {"10": "tc", "12": "{\\rtf1 call}"}]
})";

class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = MakeDatabase(dir_, kFixture); }

  TBL_HANDLE Table(uint16_t id) {
    TBL_HANDLE t = host_->DB_GetTable(db_, id);
    EXPECT_NE(t, 0u) << host_.Error();
    return t;
  }
  int32_t Int(TBL_HANDLE t, uint16_t table, uint16_t field) {
    int32_t v = -1;
    EXPECT_EQ(host_->DB_GetField(t, table, field, &v, 4), 1) << host_.Error();
    return v;
  }
  std::string Text(TBL_HANDLE t, uint16_t table, uint16_t field) {
    char buffer[1001] = {};
    EXPECT_EQ(host_->DB_GetField(t, table, field, buffer, 1000), 1) << host_.Error();
    return buffer;
  }
  std::vector<int32_t> IdsBy(TBL_HANDLE t, bool by_next) {
    std::vector<int32_t> ids;
    if (by_next) {
      for (int32_t on = host_->DB_First(t, 1); on != 0; on = host_->DB_Next(t, 1)) {
        ids.push_back(Int(t, 22, 1));
      }
    } else {
      for (int32_t p = 1; p <= host_->DB_GetNumRecords(t); ++p) {
        EXPECT_EQ(host_->DB_SetPosition(t, p, 1), 1) << host_.Error();
        ids.push_back(Int(t, 22, 1));
      }
    }
    return ids;
  }

  TempDir dir_;
  std::string path_;
  HostCopy host_;
  DB_HANDLE db_ = 0;
};

TEST_F(EntriesTest, WalksPositionsInStoredAndNameOrder) {
  db_ = host_.Open(path_);
  TBL_HANDLE t = Table(22);
  EXPECT_EQ(host_->DB_GetNumRecords(t), 4);
  EXPECT_EQ(host_->DB_GetPosition(t), 0);
  EXPECT_EQ(host_->DB_BeforeFirst(t), 1);
  EXPECT_EQ(IdsBy(t, true), (std::vector<int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(host_->DB_GetPosition(t), 5);  // after the last record
  EXPECT_EQ(host_->DB_Next(t, 1), 0);
  EXPECT_EQ(host_.Error(), "");

  ASSERT_EQ(host_->DB_SetPosition(t, 3, 1), 1);
  EXPECT_EQ(host_->DB_SetPosition(t, 5, 1), 0);
  EXPECT_EQ(host_.Error(), "9: no record at position 5 of table 22, which has 4");
  EXPECT_EQ(host_->DB_SetPosition(t, 0, 1), 0);
  EXPECT_EQ(host_->DB_GetPosition(t), 3);  // unchanged by the failed moves
  EXPECT_EQ(Int(t, 22, 1), 9);
  EXPECT_EQ(host_->DB_Next(t, 2), 0);
  EXPECT_EQ(host_.Error(), "5: no positioning mode 2");

  // Equal names keep their stored order.
  host_->DB_HostNameIndexAndRange(t, 4, 1);
  ASSERT_EQ(host_.Error(), "");
  EXPECT_EQ(host_->DB_GetPosition(t), 0);
  EXPECT_EQ(IdsBy(t, false), (std::vector<int32_t>{10, 8, 7, 9}));
  EXPECT_EQ(IdsBy(t, true), (std::vector<int32_t>{10, 8, 7, 9}));

  TBL_HANDLE slips = Table(60);
  host_->DB_HostNameIndexAndRange(slips, 4, 1);
  EXPECT_EQ(host_.Error(), "5: no index 4 on table 60");

  TBL_HANDLE timers = Table(172);
  EXPECT_EQ(host_->DB_BeforeFirst(timers), 0);
  EXPECT_EQ(host_->DB_First(timers, 1), 0);
  EXPECT_EQ(host_->DB_GetPosition(timers), 0);
  EXPECT_EQ(host_.Error(), "");
}

TEST_F(EntriesTest, ReadsRelatedFieldsOnlyOnceTheirTableJoinedTheView) {
  db_ = host_.Open(path_);
  TBL_HANDLE t = Table(22);
  ASSERT_EQ(host_->DB_First(t, 1), 1);
  EXPECT_EQ(Text(t, 22, 103), "Miller Ltd");  // own fields need no view
  char buffer[64];
  EXPECT_EQ(host_->DB_GetField(t, 30, 104, buffer, 40), 0);
  EXPECT_EQ(host_.Error(), "8: field (30, 104) is not in the view of table 22");

  EXPECT_EQ(host_->DB_AddFieldToView(t, 30, 104), 1);
  EXPECT_EQ(Text(t, 30, 104), "Springfield");
  EXPECT_EQ(Text(t, 30, 100), "Attn: Bo");  // every field of a joined table
  EXPECT_EQ(host_->DB_GetField(t, 35, 102, buffer, 1), 0);

  struct Case {
    uint16_t table, field;
    const char* error;
  };
  for (const Case& c : {
           Case{30, 322, "7: no field 322 in table 30"},  // removed by the fixture
           Case{22, 999, "7: no field 999 in table 22"},
           Case{44, 102,
                "8: field (44, 102) cannot join the view of table 22: "
                "table 44 is not related to it"},
       }) {
    EXPECT_EQ(host_->DB_AddFieldToView(t, c.table, c.field), 0);
    EXPECT_EQ(host_.Error(), c.error);
  }

  TBL_HANDLE users = Table(21);
  ASSERT_EQ(host_->DB_First(users, 1), 1);
  EXPECT_EQ(host_->DB_GetField(users, 42, 10001, buffer, 60), 0);
  EXPECT_EQ(host_.Error(), "8: field (42, 10001) is not in the view of table 21");
}

TEST_F(EntriesTest, FieldInfoAndRawValuesHaveTheFieldsWidth) {
  db_ = host_.Open(path_);
  struct Case {
    uint16_t table, field;
    int32_t type;
    uint16_t size;
  };
  for (const Case& c : {Case{22, 1, 1, 4}, Case{22, 108, 2, 1}, Case{30, 104, 16, 40},
                        Case{35, 102, 3, 1}, Case{31, 107, 20, 4}, Case{31, 114, 21, 4},
                        Case{80, 12, 16, 1000}, Case{60, 1003, 19, 4}}) {
    int32_t type = 0;
    uint16_t size = 0, value = 9;
    char name[201];
    EXPECT_EQ(host_->DB_GetFieldInfo(db_, c.table, c.field, &type, &size, name, nullptr, &value),
              1);
    EXPECT_EQ(type, c.type) << c.table << "," << c.field;
    EXPECT_EQ(size, c.size) << c.table << "," << c.field;
  }
  int32_t type = 0;
  uint16_t size = 0;
  EXPECT_EQ(host_->DB_GetFieldInfo(db_, 30, 322, &type, &size, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(host_.Error(), "7: no field 322 in table 30");
  EXPECT_EQ(type, 0);

  TBL_HANDLE t = Table(22);
  host_->DB_AddFieldToView(t, 30, 104);
  host_->DB_AddFieldToView(t, 35, 102);
  ASSERT_EQ(host_->DB_First(t, 1), 1);
  // A buffer smaller than the field gets its first bytes and nothing more.
  char small[8];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(host_->DB_GetField(t, 30, 104, small, 4), 1);
  EXPECT_EQ(std::string(small, 8), "Spri####");
  // A larger one gets the value padded with zero bytes.
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(host_->DB_GetField(t, 22, 1, small, 8), 1);
  EXPECT_EQ(std::string(small, 8), std::string("\x07\0\0\0\0\0\0\0", 8));
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(host_->DB_GetField(t, 22, 108, small, 1), 1);
  EXPECT_EQ(std::string(small, 2), "\x01#");
  EXPECT_EQ(host_->DB_GetField(t, 35, 102, small, 1), 1);
  EXPECT_EQ(small[0], 2);
  ASSERT_EQ(host_->DB_Next(t, 1), 1);
  EXPECT_EQ(Text(t, 30, 104), "Z\xFCrich");  // the host's texts are Windows-1252
}

TEST_F(EntriesTest, ReportsUnknownTablesHandlesAndMissingRecords) {
  db_ = host_.Open(path_);
  TBL_HANDLE t = Table(22);
  char buffer[64];
  struct Case {
    const char* what;
    std::function<bool()> fails;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"table 99", [&] { return host_->DB_GetTable(db_, 99) == 0; }, "6: no table 99"},
           {"related table", [&] { return host_->DB_GetTable(db_, 30) == 0; },
            "6: table 30 is a related table: its fields are read through the view of its main "
            "table"},
           {"no record yet", [&] { return host_->DB_GetField(t, 22, 1, buffer, 4) == 0; },
            "9: no current record in table 22"},
           {"no new record", [&] { return host_->DB_SetField(t, 22, 103, "x", 1) == 0; },
            "9: no new record in table 22 to set field (22, 103) of (DB_NewRecord starts one)"},
           {"table handle", [&] { return host_->DB_GetNumRecords(12345) == 0; },
            "4: no table handle 12345"},
           {"database handle", [&] { return host_->DB_GetTable(777, 22) == 0; },
            "4: no database handle 777"},
           {"database kind", [&] { return host_->DB_GetDatabase(3) == 0; },
            "5: no database kind 3"},
           {"abbreviations",
            [&] { return host_->DB_NewRecord(host_->DB_HostAccessAbbrevTable(db_)) == 0; },
            "10: table 80 cannot be written: it is read from ABBREV.DB"},
       }) {
    EXPECT_TRUE(c.fails()) << c.what;
    EXPECT_EQ(host_.Error(), c.error) << c.what;
  }
  // Every entry clears the error when it starts.
  EXPECT_EQ(host_->DB_GetNumRecords(t), 4);
  EXPECT_EQ(host_.Error(), "");

  // Tables of a closed database can only be released.
  EXPECT_EQ(host_->DB_CloseDatabase(db_), 1);
  EXPECT_EQ(host_->DB_GetNumRecords(t), 0);
  EXPECT_EQ(host_.Error(), "4: the database of table handle " + std::to_string(t) + " is closed");
  host_->DB_ReleaseTable(t);
  EXPECT_EQ(host_.Error(), "");
}

TEST_F(EntriesTest, SavedRecordsGetTheNextIdAndSurviveReopening) {
  db_ = host_.Open(path_);
  TBL_HANDLE t = Table(60);
  for (int32_t user : {5, 6}) {
    ASSERT_EQ(host_->DB_NewRecord(t), 1);
    EXPECT_EQ(host_->DB_SetField(t, 60, 2001, &user, 4), 1);
    char desc[251] = "Drafted \"the\" brief / caf\xE9";
    EXPECT_EQ(host_->DB_SetField(t, 60, 1014, desc, 250), 1);
    EXPECT_EQ(host_->DB_HostApplySlipDefaults(t, 0x21F7u + user), 1);
    EXPECT_EQ(host_->DB_SaveRecord(t), 1) << host_.Error();
  }
  EXPECT_EQ(host_->DB_GetNumRecords(t), 3);
  EXPECT_EQ(host_->DB_GetPosition(t), 3);
  EXPECT_EQ(Int(t, 60, 1), 43);  // the fixture's slip had id 41
  EXPECT_EQ(host_->DB_SaveRecord(t), 0);
  EXPECT_EQ(host_.Error(), "9: no new record in table 60 to save");

  // A new record dropped by a move is not stored.
  ASSERT_EQ(host_->DB_NewRecord(t), 1);
  ASSERT_EQ(host_->DB_First(t, 1), 1);
  host_->DB_ReleaseTable(t);
  host_->DB_CloseDatabase(db_);
  host_->DB_APIDispose();

  HostCopy other;
  db_ = other.Open(path_);
  t = other->DB_GetTable(db_, 60);
  ASSERT_EQ(other->DB_GetNumRecords(t), 3);
  ASSERT_EQ(other->DB_SetPosition(t, 2, 1), 1);
  int32_t id = 0, user = 0;
  char desc[251] = {};
  other->DB_GetField(t, 60, 1, &id, 4);
  other->DB_GetField(t, 60, 2001, &user, 4);
  other->DB_GetField(t, 60, 1014, desc, 250);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(user, 5);
  EXPECT_STREQ(desc, "Drafted \"the\" brief / caf\xE9");
  other->DB_APIDispose();

  RunResult dump = HostTool({"dump", path_, "60"});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_NE(dump.out.find("\"1014\":\"Drafted \\\"the\\\" brief / café\""), std::string::npos);
  EXPECT_NE(dump.out.find("\"defaults\":8700}"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("\"1\":41,"), std::string::npos);
}

TEST_F(EntriesTest, CountsRecordsOthersSavedFromTheNextOpeningOfTheTable) {
  db_ = host_.Open(path_);
  TBL_HANDLE mine = Table(60);
  ASSERT_EQ(host_->DB_GetNumRecords(mine), 1);

  HostCopy other;
  DB_HANDLE other_db = other.Open(path_);
  TBL_HANDLE theirs = other->DB_GetTable(other_db, 60);
  ASSERT_EQ(other->DB_NewRecord(theirs), 1);
  ASSERT_EQ(other->DB_SaveRecord(theirs), 1) << other.Error();

  EXPECT_EQ(host_->DB_GetNumRecords(mine), 1);
  EXPECT_EQ(host_->DB_GetNumRecords(Table(60)), 2);
  ASSERT_EQ(host_->DB_NewRecord(mine), 1);
  ASSERT_EQ(host_->DB_SaveRecord(mine), 1) << host_.Error();
  EXPECT_EQ(host_->DB_GetNumRecords(mine), 3);
  EXPECT_EQ(Int(mine, 60, 1), 43);
  other->DB_APIDispose();
}

TEST_F(EntriesTest, ReadsRecordsOthersSavedWhileItWasReading) {
  db_ = host_.Open(path_);
  TBL_HANDLE mine = Table(60);
  ASSERT_EQ(host_->DB_First(mine, 1), 1);

  HostCopy other;
  DB_HANDLE other_db = other.Open(path_);
  TBL_HANDLE theirs = other->DB_GetTable(other_db, 60);
  int32_t user = 77;
  ASSERT_EQ(other->DB_NewRecord(theirs), 1);
  ASSERT_EQ(other->DB_SetField(theirs, 60, 2001, &user, 4), 1);
  ASSERT_EQ(other->DB_SaveRecord(theirs), 1) << other.Error();

  TBL_HANDLE again = Table(60);
  ASSERT_EQ(host_->DB_GetNumRecords(again), 2);
  ASSERT_EQ(host_->DB_SetPosition(again, 2, 1), 1) << host_.Error();
  EXPECT_EQ(Int(again, 60, 2001), 77);
  ASSERT_EQ(host_->DB_SetPosition(mine, 1, 1), 1);
  ASSERT_EQ(host_->DB_NewRecord(mine), 1);
  ASSERT_EQ(host_->DB_SaveRecord(mine), 1) << host_.Error();
  EXPECT_EQ(other->DB_GetNumRecords(other->DB_GetTable(other_db, 60)), 3);
  other->DB_APIDispose();
}

// The next record id is one more than the highest id a table was made
// with (not the last one), 1 in an empty table; a table whose catalog has
// no field 1 stores records without one.
TEST_F(EntriesTest, NextRecordIdFollowsTheHighestIdStored) {
  TempDir dir;
  std::string path = MakeDatabase(dir, R"({
    "fields": [{"table": 45, "field": 1, "type": null}],
    "records": {"172": [{"1": 50}, {"1": 7}], "45": [{"1001": 3}]}})");
  db_ = host_.Open(path);
  struct Case {
    uint16_t table;
    int32_t id;  // 0: no field 1
  };
  for (const Case& c : {Case{172, 51}, Case{172, 52}, Case{24, 1}, Case{45, 0}}) {
    TBL_HANDLE t = Table(c.table);
    ASSERT_EQ(host_->DB_NewRecord(t), 1);
    int32_t own = 99;  // a caller's own id gives way to the table's
    host_->DB_SetField(t, c.table, 1, &own, 4);
    ASSERT_EQ(host_->DB_SaveRecord(t), 1) << host_.Error();
    int32_t id = 0;
    host_->DB_GetField(t, c.table, 1, &id, 4);
    EXPECT_EQ(id, c.id) << c.table;
    EXPECT_EQ(host_.Error(), c.id == 0 ? "7: no field 1 in table 45" : "") << c.table;
    host_->DB_ReleaseTable(t);
  }
}

#ifndef _WIN32  // the two processes are made by fork
// Two processes saving slips into one table at the same moment: every save
// succeeds, and each gets a position and a record id of its own, so the
// table holds the positions 1 to its count and the ids one after another.
TEST_F(EntriesTest, ProcessesSavingIntoOneTableAtOnceGetPositionsAndIdsOfTheirOwn) {
  constexpr int kSaves = 400;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int32_t child = 1; child <= 2; ++child) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      int failed = 0;
      {
        HostCopy host;
        host->DB_APIInitialize();
        host->DB_SetAccessLevel(kTestKey[0], kTestKey[1], kTestKey[2], kTestKey[3]);
        DB_HANDLE db = host->DB_GetDatabase(DB_KIND_LOCAL);
        TBL_HANDLE t = 0;
        if (host->DB_OpenDatabase(db, path_.c_str(), 0) == 1) t = host->DB_GetTable(db, 60);
        char byte;
        if (read(go[0], &byte, 1) != 0 || t == 0) failed = 1;  // both start together
        for (int i = 0; i < kSaves && failed == 0; ++i) {
          host->DB_NewRecord(t);
          int32_t tag = child * 100000 + i;
          host->DB_SetField(t, 60, 2001, &tag, 4);
          if (host->DB_SaveRecord(t) != 1) failed = 2;
        }
        host->DB_APIDispose();
      }
      _exit(failed);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  db_ = host_.Open(path_);
  TBL_HANDLE t = Table(60);
  ASSERT_EQ(host_->DB_GetNumRecords(t), 1 + 2 * kSaves);
  std::vector<int32_t> ids, next_tag = {0, 100000, 200000};
  int switches = 0, last_child = 0;
  for (int32_t p = 2; p <= 1 + 2 * kSaves; ++p) {
    ASSERT_EQ(host_->DB_SetPosition(t, p, 1), 1) << host_.Error();
    ids.push_back(Int(t, 60, 1));
    int32_t tag = Int(t, 60, 2001);
    int child = tag / 100000;
    ASSERT_TRUE(child == 1 || child == 2) << tag;
    EXPECT_EQ(tag, next_tag[child]++);  // each process's saves in its own order
    switches += last_child != 0 && child != last_child;
    last_child = child;
  }
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], 42 + static_cast<int32_t>(i));
  std::printf("saves of the two processes interleaved %d times\n", switches);
}
#endif

// Two copies of the library (two processes, as far as the file can tell)
// saving in strict turns: each save finds the position it expected taken by
// the other's last one, and goes after it.
TEST_F(EntriesTest, SavesInTurnsWithAnotherProcessFollowItsRecords) {
  db_ = host_.Open(path_);
  HostCopy other;
  DB_HANDLE other_db = other.Open(path_);
  TBL_HANDLE mine = Table(60), theirs = other->DB_GetTable(other_db, 60);
  for (int32_t i = 0; i < 20; ++i) {
    const HostCopy& host = i % 2 == 0 ? host_ : other;
    TBL_HANDLE t = i % 2 == 0 ? mine : theirs;
    ASSERT_EQ(host->DB_NewRecord(t), 1);
    ASSERT_EQ(host->DB_SetField(t, 60, 2001, &i, 4), 1);
    ASSERT_EQ(host->DB_SaveRecord(t), 1) << host.Error();
    int32_t id = 0;
    host->DB_GetField(t, 60, 1, &id, 4);
    EXPECT_EQ(id, 42 + i);
    EXPECT_EQ(host->DB_GetPosition(t), 2 + i);
  }
  TBL_HANDLE t = Table(60);
  ASSERT_EQ(host_->DB_GetNumRecords(t), 21);
  for (int32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(host_->DB_SetPosition(t, 2 + i, 1), 1);
    EXPECT_EQ(Int(t, 60, 2001), i);
    EXPECT_EQ(Int(t, 60, 1), 42 + i);
  }
  other->DB_APIDispose();
}

// A save in name order after another process saved into the same table
// takes its rank among every record, the other process's included.
TEST_F(EntriesTest, ASaveInNameOrderAfterAnotherProcessSavedTakesItsRank) {
  db_ = host_.Open(path_);
  HostCopy other;
  DB_HANDLE other_db = other.Open(path_);
  TBL_HANDLE mine = Table(22), theirs = other->DB_GetTable(other_db, 22);
  host_->DB_HostNameIndexAndRange(mine, 4, 1);
  other->DB_HostNameIndexAndRange(theirs, 4, 1);
  ASSERT_EQ(host_->DB_First(mine, 1), 1);  // the order learnt before the other save
  for (auto [host, t, name] : {std::tuple{&other, theirs, "AAA"}, std::tuple{&host_, mine, "ZZZ"}}) {
    ASSERT_EQ((*host)->DB_NewRecord(t), 1);
    ASSERT_EQ((*host)->DB_SetField(t, 22, 101, name, 30), 1);
    ASSERT_EQ((*host)->DB_SaveRecord(t), 1) << host->Error();
  }
  const int32_t count = host_->DB_GetNumRecords(mine);
  EXPECT_EQ(host_->DB_GetPosition(mine), count);  // "ZZZ" comes last
  std::vector<std::string> names;
  if (host_->DB_First(mine, 1) == 1) {
    do {
      names.push_back(Text(mine, 22, 101));
    } while (host_->DB_Next(mine, 1) == 1);
  }
  ASSERT_EQ(static_cast<int32_t>(names.size()), count) << host_.Error();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "AAA");
  other->DB_APIDispose();
}

// Records saved into a table in name order take their rank by name (after
// the records of the same name), and the order stays right for the table
// that saved them, for another table object walking alongside, and after
// the next opening.
TEST_F(EntriesTest, SavesInNameOrderTakeTheirRank) {
  db_ = host_.Open(path_);
  TBL_HANDLE t = Table(22);
  host_->DB_HostNameIndexAndRange(t, 4, 1);
  // By name: ACM 10, ACME 8, MILLER 7, MILLER 9.
  std::vector<std::pair<std::string, int32_t>> expected = {
      {"ACM", 10}, {"ACME", 8}, {"MILLER", 7}, {"MILLER", 9}};
  struct Case {
    const char* name;
    int32_t rank;
  };
  int32_t id = 11;  // the fixture's clients end with id 10
  for (const Case& c : {Case{"B", 3}, Case{"MILLER", 6}, Case{"", 1}, Case{"ACME", 4}}) {
    ASSERT_EQ(host_->DB_NewRecord(t), 1);
    ASSERT_EQ(host_->DB_SetField(t, 22, 101, c.name, 30), 1);
    ASSERT_EQ(host_->DB_SaveRecord(t), 1) << host_.Error();
    EXPECT_EQ(host_->DB_GetPosition(t), c.rank) << c.name;
    EXPECT_EQ(Int(t, 22, 1), id) << c.name;
    expected.insert(expected.begin() + c.rank - 1, {c.name, id++});
  }
  // Many more, in random order, so that the order is kept as a tree.
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245 + 12345;
    std::string name = "N" + std::to_string(seed >> 20 & 0x3F);
    ASSERT_EQ(host_->DB_NewRecord(t), 1);
    ASSERT_EQ(host_->DB_SetField(t, 22, 101, name.c_str(), 30), 1);
    ASSERT_EQ(host_->DB_SaveRecord(t), 1) << host_.Error();
    auto at = std::upper_bound(expected.begin(), expected.end(), name,
                               [](const std::string& n, const auto& e) { return n < e.first; });
    ASSERT_EQ(host_->DB_GetPosition(t), at - expected.begin() + 1) << name;
    expected.insert(at, {name, id++});
  }
  std::vector<int32_t> ids;
  for (const auto& e : expected) ids.push_back(e.second);

  EXPECT_EQ(IdsBy(t, false), ids);
  EXPECT_EQ(IdsBy(t, true), ids);
  // Two tables walking in turns, each by Next, and one jumping back.
  TBL_HANDLE other = Table(22);
  host_->DB_HostNameIndexAndRange(other, 4, 1);
  std::vector<int32_t> mine, theirs;
  ASSERT_EQ(host_->DB_First(t, 1), 1);
  ASSERT_EQ(host_->DB_First(other, 1), 1);
  do {
    mine.push_back(Int(t, 22, 1));
    theirs.push_back(Int(other, 22, 1));
  } while (host_->DB_Next(t, 1) == 1 && host_->DB_Next(other, 1) == 1);
  EXPECT_EQ(mine, ids);
  EXPECT_EQ(theirs, ids);
  ASSERT_EQ(host_->DB_SetPosition(other, 2, 1), 1);
  EXPECT_EQ(Int(other, 22, 1), ids[1]);
  host_->DB_CloseDatabase(db_);

  db_ = host_->DB_GetDatabase(DB_KIND_LOCAL);
  ASSERT_EQ(host_->DB_OpenDatabase(db_, path_.c_str(), 0), 1);
  t = Table(22);
  host_->DB_HostNameIndexAndRange(t, 4, 1);
  EXPECT_EQ(IdsBy(t, true), ids);
}

TEST_F(EntriesTest, ReadsAbbrevFileWhenTheDatabaseIsOpened) {
  db_ = host_.Open(path_);
  TBL_HANDLE t = host_->DB_HostAccessAbbrevTable(db_);
  ASSERT_EQ(host_->DB_GetNumRecords(t), 2);
  ASSERT_EQ(host_->DB_SetPosition(t, 2, 1), 1);
  EXPECT_EQ(Text(t, 80, 10), "tc");
  EXPECT_EQ(Text(t, 80, 12), "{\\rtf1 call}");
  host_->DB_ReleaseTable(t);

  // Another file put in its place counts from the next opening on.
  std::string abbrev = dir_.File("ABBREV.DB");
  WriteFile(dir_.File("other.json"), R"({"abbreviations": [{"10": "x1"}]})");
  ASSERT_EQ(HostTool({"abbrev", dir_.File("other.db"), dir_.File("other.json")}).exit_code, 0);
  std::rename(dir_.File("other.db").c_str(), abbrev.c_str());
  t = host_->DB_GetTable(db_, 80);
  EXPECT_EQ(host_->DB_GetNumRecords(t), 2);
  host_->DB_ReleaseTable(t);
  host_->DB_CloseDatabase(db_);

  db_ = host_->DB_GetDatabase(DB_KIND_REMOTE);
  ASSERT_EQ(host_->DB_OpenDatabase(db_, path_.c_str(), 0), 1);
  t = host_->DB_HostAccessAbbrevTable(db_);
  ASSERT_EQ(host_->DB_First(t, 1), 1);
  EXPECT_EQ(Text(t, 80, 10), "x1");
  EXPECT_EQ(host_->DB_Next(t, 1), 0);
  host_->DB_ReleaseTable(t);
  host_->DB_CloseDatabase(db_);

  // Without ABBREV.DB the table is empty; an unreadable one is an error of
  // table 80 only.
  std::remove(abbrev.c_str());
  db_ = host_->DB_GetDatabase(DB_KIND_LOCAL);
  ASSERT_EQ(host_->DB_OpenDatabase(db_, path_.c_str(), 0), 1);
  t = host_->DB_HostAccessAbbrevTable(db_);
  EXPECT_EQ(host_->DB_GetNumRecords(t), 0);
  host_->DB_CloseDatabase(db_);

  WriteFile(abbrev, "not a database at all, not even close to one.............................");
  db_ = host_->DB_GetDatabase(DB_KIND_LOCAL);
  ASSERT_EQ(host_->DB_OpenDatabase(db_, path_.c_str(), 0), 1);
  EXPECT_EQ(host_->DB_HostAccessAbbrevTable(db_), 0u);
  EXPECT_EQ(host_.Error(), "11: " + abbrev + ": file is not a database");
  EXPECT_NE(host_->DB_GetTable(db_, 22), 0u);
}

TEST_F(EntriesTest, OpenAnswersFalseWithoutErrorWhereThereIsNoHostDatabase) {
  host_.Start();
  WriteFile(dir_.File("empty"), "");
  WriteFile(dir_.File("text"), "Springfield\n");
  for (const std::string& path : {
           dir_.File("missing.db"),
           dir_.path(),
           dir_.File("empty"),
           dir_.File("text"),
           dir_.File("ABBREV.DB"),  // SQLite, but not a host database
           std::string("file:") + path_ + "?mode=ro",
       }) {
    DB_HANDLE db = host_->DB_GetDatabase(DB_KIND_LOCAL);
    EXPECT_EQ(host_->DB_OpenDatabase(db, path.c_str(), 0), 0) << path;
    EXPECT_EQ(host_.Error(), "") << path;
    EXPECT_EQ(host_->DB_CloseDatabase(db), 1);
  }
  EXPECT_EQ(ReadFile(dir_.File("empty")), "");  // nothing written to a stranger's file
  for (int32_t kind : {DB_KIND_LOCAL, DB_KIND_REMOTE}) {
    DB_HANDLE db = host_->DB_GetDatabase(kind);
    EXPECT_EQ(host_->DB_OpenDatabase(db, path_.c_str(), 0), 1);
    EXPECT_EQ(host_->DB_OpenDatabase(db, path_.c_str(), 0), 0);
    EXPECT_EQ(host_.Error(),
              "5: database handle " + std::to_string(db) + " already has an open database");
    EXPECT_EQ(host_->DB_CloseDatabase(db), 1);
  }
}

TEST_F(EntriesTest, AnswersDatabaseWideQuestions) {
  db_ = host_.Open(path_);
  EXPECT_EQ(host_->DB_GetDatabaseUniqueID(db_), -123456);
  EXPECT_EQ(host_->DB_HostMoneyDecimalPlaces(db_), 3);
  EXPECT_EQ(host_->DB_HostGetAPIVersion(), 120u);
  char word[50];
  host_->DB_HostTerminology(db_, 11, 1, word, 50);
  EXPECT_STREQ(word, "E-mails");
  host_->DB_HostTerminology(db_, 0, 0, word, 3);
  EXPECT_STREQ(word, "Us");  // cut to the buffer
  host_->DB_HostTerminology(db_, 5, 0, word, 50);
  EXPECT_STREQ(word, "");  // a term not given
  EXPECT_EQ(host_->DB_HostTestSecurity(db_, 1004, 142), 0);
  EXPECT_EQ(host_->DB_HostTestSecurity(db_, 60, 1), 1);
  EXPECT_EQ(host_.Error(), "");
}

// Field reads mixed with every call that changes what a read sees: walks,
// moves that fail, a second table between reads, reads out of their order,
// a field joining the view during the walk, missing buffers, a new record,
// a save, a released table and a closed database. One line a read: its
// answer, the buffer's bytes and the pending error after it.
std::vector<std::string> ReadMixedCalls(const std::string& path) {
  HostCopy host;
  DB_HANDLE db = host.Open(path);
  std::vector<std::string> lines;
  auto read = [&](TBL_HANDLE t, uint16_t table, uint16_t field, uint16_t size,
                  bool buffer = true) {
    std::string bytes(size_t{size} + 4, '#');
    int32_t answer = host->DB_GetField(t, table, field, buffer ? bytes.data() : nullptr, size);
    lines.push_back(std::to_string(table) + "," + std::to_string(field) + " -> " +
                    std::to_string(answer) + " [" + bytes + "] " + host.Error());
  };
  TBL_HANDLE clients = host->DB_GetTable(db, 22), users = host->DB_GetTable(db, 21);
  for (uint16_t f : {104, 100}) host->DB_AddFieldToView(clients, 30, f);
  host->DB_AddFieldToView(clients, 35, 102);
  host->DB_AddFieldToView(clients, 46, 1001);
  host->DB_First(users, 1);
  auto record = [&](bool in_order) {
    read(clients, 22, 1, 4);
    read(clients, 22, 103, 100);
    if (in_order) read(clients, 30, 100, 6);  // shorter than the field
    read(clients, 30, 104, 40);
    if (!in_order) read(clients, 30, 100, 6);
    read(clients, 35, 102, 1);
    read(clients, 46, 1001, 4);
    read(clients, 22, 108, 1);
  };
  for (int32_t on = host->DB_First(clients, 1); on != 0; on = host->DB_Next(clients, 1)) {
    record(host->DB_GetPosition(clients) != 3);
    read(users, 21, 103, 80);  // another table between two records
    if (host->DB_GetPosition(clients) == 2) host->DB_AddFieldToView(clients, 30, 105);
    read(clients, 30, 105, 20);
  }
  record(true);  // after the last record: none is current
  host->DB_SetPosition(clients, 2, 1);
  record(true);
  host->DB_SetPosition(clients, 9, 1);  // fails: the record stays
  record(true);
  read(clients, 42, 10001, 60);  // not in the view
  read(clients, 22, 1, 4, false);
  read(clients, 22, 1, 0, false);
  record(true);
  host->DB_NewRecord(clients);
  record(true);
  char name[8] = "NEW";
  host->DB_SetField(clients, 22, 103, name, 8);
  record(true);
  host->DB_SetPosition(clients, 1, 1);
  record(true);

  TBL_HANDLE slips = host->DB_GetTable(db, 60);
  for (int pass = 0; pass < 2; ++pass) {
    host->DB_SetPosition(slips, 1, 1);
    read(slips, 60, 1, 4);
    read(slips, 60, 2001, 4);
  }
  host->DB_NewRecord(slips);
  int32_t user = 1, day = 45000;  // the saved record's entries lie elsewhere
  host->DB_SetField(slips, 60, 2001, &user, 4);
  host->DB_SetField(slips, 60, 1003, &day, 4);
  host->DB_SaveRecord(slips);
  lines.push_back("saved: " + host.Error());
  read(slips, 60, 1, 4);
  read(slips, 60, 2001, 4);

  host->DB_ReleaseTable(users);
  read(users, 21, 103, 80);
  host->DB_CloseDatabase(db);
  record(true);
  return lines;
}

// The library reads fields of the current record in a short way when it
// can. Every read answers as it would the general way (a rule of fault
// injection for DB_GetField makes every read take that way), and counts as
// a call: a failure injected at the n-th read fails that read and no other.
TEST(FieldReadTest, ReadsAnswerAsTheGeneralWayAndCountAsCalls) {
  TempDir dir;
  const std::vector<std::string> reads = ReadMixedCalls(MakeDatabase(dir, kFixture));
  ASSERT_GT(reads.size(), 80u);
  {
    TempDir other;
    ScopedEnv fail("HOSTDB_FAIL", "DB_GetField:100000");
    EXPECT_EQ(ReadMixedCalls(MakeDatabase(other, kFixture)), reads);
  }
  for (size_t n : {3, 17, 40}) {
    TempDir other;
    ScopedEnv fail("HOSTDB_FAIL", "DB_GetField:" + std::to_string(n));
    std::vector<std::string> expected = reads;
    std::string& failed = expected[n - 1];
    failed = failed.substr(0, failed.find(" -> ")) + " -> 0 [" +
             failed.substr(failed.find('[') + 1, failed.find(']') - failed.find('[') - 1) + "]";
    // The buffer of a failed read is untouched: all '#'.
    std::string& bytes = failed;
    const size_t open = bytes.find('['), close = bytes.find(']');
    bytes.replace(open + 1, close - open - 1, std::string(close - open - 1, '#'));
    bytes += " 1: injected failure";
    EXPECT_EQ(ReadMixedCalls(MakeDatabase(other, kFixture)), expected) << n;
  }
}

TEST(HostSettingsTest, ChecksTheAccessKeyOfTheSettings) {
  struct Case {
    const char* what;
    std::optional<std::string> conf;
    const char* env;  // HOSTDB_ACCESS_KEY, or null
    const char* error;
  };
  for (const Case& c : {
           Case{"key of the file", std::string(kTestConf), nullptr, ""},
           Case{"wrong key", std::string("HOSTDB_ACCESS_KEY=1,2,3,5\n"), nullptr,
                "3: access denied"},
           Case{"environment first", std::string("HOSTDB_ACCESS_KEY=9,9,9,9\n"),
                "0x1,0x2,0x3,4294967295", ""},
           Case{"no key", std::nullopt, nullptr,
                "3: access denied: the host library has no access key configured "
                "(HOSTDB_ACCESS_KEY)"},
       }) {
    std::optional<ScopedEnv> env;
    if (c.env != nullptr) env.emplace("HOSTDB_ACCESS_KEY", c.env);
    HostCopy host(c.conf);
    host->DB_APIInitialize();
    host->DB_SetAccessLevel(kTestKey[0], kTestKey[1], kTestKey[2], kTestKey[3]);
    EXPECT_EQ(host.Error(), c.error) << c.what;
    DB_HANDLE db = host->DB_GetDatabase(DB_KIND_LOCAL);
    EXPECT_EQ(db != 0, *c.error == '\0') << c.what;
  }
  HostCopy host;
  EXPECT_EQ(host->DB_GetDatabase(DB_KIND_LOCAL), 0u);
  EXPECT_EQ(host.Error(), "2: the host API is not initialised");
}

TEST(HostSettingsTest, InjectsFailuresIntoTheNamedCalls) {
  TempDir dir;
  std::string path = MakeDatabase(dir, kFixture);
  ScopedEnv fail("HOSTDB_FAIL", "DB_Next:2, DB_SaveRecord:1:-7");
  HostCopy host;
  DB_HANDLE db = host.Open(path);
  TBL_HANDLE t = host->DB_GetTable(db, 22);
  ASSERT_EQ(host->DB_First(t, 1), 1);
  EXPECT_EQ(host->DB_Next(t, 1), 1);
  EXPECT_EQ(host->DB_Next(t, 1), 0);
  EXPECT_EQ(host.Error(), "1: injected failure");
  EXPECT_EQ(host->DB_GetPosition(t), 2);  // the failed call did nothing
  EXPECT_EQ(host->DB_Next(t, 1), 1);
  EXPECT_EQ(host->DB_GetPosition(t), 3);

  TBL_HANDLE timers = host->DB_GetTable(db, 172);
  ASSERT_EQ(host->DB_NewRecord(timers), 1);
  EXPECT_EQ(host->DB_SaveRecord(timers), 0);
  EXPECT_EQ(host.Error(), "-7: injected failure");
  EXPECT_EQ(host->DB_GetNumRecords(timers), 0);
  EXPECT_EQ(host->DB_SaveRecord(timers), 1);
  EXPECT_EQ(host->DB_GetNumRecords(timers), 1);

  for (const char* bad : {"DB_Next", "DB_Nope:1", "DB_Next:0", "DB_Next:1:0", "DB_ErrCode:1"}) {
    ScopedEnv setting("HOSTDB_FAIL", bad);
    host->DB_APIInitialize();
    EXPECT_EQ(host.Error().substr(0, 16), "12: HOSTDB_FAIL:") << bad;
  }
}

TEST(HostSettingsTest, AnswersTheVersionAndTheNetworkList) {
  TempDir dir;
  WriteFile(dir.File("list.txt"), "C:\\Data\\Main.db\r\n/srv/other.db");
  {
    ScopedEnv version("HOSTDB_API_VERSION", "105");
    ScopedEnv list("HOSTDB_NETWORK_LIST", dir.File("list.txt"));
    HostCopy host;
    host.Start();
    EXPECT_EQ(host->DB_HostGetAPIVersion(), 105u);
    char buffer[1024];
    EXPECT_EQ(host->DB_GetNetworkDatabases(buffer, sizeof buffer), 30);
    EXPECT_STREQ(buffer, "C:\\Data\\Main.db\r\n/srv/other.db");
    EXPECT_EQ(host->DB_GetNetworkDatabases(buffer, 5), 30);  // cut, as snprintf does
    EXPECT_STREQ(buffer, "C:\\D");
  }
  {
    ScopedEnv list("HOSTDB_NETWORK_LIST", dir.File("gone.txt"));
    HostCopy host;
    host.Start();
    char buffer[16];
    EXPECT_EQ(host->DB_GetNetworkDatabases(buffer, sizeof buffer), -1);
    EXPECT_EQ(host.Error(), "11: cannot read the network database list " + dir.File("gone.txt") +
                                ": No such file or directory");
    int16_t system_id = 0;
    host->DB_ErrCode(&system_id);
    EXPECT_EQ(system_id, ENOENT);
  }
  HostCopy host;
  host.Start();
  char buffer[16] = "x";
  EXPECT_EQ(host->DB_GetNetworkDatabases(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(HostCopy(std::string(kTestConf), kHostLibraryNoList)->DB_GetNetworkDatabases,
            nullptr);
}

}  // namespace
}  // namespace korvel::test
