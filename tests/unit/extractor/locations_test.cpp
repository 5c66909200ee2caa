// ctest-labels: tsan
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extractor/home.h"
#include "extractor/install_lock.h"
#include "extractor/jre_name_override.h"
#include "extractor/master_folder.h"
#include "extractor/temp_folders.h"
#include "extractor/version_folders.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::TempDir;

// A listing holds "." and ".." besides the real entries, so exactly two entries mean empty. A
// folder that cannot be opened gives false, so a caller expecting emptiness fails instead of
// passing on a folder that is not there.
bool FolderIsEmpty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  int entries = 0;
  while (readdir(dir) != nullptr) ++entries;
  closedir(dir);
  return entries == 2;
}

// Component and version are read by position: the component stands between the first and second
// dash, the version between the second and third. "Quillon-MyApp-5-complete" gives MyApp and 5,
// while "Quillon-MyApp-5" has no third dash, so it still matches MyApp but has version -1. The
// text before the first dash does not count for the match, which is why the QuillonTemp row
// matches.
TEST(FolderNames, MatchAndVersionFollowTheDashes) {
  struct Case {
    const char* entry;
    const char* component;
    bool matches;
    // -1 means there is no third dash to end the version; 0 means that part does not start with a
    // digit. Leading digits alone count, so "007x" is 7, and a number too large for the type stops
    // at INT64_MAX instead of wrapping round.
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
    // The two results are checked apart because they are independent: a name can match and have
    // version -1, or fail to match and still have a version, as the .plugin row does with 12.
    EXPECT_EQ(FolderNameMatches(c.entry, c.component), c.matches);
    EXPECT_EQ(FolderVersion(c.entry), c.version);
  }
}

// Version folders of the user's own, as installs make them: the names decide among them.
void MakeEntries(const TempDir& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) testsupport::MakeDirs(dir / name);
}

// Versions compare as numbers, not as text: "9" sorts after "10" as a string, yet the folder with
// 10 must win. A matching name with version -1 never becomes the pick, even when it is the sole
// match.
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
    // Each row gets a fresh folder, so no entry of an earlier row can be picked in a later one.
    TempDir dir("qpick");
    MakeEntries(dir, c.entries);
    EXPECT_EQ(PickFolder(dir.path(), c.component), c.picked);
  }
}

// The parts "7", "07" and "7" before "-x" all read as version 7, so the three folders tie. The tie
// goes to the one met first, which means a later folder replaces the current best just when its
// version is strictly higher.
TEST(PickFolder, EqualVersionsKeepTheFirstListed) {
  TempDir dir("qpick");
  MakeEntries(dir, {"Quillon-App-7-complete", "Quillon-App-07-complete", "Quillon-App-7-x"});
  std::string first_listed;
  DIR* listing = opendir(dir.path().c_str());
  ASSERT_NE(listing, nullptr);
  // The order of readdir is up to the file system and need not be the order of creation, so the
  // expected name is read from a listing instead of being written into the test. Nothing changes
  // the folder between this listing and the one PickFolder makes, so both should meet the entries
  // in the same order.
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
  // The capture has to start before the call and be finished before the text is searched, since
  // Finish hands over what was printed.
  testsupport::StdoutCapture capture;
  EXPECT_EQ(PickFolder(dir.path(), "App"), "Quillon-App-3-complete");
  std::string out = capture.Finish();
  EXPECT_NE(out.find("[PickFolder] Folder Quillon-App-3-complete matches App with version 3\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[PickFolder] Set latest to 3 Quillon-App-3-complete\n"), std::string::npos)
      << out;
}

// A higher version planted by another local user (a folder of theirs, or one open to them)
// would run their code as the user. Only folders the user may trust are picked; everything else
// is passed over, with a line saying why, and never removed.
TEST(PickFolder, OnlyTheUsersOwnPrivateFoldersArePicked) {
  const bool root = geteuid() == 0;
  // Declared before the table because the link row's lambda keeps a reference to it and uses it
  // when the row runs.
  TempDir elsewhere("qelse");
  struct Case {
    const char* what;
    // Creates the entry that must be passed over, under the full path it is given. The reason
    // below is the text the log must then contain.
    std::function<void(const TempDir&, const std::string& entry)> plant;
    const char* reason;
    bool needs_root;
  } cases[] = {
      {"a file", [](const TempDir&, const std::string& e) { testsupport::WriteFile(e, ""); },
       "not a folder", false},
      {"a link to a folder",
       [&elsewhere](const TempDir&, const std::string& e) {
         // The link leads to a folder this test made itself, so the refusal has to come from the
         // entry being a link, whoever owns what it points to.
         EXPECT_EQ(symlink(elsewhere.path().c_str(), e.c_str()), 0);
       },
       "a link", false},
      {"a folder others may write",
       [](const TempDir&, const std::string& e) {
         testsupport::MakeDirs(e);
         // The mode is set with chmod because the mode given to mkdir is reduced by the umask,
         // which could quietly drop the very write bits this row needs.
         chmod(e.c_str(), 0777);
       },
       "writable by group or others", false},
      {"a folder of another user",
       [](const TempDir&, const std::string& e) {
         testsupport::MakeDirs(e);
         // This row runs as root, so any non-zero id counts as another user. The number returns in
         // the expected reason, "owned by user 65534".
         EXPECT_EQ(chown(e.c_str(), 65534, 65534), 0);
       },
       "owned by user 65534", true},
      {"a folder whose bundle is another user's",
       [](const TempDir&, const std::string& e) {
         testsupport::MakeDirs(e);
         // The version folder itself stays the user's own here and just the ".plugin" sibling
         // changes hands. The version must still be refused, so a folder and its bundle are judged
         // together.
         testsupport::MakeDirs(e + ".plugin");
         EXPECT_EQ(chown((e + ".plugin").c_str(), 65534, 65534), 0);
       },
       "owned by user 65534", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is passed over with continue, not GTEST_SKIP, because a skip would return from the
    // whole test and leave later rows unchecked.
    if (c.needs_root && !root) continue;  // only root can give a folder to another user
    TempDir dir("qpick");
    // Version 3 is acceptable and the planted entry carries version 99. A choice by number alone
    // would return 99, so getting 3 shows that the refusal happened and that the search went on
    // after it.
    testsupport::MakeDirs(dir / "Quillon-App-3-complete");
    c.plant(dir, dir / "Quillon-App-99-complete");
    testsupport::StdoutCapture capture;
    std::optional<std::string> picked = PickFolder(dir.path(), "App");
    std::string out = capture.Finish();
    EXPECT_EQ(picked, std::optional<std::string>("Quillon-App-3-complete")) << out;
    EXPECT_NE(out.find(std::string("[PickFolder] Ignoring Quillon-App-99-complete: ")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    struct stat st {};
    // lstat looks at the entry itself, so the link row checks that the link is still there and not
    // merely that its target exists.
    EXPECT_EQ(lstat((dir / "Quillon-App-99-complete").c_str(), &st), 0) << "left in place";
  }
  // Placed after the loop, so the rows that need no root have already been checked; the skip makes
  // it visible that the others did not run.
  if (!root) GTEST_SKIP() << "the other user's folders need root to make";
}

TEST(PickFolder, AFolderThatIsNotTheUsersOwnPicksNothing) {
  TempDir dir("qpick");
  MakeEntries(dir, {"Quillon-App-3-complete"});
  // The version folder inside stays private, but whoever may write the parent can rename that
  // folder and put another under its name. The parent is therefore checked as well, and nothing is
  // picked from it.
  chmod(dir.path().c_str(), 0777);
  testsupport::StdoutCapture capture;
  EXPECT_EQ(PickFolder(dir.path(), "App"), std::nullopt);
  EXPECT_NE(capture.Finish().find("writable by group or others"), std::string::npos);
  chmod(dir.path().c_str(), 0700);
}

// The steps build on one another: the name is free, then taken by the user's own folder, then by
// one open to others, and at last a suffixed name is blocked through its bundle. Changing one step
// changes what the later ones expect.
TEST(VersionFolderName, GoesBesideWhatIsNotTheUsersOwnAndIsPickedThere) {
  TempDir dir("qname");
  std::optional<Folder> master = Folder::Open(dir.path());
  // Stops the test here if the folder cannot be opened, since master is dereferenced from now on.
  ASSERT_TRUE(master);
  testsupport::StdoutCapture capture;
  EXPECT_EQ(VersionFolderName(*master, "App", "5", false), "Quillon-App-5-complete");
  testsupport::MakeDirs(dir / "Quillon-App-5-complete");
  EXPECT_EQ(VersionFolderName(*master, "App", "5", false), "Quillon-App-5-complete")
      << "the user's own folder is replaced in place";
  // From here the plain name exists but others may write into it, so it can neither be reused nor
  // replaced, and the next free suffix is used.
  chmod((dir / "Quillon-App-5-complete").c_str(), 0777);
  EXPECT_EQ(VersionFolderName(*master, "App", "5", false), "Quillon-App-5-complete-1");
  // A JRE needs both names free: the bundle of -1 is open to others, so -2.
  testsupport::MakeDirs(dir / "Quillon-App-5-complete-1.plugin");
  chmod((dir / "Quillon-App-5-complete-1.plugin").c_str(), 0777);
  // With true the ".plugin" name has to be usable too. The plain name fails because its folder is
  // open to others, -1 fails through its bundle, and -2 is free under both names.
  EXPECT_EQ(VersionFolderName(*master, "App", "5", true), "Quillon-App-5-complete-2");
  std::string out = capture.Finish();
  EXPECT_NE(out.find("Quillon-App-5-complete is not this user's own (" + dir.path() +
                     "/Quillon-App-5-complete is writable by group or others); installing "
                     "beside it"),
            std::string::npos)
      << out;
  // The name beside keeps the component and the version: it is picked, the other is not.
  testsupport::MakeDirs(dir / "Quillon-App-5-complete-2");
  testsupport::StdoutCapture pick;
  // The suffix comes after the third dash, so "Quillon-App-5-complete-2" still reads as component
  // App and version 5. It ties with the plain folder, which is still mode 0777, so the choice
  // rests on who may write the folders and not on the number.
  EXPECT_EQ(PickFolder(dir.path(), "App"), std::optional<std::string>("Quillon-App-5-complete-2"));
}

// A folder that cannot be listed gives the same empty result as one without a match, so a caller
// cannot tell the two apart from the return value.
TEST(PickFolder, UnlistableFolderGivesNone) {
  TempDir dir("qpick");
  EXPECT_EQ(PickFolder(dir / "missing", "App"), std::nullopt);
}

TEST(SharedDir, FollowsTheInstallTypeAndCreatesNothing) {
  struct Case {
    const char* type;
    // Tells whether the path must lie under the home that was passed in. Just "perm_user" and the
    // temporary kind use it; "perm_all" ignores it.
    bool in_home;
    const char* line;
  } cases[] = {
      {"perm_all", false, "Permanent install for all users\n"},
      {"perm_user", true, "Permanent install for current user\n"},
      {"temp", true, "Temporary install\n"},
      {"Perm_user", true, "Temporary install\n"},
      {"", true, "Temporary install\n"},
  };
  // The type is compared exactly, with case: "Perm_user" is not "perm_user" and is handled as a
  // temporary install, as is any other unknown type in the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir home("qhome");
    testsupport::StdoutCapture capture;
    std::string shared = SharedDir(c.type, home.path());
    std::string out = capture.Finish();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    if (c.in_home) {
      EXPECT_EQ(shared, home / "Library/Application Support");
      EXPECT_NE(out.find("HomeDir is " + home.path() + "\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(shared, "/Library/Application Support");
      // For all users the home plays no part, so it must not show up in the output either.
      EXPECT_EQ(out.find("HomeDir"), std::string::npos) << out;
    }
    // SharedDir just works out a path. Making the levels is left to OpenMasterFolder, which the
    // later tests cover.
    EXPECT_FALSE(testsupport::PathExists(home / "Library"));
  }
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask 07777 keeps the
// permission, sticky and set-id bits and drops the file type. A path that cannot be examined gives
// -1, the same value as kNone.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

// A stock Linux home has no Library: the run makes the levels of the per-user path itself, each
// private to the user, and reports a level it cannot make with the system's reason.
struct MasterCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and consist
  // of letters, digits or underscores.
  const char* name;
  // Runs on an empty home before OpenMasterFolder is called and leaves there whatever the call has
  // to cope with.
  std::function<void(const TempDir& home)> arrange;
  MasterOutcome outcome;
  mode_t library_mode, shared_mode, master_mode;  // -1: not there afterwards
  const char* line;                               // in the output; "" for none
  bool needs_root = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// MasterCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const MasterCase& c, std::ostream* os) {
  *os << c.name;
}

const mode_t kNone = static_cast<mode_t>(-1);

// A Library the run makes itself gets 0700, while one that is already there keeps 0755. The levels
// below it are 0755 in each row where the master folder opens.
const MasterCase kMasterCases[] = {
    {"StockHome", [](const TempDir&) {}, MasterOutcome::kOpen, 0700, 0755, 0755,
     "[ChMod] Executing chmod 700 \""},
    {"LibraryThere",
     [](const TempDir& h) {
       testsupport::MakeDirs(h / "Library");
       // The mode is fixed here so that the expected 0755 does not hang on the umask. It must come
       // out unchanged, as others have no write bit in it.
       chmod((h / "Library").c_str(), 0755);
     },
     MasterOutcome::kOpen, 0755, 0755, 0755, ""},
    {"LevelsOpenToOthersAreMadePrivate",
     [](const TempDir& h) {
       testsupport::MakeDirs(h / "Library/Application Support/Quillon-App");
       for (const char* level :
            {"Library", "Library/Application Support", "Library/Application Support/Quillon-App"}) {
         // Each level starts at 0777 and must end at 0755: the write bits for group and others
         // (0022) go, while read and search stay.
         chmod((h / level).c_str(), 0777);
       }
     },
     MasterOutcome::kOpen, 0755, 0755, 0755,
     "could be written by group or others; making it private"},
    {"LibraryIsAFile", [](const TempDir& h) { testsupport::WriteFile(h / "Library", ""); },
     MasterOutcome::kRefused, 0644, kNone, kNone, "Library: Not a directory. Cannot run!"},
    {"LibraryIsALink",
     [](const TempDir& h) {
       testsupport::MakeDirs(h / "elsewhere");
       chmod((h / "elsewhere").c_str(), 0700);
       // The target is private, so the link alone is the reason to refuse. The expected 0777 is
       // the mode Linux reports for the link itself. The path below Library resolves through the
       // link into "elsewhere", so kNone for the lower levels also shows that nothing was made
       // behind it.
       EXPECT_EQ(symlink((h / "elsewhere").c_str(), (h / "Library").c_str()), 0);
     },
     MasterOutcome::kRefused, 0777, kNone, kNone,
     "Library is a link; the install tree is never made through a link. Cannot run!"},
    {"MasterIsALink",
     [](const TempDir& h) {
       testsupport::MakeDirs(h / "Library/Application Support");
       testsupport::MakeDirs(h / "elsewhere");
       // Unlike a link at Library, a link at the last level does not end the run: it is removed
       // and a real folder made in its place. The expected 0755 could not come from a link, which
       // would report 0777.
       EXPECT_EQ(symlink((h / "elsewhere").c_str(),
                         (h / "Library/Application Support/Quillon-App").c_str()),
                 0);
     },
     MasterOutcome::kOpen, 0755, 0755, 0755, "is a link; removing it (never following it)"},
    {"MasterOfAnotherUser",
     [](const TempDir& h) {
       testsupport::MakeDirs(h / "Library/Application Support/Quillon-App");
       // Another user's master folder is refused and left as it is. EnsureMasterSubfolders differs
       // here: it moves such a folder aside and makes a new one.
       EXPECT_EQ(chown((h / "Library/Application Support/Quillon-App").c_str(), 65534, 65534), 0);
     },
     MasterOutcome::kRefused, 0755, 0755, 0755,
     "is not this user's own folder (owned by user 65534)", true},
};

// Adds nothing to the base class; it ties the test below to its parameter type.
class OpenMasterFolderTest : public testing::TestWithParam<MasterCase> {};

TEST_P(OpenMasterFolderTest, MakesTheMissingLevelsPrivateOrSaysWhyNot) {
  const MasterCase& c = GetParam();
  // The skip returns from the test at once, before anything is arranged or the umask is touched.
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  TempDir home("qhome");
  c.arrange(home);
  const std::string shared = home / "Library/Application Support";
  const std::string master = shared + "/Quillon-App";
  // With a mask of 0 a folder made with too wide a mode would keep that mode and fail the checks,
  // where a usual mask such as 022 would hide the mistake.
  mode_t old_mask = umask(0);  // the modes are set, not left to the umask
  testsupport::StdoutCapture capture;
  std::optional<Folder> opened;
  MasterOutcome outcome =
      OpenMasterFolder(shared, master, "perm_user", true, "[Extractor]", &opened);
  std::string out = capture.Finish();
  // The umask belongs to the whole process, so it is put back before any check and cannot leak
  // into later tests.
  umask(old_mask);
  EXPECT_EQ(outcome, c.outcome) << out;
  // The folder is handed over exactly when the outcome is kOpen; in each other case the optional
  // stays empty.
  EXPECT_EQ(opened.has_value(), c.outcome == MasterOutcome::kOpen);
  EXPECT_EQ(ModeOf(home / "Library"), c.library_mode);
  EXPECT_EQ(ModeOf(shared), c.shared_mode);
  EXPECT_EQ(ModeOf(master), c.master_mode);
  EXPECT_NE(out.find(c.line), std::string::npos) << out;
  if (opened) {
    EXPECT_EQ(opened->path(), master);
  }
  // None of these homes may lead to the conclusion that elevation is needed, not even the refused
  // ones.
  EXPECT_EQ(out.find("assuming elevation required"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Homes, OpenMasterFolderTest, testing::ValuesIn(kMasterCases),
                         [](const testing::TestParamInfo<MasterCase>& info) {
                           return std::string(info.param.name);
                         });

// Runs starting together on a stock home all find the levels missing and race to make them;
// each opens the folder that was made, and none that lost the race ends with "File exists".
TEST(OpenMasterFolder, RunsAtTheSameMomentAllOpenTheOneTheyMade) {
  TempDir home("qhome");
  const std::string shared = home / "Library/Application Support";
  // Starts as kRefused so that a thread that never stored a result counts as a failure. The vector
  // has its full size before the first thread starts, so each thread writes its own element and
  // needs no lock.
  std::vector<MasterOutcome> outcomes(8, MasterOutcome::kRefused);
  std::vector<std::thread> threads;
  testsupport::StdoutCapture capture;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&outcomes, &shared, i] {
      std::optional<Folder> opened;
      outcomes[i] = OpenMasterFolder(shared, shared + "/Quillon-App", "perm_user", true,
                                     "[Extractor]", &opened);
    });
  }
  // The results and the output may be read only after every thread has ended.
  for (std::thread& thread : threads) thread.join();
  std::string out = capture.Finish();
  for (MasterOutcome outcome : outcomes) EXPECT_EQ(outcome, MasterOutcome::kOpen) << out;
  // Losing the race must not alter the modes: the folders end up as one run alone would have made
  // them.
  EXPECT_EQ(ModeOf(home / "Library"), 0700u);
  EXPECT_EQ(ModeOf(shared + "/Quillon-App"), 0755u);
}

// With the create argument false a missing tree is reported as kMissing, an outcome separate from
// kRefused, and the home is left untouched.
TEST(OpenMasterFolder, WithoutCreateMakesNothing) {
  TempDir home("qhome");
  const std::string shared = home / "Library/Application Support";
  std::optional<Folder> opened;
  testsupport::StdoutCapture capture;
  EXPECT_EQ(
      OpenMasterFolder(shared, shared + "/Quillon-App", "perm_user", false, "[Launcher]", &opened),
      MasterOutcome::kMissing);
  EXPECT_FALSE(testsupport::PathExists(home / "Library"));
}

TEST(SharedDir, WithoutAHomeSeamUsesTheUserDatabase) {
  testsupport::StdoutCapture capture;
  std::string shared = SharedDir("perm_user");
  std::string out = capture.Finish();
  // Checked before the dereferences below, since an account without a home folder would leave the
  // optional empty.
  ASSERT_TRUE(HomeFolder().has_value());
  EXPECT_EQ(shared, *HomeFolder() + "/Library/Application Support");
  EXPECT_NE(out.find("HomeDir is " + *HomeFolder() + "\n"), std::string::npos) << out;
}

TEST(EnsureMasterSubfolders, MakesTheThreeInOrderAndLeavesExistingOnesAlone) {
  TempDir master("qmaster");
  // 0700 differs from the 0755 that new folders get, so a chmod or a remake of this folder would
  // show in the final mode.
  ASSERT_EQ(mkdir((master / "QNApps").c_str(), 0700), 0);
  testsupport::StdoutCapture capture;
  EnsureMasterSubfolders(master.path());
  std::string out = capture.Finish();
  // Only the missing ones are made (each with its chmod line), in the order logs, then
  // QNAppsSharedConfig; QNApps was there and keeps its mode.
  const std::string logs = "chmod 755 \"" + (master / "logs") + "\"\n";
  const std::string config = "chmod 755 \"" + (master / "QNAppsSharedConfig") + "\"\n";
  // Both lines must be known to exist before their positions are compared: npos is the largest
  // size_t, so a missing config line would otherwise pass as "later than logs".
  ASSERT_NE(out.find(logs), std::string::npos) << out;
  ASSERT_NE(out.find(config), std::string::npos) << out;
  EXPECT_LT(out.find(logs), out.find(config)) << out;
  // The closing quote belongs to the search. Without it the text would also be found inside the
  // line for QNAppsSharedConfig.
  EXPECT_EQ(out.find("QNApps\""), std::string::npos) << out;
  const struct {
    const char* name;
    mode_t mode;
  } folders[] = {{"logs", 0755}, {"QNApps", 0700}, {"QNAppsSharedConfig", 0755}};
  for (const auto& f : folders) {
    struct stat info;
    ASSERT_EQ(lstat((master / f.name).c_str(), &info), 0) << f.name;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << f.name;
    EXPECT_EQ(info.st_mode & 07777, f.mode) << f.name;
  }
}

// What an older install, or another user, left under the names: a link is replaced and never
// followed, the user's own folder open to others is closed, another user's folder is moved
// aside; for every user's install the folders that each user's runs write into are sticky.
TEST(EnsureMasterSubfolders, LeavesEachNameAFolderTheUserMayTrust) {
  for (bool all_users : {false, true}) {
    SCOPED_TRACE(all_users ? "perm_all" : "perm_user");
    TempDir master("qmaster");
    TempDir victim("qvictim");
    // 0700 differs from both modes the call may set, so a chmod that went through the link would
    // be seen on this folder afterwards.
    chmod(victim.path().c_str(), 0700);
    ASSERT_EQ(symlink(victim.path().c_str(), (master / "logs").c_str()), 0);
    testsupport::MakeDirs(master / "QNApps");
    chmod((master / "QNApps").c_str(), 0777);
    const bool root = geteuid() == 0;
    // Without root the third folder is simply missing and gets made. Either way it ends at 0755,
    // so that mode can be checked below in both cases.
    if (root) {
      testsupport::MakeDirs(master / "QNAppsSharedConfig");
      EXPECT_EQ(chown((master / "QNAppsSharedConfig").c_str(), 65534, 65534), 0);
    }
    std::optional<Folder> folder = Folder::Open(master.path());
    ASSERT_TRUE(folder);
    testsupport::StdoutCapture capture;
    EnsureMasterSubfolders(*folder, all_users);
    std::string out = capture.Finish();
    // 01777 lets each user create files there, while the sticky bit keeps users from deleting or
    // renaming one another's entries. QNAppsSharedConfig stays 0755 even in an install for all
    // users.
    const mode_t shared = all_users ? 01777 : 0755;
    EXPECT_EQ(ModeOf(master / "logs"), shared) << out;
    EXPECT_EQ(ModeOf(master / "QNApps"), shared);
    EXPECT_EQ(ModeOf(master / "QNAppsSharedConfig"), 0755u);
    EXPECT_EQ(ModeOf(victim.path()), 0700u);
    if (root) {
      struct stat st {};
      ASSERT_EQ(lstat((master / "QNAppsSharedConfig").c_str(), &st), 0);
      // The name must now belong to a new folder of this user; the other user's folder lives on
      // under a name starting with "Untrusted.".
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_NE(out.find("is not this user's own; moved it aside to " + master.path() +
                         "/Untrusted.QNAppsSharedConfig."),
                std::string::npos)
          << out;
    }
  }
}

TEST(FolderPaths, AreBuiltFromTheFolderAndTheirParts) {
  // The two calls differ in the slash at the end of the folder, and both results have a single
  // slash there. An empty version is put in as it is, leaving two dashes in a row.
  EXPECT_EQ(VersionFolderPath("/m", "Quillon", "12"), "/m/Quillon-Quillon-12-complete");
  EXPECT_EQ(VersionFolderPath("/m/", "App", ""), "/m/Quillon-App--complete");

  TempDir dir("qtemp");
  testsupport::WriteFile(dir / "one", "");
  testsupport::MakeDirs(dir / "two");
  testsupport::MakeDirs(dir / "unrestricted");
  // The clock is read on both sides of the call, so the seconds in the name must lie between the
  // two values even if a second passes meanwhile.
  time_t before = time(nullptr);
  std::string temp = TempFolderPath(dir.path());
  time_t after = time(nullptr);
  std::smatch parts;
  // Has to stop the test on a mismatch, because std::stol would throw on the empty groups that
  // follow from one.
  ASSERT_TRUE(
      std::regex_match(temp, parts, std::regex(dir.path() + "/QuillonTemp-(\\d+)-(\\d+)-app")))
      << temp;
  EXPECT_GE(std::stol(parts[1]), before);
  EXPECT_LE(std::stol(parts[1]), after);
  // Files and folders count alike, and so do "." and "..": 2 + 3 = 5.
  EXPECT_EQ(parts[2], "5");  // ".", "..", one, two, unrestricted
  EXPECT_FALSE(testsupport::PathExists(temp));
  // A folder that cannot be listed counts no entries; its time part may have moved on.
  std::string missing = TempFolderPath(dir / "missing");
  std::smatch missing_parts;
  ASSERT_TRUE(std::regex_match(missing, missing_parts,
                               std::regex(dir.path() + "/missing/QuillonTemp-(\\d+)-(\\d+)-app")))
      << missing;
  // The count is 0 and not 2, as a listing that cannot be opened does not even yield "." and "..".
  EXPECT_EQ(missing_parts[2], "0");
}

// In an install for every user the unrestricted folder is shared with every other local user:
// a launch-properties name that follows from the time or the folder's content can be taken by
// one of them first. Names drawn at once, in a folder that does not change, are all different.
TEST(FolderPaths, LaunchPropertiesNamesCannotBeWorkedOutAhead) {
  TempDir dir("qprops");
  // The number in the name is compared in milliseconds. Seconds rounded down and multiplied by
  // 1000 give a lower bound for it.
  const unsigned long long before = static_cast<unsigned long long>(time(nullptr)) * 1000;
  std::set<std::string> randoms;
  for (int i = 0; i < 1000; ++i) {
    const std::string props = LaunchPropertiesPath(dir.path());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(
        props, parts,
        std::regex(dir.path() + "/unrestricted/QNLaunchProperties-(\\d+)-([0-9a-f]{16})")))
        << props;
    EXPECT_GE(std::stoull(parts[1]), before);
    // Just the 16 hex digits are collected. The time part is left out because it could differ from
    // call to call and hide a repeated random part.
    randoms.insert(parts[2]);
  }
  // 16 hex digits are 64 bits, so if they are drawn evenly, a repeat among 1000 has a chance of
  // about 3 in 10^14. A failure here points to the way the names are drawn, not to bad luck.
  EXPECT_EQ(randoms.size(), 1000u);
  EXPECT_FALSE(testsupport::PathExists(dir / "unrestricted"));
}

TEST(EnsureUnrestrictedFolder, MakesTheFolderPrivateToTheUser) {
  TempDir dir("qunres");
  // The first round makes the missing folder; the second finds it already there but open to
  // everyone, and must bring it back to 0700.
  for (int round = 0; round < 2; ++round) {
    testsupport::StdoutCapture capture;
    EXPECT_TRUE(EnsureUnrestrictedFolder(dir.path()));
    std::string out = capture.Finish();
    struct stat info;
    ASSERT_EQ(stat((dir / "unrestricted").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The chmod line is expected in both rounds, so the mode is set even when the folder already
    // exists.
    EXPECT_NE(out.find("[ChMod] Executing chmod 700 \"" + (dir / "unrestricted") + "\"\n"),
              std::string::npos)
        << out;
    chmod((dir / "unrestricted").c_str(), 0777);  // the second round must close it again
  }
  std::optional<Folder> folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder);
  testsupport::StdoutCapture capture;
  // The loop left the folder at 0777, so this also shows that the sticky bit is added to a folder
  // that is already there.
  EXPECT_TRUE(EnsureUnrestrictedFolder(*folder, true));
  EXPECT_EQ(ModeOf(dir / "unrestricted"), 01777u) << "every user's launch writes there";
}

// Runs in the same second that count the same entries compute the same temporary name; each
// still gets a folder of its own, so no two extract into one folder.
TEST(MakeTempFolder, RunsAtTheSameMomentEachGetAFolderOfTheirOwn) {
  TempDir dir("qtemp");
  // Sized before the threads start, so each one stores its path in its own element without a lock
  // or a reallocation.
  std::vector<std::string> made(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < made.size(); ++i) {
    threads.emplace_back([&made, &dir, i] { made[i] = MakeTempFolder(dir.path()); });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct(made.begin(), made.end());
  // A name handed out twice would make the set smaller than the vector.
  EXPECT_EQ(distinct.size(), made.size());
  for (const std::string& temp : made) {
    EXPECT_TRUE(std::regex_match(temp, std::regex(dir.path() + "/QuillonTemp-\\d+-\\d+-app")))
        << temp;
    struct stat info;
    ASSERT_EQ(lstat(temp.c_str(), &info), 0) << temp;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Calls that lost the first name must give their folder the same mode as the call that won it.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
  }
}

// A folder (or a link) planted under the coming temporary name is never extracted into.
TEST(MakeTempFolder, ANamePlantedAheadIsNeverTaken) {
  TempDir dir("qtemp");
  TempDir elsewhere("qelse");
  // Names for this second and the next, for the count the folder will have once they are
  // planted and for the counts after it; half are links to a folder outside.
  const long kPerSecond = 6;
  // With 6 names for each of two seconds, 12 entries are planted and the folder then counts 2 + 12
  // = 14. The names cover counts 14 to 19 for both seconds, so the first name worked out is
  // already taken as long as the call comes before the second after next.
  const long planted = 2 * kPerSecond;
  const long count = 2 + planted;  // "." and ".."
  std::set<std::string> names;
  const long now = static_cast<long>(time(nullptr));
  for (long second : {now, now + 1}) {
    for (long i = 0; i < kPerSecond; ++i) {
      std::string path = dir.path() + "/QuillonTemp-" + std::to_string(second) + "-" +
                         std::to_string(count + i) + "-app";
      // Counts 14, 16 and 18 become real folders, and 15, 17 and 19 become links, so both kinds
      // are in the way.
      if (i % 2 == 0) {
        testsupport::MakeDirs(path);
      } else {
        ASSERT_EQ(symlink(elsewhere.path().c_str(), path.c_str()), 0);
      }
      names.insert(path);
    }
  }
  std::string temp = MakeTempFolder(dir.path());
  // An empty path is how a failure would show, and it would also pass the check that the name was
  // not planted.
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(names.count(temp), 0u) << temp;
  struct stat info;
  ASSERT_EQ(lstat(temp.c_str(), &info), 0);
  // Read through lstat, so this holds only for a real folder and not for a link to one.
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Anything made through one of the links would have landed in here.
  EXPECT_TRUE(FolderIsEmpty(elsewhere.path()));
}

// The entries directly in folder, sorted.
std::set<std::string> EntriesOf(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened skips the loop and gives an empty set, which cannot equal the
  // non-empty sets the callers expect.
  while (dir != nullptr) {
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (dir != nullptr) closedir(dir);
  return names;
}

// A temporary folder that cannot be moved (a mount point) nor copied (it holds a FIFO): the
// version installed before it keeps its name and its files, and nothing else is left.
TEST(MoveIntoPlace, AMoveThatFailsGivesTheReplacedFolderItsNameBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir("qmove");
  const std::string folder = "Quillon-App-2-complete", temp = "QuillonTemp-1-2-app";
  testsupport::MakeDirs(dir / folder);
  testsupport::WriteFile(dir / folder + "/old.jar", "old");
  testsupport::MakeDirs(dir / temp);
  // Mounting on the temporary folder makes it a mount point, which rename cannot move and answers
  // with EBUSY.
  if (testsupport::RunProcess({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", dir / temp})
          .exit_code != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  // Written after the mount so that the file lies on the tmpfs; written earlier, it would be
  // hidden beneath it.
  testsupport::WriteFile(dir / temp + "/new.jar", "new");
  ASSERT_EQ(mkfifo((dir / temp + "/pipe").c_str(), 0600), 0);
  std::optional<Folder> master = Folder::Open(dir.path());
  ASSERT_TRUE(master);

  testsupport::StdoutCapture capture;
  testsupport::StderrCapture system_log;
  // The result is an errno value, compared with EBUSY below. It names the move that failed first,
  // not the copy that was tried after it.
  const int err = MoveIntoPlace(*master, temp, folder);
  const std::string out = capture.Finish();
  system_log.Finish();
  // Listed before the unmount and the checks, so the set shows just what MoveIntoPlace left
  // behind.
  const std::set<std::string> left = EntriesOf(dir.path());
  // Must come before the TempDir goes, as a mount point cannot be removed. No check that could end
  // the test early stands between the call and this line, and -l detaches the mount even if
  // something still uses it.
  testsupport::RunProcess({"umount", "-l", dir / temp});

  EXPECT_EQ(err, EBUSY) << out;
  // Just the two original names remain: no half-made copy, and no folder under the name the old
  // version was moved aside to.
  EXPECT_EQ(left, (std::set<std::string>{folder, temp})) << out;
  EXPECT_EQ(EntriesOf(dir / folder), std::set<std::string>{"old.jar"});
  EXPECT_EQ(testsupport::ReadFile(dir / folder + "/old.jar"), "old");
  // Together the two messages show the path taken: the old folder was first moved out of the way
  // and then, once the new one could not take its place, moved back.
  EXPECT_NE(out.find("[Extractor] Moved the existing " + dir / folder + " aside to "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" back to " + dir / folder + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Removed the replaced folder"), std::string::npos) << out;
}

// The mode change of an unrestricted folder never goes through a link planted in its place,
// which would open the folder it leads to to every user: the link is replaced.
TEST(EnsureUnrestrictedFolder, ALinkInItsPlaceIsReplacedNotFollowed) {
  TempDir dir("qunres");
  TempDir elsewhere("qelse");
  chmod(elsewhere.path().c_str(), 0700);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "unrestricted").c_str()), 0);
  EXPECT_TRUE(EnsureUnrestrictedFolder(dir.path()));
  struct stat info;
  // lstat does not follow links, so the S_ISDIR check fails if the planted link is still there.
  ASSERT_EQ(lstat((dir / "unrestricted").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(elsewhere.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The name becomes one part of a version folder's name. A slash or ".." would lead out of the
// folder, and a dash would shift the parts: "Quillon-Java-8-12-complete" reads as component Java
// with version 8, so "Java-8" could never be found. "a..b" passes because it is an ordinary single
// name.
TEST(JreNameAllowed, RefusesNamesThatEscapeOrCannotBePicked) {
  using namespace std::string_literals;
  for (const std::string& name : {"Mac64JRE"s, "Java8"s, "jre.17"s, "a..b"s}) {
    EXPECT_TRUE(JreNameAllowed(name)) << name;
  }
  // The s suffix matters for the last value: it keeps all three characters, while a plain C string
  // would end at the zero byte and be tested as "a".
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
  // True if the value must be accepted as the home; otherwise no home may come from it.
  bool taken;
};

void PrintTo(const HomeCase& c, std::ostream* os) {
  *os << c.name;
}

// What counts is who could change the folder or what its path leads to. Read access for others is
// accepted, while write access, a link, a relative path and a parent that others may change are
// not.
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
       // 0755 lets others look but not write, so it is taken; 0770 in the next row is refused for
       // its group write bit.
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
       // The sticky bit does not help on the home itself, since others could still create files in
       // it. On the parent it is enough, as the later sticky row shows.
       chmod((t / "home").c_str(), 01777);
       return t / "home";
     },
     false},
    {"Link",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 0700);
       // The folder behind the link would be accepted under its own name, so the link is the one
       // ground for refusal.
       EXPECT_EQ(symlink((t / "home").c_str(), (t / "link").c_str()), 0);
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
    {"LinkWithATrailingSlash",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 0700);
       EXPECT_EQ(symlink((t / "home").c_str(), (t / "link").c_str()), 0);
       // A trailing slash makes the system resolve the link, so even lstat on this value would
       // report the private folder behind it. The link must be noticed all the same.
       return t / "link/";
     },
     false},
    {"TrailingSlash",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "home");
       chmod((t / "home").c_str(), 0700);
       // The counterpart of the row above: the slash alone is no reason to refuse a real folder.
       return t / "home/";
     },
     true},
    {"InsideAFolderOthersMayChange",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "open/home");
       chmod((t / "open/home").c_str(), 0700);
       // The home is private, but anyone who may write its parent can rename it and put another
       // folder under the same name.
       chmod((t / "open").c_str(), 0777);
       return t / "open/home";
     },
     false},
    {"InsideAStickyFolderLikeTmp",
     [](const TempDir& t) {
       testsupport::MakeDirs(t / "sticky/home");
       chmod((t / "sticky/home").c_str(), 0700);
       // In a sticky folder others cannot rename or remove the user's entry, so a parent open to
       // everyone is accepted here.
       chmod((t / "sticky").c_str(), 01777);
       return t / "sticky/home";
     },
     true},
    {"Relative", [](const TempDir&) { return std::string("home"); }, false},
    {"Empty", [](const TempDir&) { return std::string(); }, false},
};

class TestHomeOverrideTest : public testing::TestWithParam<HomeCase> {
 protected:
  // Runs even when an ASSERT ended the test early, so the variable never reaches the next test in
  // this process.
  void TearDown() override { unsetenv(kTestHomeVariable); }
  TempDir dir_{"qhomeseam"};
};

// Each value goes through both levels: TestHomeOverride judges it, and ChooseRunHome turns the
// verdict into going on or stopping the run.
TEST_P(TestHomeOverrideTest, TakesOnlyAPrivateFolderOfTheUser) {
  const HomeCase& c = GetParam();
  std::string value = c.value(dir_);
  setenv(kTestHomeVariable, value.c_str(), 1);
  // An unset and a refused value both give no home; this flag is what tells them apart.
  bool refused = false;
  std::optional<std::string> home = TestHomeOverride("[Extractor]", &refused);
  if (c.taken) {
    ASSERT_TRUE(home.has_value());
    // The value comes back exactly as it was set, with its trailing slash in the row that has one.
    EXPECT_EQ(*home, value);
  } else {
    EXPECT_FALSE(home.has_value()) << *home;
  }
  // A value that is set and refused ends the run; it never falls back to the real home.
  EXPECT_EQ(refused, !c.taken && !value.empty());
  std::optional<std::string> chosen;
  testsupport::StdoutCapture capture;
  EXPECT_EQ(ChooseRunHome("[Extractor]", true, &chosen), c.taken || value.empty());
  std::string out = capture.Finish();
  if (refused) {
    // After a refusal no home is chosen, so a caller has no path it could go on with by mistake.
    EXPECT_FALSE(chosen.has_value());
    EXPECT_NE(out.find("QUILLON_TEST_HOME cannot be used as the home folder. Cannot run!"),
              std::string::npos)
        << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Values, TestHomeOverrideTest, testing::ValuesIn(kHomeCases),
                         [](const testing::TestParamInfo<HomeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TestHomeOverrideTest, UnsetGivesNone) {
  // Clears a value the test process may have inherited from its environment.
  unsetenv(kTestHomeVariable);
  EXPECT_FALSE(TestHomeOverride("[Extractor]").has_value());
}

// The install lock: made private when missing, replaced when anyone else could open (and so
// hold) it, and waited for only as long as asked.
class InstallLockTest : public testing::Test {
 protected:
  void SetUp() override {
    // The lock file lies in this subfolder, so it is made before any test tries to take the lock.
    testsupport::MakeDirs(master_ / "QNApps");
    folder_ = Folder::Open(master_.path());
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
    // folder_ without a check of their own.
    ASSERT_TRUE(folder_);
  }
  std::string LockPath() const { return master_ / "QNApps/InstallLock"; }
  TempDir master_{"qlock"};
  // Declared after master_, so it is destroyed first, before the folder it refers to is taken
  // away.
  std::optional<Folder> folder_;
};

TEST_F(InstallLockTest, IsMadeForTheUserAloneAndTakenAtOnce) {
  InstallLock lock;
  testsupport::StdoutCapture capture;
  EXPECT_EQ(lock.Take(*folder_, 1000), InstallLock::Outcome::kTaken) << capture.Finish();
  EXPECT_EQ(ModeOf(LockPath()), 0600u);
}

TEST_F(InstallLockTest, AWaitIsBoundedAndAnnounced) {
  // Holder and waiter live in the same process, and the waiter must still be kept out. The lock
  // therefore has to belong to the open file, as an flock does, and not to the process.
  InstallLock holder;
  testsupport::StdoutCapture capture;
  // A wait of 0 is enough when nobody holds the lock: the first try takes it.
  ASSERT_EQ(holder.Take(*folder_, 0), InstallLock::Outcome::kTaken);
  InstallLock waiter;
  int announced = 0;
  // The steady clock is used because a change of the system time during the wait must not alter
  // the measured length.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.Take(*folder_, 400, [&announced] { ++announced; }),
            InstallLock::Outcome::kTimedOut);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string out = capture.Finish();
  // The callback runs once for the whole wait, however often the lock is tried during it.
  EXPECT_EQ(announced, 1);
  // The wait asked for is 400 ms. The lower bound leaves 50 ms for rounding, and the wide upper
  // bound allows for a slow or instrumented run.
  EXPECT_GE(waited, 0.35);
  EXPECT_LT(waited, 3.0);
  EXPECT_NE(out.find("Another run is installing into " + master_.path() + "; waiting for it"),
            std::string::npos)
      << out;
  holder.Release();
  // The same object that timed out can be used again and gets the lock once the holder has let go.
  EXPECT_EQ(waiter.Take(*folder_, 400), InstallLock::Outcome::kTaken);
}

// A lock file others can open lets another user hold an flock on it and make every run wait
// for ever. A lock file anyone else may open is replaced by a private one; the turn held on the
// old file holds nothing.
TEST_F(InstallLockTest, ALockFileOthersCouldOpenIsReplacedAndItsHolderHoldsNothing) {
  for (const char* what : {"readable", "link"}) {
    SCOPED_TRACE(what);
    TempDir victim("qvictim");
    testsupport::WriteFile(victim / "file", "the user's own");
    // In the link round this file is itself private, so its mode gives no ground for replacing the
    // lock; the link does.
    chmod((victim / "file").c_str(), 0600);
    // Removes the lock file the previous round left. In the first round there is nothing to
    // remove, and the failure is ignored on purpose.
    unlink(LockPath().c_str());
    if (std::string(what) == "readable") {
      testsupport::WriteFile(LockPath(), "");
      chmod(LockPath().c_str(), 0644);
    } else {
      ASSERT_EQ(symlink((victim / "file").c_str(), LockPath().c_str()), 0);
    }
    // open follows the link, so in that round the flock below lands on the victim file. In the
    // other round it lands on the old lock file, which is about to be replaced.
    platform::UniqueFd other(open(LockPath().c_str(), O_RDONLY));
    ASSERT_TRUE(other);
    ASSERT_EQ(flock(other.get(), LOCK_EX), 0);
    InstallLock lock;
    testsupport::StdoutCapture capture;
    // The other descriptor still holds its flock, so taking the old file would time out after 200
    // ms. Success shows that the lock is now on a new file under the same name.
    EXPECT_EQ(lock.Take(*folder_, 200), InstallLock::Outcome::kTaken);
    std::string out = capture.Finish();
    EXPECT_NE(out.find("is not this user's private file; replacing it"), std::string::npos) << out;
    struct stat st {};
    ASSERT_EQ(lstat(LockPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Neither the content nor the mode of the link's target may change: just the link is removed,
    // and nothing is written or set through it.
    EXPECT_EQ(testsupport::ReadFile(victim / "file"), "the user's own");
    EXPECT_EQ(ModeOf(victim / "file"), 0600u);
  }
}

}  // namespace
