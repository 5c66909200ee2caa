#include "util/file_ops.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/move_item.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::StderrCapture;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// What a tree holds, links not followed: relative path -> "dir 755", "file 644 <content>" or
// "link <target>".
using Listing = std::map<std::string, std::string>;

void ListInto(const std::string& root, const std::string& rel, Listing* out) {
  DIR* d = opendir((root + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = rel + "/" + name;
    struct stat st;
    if (lstat((root + path).c_str(), &st) != 0) continue;
    char mode[8];
    snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink((root + path).c_str(), target, sizeof target - 1);
      (*out)[path] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      (*out)[path] = std::string("dir ") + mode;
      ListInto(root, path, out);
    } else {
      (*out)[path] = std::string("file ") + mode + " " + testsupport::ReadFile(root + path);
    }
  }
  closedir(d);
}

Listing List(const std::string& root) {
  Listing listing;
  ListInto(root, "", &listing);
  return listing;
}

void MakeDir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void MakeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  WriteFile(path, content);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A file size limit for the scope (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it
// fails with EFBIG, as a full disk fails it); RLIM_INFINITY changes nothing.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : active_(bytes != RLIM_INFINITY) {
    if (!active_) return;
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  bool active_;
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(DeleteFolder, EmptiesTheFolderAndNeverFollowsLinks) {
  TempDir dir;
  const std::string target = dir / "target", outside = dir / "outside";
  MakeDir(target);
  MakeDir(outside);
  MakeFile(outside + "/keep.txt", "precious");
  MakeDir(outside + "/sub");
  MakeFile(outside + "/sub/deep.txt", "also precious");

  MakeFile(target + "/plain", "x");
  MakeFile(target + "/.abc", "hidden but long enough");
  MakeDir(target + "/nested");
  MakeDir(target + "/nested/more");
  MakeFile(target + "/nested/more/file", "y");
  MakeDir(target + "/keeps-dot");
  MakeFile(target + "/keeps-dot/.a", "short dot name");
  ASSERT_EQ(symlink(outside.c_str(), (target + "/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (target + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (target + "/dangling").c_str()), 0);
  const Listing outside_before = List(outside);

  StdoutCapture capture;
  EXPECT_EQ(DeleteFolder(target), 0);
  std::string out = capture.Finish();

  EXPECT_EQ(List(outside), outside_before);
  // The subfolder holding .a stays (its removal fails quietly); everything else is gone.
  EXPECT_EQ(List(target),
            (Listing{{"/keeps-dot", "dir 755"}, {"/keeps-dot/.a", "file 644 short dot name"}}));
  EXPECT_TRUE(Contains(out, "Deleting DIR " + target + "/nested\n")) << out;
  EXPECT_TRUE(Contains(out, "Deleting FILE " + target + "/nested/more/file\n"));
  EXPECT_TRUE(Contains(out, "Deleting FILE " + target + "/link-to-folder\n"));
  EXPECT_FALSE(Contains(out, "Deleting DIR " + target + "/link-to-folder"));
  EXPECT_FALSE(Contains(out, "Failed to delete"));
}

TEST(DeleteFolder, UnopenableFolderReturnsOne) {
  TempDir dir;
  MakeFile(dir / "file", "x");
  for (const std::string& path : {dir / "missing", dir / "file"}) {
    StdoutCapture capture;
    EXPECT_EQ(DeleteFolder(path), 1);
    EXPECT_TRUE(
        Contains(capture.Finish(), "[DeleteFolder] Deleting from '" + path + "' is NULL\n"));
  }
  EXPECT_TRUE(testsupport::PathExists(dir / "file"));
}

TEST(CopyFolder, CopiesContentsFollowingLinksWithoutModes) {
  TempDir dir;
  const std::string source = dir / "source", target = dir / "target";
  MakeDir(source);
  MakeDir(target);
  std::string chunk_sized(50000, 'c'), larger(100001, 'l');
  for (size_t i = 0; i < larger.size(); i++) larger[i] = static_cast<char>('a' + i % 26);
  MakeFile(source + "/exact", chunk_sized);
  MakeFile(source + "/larger", larger);
  MakeFile(source + "/empty", "");
  MakeFile(source + "/tool", "#!/bin/sh\n", 0755);
  MakeFile(source + "/.x", "skipped");
  MakeFile(source + "/.abc", "copied");
  MakeDir(source + "/sub", 0700);
  MakeFile(source + "/sub/inner", "inner");
  MakeDir(dir / "elsewhere");
  MakeFile(dir / "elsewhere/linked", "through a link");
  ASSERT_EQ(symlink((dir / "elsewhere/linked").c_str(), (source + "/file-link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (source + "/folder-link").c_str()), 0);

  mode_t old_mask = umask(022);
  StdoutCapture capture;
  int result = CopyFolder(source, target);
  std::string out = capture.Finish();
  umask(old_mask);
  EXPECT_EQ(result, 0) << out;
  EXPECT_EQ(List(target), (Listing{
                              {"/.abc", "file 644 copied"},
                              {"/empty", "file 644 "},
                              {"/exact", "file 644 " + chunk_sized},
                              {"/file-link", "file 644 through a link"},
                              {"/folder-link", "dir 755"},
                              {"/folder-link/linked", "file 644 through a link"},
                              {"/larger", "file 644 " + larger},
                              {"/sub", "dir 755"},
                              {"/sub/inner", "file 644 inner"},
                              {"/tool", "file 644 #!/bin/sh\n"},
                          }));
  EXPECT_TRUE(Contains(out, "[CopyFolder] Copying DIR " + target + "/sub\n"));
  EXPECT_TRUE(Contains(out, "[CopyFolder] Copying FILE " + target + "/larger\n"));
}

TEST(CopyFolder, FirstFailureStopsTheCopy) {
  struct Case {
    const char* name;
    void (*arrange)(const std::string& source, const std::string& target);
    int result;
    std::string log;  // {S} stands for the source, {T} for the target
    rlim_t file_size_limit = RLIM_INFINITY;
  };
  const Case cases[] = {
      {"MissingSource", [](const std::string& s, const std::string&) { rmdir(s.c_str()); }, 1,
       "[CopyFolder] SourceDir from '{S}' is NULL\n"},
      {"TargetFileIsAFolder",
       [](const std::string& s, const std::string& t) {
         MakeFile(s + "/f", "x");
         MakeDir(t + "/f");
       },
       1,
       "[CopyFolder] *************************** Unable to open destination file for copy "
       "{T}/f\n"},
      {"TargetFolderBlockedByAFile",
       [](const std::string& s, const std::string& t) {
         MakeDir(s + "/d");
         MakeFile(t + "/d", "in the way");
       },
       -1,
       "[CopyFolder] *************************** Failed to copy {S}/d to {T}/d (could not "
       "create target folder)\n"},
      {"NestedFailureTravelsUp",
       [](const std::string& s, const std::string& t) {
         MakeDir(s + "/d");
         MakeFile(s + "/d/f", "x");
         MakeDir(t + "/d");
         MakeDir(t + "/d/f");
       },
       1, "[CopyFolder] *************************** Failed to copy {S}/d to {T}/d\n"},
      // A write that fails (the disk is full, here a file size limit) must not pass for a good
      // copy.
      {"WriteFails",
       [](const std::string& s, const std::string&) {
         MakeFile(s + "/f", std::string(70000, 'w'));
       },
       1, "[CopyFolder] *************************** Unable to write destination file {T}/f\n",
       60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir / "source", target = dir / "target";
    MakeDir(source);
    MakeDir(target);
    c.arrange(source, target);
    std::string log = c.log;
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{S}", source}, {"{T}", target}}) {
      for (size_t at; (at = log.find(key)) != std::string::npos;) log.replace(at, 3, value);
    }
    StdoutCapture capture;
    int result;
    {
      FileSizeLimit limit(c.file_size_limit);
      result = CopyFolder(source, target);
    }
    std::string out = capture.Finish();
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(Contains(out, log)) << out;
  }
}

// A link planted at a target name would lead the copy's bytes into the file it points to. A
// link in the target is replaced by the copy; what it led to is untouched.
TEST(CopyFolder, ALinkInTheTargetIsReplacedNotWrittenThrough) {
  TempDir dir;
  const std::string source = dir / "source", target = dir / "target", victim = dir / "victim";
  MakeDir(source);
  MakeDir(target);
  MakeDir(victim, 0700);
  MakeFile(source + "/f", "new content");
  MakeDir(source + "/d");
  MakeFile(source + "/d/g", "inner");
  MakeFile(victim + "/secret", "the user's own", 0600);
  ASSERT_EQ(symlink((victim + "/secret").c_str(), (target + "/f").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (target + "/d").c_str()), 0);
  StdoutCapture capture;
  EXPECT_EQ(CopyFolder(source, target), 0) << capture.Finish();
  EXPECT_EQ(List(victim), (Listing{{"/secret", "file 600 the user's own"}}));
  EXPECT_EQ(
      List(target),
      (Listing{{"/d", "dir 755"}, {"/d/g", "file 644 inner"}, {"/f", "file 644 new content"}}));
}

TEST(CopyFile, CopiesOrLogsWhy) {
  TempDir dir;
  std::string content(123457, 'q');
  MakeFile(dir / "source", content, 0755);
  {
    StdoutCapture capture;
    CopyFile(dir / "source", dir / "copy");
    EXPECT_TRUE(Contains(capture.Finish(), "[Extractor] Copying FILE " + dir / "copy" + "\n"));
    EXPECT_EQ(testsupport::ReadFile(dir / "copy"), content);
  }
  const struct {
    std::string source, target, log;
    rlim_t file_size_limit = RLIM_INFINITY;
  } failures[] = {
      {dir / "missing", dir / "copy2",
       "[Extractor] *************************** Unable to open source file for copy " +
           dir / "missing" + "\n"},
      {dir / "source", dir / "no/such/folder",
       "[Extractor] *************************** Unable to open destination file for copy " +
           dir / "no/such/folder" + "\n"},
      // A device at the target is never written to, nor replaced.
      {dir / "source", "/dev/full",
       "[Extractor] *************************** Unable to open destination file for copy "
       "/dev/full\n"},
      {dir / "source", dir / "too-large",
       "[Extractor] *************************** Unable to write destination file " +
           dir / "too-large" + "\n",
       100000},
  };
  for (const auto& f : failures) {
    StdoutCapture capture;
    {
      FileSizeLimit limit(f.file_size_limit);
      CopyFile(f.source, f.target);
    }
    std::string out = capture.Finish();
    EXPECT_TRUE(Contains(out, f.log)) << out;
  }
  EXPECT_FALSE(testsupport::PathExists(dir / "copy2"));
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A link at the target is replaced by the copy, never written through.
  MakeFile(dir / "victim", "the user's own", 0600);
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "linked").c_str()), 0);
  StdoutCapture capture;
  CopyFile(dir / "source", dir / "linked");
  capture.Finish();
  EXPECT_EQ(testsupport::ReadFile(dir / "victim"), "the user's own");
  EXPECT_EQ(testsupport::ReadFile(dir / "linked"), content);
  ASSERT_EQ(lstat((dir / "linked").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(RenameWithFallback, PlainRenameAndRenameOntoAFullFolder) {
  TempDir dir;
  MakeDir(dir / "QuillonTemp-1");
  MakeFile(dir / "QuillonTemp-1/new", "new");
  MakeDir(dir / "Quillon-GU-3-complete");
  MakeFile(dir / "Quillon-GU-3-complete/old", "old");
  MakeDir(dir / "Quillon-GU-3-complete/old-sub");
  MakeFile(dir / "Quillon-GU-3-complete/old-sub/f", "old");

  StdoutCapture capture;
  EXPECT_EQ(RenameWithFallback(dir / "QuillonTemp-1", dir / "Quillon-GU-3-complete"), 0);
  std::string out = capture.Finish();
  EXPECT_EQ(List(dir.path()), (Listing{{"/Quillon-GU-3-complete", "dir 755"},
                                       {"/Quillon-GU-3-complete/new", "file 644 new"}}));
  EXPECT_TRUE(Contains(out, "[Extractor] Working dir is '"));
  EXPECT_TRUE(Contains(out, "[Rename] The target already exists. Deleting.\n"));
  EXPECT_TRUE(Contains(out, "[Rename] File '" + dir / "QuillonTemp-1" + "' renamed to '" +
                                dir / "Quillon-GU-3-complete" + "'\n"));
  EXPECT_FALSE(Contains(out, "Could not rename"));
}

// A link planted at a version folder's name would make the rename empty the folder it leads to
// (the user's files deleted). The link itself goes; what it led to is untouched; and a link
// given as the folder to empty is not opened at all.
TEST(RenameWithFallback, ALinkAtTheTargetIsRemovedNeverEmptied) {
  TempDir dir;
  MakeDir(dir / "victim", 0700);
  MakeFile(dir / "victim/precious", "the user's own", 0600);
  MakeDir(dir / "QuillonTemp-4");
  MakeFile(dir / "QuillonTemp-4/new", "new");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "Quillon-GU-4-complete").c_str()), 0);
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);

  StdoutCapture capture;
  EXPECT_EQ(RenameWithFallback(dir / "QuillonTemp-4", dir / "Quillon-GU-4-complete"), 0);
  EXPECT_EQ(DeleteFolder(dir / "link"), 1);
  std::string out = capture.Finish();
  EXPECT_EQ(List(dir / "victim"), (Listing{{"/precious", "file 600 the user's own"}})) << out;
  struct stat st {};
  ASSERT_EQ(lstat((dir / "Quillon-GU-4-complete").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(testsupport::ReadFile(dir / "Quillon-GU-4-complete/new"), "new");
  EXPECT_TRUE(Contains(out, "[Rename] The target already exists. Deleting.\n"));
  EXPECT_TRUE(Contains(out, "[DeleteFolder] Deleting from '" + dir / "link" + "' is NULL\n"));
}

// A fresh folder on a second file system for the cross-device cases (/dev/shm is a tmpfs on
// these machines); empty path() when there is none. Removed with its contents afterwards.
class FarDir {
 public:
  FarDir() {
    struct stat tmp, shm;
    if (stat("/tmp", &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev) {
      return;
    }
    char name[] = "/dev/shm/qtest-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~FarDir() {
    if (!path_.empty()) testsupport::RemoveTree(path_);
  }
  FarDir(const FarDir&) = delete;
  FarDir& operator=(const FarDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(RenameWithFallback, AcrossFileSystemsThePlatformMoveKeepsModes) {
  FarDir far;
  if (far.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  TempDir dir;
  const std::string source = dir / "QuillonTemp-2";
  const std::string target = far.path() + "/Quillon-JRE-17-complete";
  MakeDir(source, 0750);
  MakeFile(source + "/java", "#!/bin/sh\n", 0755);
  MakeDir(source + "/lib", 0700);
  MakeFile(source + "/lib/data", "bytes", 0600);
  ASSERT_EQ(symlink("lib/data", (source + "/alias").c_str()), 0);
  const Listing before = List(source);

  StdoutCapture capture;
  StderrCapture system_log;
  EXPECT_EQ(RenameWithFallback(source, target), 0);
  std::string out = capture.Finish();
  system_log.Finish();
  Listing after = List(target);
  struct stat st;
  bool target_is_dir = stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  mode_t target_mode = st.st_mode & 0777;

  EXPECT_TRUE(Contains(out, "[Rename] Could not rename '" + source + "' to '" + target + "' [" +
                                std::to_string(EXDEV) + "]\n"))
      << out;  // EXDEV
  EXPECT_TRUE(Contains(out, "[Rename] OSX Rename worked.\n"));
  EXPECT_TRUE(Contains(out, "' renamed to '" + target + "'\n"));
  EXPECT_FALSE(testsupport::PathExists(source));
  ASSERT_TRUE(target_is_dir);
  EXPECT_EQ(target_mode, 0750u);
  EXPECT_EQ(after, before);
}

// The entries of dir whose names begin as the copy folders' do.
std::vector<std::string> CopyFolders(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& [entry, what] : List(dir)) {
    if (entry.rfind("/QuillonTemp-copy.", 0) == 0) found.push_back(entry);
  }
  return found;
}

TEST(RenameWithFallback, TenMovesThenACopyThatCannotTakeTheNameIsRemovedAndTheFailureReturned) {
  // The target keeps a short dot name after it is emptied, so neither rename nor move can
  // replace it, and neither can the copy: the target gets no part of the source.
  TempDir dir;
  const std::string source = dir / "QuillonTemp-3", target = dir / "Quillon-App-5-complete";
  MakeDir(source);
  MakeFile(source + "/app.jar", "jar");
  MakeDir(target);
  MakeFile(target + "/.k", "kept");
  MakeFile(target + "/stale", "stale");

  StdoutCapture capture;
  StderrCapture system_log;
  EXPECT_EQ(RenameWithFallback(source, target), ENOTEMPTY);
  std::string out = capture.Finish();
  std::string logged = system_log.Finish();

  EXPECT_EQ(Occurrences(out, "[Rename] Could not rename '" + source + "' to '" + target + "' ["),
            10u);
  EXPECT_EQ(Occurrences(logged, "[Rename] Unable to move item: "), 10u) << logged;
  EXPECT_FALSE(Contains(out, "OSX Rename worked"));
  EXPECT_TRUE(Contains(out, "[Rename] [FAIL] Could not rename '" + source + "' to '" + target +
                                "' [" + std::to_string(ENOTEMPTY) + "]\n"))
      << out;
  EXPECT_TRUE(Contains(out, "[Rename] Can do no better than a copy on this filesystem\n"));
  const std::string copy = dir / ("QuillonTemp-copy." + std::to_string(getpid()) + ".0");
  EXPECT_TRUE(Contains(out, "[Rename] Created folder " + copy + "\n")) << out;
  EXPECT_TRUE(Contains(out, "[Rename] Copied " + source + " to " + copy + "\n"));
  EXPECT_TRUE(Contains(out, "[Rename] Could not rename '" + copy + "' to '" + target + "' [" +
                                std::to_string(ENOTEMPTY) + "]\n"));
  EXPECT_TRUE(Contains(out, "[Rename] Copy failed too! Severe filesystem issues.\n"));
  EXPECT_FALSE(Contains(out, "renamed to"));
  EXPECT_EQ(List(target), (Listing{{"/.k", "file 644 kept"}}));
  EXPECT_EQ(CopyFolders(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(List(source), (Listing{{"/app.jar", "file 644 jar"}}));
}

// A mount point cannot be renamed, but it can be copied: the copy is made beside the target and
// takes its name in one rename, and the source stays.
TEST(RenameWithFallback, ACopyMadeBesideTheTargetTakesItsName) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  const std::string source = dir / "QuillonTemp-6", target = dir / "Quillon-App-6-complete";
  MakeDir(source);
  if (testsupport::RunProcess({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", source})
          .exit_code != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  MakeFile(source + "/app.jar", "jar");
  MakeDir(source + "/lib");
  MakeFile(source + "/lib/native", "elf");

  StdoutCapture capture;
  StderrCapture system_log;
  const int result = RenameWithFallback(source, target);
  std::string out = capture.Finish();
  system_log.Finish();
  const Listing copied = List(target);
  const Listing left = List(source);
  testsupport::RunProcess({"umount", "-l", source});

  EXPECT_EQ(result, 0) << out;
  EXPECT_TRUE(Contains(out, "[Rename] [FAIL] Could not rename '" + source + "' to '" + target +
                                "' [" + std::to_string(EBUSY) + "]\n"))
      << out;
  const std::string copy = dir / ("QuillonTemp-copy." + std::to_string(getpid()) + ".0");
  EXPECT_TRUE(Contains(out, "[Rename] Copied " + source + " to " + copy + "\n")) << out;
  EXPECT_TRUE(Contains(out, "[Rename] File '" + copy + "' renamed to '" + target + "'\n"));
  EXPECT_FALSE(Contains(out, "Copy failed too"));
  EXPECT_EQ(copied, (Listing{{"/app.jar", "file 644 jar"},
                             {"/lib", "dir 755"},
                             {"/lib/native", "file 644 elf"}}));
  EXPECT_EQ(left, copied);
  EXPECT_EQ(CopyFolders(dir.path()), std::vector<std::string>{});
}

TEST(RenameWithFallback, NothingToMoveEndsInTheSevereFailureLine) {
  TempDir dir;
  StdoutCapture capture;
  StderrCapture system_log;
  EXPECT_EQ(RenameWithFallback(dir / "missing", dir / "target"), ENOENT);
  std::string out = capture.Finish();
  system_log.Finish();
  EXPECT_TRUE(Contains(out, "[Rename] [FAIL] Could not rename '" + dir / "missing" + "' to '" +
                                dir / "target" + "' [" + std::to_string(ENOENT) + "]\n"))
      << out;
  EXPECT_TRUE(Contains(out, "[Rename] Copy failed too! Severe filesystem issues.\n"));
}

TEST(MoveItem, AcrossFileSystemsReplacesOnlyWhatRenameWould) {
  FarDir far_dir;
  if (far_dir.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  TempDir here;
  const std::string& far = far_dir.path();

  struct Case {
    const char* name;
    bool source_is_dir;
    const char* existing;  // what is at the target first: "", "file", "empty-dir", "full-dir"
    bool moves;
  };
  const Case cases[] = {
      {"FolderToNothing", true, "", true},
      {"FolderOntoEmptyFolder", true, "empty-dir", true},
      {"FolderOntoFullFolder", true, "full-dir", false},
      {"FolderOntoFile", true, "file", false},
      {"FileToNothing", false, "", true},
      {"FileOntoFile", false, "file", true},
      {"FileOntoFolder", false, "empty-dir", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = here / c.name, target = far + "/" + c.name;
    if (c.source_is_dir) {
      MakeDir(source, 0705);
      MakeFile(source + "/x", "x", 0604);
    } else {
      MakeFile(source, "payload", 0751);
    }
    const std::string existing = c.existing;
    if (existing == "file") MakeFile(target, "old");
    if (existing == "empty-dir" || existing == "full-dir") MakeDir(target);
    if (existing == "full-dir") MakeFile(target + "/old", "old");
    Listing source_before = List(source);
    struct stat st;
    ASSERT_EQ(lstat(source.c_str(), &st), 0);
    const mode_t source_mode = st.st_mode & 07777;
    Listing target_before = List(target);

    std::string error;
    bool moved = platform::MoveItem(source, target, &error);
    EXPECT_EQ(moved, c.moves) << error;
    if (c.moves) {
      EXPECT_FALSE(testsupport::PathExists(source));
      ASSERT_EQ(lstat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, source_mode);
      EXPECT_EQ(List(target), source_before);
      if (!c.source_is_dir) {
        EXPECT_EQ(testsupport::ReadFile(target), "payload");
      }
    } else {
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(testsupport::PathExists(source));
      EXPECT_EQ(List(source), source_before);
      EXPECT_EQ(List(target), target_before);
    }
    testsupport::RemoveTree(source);
  }
}

TEST(LogWorkingDirectory, ShowsTheCurrentFolder) {
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  std::string expected = std::string("[Extractor] Working dir is '") + cwd + "'\n";
  free(cwd);
  StdoutCapture capture;
  LogWorkingDirectory();
  EXPECT_TRUE(Contains(capture.Finish(), expected));
}

}  // namespace
