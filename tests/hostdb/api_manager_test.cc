/*
 * Tests TAPIDatabaseMgrC against a fake host API that logs each call as text, so each test
 * compares the exact order of host calls and what the manager keeps afterwards. The ManagerTest
 * fixture, built on fake::FakeHostTest, provides context_, log(), Logged() and the shared fake
 * state(). A test makes host calls fail by putting an entry in state().failing keyed by the call's
 * name. The cases cover creation and teardown order, opening and releasing tables, the path length
 * limit, reopening a database, the network list and the single-answer database questions.
 */
#include "hostdb/api_manager.h"

#include <gtest/gtest.h>

#include "tests/hostdb/fake_host.h"
#include "tests/support/sandbox.h"

namespace korvel::hostdb {
namespace {

using fake::state;
using Log = std::vector<std::string>;

// These four values reappear as DB_SetAccessLevel(1,2,3,4) in the log.
const AccessKey kKey = {1, 2, 3, 4};

class ManagerTest : public fake::FakeHostTest {
 protected:
  // Clears the log after opening, so a test's expectations see only the calls it makes itself; the
  // fake hands out 1 as the first database handle.
  std::unique_ptr<TAPIDatabaseMgrC> OpenManager() {
    auto mgr = std::make_unique<TAPIDatabaseMgrC>(context_, kKey);
    EXPECT_TRUE(mgr->OpenDatabase("/data/host.db"));
    state().log.clear();
    return mgr;
  }
};

TEST_F(ManagerTest, CreationInitialisesWithTheKey) {
  TAPIDatabaseMgrC mgr(context_, kKey);
  EXPECT_EQ(log(), (Log{"DB_APIInitialize()", "DB_SetAccessLevel(1,2,3,4)"}));
  EXPECT_EQ(mgr.Database(), 0u);
  EXPECT_EQ(mgr.Tables().Count(), 0);
  EXPECT_FALSE(mgr.IsRemote);
}

TEST_F(ManagerTest, FailedCreationStillDisposesOfTheApi) {
  struct Case {
    const char* failing;
    Log calls;
  };
  const Case cases[] = {
      {"DB_APIInitialize", {"DB_APIInitialize()", "DB_APIDispose()"}},
      {"DB_SetAccessLevel",
       {"DB_APIInitialize()", "DB_SetAccessLevel(1,2,3,4)", "DB_APIDispose()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    fake::Reset();
    // The entry holds an error code, a system id and a text; the expected error file shows them as
    // "Error: 9 System ID: 0\r\naccess denied".
    state().failing[c.failing] = {9, 0, "access denied"};
    EXPECT_THROW(TAPIDatabaseMgrC(context_, kKey), EHostApiError);
    EXPECT_EQ(log(), c.calls);
    EXPECT_EQ(test::ReadFile(context_.error_file), "Error: 9 System ID: 0\r\naccess denied");
  }
}

TEST_F(ManagerTest, TearDownClosesThenReleasesTheLastTableFirstThenDisposes) {
  auto mgr = OpenManager();
  // The fake hands these two tables handles 100 and 101, so the teardown log shows 101 released
  // before 100.
  mgr->OpenTable(20);
  mgr->OpenTable(26);
  state().log.clear();
  mgr.reset();
  EXPECT_EQ(log(), (Log{"DB_CloseDatabase(1)", "DB_ReleaseTable(101)", "DB_ReleaseTable(100)",
                        "DB_APIDispose()"}));
}

TEST_F(ManagerTest, NameIndexOnlyForTables21To25) {
  auto mgr = OpenManager();
  // 20 and 26 sit just outside the 21–25 range, and 80 lies far from it.
  for (uint16_t id : {20, 21, 22, 23, 24, 25, 26, 80}) {
    SCOPED_TRACE(id);
    state().log.clear();
    TAPITableC* table = mgr->OpenTable(id);
    bool indexed = id >= 21 && id <= 25;
    EXPECT_EQ(Logged("DB_HostNameIndexAndRange(" + std::to_string(table->Handle()) + ",4,1)"),
              indexed);
    EXPECT_EQ(table->TableId(), id);
    // Each table is released in the same pass, so the count ends at 0.
    mgr->ReleaseTable(table);
  }
  EXPECT_EQ(mgr->Tables().Count(), 0);
}

TEST_F(ManagerTest, FailedNameIndexLeavesTheTableListedUntilTearDown) {
  auto mgr = OpenManager();
  // An empty entry is enough to make the named call fail.
  state().failing["DB_HostNameIndexAndRange"] = {};
  EXPECT_THROW(mgr->OpenTable(22), EHostApiError);
  EXPECT_EQ(mgr->Tables().Count(), 1);
  state().failing.clear();
  mgr.reset();
  EXPECT_TRUE(Logged("DB_ReleaseTable(100)"));
}

TEST_F(ManagerTest, FailedOpenTableListsNothing) {
  auto mgr = OpenManager();
  state().failing["DB_GetTable"] = {};
  EXPECT_THROW(mgr->OpenTable(60), EHostApiError);
  EXPECT_EQ(mgr->Tables().Count(), 0);
  // The handle from the failed DB_GetTable is still released, and nothing stays in the list.
  EXPECT_EQ(log(), (Log{"DB_GetTable(1,60)", "DB_ReleaseTable(100)"}));
}

TEST_F(ManagerTest, ReleaseTableTwiceRaisesTheListError) {
  auto mgr = OpenManager();
  TAPITableC* table = mgr->OpenTable(60);
  TAPITableC* again = table;
  mgr->ReleaseTable(table);
  // ReleaseTable takes the pointer by reference and sets it to nullptr.
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(log().back(), "DB_ReleaseTable(100)");
  try {
    mgr->ReleaseTable(table);
    FAIL() << "no EListError";
  } catch (const lists::EListError& e) {
    EXPECT_EQ(e.what(), std::string(lists::kListErrorText) + "\r\nList class: tObjListC");
  }
  EXPECT_EQ(table, nullptr);
  // A stale reference to a released table fails the same way, leaving it as it was.
  EXPECT_THROW(mgr->ReleaseTable(again), lists::EListError);
  // The list error is raised before anything is changed, so the stale copy keeps its value and the
  // host is asked to release 100 only once.
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(std::count(log().begin(), log().end(), "DB_ReleaseTable(100)"), 1);
}

TEST_F(ManagerTest, OpenDatabaseRefusesPathsTheHostWouldShorten) {
  TAPIDatabaseMgrC mgr(context_, kKey);
  ASSERT_TRUE(mgr.OpenDatabase("/first.db"));
  state().log.clear();
  // '/' plus 254 characters gives 255 bytes, one over the limit.
  const std::string too_long = "/" + std::string(254, 'a');  // 255 bytes
  try {
    mgr.OpenDatabase(too_long);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the database path is too long for the host (255 bytes, at most 254): " + too_long);
  }
  // These 11 bytes include an embedded '\0', which the host would cut the path at.
  EXPECT_THROW(mgr.OpenDatabase(std::string("/a.db\0/b.db", 11)), Error);
  EXPECT_TRUE(log().empty());  // nothing closed, nothing asked
  EXPECT_EQ(mgr.DatabasePath, "/first.db");
  EXPECT_EQ(mgr.Database(), 1u);

  // At exactly 254 bytes the path is accepted and reaches the host unchanged.
  const std::string longest = "/" + std::string(253, 'b');  // 254 bytes
  EXPECT_TRUE(mgr.OpenDatabase(longest));
  EXPECT_EQ(state().last_opened_path, longest);
}

TEST_F(ManagerTest, OpenDatabaseClosesTheHeldOneAndBringsTheFormToFront) {
  // Pushing "front" into the log places the bring-to-front step between DB_GetDatabase and
  // DB_OpenDatabase.
  context_.bring_to_front = [] { state().log.push_back("front"); };
  TAPIDatabaseMgrC mgr(context_, kKey);
  mgr.IsRemote = true;
  ASSERT_TRUE(mgr.OpenDatabase("/one.db"));
  state().log.clear();
  mgr.IsRemote = false;
  // A zero open result makes OpenDatabase return false, yet handle 2 and the new path stay set.
  state().open_result = 0;
  EXPECT_FALSE(mgr.OpenDatabase("/two.db"));
  EXPECT_EQ(log(), (Log{"DB_CloseDatabase(1)", "DB_GetDatabase(1)", "front",
                        "DB_OpenDatabase(2,0)"}));
  EXPECT_EQ(mgr.Database(), 2u);  // kept after a false answer
  EXPECT_EQ(mgr.DatabasePath, "/two.db");
}

TEST_F(ManagerTest, DatabasePathChangesBeforeTheDatabaseIsRequested) {
  TAPIDatabaseMgrC mgr(context_, kKey);
  // DB_GetDatabase fails, but DatabasePath already holds the new path and DB_OpenDatabase is never
  // asked.
  state().failing["DB_GetDatabase"] = {};
  EXPECT_THROW(mgr.OpenDatabase("/three.db"), EHostApiError);
  EXPECT_EQ(mgr.DatabasePath, "/three.db");
  EXPECT_FALSE(Logged("DB_OpenDatabase"));
}

TEST_F(ManagerTest, CloseDatabaseWithoutDatabaseStillChecks) {
  TAPIDatabaseMgrC mgr(context_, kKey);
  EXPECT_TRUE(mgr.CloseDatabase());
  // Without a database, no DB_CloseDatabase is sent, yet the leftover code still makes the check
  // throw.
  state().pending_code = 4;  // left over from an unchecked call
  EXPECT_THROW(mgr.CloseDatabase(), EHostApiError);
  EXPECT_FALSE(Logged("DB_CloseDatabase"));
}

TEST_F(ManagerTest, NetworkDatabaseList) {
  state().network_list = "SERVER1\r\nSERVER2";
  {
    TAPIDatabaseMgrC mgr(context_, kKey);
    EXPECT_EQ(mgr.NetworkDatabaseList(), "SERVER1\r\nSERVER2");
    EXPECT_EQ(log().back(), "DB_GetNetworkDatabases(1024)");
    // With the whole 1024-byte buffer filled, all 1024 bytes come back.
    state().network_fills_buffer = true;  // no zero byte in the buffer
    EXPECT_EQ(mgr.NetworkDatabaseList(), std::string(1024, 'n'));
  }
  fake::Reset();
  // In this API GetNetworkDatabases is not available: the list comes back empty, a direct call
  // throws a plain Error, and no error file is written.
  api_ = fake::Api(false);
  TAPIDatabaseMgrC mgr(context_, kKey);
  EXPECT_EQ(mgr.NetworkDatabaseList(), "");
  char buffer[8];
  try {
    mgr.GetNetworkDatabases(buffer, 8);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "API_GetNetworkDatabases not available");
  }
  EXPECT_FALSE(test::Exists(context_.error_file));
}

TEST_F(ManagerTest, DatabaseWideQuestions) {
  auto mgr = OpenManager();
  EXPECT_EQ(mgr->GetTerminology(1, false), "Client");
  EXPECT_EQ(mgr->GetTerminology(1, true), "Clients");
  EXPECT_EQ(log().back(), "DB_HostTerminology(1,1,1,50)");
  state().terminology = std::string(60, 't');  // cut to the 50-byte buffer
  // 60 bytes cut to the 50-byte buffer leave 49, one byte going to the terminator.
  EXPECT_EQ(mgr->GetTerminology(8, false), std::string(49, 't'));
  EXPECT_EQ(mgr->DatabaseUniqueID(), 4711);
  EXPECT_TRUE(mgr->TestSecurity(1004, 142));
  EXPECT_FALSE(mgr->TestSecurity(60, 23));
  TAPITableC* slips = mgr->OpenTable(60);
  // 0x61F7 is 25079, as the log shows.
  EXPECT_EQ(mgr->ApplySlipDefaults(slips, 0x61F7), 1);
  EXPECT_EQ(log().back(), "DB_HostApplySlipDefaults(100,25079)");

  // The unchecked questions leave a pending error alone.
  state().failing["DB_HostTestSecurity"] = {};
  EXPECT_NO_THROW(mgr->TestSecurity(60, 1));
  state().failing["DB_HostTerminology"] = {};
  // GetTerminology is checked, so a failing entry for it throws.
  EXPECT_THROW(mgr->GetTerminology(0, false), EHostApiError);
}

}  // namespace
}  // namespace korvel::hostdb
