// The korvel program seen from outside: parameters, run modes, exit codes,
// the demo job and the message files.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

class KorvelTest : public ::testing::Test {
 protected:
  RunResult Korvel(const std::vector<std::string>& args, const EnvList& env = {}) {
    return test::Run(install_.korvel(), args, env, {}, work_.path());
  }
  // The seven parameters of a demo run into the work folder.
  std::vector<std::string> Demo(const std::string& jobs, const std::string& device = "device.json",
                                const std::string& out = "out.json") {
    return {"", "DEMO", jobs, work_.File(device), work_.path(), work_.File(out), ""};
  }
  std::string Messages() { return ReadFile(work_.File("msgstovantro.json")); }
  std::string Counts() { return ReadFile(work_.File("createmsg.txt")); }
  bool NoMessageFiles() {
    return !Exists(work_.File("msgstovantro.json")) && !Exists(work_.File("createmsg.txt"));
  }

  Install install_;
  TempDir work_;
};

// -h is --help (no database is named "-h"); the settings meant for tests are
// in the man page, not in --help.
TEST_F(KorvelTest, HelpAndVersionGoToStandardOutput) {
  RunResult help = Korvel({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("Usage: korvel DATABASE MODE JOBS"), std::string::npos);
  EXPECT_NE(help.out.find("PREMIUMDATABASES"), std::string::npos);
  EXPECT_NE(help.out.find("KORVEL_CONFIRM"), std::string::npos);
  EXPECT_EQ(help.out.find("KORVEL_IO_FAIL"), std::string::npos);
  RunResult h = Korvel({"-h"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.err, "");
#ifndef _WIN32  // the man pages are the Linux build's
  const std::string man = ReadFile(BinDir() + "../man/korvel.1");
  EXPECT_NE(man.find(".SH SETTINGS FOR TESTS\n"), std::string::npos);
  EXPECT_NE(man.find("KORVEL_IO_FAIL"), std::string::npos);
#endif
  RunResult version = Korvel({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("korvel ", 0), 0u);
}

TEST_F(KorvelTest, AMissingPathShowsPathNotFoundAndEndsWithZero) {
  // Someone trying korvel by hand (no parameters, an option it does not
  // have) is pointed to --help; a starting program's missing path is not.
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    bool hint;
  } cases[] = {
      {{}, "Path Not Found: \n", true},  // no parameters: an empty path
      {{"--bogus"}, "Path Not Found: --bogus\n", true},
      {{work_.File("nope.db"), "REMOTE", "EXP"}, "Path Not Found: " + work_.File("nope.db"), false},
      {{work_.File("nope.db"), "demo", "EXP"}, "Path Not Found: " + work_.File("nope.db"), false},
      {{work_.path(), "", "IMP"}, "Path Not Found: " + work_.path(), false},  // a folder is no file
      // A name on the way that is no folder: no such file either.
      {{work_.File("plain/host.db"), "", "EXP"}, "Path Not Found: " + work_.File("plain/host.db"),
       false},
  };
  WriteFile(work_.File("plain"), "a file, not a folder");
  for (const auto& c : cases) {
    RunResult r = Korvel(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("korvel: korvel --help lists the parameters") != std::string::npos,
              c.hint)
        << r.err;
    EXPECT_TRUE(NoMessageFiles());
  }
}

#ifndef _WIN32  // a loop of symbolic links, a folder closed by its mode, errno texts
// A database path that is there but cannot be looked at is not a mistyped
// one: the run ends with 1 and the reason, and writes nothing.
TEST_F(KorvelTest, ADatabasePathThatCannotBeLookedAtEndsWithOne) {
  ASSERT_EQ(symlink("loop-b", work_.File("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", work_.File("loop-b").c_str()), 0);
  ASSERT_EQ(mkdir(work_.File("closed").c_str(), 0700), 0);
  WriteFile(work_.File("closed/host.db"), "");
  WriteFile(work_.File("host.db"), "");
  struct Case {
    std::string path;
    EnvList env;
    std::string reason;
  } cases[] = {
      {work_.File("loop-a"), {}, "Too many levels of symbolic links"},
      {work_.File("host.db"), {{"KORVEL_IO_FAIL", "stat:1:EIO"}}, "Input/output error"},
      {work_.File("closed/host.db"), {}, "Permission denied"},
  };
  const std::vector<std::string> args = {"", "IMP EXP", work_.File("device.json"), work_.path(),
                                         work_.File("out.json"), ""};
  auto run = [&](const std::string& path, const EnvList& env) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    return Korvel(all, env);
  };
  for (const auto& c : cases) {
    if (c.reason == "Permission denied") {
      if (geteuid() == 0) continue;  // root searches every folder
      ASSERT_EQ(chmod(work_.File("closed").c_str(), 0), 0);
    }
    RunResult r = run(c.path, c.env);
    // The settings files are looked at before the database path: the
    // failing stat is the first one that the path's test makes.
    for (int n = 2; !c.env.empty() && r.exit_code != 1 && n <= 6; ++n) {
      r = run(c.path, {{"KORVEL_IO_FAIL", "stat:" + std::to_string(n) + ":EIO"}});
    }
    chmod(work_.File("closed").c_str(), 0700);
    EXPECT_EQ(r.exit_code, 1) << c.path << r.err;
    EXPECT_NE(r.err.find("korvel: error: cannot look at " + c.path + ": " + c.reason),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Path Not Found"), std::string::npos);
    EXPECT_TRUE(NoMessageFiles());
  }
}
#endif

TEST_F(KorvelTest, DemoWithoutJobLettersReportsSuccessWithZeroCounts) {
  RunResult r = Korvel(Demo("imp exp"));  // lower case requests nothing
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Demo Data"), std::string::npos);
  EXPECT_EQ(Messages(), R"({"MSGS":{"MSG":"Success","NUMSLIPS":"0","NUMTIMERS":"0"}})");
  EXPECT_EQ(Counts(), "0\r\n0\r\n");
  EXPECT_FALSE(Exists(work_.File("out.json")));
}

TEST_F(KorvelTest, DemoImportCountsSlipsAndTimersAndExportCopiesTheDemoDocument) {
  WriteFile(work_.File("device.json"),
            R"({"DBINFO":{"DBID":"1"},"SLIPS":[)"
            R"({"UserID":5,"ClientID":7,"ActivityID":9},)"   // slip
            R"({"UserID":5,"ActivityID":9},)"                // timer: no client
            R"({"UserID":0,"ClientID":7,"ActivityID":9},)"   // neither
            R"({"UserID":"3","ClientID":2.5,"ActivityID":true},)"  // 2.5 -> 2, true -> -1: timer
            R"({"UserID":2.5,"ClientID":3.5,"ActivityID":1}]})"    // 2, 4, 1: slip
            "\nsecond line is ignored\n");
  RunResult r = Korvel(Demo("EXP-IMP"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Messages(), R"({"MSGS":{"MSG":"Success","NUMSLIPS":"2","NUMTIMERS":"2"}})");
  EXPECT_EQ(Counts(), "2\r\n2\r\n");
  EXPECT_EQ(ReadFile(work_.File("out.json")), ReadFile(install_.File("demodata.json")));
}

// The shipped demo document is what an export writes: one line, the six
// sections in their order, every value a string, the generator's own bytes.
TEST(DemoDocumentTest, HasTheExportLayoutToTheByte) {
  const std::string text = ReadFile(SourceDir() + "app/demodata.json");
  std::optional<json::JsonDocument> doc = json::ParseText(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::GenerateText(*doc->root()), text);
  const json::JsonObject* top = json::AsObject(doc->root());
  const char16_t* sections[] = {u"GENERAL", u"USERS", u"CLIENTS",
                                u"ACTIVITIES", u"REFERENCES", u"ABBREV"};
  ASSERT_EQ(top->Count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(top->Member(i).name, sections[i]);
    if (i == 0) continue;
    const json::JsonList* list = json::AsList(top->Member(i).node);
    ASSERT_GT(list->Count(), 2);
    for (int j = 0; j < list->Count(); ++j) {
      const json::JsonObject* entry = json::AsObject(list->Child(j));
      for (int k = 0; k < entry->Count(); ++k) {
        EXPECT_EQ(entry->Member(k).node->kind(), json::JsonKind::kString);
      }
    }
  }
}

TEST_F(KorvelTest, DemoExportNeverReplacesAnExistingDocument) {
  WriteFile(work_.File("out.json"), "the device's earlier document");
  for (int run = 0; run < 2; ++run) {
    RunResult r = Korvel(Demo("EXP"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Counts(), "0\r\n0\r\n");
  }
  EXPECT_EQ(ReadFile(work_.File("out.json")), "the device's earlier document");
}

TEST_F(KorvelTest, DemoDocumentsThatCountNothing) {
  const char* documents[] = {
      "",                                            // empty
      " \t\n{\"SLIPS\":[{\"UserID\":1}]}",          // a blank first line
      R"({"DBINFO":{}})",                            // no SLIPS
      R"({"SLIPS":[]})",                             // empty SLIPS
  };
  for (const char* doc : documents) {
    WriteFile(work_.File("device.json"), doc);
    RunResult r = Korvel(Demo("IMP"));
    EXPECT_EQ(r.exit_code, 0) << doc << r.err;
    EXPECT_EQ(Counts(), "0\r\n0\r\n") << doc;
  }
  RunResult missing = Korvel(Demo("IMP", "missing.json"));
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_EQ(Counts(), "0\r\n0\r\n");
}

TEST_F(KorvelTest, MalformedDemoDocumentsEndTheJobWithOneAndNoMessageFiles) {
  struct Case {
    const char* document;
    const char* message;
  } cases[] = {
      // A first line that is not blank and does not parse, as the import
      // refuses it: the device drops its entries on "Success".
      {"{\n\"SLIPS\":[{\"UserID\":1}]}", "its first line ends after 1 byte, before its JSON"},
      {"not json", "its first line stops being JSON at byte 1 of 8"},
      {R"([1,2])", "Invalid class typecast"},
      {R"({"SLIPS":{}})", "Invalid class typecast"},
      {R"({"SLIPS":[{"UserID":1},7]})", "SLIPS entry 2: Invalid class typecast"},
      {R"({"SLIPS":[{"UserID":null}]})",
       "SLIPS entry 1, \"UserID\": Could not convert variant of type (Null) into type (Integer)"},
      {R"({"SLIPS":[{"UserID":1,"ClientID":[1]}]})",
       "SLIPS entry 1, \"ClientID\": Could not convert variant of type (Null) into type (Integer)"},
      {R"({"SLIPS":[{"UserID":1,"ActivityID":"nine"}]})",
       "SLIPS entry 1, \"ActivityID\": Could not convert variant of type (OleStr) into type "
       "(Boolean)"},
  };
  for (const auto& c : cases) {
    WriteFile(work_.File("device.json"), c.document);
    RunResult r = Korvel(Demo("IMP EXP"));
    EXPECT_EQ(r.exit_code, 1) << c.document;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.document << "\n" << r.err;
    EXPECT_TRUE(NoMessageFiles()) << c.document;
    EXPECT_FALSE(Exists(work_.File("out.json"))) << c.document;
  }
}

TEST_F(KorvelTest, MessageFilesFollowTheExchangeFolderAsAPrefix) {
  // Without a final '/', the names continue the folder's last name.
  RunResult r = Korvel({"", "DEMO", "", "", work_.File("x"), "", ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Exists(work_.File("xmsgstovantro.json")));
  EXPECT_EQ(ReadFile(work_.File("xcreatemsg.txt")), "0\r\n0\r\n");
  // An empty folder writes into the current directory.
  r = Korvel({"", "DEMO"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Counts(), "0\r\n0\r\n");
}

TEST_F(KorvelTest, AnExchangeFolderThatCannotBeWrittenEndsWithOne) {
  RunResult r = Korvel({"", "DEMO", "", "", work_.File("no/such/folder/"), "", ""});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("msgstovantro.json"), std::string::npos) << r.err;
}

TEST_F(KorvelTest, BadSettingsAreClearErrors) {
  RunResult ui = Korvel(Demo(""), {{"KORVEL_UI", "fancy"}});
  EXPECT_EQ(ui.exit_code, 1);
  EXPECT_NE(ui.err.find("KORVEL_UI must be auto, window or headless"), std::string::npos);
  RunResult confirm = Korvel(Demo(""), {{"KORVEL_CONFIRM", "maybe"}});
  EXPECT_EQ(confirm.exit_code, 1);
  EXPECT_NE(confirm.err.find("KORVEL_CONFIRM must be ask, yes or no"), std::string::npos);
  RunResult codepage = Korvel(Demo(""), {{"KORVEL_CODEPAGE", "65001"}});
  EXPECT_EQ(codepage.exit_code, 1);
  EXPECT_NE(codepage.err.find("65001"), std::string::npos) << codepage.err;
  EXPECT_FALSE(Exists(work_.File("msgstovantro.json")));
}

}  // namespace
}  // namespace korvel::test
