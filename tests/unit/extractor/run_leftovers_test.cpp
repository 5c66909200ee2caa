// What ended runs leave behind: launch-properties files, removed by their age, only where the
// launch writes them and only under their own name (a file that may still be waiting for its Java
// side stays), and the temporary folders of runs that ended early.
#include "extractor/run_leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::TempDir;

// A file at path, last written seconds_ago.
void Plant(const std::string& path, long seconds_ago) {
  testsupport::WriteFile(path, "qnstat_key");
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RemoveEndedLaunchProperties, OnlyOldFilesOfTheirNameInVersionFoldersGo) {
  TempDir dir;
  const std::string master = dir / "Quillon-App";
  const std::string gu = master + "/Quillon-Quillon-5-complete/unrestricted";
  const std::string older_gu = master + "/Quillon-Quillon-4-complete/unrestricted";
  const std::string elsewhere = master + "/QNApps/unrestricted";
  for (const std::string& folder : {gu, older_gu, elsewhere}) testsupport::MakeDirs(folder);
  const long hour = 3600;
  struct Entry {
    std::string path;
    long age;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {gu + "/QNLaunchProperties-1700000000000-5", 2 * hour, true},
      {gu + "/QNLaunchProperties-1700000000001-6", hour + 60, true},
      {older_gu + "/QNLaunchProperties-1600000000000-3", 200 * hour, true},
      // Written within the hour: its run's Java side may not have read it yet.
      {gu + "/QNLaunchProperties-1800000000000-7", hour - 60, false},
      {gu + "/QNLaunchProperties-1800000000001-8", 0, false},
      // Other names, and folders that are no version folders, are not the launch's.
      {gu + "/SomethingElse", 300 * hour, false},
      {elsewhere + "/QNLaunchProperties-1-1", 300 * hour, false},
  };
  for (const Entry& e : entries) Plant(e.path, e.age);
  // A link under the name, and a version folder's name that is a link to a folder holding an old
  // file: neither is followed.
  const std::string outside = dir / "outside";
  testsupport::MakeDirs(outside + "/unrestricted");
  Plant(outside + "/unrestricted/QNLaunchProperties-1-1", 300 * hour);
  ASSERT_EQ(symlink(outside.c_str(), (master + "/Quillon-Linked-1-complete").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/unrestricted/QNLaunchProperties-1-1").c_str(),
                    (gu + "/QNLaunchProperties-2-2").c_str()),
            0);

  testsupport::StdoutCapture out;
  EXPECT_EQ(RemoveEndedLaunchProperties(master), 3u);
  EXPECT_EQ(RemoveEndedLaunchProperties(master), 0u);
  std::string printed = out.Finish();
  EXPECT_NE(printed.find("[Extractor] Removed 3 launch properties files of ended runs\n"),
            std::string::npos)
      << printed;
  for (const Entry& e : entries) {
    EXPECT_EQ(testsupport::PathExists(e.path), !e.removed) << e.path;
  }
  EXPECT_TRUE(testsupport::PathExists(outside + "/unrestricted/QNLaunchProperties-1-1"));
  struct stat st {};
  EXPECT_EQ(lstat((gu + "/QNLaunchProperties-2-2").c_str(), &st), 0);
}

TEST(RemoveEndedLaunchProperties, AMissingMasterFolderRemovesNothing) {
  TempDir dir;
  EXPECT_EQ(RemoveEndedLaunchProperties(dir / "none"), 0u);
}

}  // namespace

TEST(RemoveLeftoverTempFolders, OnlyTheUsersOwnTemporaryFoldersGoAndNoLinkIsFollowed) {
  TempDir dir;
  const std::string master = dir / "Quillon-App";
  const std::string killed = master + "/QuillonTemp-1700000000-4-app";
  const std::string empty = master + "/QuillonTemp-1700000001-5-app";
  const std::string open_to_others = master + "/QuillonTemp-1700000002-6-app";
  const std::string installed = master + "/Quillon-Quillon-5-complete";
  for (const std::string& folder :
       {killed + "/Contents/Home/lib", empty, open_to_others, installed}) {
    testsupport::MakeDirs(folder);
  }
  testsupport::WriteFile(killed + "/Contents/Home/lib/modules", std::string(4096, 'm'));
  testsupport::WriteFile(open_to_others + "/kept", "x");
  ASSERT_EQ(chmod(open_to_others.c_str(), 0777), 0);
  testsupport::WriteFile(installed + "/gu.jar", "jar");
  // A temporary name that is a link to the user's files elsewhere: never emptied through.
  const std::string outside = dir / "outside";
  testsupport::MakeDirs(outside);
  testsupport::WriteFile(outside + "/precious", "keep me");
  const std::string linked = master + "/QuillonTemp-1700000003-7-app";
  ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);

  testsupport::StdoutCapture out;
  std::optional<Folder> folder = Folder::Open(master);
  ASSERT_TRUE(folder);
  EXPECT_EQ(RemoveLeftoverTempFolders(*folder), 2u);
  std::string printed = out.Finish();
  EXPECT_NE(printed.find("[Extractor] Removed the temporary folder " + killed +
                         " of a run that ended early\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(testsupport::PathExists(killed));
  EXPECT_FALSE(testsupport::PathExists(empty));
  EXPECT_TRUE(testsupport::PathExists(open_to_others + "/kept"));
  EXPECT_TRUE(testsupport::PathExists(installed + "/gu.jar"));
  EXPECT_EQ(testsupport::ReadFile(outside + "/precious"), "keep me");
  struct stat st {};
  EXPECT_EQ(lstat(linked.c_str(), &st), 0);
}

// An update fills its temporary folder without the install lock and holds it locked meanwhile:
// the folder is in use, however it looks, and stays; once the lock goes it is a leftover.
TEST(RemoveLeftoverTempFolders, AFolderAnUpdateHoldsLockedStays) {
  TempDir dir;
  const std::string master = dir / "Quillon-App";
  const std::string filling = master + "/QuillonTemp-1700000000-4-app";
  testsupport::MakeDirs(filling + "/Contents");
  std::optional<Folder> folder = Folder::Open(master);
  ASSERT_TRUE(folder);
  std::optional<Folder> held = folder->OpenChild("QuillonTemp-1700000000-4-app");
  ASSERT_TRUE(held);
  ASSERT_EQ(flock(held->fd(), LOCK_EX), 0);

  testsupport::StdoutCapture out;
  EXPECT_EQ(RemoveLeftoverTempFolders(*folder), 0u);
  EXPECT_NE(out.Finish().find("a running update fills it"), std::string::npos);
  EXPECT_TRUE(testsupport::PathExists(filling + "/Contents"));
  held.reset();
  testsupport::StdoutCapture again;
  EXPECT_EQ(RemoveLeftoverTempFolders(*folder), 1u);
  again.Finish();
  EXPECT_FALSE(testsupport::PathExists(filling));
}
