// Manifests of installed folders: written over a small generated tree, then the tree is changed
// the way a full disk, a clean-up tool or a planted link would change it, and the check must tell
// damage from what may change after an installation. The manifest's own faults (cut, garbled,
// leading out of the folder, of a later format) and the atomic write are tried on the same tree.
#include "extractor/manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/child.h"
#include "support/paths.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Verdict = ManifestCheck::Verdict;

// An odd name: spaces, a line end, "%" and a byte above 0x7f must come back as they were.
const std::string kOddName = "odd name\n100%\xc3\xa9.txt";

// A component folder of a few levels: what a JRE, a GU or an application holds, the entries
// that change after an installation included.
void MakeTree(const std::string& root) {
  // Calls to MakeDirs come before the files because WriteFile is given paths whose folders must
  // already stand. The tree mixes entries that the manifest lists with ones it leaves out: a link,
  // an empty folder, the unrestricted folder and two files whose listing depends on the kind.
  MakeDirs(root + "/bin");
  MakeDirs(root + "/lib/server");
  MakeDirs(root + "/a/b/c");
  MakeDirs(root + "/unrestricted");
  MakeDirs(root + "/empty-folder");
  // The sizes are part of the expectations below. Messages such as "has 4096 bytes, 5000 expected"
  // and manifest lines such as "5000 lib/modules" quote them, so a length changed here has to
  // change there too.
  WriteFile(root + "/bin/java", std::string(300, 'j'));
  WriteFile(root + "/lib/modules", std::string(5000, 'm'));
  WriteFile(root + "/lib/server/libjvm.so", std::string(2000, 'v'));
  WriteFile(root + "/lib/server/classes.jsa", std::string(700, 's'));
  WriteFile(root + "/lib/empty", "");
  WriteFile(root + "/a/b/c/deep.txt", "deep");
  WriteFile(root + "/" + kOddName, "odd");
  WriteFile(root + "/Quillon-TestJRE-version.txt", "17");
  WriteFile(root + "/unrestricted/QNLaunchProperties-1-1", "qnstat");
  // The target is relative, so the link resolves to lib/modules beside it. A failed ASSERT returns
  // from this function alone, which is why callers wrap MakeTree in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(symlink("modules", (root + "/lib/alias").c_str()), 0);
}

// Changes the length and leaves the name and kind as they are, so a check after it can object to
// the size alone. It returns void because ASSERT_EQ needs a void function.
void Truncate(const std::string& path, off_t size) {
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

void Remove(const std::string& path) {
  ASSERT_EQ(unlink(path.c_str()), 0) << path;
}

// A link in a file's place, to a file of the very size listed: only the kind tells.
void LinkInPlaceOf(const std::string& root, const std::string& rel) {
  // The copy lies beside the component folder, inside the test's temporary directory, so the link
  // leads out of the tree that the manifest describes.
  const std::string copy = root + "/../outside-copy";
  // The bytes are read before the original is removed. With lib/modules the copy has the same 5000
  // bytes, so a check that followed the link would find the size right.
  WriteFile(copy, ReadFile(root + "/" + rel));
  Remove(root + "/" + rel);
  ASSERT_EQ(symlink(copy.c_str(), (root + "/" + rel).c_str()), 0);
}

// Puts hand-written text in place of the manifest. One must already exist, since Remove fails the
// test when there is nothing to unlink; the cases therefore use this after WriteManifest has run.
void Manifest(const std::string& root, const std::string& text) {
  Remove(root + "/" + kManifestName);
  WriteFile(root + "/" + kManifestName, text);
}

// One row of the table: the manifest is written for the given kind, the change is made to the
// tree, and the check must then give the verdict. The two strings are compared for kDamaged alone
// and stay empty in the other rows.
struct CheckCase {
  const char* name;
  ManifestKind kind;
  std::function<void(const std::string& root)> change;
  Verdict verdict;
  std::string file;     // kDamaged: the file named
  std::string problem;  // kDamaged: what is said of it (a part of it)
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<CheckCase>& CheckCases() {
  static const std::vector<CheckCase> cases = {
      {"Untouched", ManifestKind::kJre, [](const std::string&) {}, Verdict::kWhole, "", ""},
      {"MissingLibrary", ManifestKind::kJre,
       [](const std::string& r) { Remove(r + "/lib/server/libjvm.so"); }, Verdict::kDamaged,
       "lib/server/libjvm.so", "is missing"},
      {"TruncatedModules", ManifestKind::kJre,
       [](const std::string& r) { Truncate(r + "/lib/modules", 4096); }, Verdict::kDamaged,
       "lib/modules", "has 4096 bytes, 5000 expected"},
      {"EmptiedFile", ManifestKind::kGu, [](const std::string& r) { Truncate(r + "/bin/java", 0); },
       Verdict::kDamaged, "bin/java", "has 0 bytes, 300 expected"},
      {"GrownEmptyFile", ManifestKind::kApp,
       [](const std::string& r) { WriteFile(r + "/lib/empty", "x"); }, Verdict::kDamaged,
       "lib/empty", "has 1 bytes, 0 expected"},
      {"OddNameTruncated", ManifestKind::kApp,
       [](const std::string& r) { Truncate(r + "/" + kOddName, 1); }, Verdict::kDamaged, kOddName,
       "has 1 bytes, 3 expected"},
      {"MissingDeepFolder", ManifestKind::kApp,
       [](const std::string& r) { testsupport::RemoveTree(r + "/a/b"); }, Verdict::kDamaged,
       "a/b/c/deep.txt", "is missing"},
      {"LinkInAFilesPlace", ManifestKind::kJre,
       [](const std::string& r) { LinkInPlaceOf(r, "lib/modules"); }, Verdict::kDamaged,
       "lib/modules", "is not a regular file"},
      {"FolderInAFilesPlace", ManifestKind::kJre,
       [](const std::string& r) {
         Remove(r + "/bin/java");
         MakeDirs(r + "/bin/java");
       },
       Verdict::kDamaged, "bin/java", "is not a regular file"},
      {"LinkInAFoldersPlace", ManifestKind::kJre,
       [](const std::string& r) {
         // The same files behind a link: the check never walks through one.
         ASSERT_EQ(rename((r + "/lib/server").c_str(), (r + "/../server-elsewhere").c_str()), 0);
         ASSERT_EQ(symlink((r + "/../server-elsewhere").c_str(), (r + "/lib/server").c_str()), 0);
       },
       Verdict::kDamaged, "lib/server/classes.jsa", "lies below a link or a file"},
      {"ExtraFilesAreFine", ManifestKind::kJre,
       [](const std::string& r) {
         WriteFile(r + "/bin/MyApp", std::string(300, 'j'));
         WriteFile(r + "/a/new.txt", "new");
       },
       Verdict::kWhole, "", ""},
      {"LaunchPropertiesChange", ManifestKind::kGu,
       [](const std::string& r) {
         Remove(r + "/unrestricted/QNLaunchProperties-1-1");
         WriteFile(r + "/unrestricted/QNLaunchProperties-2-2", "other");
       },
       Verdict::kWhole, "", ""},
      {"GuVersionFileRewritten", ManifestKind::kGu,
       [](const std::string& r) { WriteFile(r + "/Quillon-TestJRE-version.txt", "18.0.1"); },
       Verdict::kWhole, "", ""},
      {"AppVersionFileIsItsOwn", ManifestKind::kApp,
       [](const std::string& r) { WriteFile(r + "/Quillon-TestJRE-version.txt", "18.0.1"); },
       Verdict::kDamaged, "Quillon-TestJRE-version.txt", "has 6 bytes, 2 expected"},
      {"JreClassDataCut", ManifestKind::kJre,
       [](const std::string& r) { Truncate(r + "/lib/server/classes.jsa", 350); },
       Verdict::kDamaged, "lib/server/classes.jsa", "has 350 bytes, 700 expected"},
      {"JreClassDataRemoved", ManifestKind::kJre,
       [](const std::string& r) { Remove(r + "/lib/server/classes.jsa"); }, Verdict::kDamaged,
       "lib/server/classes.jsa", "is missing"},
      {"NoManifest", ManifestKind::kJre,
       [](const std::string& r) {
         Remove(r + "/" + kManifestName);
         Remove(r + "/lib/modules");
       },
       Verdict::kNoManifest, "", ""},
      {"LaterFormat", ManifestKind::kJre,
       [](const std::string& r) {
         Manifest(r, "QuillonManifest 2\nsomething else entirely\n");
         Remove(r + "/lib/modules");
       },
       Verdict::kNoManifest, "", ""},
      {"ManifestCutMidLine", ManifestKind::kJre,
       [](const std::string& r) {
         const std::string text = ReadFile(r + "/" + kManifestName);
         Manifest(r, text.substr(0, text.size() - 3));
       },
       Verdict::kDamaged, kManifestName, "ends in the middle of a line"},
      {"ManifestNotOurs", ManifestKind::kJre, [](const std::string& r) { Manifest(r, "PK\3\4"); },
       Verdict::kDamaged, kManifestName, "does not begin with"},
      {"ManifestLineWithoutSize", ManifestKind::kJre,
       [](const std::string& r) { Manifest(r, "QuillonManifest 1\nbin/java\n"); },
       Verdict::kDamaged, kManifestName, "lists no file"},
      {"ManifestLeadsOut", ManifestKind::kJre,
       [](const std::string& r) {
         WriteFile(r + "/../outside", "abc");
         Manifest(r, "QuillonManifest 1\n3 ../outside\n");
       },
       Verdict::kDamaged, kManifestName, "lists the path \"../outside\""},
      {"ManifestLineTooLong", ManifestKind::kJre,
       [](const std::string& r) {
         Manifest(r, "QuillonManifest 1\n3 " + std::string(kManifestLineLimit, 'a') + "\n");
       },
       Verdict::kDamaged, kManifestName, "has a line longer than 65536 bytes"},
      {"ManifestBadEscape", ManifestKind::kJre,
       [](const std::string& r) { Manifest(r, "QuillonManifest 1\n3 bin/%G0\n"); },
       Verdict::kDamaged, kManifestName, "lists no file"},
      {"InstallationUnfinished", ManifestKind::kJre,
       [](const std::string& r) {
         std::optional<Folder> folder = Folder::Open(r);
         ASSERT_TRUE(folder);
         ASSERT_EQ(WriteUnfinishedManifest(*folder), 0);
       },
       Verdict::kDamaged, kManifestName, "says the installation did not finish"},
      {"ManifestIsALink", ManifestKind::kJre,
       [](const std::string& r) {
         const std::string text = ReadFile(r + "/" + kManifestName);
         WriteFile(r + "/../manifest-elsewhere", text);
         Remove(r + "/" + kManifestName);
         ASSERT_EQ(
             symlink((r + "/../manifest-elsewhere").c_str(), (r + "/" + kManifestName).c_str()), 0);
       },
       Verdict::kDamaged, kManifestName, "cannot be read"},
  };
  return cases;
}

class ManifestCheckTest : public testing::TestWithParam<CheckCase> {};

// Each row runs on a fresh tree in a strict order: build, write the manifest, change, check. The
// same Folder object serves the writer and the check, so it stays open across the change.
TEST_P(ManifestCheckTest, TellsDamageFromWhatMayChange) {
  const CheckCase& c = GetParam();
  TempDir dir;
  const std::string root = dir / "component";
  ASSERT_NO_FATAL_FAILURE(MakeTree(root));
  std::optional<Folder> folder = Folder::Open(root);
  ASSERT_TRUE(folder);
  size_t files = 0;
  ASSERT_EQ(WriteManifest(*folder, c.kind, &files), 0);
  // An ASSERT that fails inside a change leaves only the lambda or its helper; this wrapper ends
  // the test before a half-made change is judged.
  ASSERT_NO_FATAL_FAILURE(c.change(root));

  const ManifestCheck check = CheckManifest(*folder);
  EXPECT_EQ(check.verdict, c.verdict) << check.file << " " << check.problem;
  if (c.verdict == Verdict::kDamaged) {
    EXPECT_EQ(check.file, c.file);
    // The table holds only a part of the message, so it is searched for and not compared whole.
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;
  }
  if (c.verdict == Verdict::kWhole) {
    // The count is of listed files. In ExtraFilesAreFine two files are added to a JRE with 7
    // listed, and the result must still be 7.
    EXPECT_EQ(check.files, files);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ManifestCheckTest, testing::ValuesIn(CheckCases()),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits or underscores, so a new row's name may hold no spaces or
                           // dashes.
                           return std::string(info.param.name);
                         });

// What each kind lists: every regular file once, nothing it leaves out, no link, no folder.
TEST(WriteManifest, ListsEachRegularFileOnceWithItsSize) {
  struct KindCase {
    ManifestKind kind;
    std::vector<std::string> left_out;
  };
  const std::vector<std::string> always = {"bin/java",  "lib/modules",    "lib/server/libjvm.so",
                                           "lib/empty", "a/b/c/deep.txt", kOddName};
  const std::vector<KindCase> kinds = {
      {ManifestKind::kJre, {}},
      {ManifestKind::kGu, {"Quillon-TestJRE-version.txt"}},
      {ManifestKind::kApp, {}},
  };
  for (const KindCase& k : kinds) {
    TempDir dir;
    const std::string root = dir / "component";
    ASSERT_NO_FATAL_FAILURE(MakeTree(root));
    std::optional<Folder> folder = Folder::Open(root);
    ASSERT_TRUE(folder);
    size_t files = 0;
    ASSERT_EQ(WriteManifest(*folder, k.kind, &files), 0);
    const std::string text = ReadFile(root + "/" + kManifestName);
    ASSERT_EQ(text.rfind(std::string(kManifestFormatLine) + "\n", 0), 0u) << text;
    std::vector<std::string> listed = always;
    for (const char* rel : {"lib/server/classes.jsa", "Quillon-TestJRE-version.txt"}) {
      bool out = false;
      for (const std::string& o : k.left_out) out = out || o == rel;
      if (!out) listed.push_back(rel);
    }
    EXPECT_EQ(files, listed.size()) << text;
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, listed.size() + 1) << text;
    for (const std::string& rel : k.left_out) {
      EXPECT_EQ(text.find(rel), std::string::npos) << rel << " in\n" << text;
    }
    // Each listed file's size is on its line; the odd name is one line, escaped.
    const std::string size_of_modules = "5000 lib/modules\n";
    EXPECT_NE(text.find(size_of_modules), std::string::npos) << text;
    EXPECT_NE(text.find("3 odd%20name%0A100%25\xc3\xa9.txt\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("lib/alias"), std::string::npos) << text;
    EXPECT_EQ(text.find("unrestricted"), std::string::npos) << text;
    EXPECT_EQ(text.find("empty-folder"), std::string::npos) << text;
  }
}

// Written under a partial name and renamed over the manifest: a partial file left by a run that
// ended (same pid) goes, none stays, and a manifest written again describes the folder anew.
TEST(WriteManifest, ReplacesAtomicallyAndLeavesNoPartialFile) {
  TempDir dir;
  const std::string root = dir / "component";
  ASSERT_NO_FATAL_FAILURE(MakeTree(root));
  // The name must match the one WriteManifest builds, with the process id at its end, or the
  // leftover would not stand in its way. The test can predict it because both run in the same
  // process.
  const std::string partial = root + "/" + kManifestName + ".partial-" + std::to_string(getpid());
  WriteFile(partial, "left by a run that ended");
  std::optional<Folder> folder = Folder::Open(root);
  ASSERT_TRUE(folder);
  ASSERT_EQ(WriteManifest(*folder, ManifestKind::kJre), 0);
  EXPECT_FALSE(PathExists(partial));
  struct stat st {};
  // lstat does not follow links, so a link at the manifest's name would show as one here.
  ASSERT_EQ(lstat((root + "/" + kManifestName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The file stays at 10 bytes for the rest of the test. It counts as damage against the first
  // manifest's 5000, and as whole once the last WriteManifest has recorded the new size.
  Truncate(root + "/lib/modules", 10);
  EXPECT_EQ(CheckManifest(*folder).verdict, Verdict::kDamaged);
  // The mark of an unfinished installation goes the same way, and is replaced the same way.
  WriteFile(partial, "left by a run that ended");
  ASSERT_EQ(WriteUnfinishedManifest(*folder), 0);
  EXPECT_FALSE(PathExists(partial));
  EXPECT_EQ(CheckManifest(*folder).verdict, Verdict::kDamaged);
  ASSERT_EQ(WriteManifest(*folder, ManifestKind::kJre), 0);
  EXPECT_EQ(CheckManifest(*folder).verdict, Verdict::kWhole);
  EXPECT_NE(ReadFile(root + "/" + kManifestName).find("10 lib/modules\n"), std::string::npos);
}

// Whatever stands at the manifest's name or its partial name is replaced, never written through
// or followed: a link to a file outside, a hard link to it, a folder made ahead.
TEST(WriteManifest, ReplacesWhatStandsAtItsNamesWithoutFollowingIt) {
  enum class Planted { kLinkToFile, kHardLink, kFolder };
  for (Planted planted : {Planted::kLinkToFile, Planted::kHardLink, Planted::kFolder}) {
    TempDir dir;
    const std::string root = dir / "component";
    ASSERT_NO_FATAL_FAILURE(MakeTree(root));
    const std::string victim = dir / "victim";
    WriteFile(victim, "the victim's bytes");
    const std::string partial = root + "/" + kManifestName + ".partial-" + std::to_string(getpid());
    // Both names are occupied at once, so the partial file and the final rename each meet the
    // planted entry.
    for (const std::string& name : {root + "/" + kManifestName, partial}) {
      switch (planted) {
        case Planted::kLinkToFile:
          ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
          break;
        case Planted::kHardLink:
          // A hard link is a regular file by every look at its kind. Opening it to write would
          // change the victim's bytes, so the name has to be unlinked and a new file made.
          ASSERT_EQ(link(victim.c_str(), name.c_str()), 0);
          break;
        case Planted::kFolder:
          MakeDirs(name);
          // The folder is not empty, so a plain rmdir would fail. Clearing it must remove the link
          // inside and leave the link's target alone.
          ASSERT_EQ(symlink(victim.c_str(), (name + "/inside").c_str()), 0);
          break;
      }
    }
    std::optional<Folder> folder = Folder::Open(root);
    ASSERT_TRUE(folder);
    ASSERT_EQ(WriteManifest(*folder, ManifestKind::kApp), 0) << static_cast<int>(planted);
    EXPECT_EQ(ReadFile(victim), "the victim's bytes");
    EXPECT_FALSE(PathExists(partial));
    struct stat st {};
    ASSERT_EQ(lstat((root + "/" + kManifestName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A count of 1 shows a file of its own; a manifest still sharing the victim's inode would have
    // 2.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(CheckManifest(*folder).verdict, Verdict::kWhole);
  }
}

// The writer never lists what the reader would refuse: a line of exactly kManifestLineLimit
// bytes is written and found whole, one byte more and no manifest is written at all. Such lines
// need a path far beyond PATH_MAX, made and removed level by level.
TEST(WriteManifest, WritesNoLineTheReaderRefuses) {
  TempDir dir;
  std::optional<Folder> top = Folder::Open(dir.path());
  ASSERT_TRUE(top);
  const std::string level_name(200, 'd');
  // "0 " + levels of "ddd.../" + the file's name + "\n"
  const size_t levels = (kManifestLineLimit - 3) / (level_name.size() + 1) - 1;
  const size_t file_name = kManifestLineLimit - 3 - levels * (level_name.size() + 1);
  ASSERT_LE(file_name, 255u);
  std::optional<Folder> component = top->CreateChild("component", 0755);
  ASSERT_TRUE(component);
  std::optional<Folder> deepest = component->Duplicate();
  for (size_t i = 0; i < levels && deepest; ++i) deepest = deepest->CreateChild(level_name, 0755);
  ASSERT_TRUE(deepest);
  platform::UniqueFd file = deepest->CreateFile(std::string(file_name, 'f'), 0644, O_WRONLY, false);
  ASSERT_TRUE(file);
  file.reset();

  ASSERT_EQ(WriteManifest(*component, ManifestKind::kApp), 0);
  struct stat st {};
  ASSERT_EQ(fstatat(component->fd(), kManifestName, &st, 0), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), strlen(kManifestFormatLine) + 1 + kManifestLineLimit);
  const ManifestCheck whole = CheckManifest(*component);
  EXPECT_EQ(whole.verdict, Verdict::kWhole) << whole.file << " " << whole.problem;
  EXPECT_EQ(whole.files, 1u);

  ASSERT_EQ(deepest->Rename(std::string(file_name, 'f'), *deepest, std::string(file_name + 1, 'f')),
            0);
  EXPECT_EQ(WriteManifest(*component, ManifestKind::kApp), ENAMETOOLONG);
  // The manifest of before stays, and now finds its file missing.
  EXPECT_EQ(CheckManifest(*component).verdict, Verdict::kDamaged);
  EXPECT_EQ(top->RemoveTree("component"), 0);
}

// A tree of many folders is checked with a few descriptors: a user's limit of open files (256 on
// some systems) must not turn a whole application into a damaged one.
TEST(CheckManifest, NeedsFewDescriptorsForATreeOfManyFolders) {
  TempDir dir;
  const std::string root = dir / "component";
  for (int i = 0; i < 1000; ++i) {
    const std::string folder = root + "/lib" + std::to_string(i % 10) + "/part" + std::to_string(i);
    MakeDirs(folder);
    WriteFile(folder + "/file.txt", std::to_string(i));
  }
  std::optional<Folder> folder = Folder::Open(root);
  ASSERT_TRUE(folder);
  ASSERT_EQ(WriteManifest(*folder, ManifestKind::kApp), 0);
  const testsupport::ChildOutcome outcome = testsupport::RunInChild(
      [&folder] {
        const struct rlimit few = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(3);
        const ManifestCheck check = CheckManifest(*folder);
        std::printf("%s %s\n", check.file.c_str(), check.problem.c_str());
        _exit(check.verdict == Verdict::kWhole && check.files == 1000 ? 0 : 1);
      },
      30);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
}

// The start's check logs one line naming the component and the file; a whole folder and a
// folder without a manifest say so.
TEST(InstalledFolderIsWhole, NamesTheComponentAndTheFile) {
  TempDir dir;
  const std::string master = dir / "master";
  const std::string entry = "Quillon-TestJRE-17-complete";
  ASSERT_NO_FATAL_FAILURE(MakeTree(master + "/" + entry));
  std::optional<Folder> master_folder = Folder::Open(master);
  ASSERT_TRUE(master_folder);

  testsupport::StdoutCapture none;
  EXPECT_TRUE(InstalledFolderIsWhole(*master_folder, entry, "JRE"));
  EXPECT_NE(none.Finish().find("[Extractor] The installed JRE " + master + "/" + entry +
                               " has no manifest\n"),
            std::string::npos);

  std::optional<Folder> folder = master_folder->OpenChild(entry);
  ASSERT_TRUE(folder);
  ASSERT_EQ(WriteManifest(*folder, ManifestKind::kJre), 0);
  testsupport::StdoutCapture whole;
  EXPECT_TRUE(InstalledFolderIsWhole(*master_folder, entry, "JRE"));
  EXPECT_NE(whole.Finish().find(" matches its manifest (8 files, "), std::string::npos);

  Truncate(master + "/" + entry + "/lib/server/libjvm.so", 12);
  testsupport::StdoutCapture damaged;
  EXPECT_FALSE(InstalledFolderIsWhole(*master_folder, entry, "JRE"));
  EXPECT_NE(damaged.Finish().find("[Extractor] The installed JRE " + master + "/" + entry +
                                  " is damaged: lib/server/libjvm.so has 12 bytes, 2000 "
                                  "expected\n"),
            std::string::npos);
}

}  // namespace
