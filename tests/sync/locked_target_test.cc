// Windows: a file that another process holds open (without letting others
// delete it, as most readers open files there) cannot be replaced. A run
// whose export document is held so tries again for a short while, then ends
// with a clear error that names the document, and leaves it, the message
// files and the folders as they were; a reader that lets go within that
// while costs the run nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

#include <windows.h>
#undef CopyFile  // the sandbox's, not the Win32 macro

namespace korvel::test {
namespace {

constexpr char kFixture[] = R"({"uniqueId": 12345,
  "records": {"21": [{"1": 1, "101": "ADM", "103": "Ann Admin"}],
              "22": [{"1": 2, "101": "ACME", "103": "Acme Ltd"}],
              "24": [{"1": 3, "101": "WORK", "103": "Work"}]},
  "abbreviations": [{"10": "own", "11": "host's own"}]})";

// The file at path held open for reading by this process, which shares
// reading and writing but not deleting (nor so replacing) it.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path) {
    std::wstring wide(path.begin(), path.end());  // the test's paths are ASCII
    handle_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path << ": " << GetLastError();
  }
  ~HeldOpen() { Close(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class LockedTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(work_.File("fixture.json"), kFixture);
    RunResult made = test::Run(install_.hostdb_tool(), {"create", Db(), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    WriteFile(Out(), "the reader's document");
  }

  std::string Db() const { return work_.File("host.db"); }
  std::string Out() const { return work_.File("out.json"); }
  RunResult Export() {
    return test::Run(install_.korvel(), {Db(), "", "EXP", "", work_.path(), Out(), ""}, {}, {},
                     work_.path());
  }

  Install install_;
  TempDir work_;
};

TEST_F(LockedTargetTest, ADocumentHeldOpenThroughoutEndsTheRunWithNothingLost) {
  HeldOpen reader(Out());
  const auto begin = std::chrono::steady_clock::now();
  RunResult r = Export();
  const auto took = std::chrono::steady_clock::now() - begin;
  reader.Close();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find(Out()), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Out()), "the reader's document");
  EXPECT_FALSE(Exists(work_.File("msgstovantro.json")));
  EXPECT_FALSE(Exists(work_.File("createmsg.txt")));
  EXPECT_EQ(FilesIn(work_.path(), ".korvel-"), std::vector<std::string>{});
  // It tried again before it gave up, and gave up.
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(30));

  // Let go, the same run goes through.
  r = Export();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Out()).rfind("{", 0), 0u);
}

TEST_F(LockedTargetTest, AReaderThatLetsGoSoonCostsTheRunNothing) {
  HeldOpen reader(Out());
  // Let go once the run has its new document ready beside the old one (its
  // temporary file is there), and a moment more.
  std::thread let_go([this, &reader] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (FilesIn(work_.path(), ".korvel-").empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reader.Close();
  });
  RunResult r = Export();
  let_go.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Out()).rfind("{", 0), 0u);
  EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")),
            R"({"MSGS":{"MSG":"Success","NUMSLIPS":"0","NUMTIMERS":"0"}})");
  EXPECT_EQ(FilesIn(work_.path(), ".korvel-"), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvel::test
