// The installed layout of a JRE, on bundles made of small files: InitialiseOsxJre moving the home
// into the alias folder and linking the bundle to it (JRE and JDK bundles, every choice of the
// executable link, hidden entries, paths no shell may touch), the certificate store override,
// where java and unpack200 are found, and the check that finds a JRE whose setup did not finish.
// SetUpJre itself, with a real JRE and a real server, is in the end-to-end tests.
#include "extractor/jre_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/unarchiver.h"
#include "platform/shared_library.h"
#include "support/capture.h"
#include "support/jre_fixtures.h"
#include "support/paths.h"

namespace {

using testsupport::IsDirectory;
using testsupport::IsSymlink;
using testsupport::LinkTarget;
using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::PermissionsOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Lib(const std::string& stem) {
  return stem + platform::kSharedLibrarySuffix;
}

// How the bundle's Contents/MacOS entry starts out.
enum class Executable { kPlainFile, kRelativeLink, kNone };

// One bundle as it comes out of the archive, and what InitialiseOsxJre should make of it.
struct BundleCase {
  const char* name;
  bool jdk;                       // the JRE sits in Contents/Home/jre
  // The order in this list is only the order in which the files are written. Which one gets linked
  // is decided by the code under test.
  std::vector<std::string> libs;  // library files below the home, relative to it
  Executable executable;
  std::string expected_link;  // relative to A (or "=" + exact text); empty: no link
  // InstalledJreLooksValid takes the result for a finished setup: false where the kept link
  // leads nowhere on this platform.
  bool whole = true;
};

// Lets GoogleTest name the case in its messages where it would otherwise dump the bytes of the
// struct.
void PrintTo(const BundleCase& c, std::ostream* os) {
  *os << c.name;
}

class InitialiseOsxJreTest : public ::testing::TestWithParam<BundleCase> {
 protected:
  TempDir dir_{"qinit"};
};

// Builds a bundle, runs InitialiseOsxJre on it and then checks the files, the links, the log and
// finally the check for an installed JRE. That check comes last because it judges the state the
// steps before it have left.
TEST_P(InitialiseOsxJreTest, MovesTheHomeIntoTheAliasFolderAndLinksTheBundle) {
  const BundleCase& c = GetParam();
  const std::string bundle = dir_ / "Quillon-Mac64JRE-7-complete.plugin";
  // The alias folder is the bundle's path without ".plugin". The test does not create it, so
  // InitialiseOsxJre has to.
  const std::string alias = dir_ / "Quillon-Mac64JRE-7-complete";
  // In a JDK bundle the JRE lies one level deeper, and the tests below expect only that inner
  // folder to be moved and replaced.
  const std::string home = bundle + (c.jdk ? "/Contents/Home/jre" : "/Contents/Home");
  MakeDirs(home + "/bin");
  MakeDirs(home + "/lib/jli");
  MakeDirs(bundle + "/Contents/MacOS");
  WriteFile(home + "/bin/java", "java");
  WriteFile(home + "/lib/jspawnhelper", "helper");
  WriteFile(home + "/lib/modules", "classes");
  WriteFile(home + "/release", "JAVA_VERSION=7");
  WriteFile(home + "/.DS_Store", "hidden");
  // Each library holds its own relative path as content, so no two of them are alike.
  for (const std::string& lib : c.libs) WriteFile(home + "/" + lib, lib);
  if (c.jdk) {
    MakeDirs(bundle + "/Contents/Home/include");
    // Belongs to the JDK and lies beside the jre folder, so it must still be in its place after
    // the move.
    WriteFile(bundle + "/Contents/Home/include/jni.h", "jni");
  }
  const std::string exe = bundle + "/Contents/MacOS/libjli";
  if (c.executable == Executable::kPlainFile) WriteFile(exe, "copy of a library");
  if (c.executable == Executable::kRelativeLink) {
    // Seen from Contents/MacOS this leads to Contents/Home/lib/jli/libjli.dylib. The case that
    // uses it writes no such file, so the link leads nowhere.
    ASSERT_EQ(symlink("../Home/lib/jli/libjli.dylib", exe.c_str()), 0);
  }

  testsupport::StdoutCapture capture;
  std::string result = InitialiseOsxJre(bundle);
  std::string log = capture.Finish();

  EXPECT_EQ(result, alias);
  EXPECT_TRUE(Contains(log, "[OSX JRE] Alias JRE path is " + alias + "\n")) << log;
  EXPECT_TRUE(Contains(
      log, c.jdk ? "[LNS] Detected subJRE in JDK bundle\n" : "[LNS] Detected JRE bundle\n"));

  // The JRE's files sit in A; hidden files were deleted, not moved.
  EXPECT_EQ(ReadFile(alias + "/bin/java"), "java");
  EXPECT_EQ(ReadFile(alias + "/release"), "JAVA_VERSION=7");
  EXPECT_FALSE(PathExists(alias + "/.DS_Store"));
  EXPECT_TRUE(IsSymlink(home));
  // The link holds the full path of the alias folder, so it does not depend on where the link
  // itself sits.
  EXPECT_EQ(LinkTarget(home), alias);
  EXPECT_EQ(ReadFile(home + "/bin/java"), "java") << "the bundle reaches the JRE through its link";
  // The mask picks the execute bits of owner, group and others, and all three must be set, as
  // chmod a+x does.
  EXPECT_EQ(PermissionsOf(alias + "/lib/jspawnhelper") & 0111, 0111u);
  if (c.jdk) {
    // Contents/Home has to remain a real folder here. If it became the link, the JDK's include
    // folder would have no place left.
    EXPECT_TRUE(IsDirectory(bundle + "/Contents/Home"));
    EXPECT_FALSE(IsSymlink(bundle + "/Contents/Home"));
    EXPECT_EQ(ReadFile(bundle + "/Contents/Home/include/jni.h"), "jni");
  }

  std::vector<std::string> macos = testsupport::LinksBelow(bundle + "/Contents/MacOS");
  if (c.expected_link.empty()) {
    EXPECT_TRUE(Contains(log, "[WARNING] Unable to find a link target for the JRE bundle!\n"));
    EXPECT_FALSE(PathExists(exe)) << "the old executable is gone and no link replaces it";
    // A link that leads nowhere can look absent to an existence test, so a leftover link is ruled
    // out separately.
    EXPECT_FALSE(IsSymlink(exe));
  } else {
    ASSERT_TRUE(IsSymlink(exe)) << log;
    // A leading "=" marks text to be compared as it stands, as for the relative link that is kept.
    // Other values are paths below the alias folder: "lib/libjli.so" is expected as the alias path
    // followed by /lib/libjli.so.
    std::string expected =
        c.expected_link[0] == '=' ? c.expected_link.substr(1) : alias + "/" + c.expected_link;
    EXPECT_EQ(LinkTarget(exe), expected);
  }
  // Each step logs the line of the shell command that does the same; no tool is started for it.
  for (const std::string& step :
       {"ls \"" + bundle + "/Contents/MacOS\"", "readlink \"" + exe + "\"",
        "mv -f \"" + home + "/bin\"", "rm \"" + home + "/.DS_Store\"", "rmdir \"" + home + "\"",
        "ln -s \"" + alias + "\" \"" + home + "\"",
        "chmod a+x \"" + alias + "/lib/jspawnhelper\""}) {
    // Only the start of each command is compared, because a line such as the one for mv goes on
    // with its destination.
    EXPECT_TRUE(Contains(log, "[LNS] Running " + step)) << step << "\n" << log;
  }
  // The check of an installed JRE follows these steps: what they leave counts as whole.
  testsupport::StdoutCapture check_capture;
  // Ties the two functions together: if InitialiseOsxJre left a state that this check called
  // broken, a freshly installed JRE would be refused.
  const bool whole = InstalledJreLooksValid(alias);
  const std::string check_log = check_capture.Finish();
  EXPECT_EQ(whole, c.whole) << check_log;
}

// Taken together the cases fix the order of choice: libnpjp2 in lib, then libjli in lib/jli, then
// libjli in lib. PlugInLibraryFirst offers all three and LauncherLibraryInJli the last two. A
// relative link already in place is kept even though lib/libjli is there to be linked. With no
// library at all, the old entry goes and nothing takes its place.
INSTANTIATE_TEST_SUITE_P(Bundles, InitialiseOsxJreTest,
                         ::testing::Values(
                             // This platform's JDKs keep the launcher library in lib.
                             BundleCase{"LauncherLibraryInLib",
                                        false,
                                        {"lib/" + Lib("libjli")},
                                        Executable::kPlainFile,
                                        "lib/" + Lib("libjli")},
                             BundleCase{"PlugInLibraryFirst",
                                        false,
                                        {"lib/" + Lib("libnpjp2"), "lib/jli/" + Lib("libjli"),
                                         "lib/" + Lib("libjli")},
                                        Executable::kPlainFile,
                                        "lib/" + Lib("libnpjp2")},
                             BundleCase{"LauncherLibraryInJli",
                                        false,
                                        {"lib/jli/" + Lib("libjli"), "lib/" + Lib("libjli")},
                                        Executable::kPlainFile,
                                        "lib/jli/" + Lib("libjli")},
                             BundleCase{"RelativeLinkKept",
                                        false,
                                        {"lib/" + Lib("libjli")},
                                        Executable::kRelativeLink,
                                        "=../Home/lib/jli/libjli.dylib",
                                        false},
                             BundleCase{"NoLibrary", false, {}, Executable::kPlainFile, ""},
                             BundleCase{"JdkBundle",
                                        true,
                                        {"lib/" + Lib("libjli")},
                                        Executable::kPlainFile,
                                        "lib/" + Lib("libjli")}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hidden files are deleted but a hidden folder is neither deleted nor moved. The home is then not
// empty, cannot be removed as an empty folder, and so cannot make way for the link. The visible
// entries have reached the alias folder all the same.
TEST(InitialiseOsxJre, AHiddenFolderKeepsTheHomeInPlace) {
  TempDir dir("qinit");
  const std::string bundle = dir / "Quillon-J-1-complete.plugin";
  const std::string alias = dir / "Quillon-J-1-complete";
  const std::string home = bundle + "/Contents/Home";
  MakeDirs(home + "/bin");
  MakeDirs(home + "/.hidden-folder");
  MakeDirs(bundle + "/Contents/MacOS");
  WriteFile(home + "/bin/java", "java");
  WriteFile(home + "/.hidden-file", "x");
  WriteFile(home + "/.hidden-folder/inside", "kept");

  testsupport::StdoutCapture capture;
  InitialiseOsxJre(bundle);
  capture.Finish();

  EXPECT_EQ(ReadFile(alias + "/bin/java"), "java");
  EXPECT_FALSE(IsSymlink(home));
  EXPECT_TRUE(IsDirectory(home));
  EXPECT_EQ(ReadFile(home + "/.hidden-folder/inside"), "kept");
  EXPECT_FALSE(PathExists(home + "/.hidden-file"));
  EXPECT_FALSE(PathExists(alias + "/.hidden-folder"));
}

TEST(InitialiseOsxJre, PathsReachTheToolsAsTheyAre) {
  TempDir dir("qinit");
  // Quotes, a command substitution and a leading dash in a name: each must stay part of a path.
  const std::string master = dir / "Master 'x' \"y\" $(touch pwned) `touch pwned2`";
  // The difficult characters are in the parent folder, so they are part of the path in each step
  // on the bundle and on the alias folder.
  const std::string bundle = master + "/Quillon-J-1-complete.plugin";
  const std::string alias = master + "/Quillon-J-1-complete";
  MakeDirs(bundle + "/Contents/Home/bin");
  MakeDirs(bundle + "/Contents/Home/lib");
  MakeDirs(bundle + "/Contents/MacOS");
  WriteFile(bundle + "/Contents/Home/bin/java", "java");
  // Handed to a tool as a bare argument, this name would be read as an option and not as a file.
  WriteFile(bundle + "/Contents/Home/-n", "dash");
  WriteFile(bundle + "/Contents/Home/lib/" + Lib("libjli"), "lib");
  // The entry's name is not fixed in the code under test: whatever file is found in Contents/MacOS
  // is replaced by a link of the same name.
  WriteFile(bundle + "/Contents/MacOS/-rf", "exe");

  std::string cwd = dir / "cwd";
  MakeDirs(cwd);
  char saved[4096];
  ASSERT_TRUE(getcwd(saved, sizeof saved));
  // A command run out of the path would create its file in the current folder, so the test moves
  // to an empty one that it can inspect.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  testsupport::StdoutCapture capture;
  InitialiseOsxJre(bundle);
  std::string log = capture.Finish();
  // Restored ahead of the checks, so the process does not stay in a folder that is about to be
  // removed.
  ASSERT_EQ(chdir(saved), 0);

  EXPECT_EQ(ReadFile(alias + "/bin/java"), "java") << log;
  EXPECT_EQ(ReadFile(alias + "/-n"), "dash");
  EXPECT_EQ(LinkTarget(bundle + "/Contents/Home"), alias);
  EXPECT_EQ(LinkTarget(bundle + "/Contents/MacOS/-rf"), alias + "/lib/" + Lib("libjli"));
  EXPECT_FALSE(PathExists(cwd + "/pwned"));
  EXPECT_FALSE(PathExists(cwd + "/pwned2"));
}

// A link in the bundle (planted at its home or at its executable) never leads a file step to
// another folder's files: each step works on the bundle's own folders by descriptor, so what a
// link leads to is never moved, removed or changed.
TEST(InitialiseOsxJre, LinksInTheBundleAreNeverFollowed) {
  // Two separate folders: one holds the bundle, the other stands for files that have nothing to do
  // with the JRE.
  TempDir dir("qinit");
  TempDir victim("qvictim");
  MakeDirs(victim / "bin");
  WriteFile(victim / "bin/java", "the user's own");
  WriteFile(victim / ".hidden", "the user's own");
  WriteFile(victim / "lib-file", "the user's own");
  // Mode 0600 has no execute bits, so a chmod a+x that went through a link to this file would
  // show.
  chmod((victim / "lib-file").c_str(), 0600);
  const std::string bundle = dir / "Quillon-J-2-complete.plugin";
  const std::string alias = dir / "Quillon-J-2-complete";
  MakeDirs(bundle + "/Contents/MacOS");
  // Each kind of file step has something here to go wrong on. Through this link bin could be moved
  // away and .hidden deleted.
  ASSERT_EQ(symlink(victim.path().c_str(), (bundle + "/Contents/Home").c_str()), 0);
  ASSERT_EQ(symlink((victim / "lib-file").c_str(), (bundle + "/Contents/MacOS/libjli").c_str()), 0);
  // The alias folder exists beforehand in this test, with a link where the spawn helper belongs.
  // Making the helper executable must not change the file behind it.
  MakeDirs(alias + "/lib");
  ASSERT_EQ(symlink((victim / "lib-file").c_str(), (alias + "/lib/jspawnhelper").c_str()), 0);

  testsupport::StdoutCapture capture;
  InitialiseOsxJre(bundle);
  std::string log = capture.Finish();

  EXPECT_EQ(ReadFile(victim / "bin/java"), "the user's own") << log;
  EXPECT_EQ(ReadFile(victim / ".hidden"), "the user's own");
  EXPECT_EQ(PermissionsOf(victim / "lib-file"), 0600u);
  EXPECT_EQ(ReadFile(victim / "lib-file"), "the user's own");
  // The victim's bin could only have got here by a move through the Home link.
  EXPECT_FALSE(PathExists(alias + "/bin")) << "nothing came through the link";
}

// Prepares the folders on both sides but neither store, so each test decides which of the two
// exists.
class CacertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(alias_ + "/lib/security");
    MakeDirs(gu_);
  }
  // Declared first because the three paths below are built from it, and members are initialised in
  // the order of their declaration.
  TempDir dir_{"qcacerts"};
  std::string alias_ = dir_ / "A";
  std::string gu_ = dir_ / "G";
  std::string target_ = alias_ + "/lib/security/cacerts";
};

// Checks the content as well as the log, since the log alone would not show that the new store
// arrived.
TEST_F(CacertsTest, TheGusStoreReplacesTheJres) {
  WriteFile(target_, "jre store");
  WriteFile(gu_ + "/cacerts", "gu store");
  testsupport::StdoutCapture capture;
  OverrideCacerts(gu_ + "/cacerts", alias_);
  std::string log = capture.Finish();
  EXPECT_EQ(ReadFile(target_), "gu store");
  EXPECT_TRUE(Contains(log, "[Extractor] CACerts path " + gu_ + "/cacerts exists\n"));
  EXPECT_TRUE(Contains(log, "[Extractor] TargetCACerts path is " + target_ + "\n"));
  EXPECT_TRUE(Contains(log, "[Extractor] Removing old cacerts file\n"));
  EXPECT_TRUE(Contains(log, "[Extractor] Result = 0\n"));
}

TEST_F(CacertsTest, AJreWithoutAStoreGetsTheGus) {
  WriteFile(gu_ + "/cacerts", "gu store");
  testsupport::StdoutCapture capture;
  OverrideCacerts(gu_ + "/cacerts", alias_);
  std::string log = capture.Finish();
  EXPECT_EQ(ReadFile(target_), "gu store");
  // The removal is logged only when there was a store to remove, so its absence here shows that
  // the step was passed over.
  EXPECT_FALSE(Contains(log, "Removing old cacerts file"));
}

TEST_F(CacertsTest, WithoutAGuStoreTheJresStays) {
  WriteFile(target_, "jre store");
  testsupport::StdoutCapture capture;
  OverrideCacerts(gu_ + "/cacerts", alias_);
  std::string log = capture.Finish();
  EXPECT_EQ(ReadFile(target_), "jre store");
  EXPECT_TRUE(Contains(log, "[Extractor] Override CACerts does not exist.\n"));
  // Without a store from the GU the function ends before it works out the target path, so the
  // JRE's own store is not touched. Removing it first would leave the JRE with no certificates at
  // all.
  EXPECT_FALSE(Contains(log, "TargetCACerts"));
}

// Both functions do more than build a path: they also set mode 0755 on the tool they return. The
// log is compared in full further down, so an added line in either function makes this test fail.
TEST(LocateJreTools, SetTheModesAndPrintTheUnpack200Lines) {
  TempDir dir("qlocate");
  const std::string bundle = dir / "J.plugin";
  MakeDirs(bundle + "/Contents/Home/bin");
  WriteFile(bundle + "/Contents/Home/bin/java", "java");
  WriteFile(bundle + "/Contents/Home/bin/unpack200", "unpack200");

  testsupport::StdoutCapture capture;
  EXPECT_EQ(LocateJava(bundle), bundle + "/Contents/Home/bin/java");
  EXPECT_EQ(LocateUnpack200(bundle), bundle + "/Contents/Home/bin/unpack200");
  std::string out = capture.Finish();
  // Neither file was given this mode by the test, so the modes come from the two calls above.
  EXPECT_EQ(PermissionsOf(bundle + "/Contents/Home/bin/java"), 0755u);
  EXPECT_EQ(PermissionsOf(bundle + "/Contents/Home/bin/unpack200"), 0755u);
  // Printed as they are: no log prefix, nothing else.
  EXPECT_EQ(out, "[Locating UP200] " + bundle + "\n[Locating UP200] " + bundle +
                     "/Contents/Home/bin\n[Locating UP200] Result is " + bundle +
                     "/Contents/Home/bin/unpack200\n");
  EXPECT_FALSE(Contains(out, "Error setting"));
}

TEST(LocateJreTools, MissingToolsAreReportedAndReturnedAnyway) {
  TempDir dir("qlocate");
  // Nothing is created under this name. The paths come back all the same, so a caller cannot tell
  // from the result whether the tool exists.
  const std::string bundle = dir / "Empty.plugin";
  testsupport::StdoutCapture capture;
  EXPECT_EQ(LocateJava(bundle), bundle + "/Contents/Home/bin/java");
  EXPECT_EQ(LocateUnpack200(bundle), bundle + "/Contents/Home/bin/unpack200");
  std::string out = capture.Finish();
  EXPECT_TRUE(Contains(out, "Error setting java to executable!\n"));
  // JREs since 14 ship no unpack200: that is a note, not an alert.
  EXPECT_FALSE(Contains(out, "Error setting unpack200 to executable!\n"));
  EXPECT_TRUE(Contains(out, "[Extractor] Note: this JRE has no unpack200 at " + bundle +
                                "/Contents/Home/bin/unpack200\n"));
}

// An unpack200 that is there but cannot be made executable is still an alert.
TEST(LocateJreTools, AnUnpack200ThatCannotBeMadeExecutableIsAnAlert) {
  TempDir dir("qlocate");
  const std::string bundle = dir / "Loop.plugin";
  MakeDirs(bundle + "/Contents/Home/bin");
  const std::string tool = bundle + "/Contents/Home/bin/unpack200";
  // Setting a mode follows links, and this one leads back to itself, so the call fails although
  // the name exists. That separates it from a tool that simply is not there.
  ASSERT_EQ(symlink(tool.c_str(), tool.c_str()), 0);  // a loop: ELOOP, not ENOENT
  testsupport::StdoutCapture capture;
  EXPECT_EQ(LocateUnpack200(bundle), tool);
  std::string out = capture.Finish();
  EXPECT_TRUE(Contains(out, "Error setting unpack200 to executable!\n"));
  // The two messages exclude each other: the note is for a missing tool, the alert for one that is
  // present but unusable.
  EXPECT_FALSE(Contains(out, "Note: this JRE has no unpack200"));
}

// SelectUnpack200 stores its choice where Unpack200Path reads it, so the path is program-wide
// state and not a return value.
TEST(SelectUnpack200, UsesTheInstalledJresToolThroughTheBundle) {
  TempDir dir("qselect");
  const std::string bundle = dir / "Quillon-J-3-complete.plugin";
  const std::string alias = dir / "Quillon-J-3-complete";
  MakeDirs(bundle + "/Contents/Home/bin");
  MakeDirs(bundle + "/Contents/MacOS");
  WriteFile(bundle + "/Contents/Home/bin/unpack200", "tool");
  testsupport::StdoutCapture capture;
  // Has to run before the selection: it moves the tool into the alias folder and turns
  // Contents/Home into a link, and the selected path is then meant to lead through that link.
  InitialiseOsxJre(bundle);
  SelectUnpack200(bundle);
  std::string out = capture.Finish();
  EXPECT_EQ(Unpack200Path(), bundle + "/Contents/Home/bin/unpack200");
  EXPECT_TRUE(Contains(out, "[Extractor] UP200 path is " + Unpack200Path() + "\n"));
  char resolved[4096];
  // Both paths are resolved before they are compared, since the temporary folder may itself lie
  // behind a link. Equal results mean that the path through the bundle and the one through the
  // alias folder reach the same file.
  ASSERT_TRUE(realpath(Unpack200Path().c_str(), resolved));
  char expected[4096];
  ASSERT_TRUE(realpath((alias + "/bin/unpack200").c_str(), expected));
  EXPECT_STREQ(resolved, expected);
  // The mode was set by way of the bundle's path and shows on the file in the alias folder,
  // because chmod follows links.
  EXPECT_EQ(PermissionsOf(alias + "/bin/unpack200"), 0755u);
}

// A run killed while the JRE's bundle is being linked to its folder leaves a folder beside a
// bundle that cannot start it; such a folder is broken, or every later run would launch it that
// way. Each case undoes one step of a finished setup.
struct JreCase {
  const char* name;
  // Gets the finished folder and its bundle and changes them on disk. It runs once, between the
  // building of the layout and the check.
  std::function<void(const std::string& jre, const std::string& bundle)> change;
  bool valid;
};

void PrintTo(const JreCase& c, std::ostream* os) {
  *os << c.name;
}

const JreCase kJreCases[] = {
    {"Finished", [](const std::string&, const std::string&) {}, true},
    {"NoJava",
     [](const std::string& jre, const std::string&) { unlink((jre + "/bin/java").c_str()); },
     false},
    {"HomeNotYetALink",
     [](const std::string&, const std::string& bundle) {
       // An empty real folder in place of the link is what remains when a run ends before the home
       // has been replaced.
       unlink((bundle + "/Contents/Home").c_str());
       testsupport::MakeDirs(bundle + "/Contents/Home");
     },
     false},
    {"HomeLinkedElsewhere",
     [](const std::string&, const std::string& bundle) {
       unlink((bundle + "/Contents/Home").c_str());
       // The target exists, so the link is not refused for leading nowhere but for leading to
       // something other than this JRE.
       EXPECT_EQ(symlink("/tmp", (bundle + "/Contents/Home").c_str()), 0);
     },
     false},
    {"ExecutableLinkNotYetMade",
     [](const std::string&, const std::string& bundle) {
       // The library is still in the JRE's lib folder, so there was something to link and the
       // missing link counts as an unfinished step.
       unlink((bundle + "/Contents/MacOS/libjli.so").c_str());
     },
     false},
    {"ExecutableStillTheArchivesFile",
     [](const std::string&, const std::string& bundle) {
       unlink((bundle + "/Contents/MacOS/libjli.so").c_str());
       // A regular file under the right name is not enough: before the setup replaces it, the
       // archive's own entry looks just like this.
       testsupport::WriteFile(bundle + "/Contents/MacOS/libjli.so", "library");
     },
     false},
    {"SpawnHelperNotYetExecutable",
     [](const std::string& jre, const std::string&) {
       // Mode 0644 has no execute bits, as before the chmod step of the setup.
       chmod((jre + "/lib/jspawnhelper").c_str(), 0644);
     },
     false},
    {"NoLibraryToLinkAndNoLink",
     [](const std::string& jre, const std::string& bundle) {
       // With the library gone as well, the setup would have had nothing to link, so the missing
       // link is not held against the JRE. This matches the NoLibrary bundle above, which also
       // counts as whole.
       unlink((jre + "/lib/libjli.so").c_str());
       unlink((bundle + "/Contents/MacOS/libjli.so").c_str());
     },
     true},
    {"JdkBundleLinkedThroughHomeJre",
     [](const std::string& jre, const std::string& bundle) {
       unlink((bundle + "/Contents/Home").c_str());
       testsupport::MakeDirs(bundle + "/Contents/Home");
       // Contents/Home is a real folder here just as in HomeNotYetALink. What makes it valid is
       // the link named jre inside it, the form the setup gives a JDK bundle.
       EXPECT_EQ(symlink(jre.c_str(), (bundle + "/Contents/Home/jre").c_str()), 0);
     },
     true},
};

class InstalledJreTest : public testing::TestWithParam<JreCase> {};

// Builds the layout of a finished setup by hand, without InitialiseOsxJre, so that these cases
// depend on the check alone.
TEST_P(InstalledJreTest, AJreWhoseSetupDidNotFinishIsBroken) {
  TempDir master("qjre");
  const std::string jre = master / "Quillon-TestJRE-17-complete";
  // The check is handed only the JRE's folder, so it has to find the bundle beside it by this
  // name.
  const std::string bundle = jre + ".plugin";
  for (const char* folder : {"/bin", "/lib"}) testsupport::MakeDirs(jre + folder);
  testsupport::MakeDirs(bundle + "/Contents/MacOS");
  for (const char* file : {"/bin/java", "/lib/modules", "/lib/libjli.so", "/lib/jspawnhelper"}) {
    testsupport::WriteFile(jre + file, "x");
  }
  // Needed for the Finished case: a spawn helper that is not executable would make each layout
  // count as broken.
  chmod((jre + "/lib/jspawnhelper").c_str(), 0755);
  ASSERT_EQ(symlink(jre.c_str(), (bundle + "/Contents/Home").c_str()), 0);
  ASSERT_EQ(
      symlink((jre + "/lib/libjli.so").c_str(), (bundle + "/Contents/MacOS/libjli.so").c_str()), 0);
  // Comes after the whole layout is in place, so each case differs from a finished setup in its
  // own change only.
  GetParam().change(jre, bundle);
  EXPECT_EQ(InstalledJreLooksValid(jre), GetParam().valid);
}

// The suffix function puts the case name into the test name, so a single case can be picked with a
// filter. The names must therefore be unique.
INSTANTIATE_TEST_SUITE_P(Cases, InstalledJreTest, testing::ValuesIn(kJreCases),
                         [](const testing::TestParamInfo<JreCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
