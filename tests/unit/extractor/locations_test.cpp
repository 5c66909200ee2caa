#include "extractor/locations.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::TempDir;

bool FolderIsEmpty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  int entries = 0;
  while (readdir(dir) != nullptr) ++entries;
  closedir(dir);
  return entries == 2;
}

TEST(FolderNames, MatchAndVersionFollowTheDashes) {
  struct Case {
    const char* entry;
    const char* component;
    bool matches;
    int64_t version;
  } cases[] = {
      {"Quillon-Quillon-1234-complete", "Quillon", true, 1234},
      {"Quillon-Java8-12-complete.plugin", "Java8", false, 12},
      {"Quillon-Java8-12-complete", "Java8", true, 12},
      {"Quillon-MyApp-5-complete", "My", false, 5},
      {"Quillon-MyApp-5-complete", "MyApp-5", false, 5},
      {"Quillon-MyApp-5", "MyApp", true, -1},
      {"Quillon-MyApp-abc-complete", "MyApp", true, 0},
      {"Quillon-MyApp-007x-complete", "MyApp", true, 7},
      {"Quillon-myapp-5-complete", "MyApp", false, 5},
      {"QuillonTemp-1700000000-4-app", "1700000000", true, 4},
      {"Quillon--5-complete", "", true, 5},
      {"Quillon-MyApp", "MyApp", false, -1},
      {".plugin", "", false, -1},
      {"Quillon-X-99999999999999999999-complete", "X", true, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(FolderNameMatches(c.entry, c.component), c.matches);
    EXPECT_EQ(FolderVersion(c.entry), c.version);
  }
}

// Names are made as files and folders alike: only the names may decide.
void MakeEntries(const TempDir& dir, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i % 2 == 0) {
      testsupport::MakeDirs(dir / names[i]);
    } else {
      testsupport::WriteFile(dir / names[i], "");
    }
  }
}

TEST(PickFolder, PicksTheHighestVersionByName) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    const char* component;
    std::optional<std::string> picked;
  } cases[] = {
      {"10 is later than 9",
       {"Quillon-Quillon-9-complete", "Quillon-Quillon-10-complete"},
       "Quillon",
       "Quillon-Quillon-10-complete"},
      {"the plugin bundle is not the companion folder",
       {"Quillon-Java8-12-complete.plugin", "Quillon-Java8-12-complete",
        "Quillon-Java8-3-complete"},
       "Java8",
       "Quillon-Java8-12-complete"},
      {"a prefix of the name is not the name", {"Quillon-MyApp-5-complete"}, "My", std::nullopt},
      {"a name with a dash is never found", {"Quillon-MyApp-5-complete"}, "MyApp-5", std::nullopt},
      {"only two dashes: matches, version -1, never picked",
       {"Quillon-MyApp-5"},
       "MyApp",
       std::nullopt},
      {"no digits is version 0 and beats nothing better",
       {"Quillon-MyApp-abc-complete", "Quillon-MyApp-5"},
       "MyApp",
       "Quillon-MyApp-abc-complete"},
      {"other components and temporary folders are left alone",
       {"Quillon-Other-50-complete", "QuillonTemp-1-2-app", "logs", "QNApps",
        "Quillon-MyApp-2-complete"},
       "MyApp",
       "Quillon-MyApp-2-complete"},
      {"empty folder", {}, "MyApp", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("qpick");
    MakeEntries(dir, c.entries);
    EXPECT_EQ(PickFolder(dir.path(), c.component), c.picked);
  }
}

TEST(PickFolder, EqualVersionsKeepTheFirstListed) {
  TempDir dir("qpick");
  MakeEntries(dir, {"Quillon-App-7-complete", "Quillon-App-07-complete", "Quillon-App-7-x"});
  std::string first_listed;
  DIR* listing = opendir(dir.path().c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.rfind("Quillon-App-", 0) == 0) {
      first_listed = name;
      break;
    }
  }
  closedir(listing);
  EXPECT_EQ(PickFolder(dir.path(), "App"), first_listed);
}

TEST(PickFolder, LogsEachMatchAndEachNewLatest) {
  TempDir dir("qpick");
  MakeEntries(dir, {"Quillon-App-3-complete"});
  testsupport::StdoutCapture capture;
  PickFolder(dir.path(), "App");
  std::string out = capture.Finish();
  EXPECT_NE(out.find("[PickFolder] Folder Quillon-App-3-complete matches App with version 3\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[PickFolder] Set latest to 3 Quillon-App-3-complete\n"), std::string::npos)
      << out;
}

TEST(PickFolder, UnlistableFolderGivesNone) {
  TempDir dir("qpick");
  EXPECT_EQ(PickFolder(dir / "missing", "App"), std::nullopt);
}

TEST(SharedDir, FollowsTheInstallType) {
  struct Case {
    const char* type;
    bool in_home;
    const char* line;
  } cases[] = {
      {"perm_all", false, "Permanent install for all users\n"},
      {"perm_user", true, "Permanent install for current user\n"},
      {"temp", true, "Temporary install\n"},
      {"Perm_user", true, "Temporary install\n"},
      {"", true, "Temporary install\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir home("qhome");
    testsupport::MakeDirs(home / "Library");
    testsupport::StdoutCapture capture;
    std::string shared = SharedDir(c.type, home.path());
    std::string out = capture.Finish();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    std::string in_home = home / "Library/Application Support";
    if (c.in_home) {
      EXPECT_EQ(shared, in_home);
      EXPECT_NE(out.find("HomeDir is " + home.path() + "\n"), std::string::npos) << out;
      struct stat info;
      ASSERT_EQ(stat(in_home.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
    } else {
      EXPECT_EQ(shared, "/Library/Application Support");
      EXPECT_EQ(out.find("HomeDir"), std::string::npos) << out;
      EXPECT_FALSE(testsupport::PathExists(in_home));
    }
  }
}

TEST(SharedDir, WithoutAHomeSeamUsesTheUserDatabase) {
  testsupport::StdoutCapture capture;
  std::string shared = SharedDir("perm_user");
  std::string out = capture.Finish();
  EXPECT_EQ(shared, HomeFolder() + "/Library/Application Support");
  EXPECT_NE(out.find("HomeDir is " + HomeFolder() + "\n"), std::string::npos) << out;
}

TEST(EnsureMasterSubfolders, MakesTheThreeInOrderAndLeavesExistingOnesAlone) {
  TempDir master("qmaster");
  ASSERT_EQ(mkdir((master / "QNApps").c_str(), 0700), 0);
  testsupport::StdoutCapture capture;
  EnsureMasterSubfolders(master.path());
  std::string out = capture.Finish();
  // Only the missing ones are made (each with its chmod line), in the order logs, then
  // QNAppsSharedConfig; QNApps was there and keeps its mode.
  const std::string logs = "chmod 777 \"" + (master / "logs") + "\"\n";
  const std::string config = "chmod 777 \"" + (master / "QNAppsSharedConfig") + "\"\n";
  ASSERT_NE(out.find(logs), std::string::npos) << out;
  ASSERT_NE(out.find(config), std::string::npos) << out;
  EXPECT_LT(out.find(logs), out.find(config)) << out;
  EXPECT_EQ(out.find("QNApps\""), std::string::npos) << out;
  const struct {
    const char* name;
    mode_t mode;
  } folders[] = {{"logs", 0777}, {"QNApps", 0700}, {"QNAppsSharedConfig", 0777}};
  for (const auto& f : folders) {
    struct stat info;
    ASSERT_EQ(lstat((master / f.name).c_str(), &info), 0) << f.name;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << f.name;
    EXPECT_EQ(info.st_mode & 07777, f.mode) << f.name;
  }
}

TEST(FolderPaths, AreBuiltFromTheFolderAndTheirParts) {
  EXPECT_EQ(VersionFolderPath("/m", "Quillon", "12"), "/m/Quillon-Quillon-12-complete");
  EXPECT_EQ(VersionFolderPath("/m/", "App", ""), "/m/Quillon-App--complete");

  TempDir dir("qtemp");
  testsupport::WriteFile(dir / "one", "");
  testsupport::MakeDirs(dir / "two");
  testsupport::MakeDirs(dir / "unrestricted");
  time_t before = time(nullptr);
  std::string temp = TempFolderPath(dir.path());
  time_t after = time(nullptr);
  std::smatch parts;
  ASSERT_TRUE(
      std::regex_match(temp, parts, std::regex(dir.path() + "/QuillonTemp-(\\d+)-(\\d+)-app")))
      << temp;
  EXPECT_GE(std::stol(parts[1]), before);
  EXPECT_LE(std::stol(parts[1]), after);
  EXPECT_EQ(parts[2], "5");  // ".", "..", one, two, unrestricted
  EXPECT_FALSE(testsupport::PathExists(temp));
  // A folder that cannot be listed counts no entries; its time part may have moved on.
  std::string missing = TempFolderPath(dir / "missing");
  std::smatch missing_parts;
  ASSERT_TRUE(std::regex_match(missing, missing_parts,
                               std::regex(dir.path() + "/missing/QuillonTemp-(\\d+)-(\\d+)-app")))
      << missing;
  EXPECT_EQ(missing_parts[2], "0");

  std::string props = LaunchPropertiesPath(dir.path());
  ASSERT_TRUE(std::regex_match(
      props, parts, std::regex(dir.path() + "/unrestricted/QNLaunchProperties-(\\d+)-(\\d+)")))
      << props;
  EXPECT_GE(std::stoull(parts[1]), static_cast<unsigned long long>(before) * 1000);
  EXPECT_EQ(parts[2], "5");
}

TEST(EnsureUnrestrictedFolder, MakesTheFolderOpenToEveryone) {
  TempDir dir("qunres");
  for (int round = 0; round < 2; ++round) {
    EnsureUnrestrictedFolder(dir.path());
    struct stat info;
    ASSERT_EQ(stat((dir / "unrestricted").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    chmod((dir / "unrestricted").c_str(), 0700);  // the second round must open it again
  }
}

// Regression: two runs in the same second that counted the same entries computed the same
// temporary name, and both extracted into that one folder.
TEST(MakeTempFolder, RunsAtTheSameMomentEachGetAFolderOfTheirOwn) {
  TempDir dir("qtemp");
  std::vector<std::string> made(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < made.size(); ++i) {
    threads.emplace_back([&made, &dir, i] { made[i] = MakeTempFolder(dir.path()); });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), made.size());
  for (const std::string& temp : made) {
    EXPECT_TRUE(std::regex_match(temp, std::regex(dir.path() + "/QuillonTemp-\\d+-\\d+-app")))
        << temp;
    struct stat info;
    ASSERT_EQ(lstat(temp.c_str(), &info), 0) << temp;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0777u);
  }
}

// Regression: a folder (or a link) planted under the coming temporary name was extracted into.
TEST(MakeTempFolder, ANamePlantedAheadIsNeverTaken) {
  TempDir dir("qtemp");
  TempDir elsewhere("qelse");
  // Names for this second and the next, for the count the folder will have once they are
  // planted and for the counts after it; half are links to a folder outside.
  const long kPerSecond = 6;
  const long planted = 2 * kPerSecond;
  const long count = 2 + planted;  // "." and ".."
  std::set<std::string> names;
  const long now = static_cast<long>(time(nullptr));
  for (long second : {now, now + 1}) {
    for (long i = 0; i < kPerSecond; ++i) {
      std::string path = dir.path() + "/QuillonTemp-" + std::to_string(second) + "-" +
                         std::to_string(count + i) + "-app";
      if (i % 2 == 0) {
        testsupport::MakeDirs(path);
      } else {
        ASSERT_EQ(symlink(elsewhere.path().c_str(), path.c_str()), 0);
      }
      names.insert(path);
    }
  }
  std::string temp = MakeTempFolder(dir.path());
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(names.count(temp), 0u) << temp;
  struct stat info;
  ASSERT_EQ(lstat(temp.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_TRUE(FolderIsEmpty(elsewhere.path()));
}

// Regression: the mode change of an unrestricted folder went through a link planted in its
// place and opened the folder it led to to every user.
TEST(EnsureUnrestrictedFolder, ALinkInItsPlaceIsReplacedNotFollowed) {
  TempDir dir("qunres");
  TempDir elsewhere("qelse");
  chmod(elsewhere.path().c_str(), 0700);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "unrestricted").c_str()), 0);
  EnsureUnrestrictedFolder(dir.path());
  struct stat info;
  ASSERT_EQ(lstat((dir / "unrestricted").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0777u);
  ASSERT_EQ(stat(elsewhere.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(JreNameAllowed, RefusesNamesThatEscapeOrCannotBePicked) {
  using namespace std::string_literals;
  for (const std::string& name : {"Mac64JRE"s, "Java8"s, "jre.17"s, "a..b"s}) {
    EXPECT_TRUE(JreNameAllowed(name)) << name;
  }
  for (const std::string& name : {""s, "."s, ".."s, "../x"s, "a/b"s, "Java-8"s, "-"s, "a\0b"s}) {
    EXPECT_FALSE(JreNameAllowed(name)) << name;
  }
}

// The one seam through which a run may use another home folder than the user database's: which
// values it takes, and which it refuses (they would let someone else's folder, a shared one or a
// link decide where the wrapper writes).
struct HomeCase {
  const char* name;
  // Makes the value of the variable below a scratch folder; returns it.
  std::function<std::string(const TempDir&)> value;
  bool taken;
};

void PrintTo(const HomeCase& c, std::ostream* os) {
  *os << c.name;
}

const HomeCase kHomeCases[] = {
    {"PrivateFolder",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 0700);
       return t / "home";
     },
     true},
    {"ReadableByOthers",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 0755);
       return t / "home";
     },
     true},
    {"WritableByGroup",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 0770);
       return t / "home";
     },
     false},
    {"WritableByEveryone",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 01777);
       return t / "home";
     },
     false},
    {"Link",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 0700);
       symlink((t / "home").c_str(), (t / "link").c_str());
       return t / "link";
     },
     false},
    {"Missing", [](const TempDir& t) { return t / "none"; }, false},
    {"File",
     [](const TempDir& t) {
       testsupport::WriteFile(t / "file", "");
       return t / "file";
     },
     false},
    {"Relative", [](const TempDir&) { return std::string("home"); }, false},
    {"Empty", [](const TempDir&) { return std::string(); }, false},
};

class TestHomeOverrideTest : public testing::TestWithParam<HomeCase> {
 protected:
  void TearDown() override { unsetenv(kTestHomeVariable); }
  TempDir dir_{"qhomeseam"};
};

TEST_P(TestHomeOverrideTest, TakesOnlyAPrivateFolderOfTheUser) {
  const HomeCase& c = GetParam();
  std::string value = c.value(dir_);
  setenv(kTestHomeVariable, value.c_str(), 1);
  std::optional<std::string> home = TestHomeOverride("[Extractor]");
  if (c.taken) {
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(*home, value);
  } else {
    EXPECT_FALSE(home.has_value()) << *home;
  }
}

INSTANTIATE_TEST_SUITE_P(Values, TestHomeOverrideTest, testing::ValuesIn(kHomeCases),
                         [](const testing::TestParamInfo<HomeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TestHomeOverrideTest, UnsetGivesNone) {
  unsetenv(kTestHomeVariable);
  EXPECT_FALSE(TestHomeOverride("[Extractor]").has_value());
}

}  // namespace
