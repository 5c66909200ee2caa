// Folders by descriptor: every step refuses to go through a link planted at the name it works
// on, and what the link leads to (a victim file or folder outside) is never written, emptied or
// changed in mode. Reads never block on a FIFO or a device.
#include "util/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/paths.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// lstat describes the name itself, so for a link this gives the link's own mode, not its target's.
// The mask 07777 keeps the setuid, setgid and sticky bits beside the permissions, so 01777 and
// 0777 compare as different. A missing path records a test failure and returns 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// False also for a missing path, so a caller that needs the entry to exist pairs this with ModeOf
// or PathExists.
bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A work folder and, beside it, a victim folder with one file of mode 0600 that no step may
// reach through a link.
struct Scene {
  // Declared first because the paths and the folder below are built from it; being first, it is
  // also destroyed last, after the descriptor held by folder.
  TempDir dir;
  std::string work = dir / "work";
  std::string victim = dir / "victim";
  Folder folder;
  // Members are initialised in declaration order: Prepare, run for folder, has created the victim
  // by the time its mode is read here. Placed above folder, this would look at a missing path.
  mode_t victim_mode = ModeOf(victim);

  Scene() : folder(Prepare(dir)) {}

  // Static because it runs while the Scene is still under construction, and so works from the one
  // member it is handed.
  static Folder Prepare(const TempDir& dir) {
    MakeDirs(dir / "work");
    MakeDirs(dir / "victim");
    WriteFile(dir / "victim/secret", "keep me");
    // Set explicitly so that the starting mode doesn't depend on the umask; ExpectVictimUntouched
    // compares against exactly 0600.
    chmod((dir / "victim/secret").c_str(), 0600);
    return *Folder::Open(dir / "work");
  }

  // Both names must be free, since symlink fails with EEXIST on a taken one. A failed ASSERT
  // leaves this helper, not the test that called it.
  void PlantLinks() {
    ASSERT_EQ(symlink(victim.c_str(), (work + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink((victim + "/secret").c_str(), (work + "/to-file").c_str()), 0);
  }

  // Content, file mode, folder mode and listing are checked separately because each catches a
  // different leak: a write, a chmod of either entry, or a file created or removed in the victim
  // folder.
  void ExpectVictimUntouched() const {
    EXPECT_EQ(ReadFile(victim + "/secret"), "keep me");
    EXPECT_EQ(ModeOf(victim + "/secret"), 0600u);
    EXPECT_EQ(ModeOf(victim), victim_mode);
    std::vector<std::string> left = Folder::Open(victim)->List();
    EXPECT_EQ(left, std::vector<std::string>{"secret"});
  }
};

TEST(Folder, OpenRefusesALinkAsTheLastComponent) {
  Scene s;
  s.PlantLinks();
  int error = 0;
  // O_DIRECTORY with O_NOFOLLOW reports a link as "not a folder" on some systems, ELOOP on others.
  EXPECT_FALSE(Folder::Open(s.work + "/to-folder", &error));
  EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
  EXPECT_FALSE(s.folder.OpenChild("to-folder", &error));
  EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
}

TEST(Folder, EnsureChildReplacesALinkOrFileAndSetsTheModeWhateverTheUmask) {
  Scene s;
  s.PlantLinks();
  WriteFile(s.work + "/plain", "x");
  // With this mask a plain mkdir with 0755 yields 0755 & ~077 = 0700, so the check below passes
  // only if EnsureChild sets the mode itself.
  mode_t old_mask = umask(077);
  // Four starting states: a link to a folder, a link to a file, an ordinary file and a free name.
  // Each must end as a real folder.
  for (const char* name : {"to-folder", "to-file", "plain", "fresh"}) {
    std::optional<Folder> child = s.folder.EnsureChild(name, 0755);
    ASSERT_TRUE(child) << name;
    EXPECT_FALSE(IsLink(s.work + "/" + name)) << name;
    EXPECT_EQ(ModeOf(s.work + "/" + name), 0755u) << name;
  }
  // The umask belongs to the whole process, so it is put back for the tests that run after this
  // one.
  umask(old_mask);
  s.ExpectVictimUntouched();
}

TEST(Folder, EnsureChildKeepsAnExistingFolderAndItsModeUnlessAsked) {
  Scene s;
  MakeDirs(s.work + "/kept");
  WriteFile(s.work + "/kept/inside", "stays");
  chmod((s.work + "/kept").c_str(), 0700);
  // Without set_mode the requested 0755 applies just to a folder made by the call; the one already
  // here stays at 0700.
  ASSERT_TRUE(s.folder.EnsureChild("kept", 0755));
  EXPECT_EQ(ModeOf(s.work + "/kept"), 0700u);
  ASSERT_TRUE(s.folder.EnsureChild("kept", 0750, /*set_mode=*/true));
  EXPECT_EQ(ModeOf(s.work + "/kept"), 0750u);
  // The file inside survives both calls, which shows that the folder was kept and not removed and
  // made again.
  EXPECT_EQ(ReadFile(s.work + "/kept/inside"), "stays");
}

TEST(Folder, CreateChildTakesANameOnlyByCreatingIt) {
  Scene s;
  s.PlantLinks();
  int error = 0;
  // The link leads to an existing folder, yet the name counts as taken. Unlike EnsureChild, this
  // call neither replaces nor reuses what it finds.
  EXPECT_FALSE(s.folder.CreateChild("to-folder", 0700, &error));
  EXPECT_EQ(error, EEXIST);
  ASSERT_TRUE(s.folder.CreateChild("new", 0700));
  // Even a folder from an earlier call is refused, so success tells the caller that the folder was
  // made by this very call.
  EXPECT_FALSE(s.folder.CreateChild("new", 0700, &error));
  EXPECT_EQ(error, EEXIST);
  s.ExpectVictimUntouched();
}

TEST(Folder, OpenPathWalksOnlyRealFolders) {
  Scene s;
  s.PlantLinks();
  int error = 0;
  // Reading through a link in the middle fails; creating replaces it by a folder of our own.
  EXPECT_FALSE(s.folder.OpenPath("to-folder/sub", false, 0755, &error));
  // A ".." component is an error of its own, EINVAL, even where creating is allowed.
  EXPECT_FALSE(s.folder.OpenPath("a/../b", true, 0755, &error));
  EXPECT_EQ(error, EINVAL);
  // Empty and "." components and the trailing slash are dropped: path() below shows
  // "to-folder/sub/deeper" under the work folder.
  std::optional<Folder> deep = s.folder.OpenPath("to-folder//./sub/deeper/", true, 0755);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->path(), s.work + "/to-folder/sub/deeper");
  EXPECT_TRUE(PathExists(s.work + "/to-folder/sub/deeper"));
  EXPECT_FALSE(IsLink(s.work + "/to-folder"));
  // The path refused at the start of the test now opens without creating, because its link has
  // become a real folder.
  ASSERT_TRUE(s.folder.OpenPath("to-folder/sub", false, 0));
  s.ExpectVictimUntouched();
}

TEST(Folder, CreateFileIsExclusiveAndReplacesOnlyTheNameItself) {
  Scene s;
  s.PlantLinks();
  int error = 0;
  // With replacing off, a link takes up the name like a file would, and the call fails with EEXIST
  // instead of opening the target.
  EXPECT_FALSE(s.folder.CreateFile("to-file", 0644, O_WRONLY, false, &error));
  EXPECT_EQ(error, EEXIST);
  for (const char* name : {"to-file", "to-folder"}) {
    platform::UniqueFd fd = s.folder.CreateFile(name, 0640, O_WRONLY, true, &error);
    ASSERT_TRUE(fd) << name << " " << error;
    // Written through the descriptor and read back by name: both must mean the same new file,
    // while the victim check at the end shows the bytes did not go through the old link.
    ASSERT_EQ(write(fd.get(), "new", 3), 3);
    EXPECT_TRUE(fd.Close());
    EXPECT_EQ(ReadFile(s.work + "/" + name), "new");
    EXPECT_EQ(ModeOf(s.work + "/" + name), 0640u);
  }
  s.ExpectVictimUntouched();
}

TEST(Folder, OpenRegularRefusesWhatIsNotAPlainFileWithoutBlocking) {
  Scene s;
  s.PlantLinks();
  // A plain read-only open of a FIFO waits until some process opens it for writing, and nobody
  // does here.
  ASSERT_EQ(mkfifo((s.work + "/fifo").c_str(), 0600), 0);
  // ELOOP is expected for this name, so the refusal comes from the link itself and not from the
  // device behind it.
  ASSERT_EQ(symlink("/dev/zero", (s.work + "/zero").c_str()), 0);
  MakeDirs(s.work + "/dir");
  WriteFile(s.work + "/good", "hello");
  struct Case {
    const char* name;
    int error;
  } cases[] = {
      {"fifo", EINVAL}, {"zero", ELOOP}, {"to-file", ELOOP}, {"dir", EISDIR}, {"missing", ENOENT}};
  // A steady clock isn't moved by changes of the system time, so the two-second limit measures
  // real waiting.
  auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_FALSE(s.folder.OpenRegular(c.name, nullptr, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The size limit is inclusive: "hello" has 5 bytes, so 5 returns it whole, while 4 fails with
  // EFBIG rather than giving a shortened text.
  EXPECT_EQ(ReadRegularFile(s.folder, "good", 5), "hello");
  int error = 0;
  EXPECT_FALSE(ReadRegularFile(s.folder, "good", 4, &error));
  EXPECT_EQ(error, EFBIG);
  EXPECT_FALSE(OpenRegularPath(s.work + "/fifo", nullptr, &error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_TRUE(OpenRegularPath(s.work + "/good"));
}

TEST(Folder, RemoveTreeRemovesEverythingOfItsOwnAndNothingThroughALink) {
  Scene s;
  MakeDirs(s.work + "/tree/a/.b");
  WriteFile(s.work + "/tree/a/.b/.c", "short dot names go too");
  WriteFile(s.work + "/tree/f", "x");
  // The removal has to unlink this entry and not descend into it, or the victim's file would go
  // with the tree.
  ASSERT_EQ(symlink(s.victim.c_str(), (s.work + "/tree/a/link").c_str()), 0);
  EXPECT_EQ(s.folder.RemoveTree("tree"), 0);
  EXPECT_FALSE(PathExists(s.work + "/tree"));
  EXPECT_EQ(s.folder.RemoveTree("tree"), 0);  // gone counts as removed
  s.PlantLinks();
  // Empties the folder but keeps it: the same object can still be listed afterwards.
  EXPECT_EQ(s.folder.RemoveContents(), 0);
  EXPECT_TRUE(s.folder.List().empty());
  s.ExpectVictimUntouched();
}

TEST(Folder, RenameModes) {
  Scene s;
  WriteFile(s.work + "/a", "A");
  WriteFile(s.work + "/b", "B");
  // The default mode refuses a taken target. The steps build on each other: the exchange leaves
  // "B" in a and "A" in b, and replacing then moves "B" over b and frees the name a.
  EXPECT_EQ(s.folder.Rename("a", s.folder, "b"), EEXIST);
  EXPECT_EQ(s.folder.Rename("a", s.folder, "b", platform::RenameMode::kExchange), 0);
  EXPECT_EQ(ReadFile(s.work + "/a"), "B");
  EXPECT_EQ(ReadFile(s.work + "/b"), "A");
  EXPECT_EQ(s.folder.Rename("a", s.folder, "b", platform::RenameMode::kReplace), 0);
  EXPECT_EQ(ReadFile(s.work + "/b"), "B");
  EXPECT_FALSE(PathExists(s.work + "/a"));
}

TEST(Folder, ModesAndLinksByName) {
  Scene s;
  s.PlantLinks();
  WriteFile(s.work + "/file", "x");
  EXPECT_EQ(s.folder.SetModeOf("file", 0700), 0);
  EXPECT_EQ(ModeOf(s.work + "/file"), 0700u);
  // The link is refused with ELOOP, not followed; otherwise the 0777 would land on the victim's
  // file.
  EXPECT_EQ(s.folder.SetModeOf("to-file", 0777), ELOOP);
  // The target is stored as plain text and doesn't have to exist. The second call fails and leaves
  // the first target in place, as ReadLink shows.
  EXPECT_EQ(s.folder.Symlink("somewhere", "made"), 0);
  EXPECT_EQ(s.folder.Symlink("elsewhere", "made"), EEXIST);
  EXPECT_EQ(s.folder.ReadLink("made"), "somewhere");
  EXPECT_FALSE(s.folder.ReadLink("file"));
  // The names come in alphabetical order, not in the order of creation, and links are listed like
  // other entries.
  EXPECT_EQ(s.folder.List(), (std::vector<std::string>{"file", "made", "to-file", "to-folder"}));
  s.ExpectVictimUntouched();
}

// The user asked about is 1000. Root's folder passes too, but write permission for the group
// (0775) or others (0757) fails, and so does another owner (1001). The sticky bit doesn't excuse
// 01777 here.
TEST(Folder, TrustNeedsTheOwnerOrRootAndNoWriteForOthers) {
  struct Case {
    uid_t owner;
    mode_t mode;
    bool trusted;
  } cases[] = {
      {1000, 0755, true},  {0, 0755, true},     {1000, 0775, false},
      {1000, 0757, false}, {1001, 0755, false}, {1000, 01777, false},
  };
  for (const Case& c : cases) {
    // The stat is filled in by hand, so ownership by other users can be tested without root or
    // real accounts.
    struct stat st {};
    st.st_uid = c.owner;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(OwnedByAndPrivate(st, 1000), c.trusted) << c.owner << " " << std::oct << c.mode;
  }
}

// In a sticky folder, users can't remove or rename entries of others, so 041777 passes where
// 040777 fails. The owner still matters: 1001 fails despite the sticky bit. The modes here carry
// the file type, and 0100644 fails as a regular file.
TEST(Folder, SafeParentAllowsStickyFoldersOfTheOwnerOrRoot) {
  struct Case {
    uid_t owner;
    mode_t mode;
    bool safe;
  } cases[] = {
      {1000, 040755, true}, {0, 041777, true},     {1000, 041777, true},
      {0, 040777, false},   {1001, 041777, false}, {1000, 0100644, false},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_uid = c.owner;
    st.st_mode = c.mode;
    EXPECT_EQ(SafeParentFolder(st, 1000), c.safe) << c.owner << " " << std::oct << c.mode;
  }
}

// Every level from the opened folder to the entry decides: a link, a folder others may change
// or a file they may write, anywhere on the way, makes the entry one the user may not trust.
TEST(Folder, UntrustedReasonLooksAtEveryLevelOnTheWay) {
  Scene s;
  s.PlantLinks();
  const uid_t me = geteuid();
  MakeDirs(s.work + "/good/inner");
  WriteFile(s.work + "/good/inner/file", "x");
  MakeDirs(s.work + "/open/inner");
  WriteFile(s.work + "/open/inner/file", "x");
  // Writable by others and not sticky: the entries below have ordinary modes themselves, but are
  // refused because of this level.
  chmod((s.work + "/open").c_str(), 0777);
  MakeDirs(s.work + "/sticky");
  chmod((s.work + "/sticky").c_str(), 01777);
  WriteFile(s.work + "/sticky/mine", "x");
  WriteFile(s.work + "/sticky/writable", "x");
  // The sticky folder is accepted on the way, so the refusal of this file must come from its own
  // mode, 0666.
  chmod((s.work + "/sticky/writable").c_str(), 0666);
  ASSERT_EQ(mkfifo((s.work + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* relative;
    const char* reason;  // a part of the reason; "" for a trusted entry
    int error;
  } cases[] = {
      {"good/inner/file", "", 0},
      {"good/./inner//file", "", 0},
      {"good/inner", "", 0},
      {"open/inner/file", "/open is writable by group or others", EPERM},
      {"sticky/mine", "", 0},
      {"sticky/writable", "/sticky/writable is writable by group or others", EPERM},
      {"to-folder/secret", "/to-folder is a link", EPERM},
      {"to-file", "/to-file is a link", EPERM},
      {"fifo", "not a regular file or folder", EPERM},
      {"good/missing", "/good/missing is missing", ENOENT},
      {"good/../to-file", "leads out of", EPERM},
  };
  // The ".." case is refused even though "good/../to-file" would stay within the work folder, and
  // its reason names the path, not the link at its end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    int error = 0;
    struct stat st {};
    std::string reason = UntrustedReason(s.folder, c.relative, me, &st, &error);
    // An empty reason means trusted. The stat is then that of the entry, and a nonzero inode
    // number shows that it was filled in.
    if (*c.reason == '\0') {
      EXPECT_EQ(reason, "");
      EXPECT_NE(st.st_ino, 0u);
    } else {
      // Compared by a part of the text because the full reason contains the path of the temporary
      // folder.
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_EQ(error, c.error);
    }
  }
  // Giving a file to another user needs root, so this case is checked only when the tests run as
  // root.
  if (me == 0) {
    // Another user's entry, even in a folder of the user's own.
    EXPECT_EQ(chown((s.work + "/good/inner/file").c_str(), 65534, 65534), 0);
    EXPECT_NE(UntrustedReason(s.folder, "good/inner/file", me).find("owned by user 65534"),
              std::string::npos);
  }
  s.ExpectVictimUntouched();
}

TEST(Folder, ChangeModeTreeSetsEveryModeAndSkipsLinks) {
  Scene s;
  s.PlantLinks();
  MakeDirs(s.work + "/tree/sub");
  WriteFile(s.work + "/tree/sub/file", "x");
  chmod((s.work + "/tree/sub/file").c_str(), 0600);
  chmod((s.work + "/tree/sub").c_str(), 0700);
  ASSERT_EQ(symlink((s.victim + "/secret").c_str(), (s.work + "/tree/sub/link").c_str()), 0);
  ASSERT_EQ(symlink(s.victim.c_str(), (s.work + "/tree/folder-link").c_str()), 0);
  // The callback picks the mode from each entry's stat: 0750 for folders, 0640 for the rest. The
  // two links inside are skipped without turning the result into a failure.
  EXPECT_EQ(ChangeModeTree(
                s.folder, "tree",
                [](const struct stat& st) -> mode_t { return S_ISDIR(st.st_mode) ? 0750 : 0640; }),
            0);
  EXPECT_EQ(ModeOf(s.work + "/tree"), 0750u);
  EXPECT_EQ(ModeOf(s.work + "/tree/sub"), 0750u);
  EXPECT_EQ(ModeOf(s.work + "/tree/sub/file"), 0640u);
  // The links given as the tree itself are left as they are too.
  EXPECT_EQ(
      ChangeModeTree(s.folder, "to-folder", [](const struct stat&) -> mode_t { return 0777; }), 0);
  // The callback asks for 0777, so following the link would show up as a changed mode on the
  // victim's file, which is 0600.
  EXPECT_EQ(ChangeModeTree(s.folder, "to-file", [](const struct stat&) -> mode_t { return 0777; }),
            0);
  s.ExpectVictimUntouched();
}

TEST(Folder, CopyIntoNewFileNeverReplacesAndRemovesAShortCopy) {
  Scene s;
  s.PlantLinks();
  WriteFile(s.work + "/source", std::string(200000, 's'));
  platform::UniqueFd in(open((s.work + "/source").c_str(), O_RDONLY));
  ASSERT_TRUE(in);
  // A refused name uses up none of the source: the next call, on the same descriptor, still
  // delivers the full 200000 bytes.
  EXPECT_EQ(CopyIntoNewFile(in.get(), s.folder, "to-file", 0644), EEXIST);
  EXPECT_EQ(CopyIntoNewFile(in.get(), s.folder, "copy", 0640), 0);
  EXPECT_EQ(ReadFile(s.work + "/copy"), std::string(200000, 's'));
  EXPECT_EQ(ModeOf(s.work + "/copy"), 0640u);
  // A source that cannot be read (a folder) leaves nothing behind.
  platform::UniqueFd folder(open(s.work.c_str(), O_RDONLY | O_DIRECTORY));
  // A folder can be opened read-only, but reading bytes from it fails, so the error arises in the
  // copying. Just a nonzero result is required, and the name "short" must not remain.
  EXPECT_NE(CopyIntoNewFile(folder.get(), s.folder, "short", 0644), 0);
  EXPECT_FALSE(PathExists(s.work + "/short"));
  s.ExpectVictimUntouched();
}

TEST(Folder, DuplicateAndRemovalsByName) {
  Scene s;
  s.PlantLinks();
  std::optional<Folder> again = s.folder.Duplicate();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), s.folder.path());
  // The duplicate holds a descriptor of its own for the same path, and the calls below work
  // through it.
  EXPECT_NE(again->fd(), s.folder.fd());
  MakeDirs(s.work + "/dir/inner");
  EXPECT_EQ(again->RemoveFile("dir"), EISDIR);
  EXPECT_EQ(again->RemoveEmptyFolder("dir"), ENOTEMPTY);
  // A link to a folder is removed as a file: the link goes and its target stays. A real folder
  // gives EISDIR instead.
  EXPECT_EQ(again->RemoveFile("to-folder"), 0);
  EXPECT_EQ(again->RemoveFile("to-file"), 0);
  // Unlike RemoveTree, which returns 0 for a missing name, this reports ENOENT.
  EXPECT_EQ(again->RemoveFile("missing"), ENOENT);
  EXPECT_EQ(again->List(), std::vector<std::string>{"dir"});
  s.ExpectVictimUntouched();
}

}  // namespace
