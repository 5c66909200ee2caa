// ctest-labels: slow
// The install tree belongs to its user, tried as another local user and as a hostile file
// system would try it, on real bundles:
//   - after an install, a second real user (uid 65534 through setpriv; the tests run as root)
//     can create nothing anywhere in the master folder, and no entry is writable by group or
//     others, for a permanent and a temporary install;
//   - folders and files of another user under the names of a higher GU, a JRE, an application
//     and an LSO file are never used;
//   - a traced install starts no program but the JRE's java;
//   - a FIFO or a link to /dev/zero as the params file or the tail ends the run at once, and as
//     the JRE name override or the LSO file is taken as absent;
//   - in an install for every user, another user who takes the launch-properties names of the
//     coming seconds in the shared unrestricted folder stops no launch;
//   - another run that holds the install lock makes a run wait with its splash, for a bounded
//     time, then end with an alert;
//   - without a home folder, or with a test home that is refused, the run ends: it never falls
//     back to /tmp or to the real home.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/bundle_fixture.h"
#include "support/install_check.h"
#include "support/system_library.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::WrapperHome;
using testsupport::WrapperRunOptions;

constexpr char kPrepareOnly[] = "QNPREPARE_FOR_LAUNCH_ONLY";
constexpr uid_t kOtherUser = 65534;
constexpr char kSetpriv[] = "/usr/bin/setpriv";

bool Root() {
  return geteuid() == 0;
}

std::string GuFolder(const WrapperHome& home, const BundleSpec& spec) {
  return home.Master(spec.app_name) + "/" +
         testsupport::GuFolderName(testsupport::kFullSampleGuVersion);
}

// Runs argv as the other user, with no supplementary groups.
ProcessResult AsOtherUser(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {kSetpriv, "--reuid=" + std::to_string(kOtherUser),
                                   "--regid=" + std::to_string(kOtherUser), "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return testsupport::RunProcess(full);
}

// Every folder below master in which the other user managed to create a folder or a file, and
// every entry it may write (the probe removes what it made).
std::string WhatTheOtherUserCanCreate(const std::string& master) {
  const char* probe = R"(
find "$1" -type d -print0 2>/dev/null | while IFS= read -r -d '' d; do
  if mkdir "$d/.made-by-another-user" 2>/dev/null; then
    echo "made a folder in $d"; rmdir "$d/.made-by-another-user"
  fi
  if (: > "$d/.file-of-another-user") 2>/dev/null; then
    echo "made a file in $d"; rm -f "$d/.file-of-another-user"
  fi
done
find "$1" -writable -print 2>/dev/null | sed 's/^/may write /'
)";
  ProcessResult result = AsOtherUser({"/bin/bash", "-c", probe, "probe", master});
  return result.out;
}

class WrapperTrust : public testing::Test {
 protected:
  Bundle Write(const BundleSpec& spec) { return testsupport::WriteSampleBundle(spec, dir_.path()); }

  ProcessResult Run(const Bundle& bundle, std::vector<std::string> args = {},
                    std::vector<std::string> env = {}) {
    WrapperRunOptions options;
    options.args = std::move(args);
    options.env_set = std::move(env);
    options.timeout_seconds = 60;
    return testsupport::RunWrapper(bundle, home_, options);
  }

  void Install(const Bundle& bundle) {
    ProcessResult prepared = Run(bundle, {kPrepareOnly});
    ASSERT_EQ(prepared.exit_code, 0) << prepared.out;
  }

  TempDir dir_{"qtrust"};
  WrapperHome home_;
};

// ---------------------------------------------------------------------------------------------
// Another local user.

struct InstallType {
  const char* name;
  const char* install_type;
};

class OtherUser : public WrapperTrust, public testing::WithParamInterface<InstallType> {};

TEST_P(OtherUser, CanCreateNothingInTheMasterFolderAndNothingThereIsOpenToOthers) {
  if (!Root()) GTEST_SKIP() << "a second real user needs root (setpriv), as in CI";
  if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
  // A home as most Linux systems make it: others may look in, not write.
  ASSERT_EQ(chmod(home_.path().c_str(), 0755), 0);
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("Other"));
  spec.install_type = GetParam().install_type;
  Bundle bundle = Write(spec);
  ProcessResult run = Run(bundle);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  ASSERT_THAT(run.out, HasSubstr(testsupport::kSampleGreeting));

  const std::string master = home_.Master(spec.app_name);
  // The levels the run made, and everything in the master folder, launch properties and logs
  // included.
  EXPECT_EQ(WhatTheOtherUserCanCreate(home_.path() + "/Library"), "");
  EXPECT_EQ(testsupport::OpenToGroupOrOthers(home_.path() + "/Library"),
            std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(stat((home_.path() + "/Library").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((home_.path() + "/Library/Application Support").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The probe sees the master folder too when Library lets it in.
  ASSERT_EQ(chmod((home_.path() + "/Library").c_str(), 0755), 0);
  EXPECT_EQ(WhatTheOtherUserCanCreate(master), "");
  const std::string props_folder = GuFolder(home_, spec) + "/unrestricted";
  ASSERT_EQ(stat(props_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the launch properties are the user's alone";
}

INSTANTIATE_TEST_SUITE_P(InstallTypes, OtherUser,
                         testing::Values(InstallType{"Permanent", "perm_user"},
                                         InstallType{"Temporary", "temp"}),
                         [](const testing::TestParamInfo<InstallType>& info) {
                           return std::string(info.param.name);
                         });

// A higher GU, a JRE, and an LSO file holding options for the user's JVM, planted by another
// user, would run their code as the user. None is used; none is removed or changed either.
TEST_F(WrapperTrust, AnotherUsersHigherGuJreAndLsoFileAreNeverUsed) {
  if (!Root()) GTEST_SKIP() << "only root can give folders to another user, as in CI";
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("Foreign"));
  Bundle bundle = Write(spec);
  Install(bundle);
  const std::string master = home_.Master(spec.app_name);
  const std::string jre = testsupport::JreFolderName();
  const std::string foreign_gu = master + "/Quillon-Quillon-99-complete";
  const std::string foreign_jre =
      master + "/Quillon-" + std::string(testsupport::kSampleJreName) + "-99-complete";
  const std::string lso = master + "/QNApps/JRE-LastSuccessfulOptions-" + jre;
  // A whole GU that would launch, were it taken; an empty JRE that would be found broken (and
  // moved to Damaged), were it looked at; options that would reach the JVM.
  ASSERT_EQ(testsupport::RunProcess({"/bin/cp", "-a", GuFolder(home_, spec), foreign_gu}).exit_code,
            0);
  testsupport::MakeDirs(foreign_jre);
  testsupport::MakeDirs(foreign_jre + ".plugin");
  const char kLso[] = "1\0-Dquillon.planted=by-another-user";  // the count, then one entry
  testsupport::WriteFile(lso, std::string(kLso, sizeof kLso));
  for (const std::string& path : {foreign_gu, foreign_jre, foreign_jre + ".plugin", lso}) {
    ASSERT_EQ(testsupport::RunProcess({"/bin/chown", "-R", "65534:65534", path}).exit_code, 0);
  }

  ProcessResult run = Run(bundle);
  testsupport::LaunchReport report = testsupport::ReadLaunchReport(run.out);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(report.greeted) << run.out;
  EXPECT_EQ(report.gu_folder, GuFolder(home_, spec));
  EXPECT_THAT(run.out, HasSubstr("[PickFolder] Ignoring Quillon-Quillon-99-complete: " +
                                 foreign_gu + " is owned by user 65534"));
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Using private JRE " + jre + "\n"));
  EXPECT_THAT(run.out,
              HasSubstr("[Extractor] Ignoring " + lso + ": " + lso + " is owned by user 65534"));
  EXPECT_THAT(run.out, Not(HasSubstr("quillon.planted")));
  for (const std::string& path : {foreign_gu, foreign_jre, foreign_jre + ".plugin", lso}) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path << " was removed or moved";
    EXPECT_EQ(st.st_uid, kOtherUser) << path;
  }
  EXPECT_FALSE(testsupport::PathExists(master + "/Damaged"));
}

// Another user's folder under a higher application version does not stop the wrapper from
// installing the user's own application: the decision passes over it as if it were absent. (The
// sample GU picks the application folder to start by itself; that choice is the Java side's.)
TEST_F(WrapperTrust, AnotherUsersHigherApplicationDoesNotHideTheUsersOwn) {
  if (!Root()) GTEST_SKIP() << "only root can give folders to another user, as in CI";
  BundleSpec without_app = testsupport::FullSampleSpec(testsupport::UniqueAppName("ForeignApp"));
  without_app.app_version.clear();
  Install(Write(without_app));
  const std::string master = home_.Master(without_app.app_name);
  const std::string foreign_app = master + "/Quillon-" + without_app.app_name + "-99-complete";
  testsupport::MakeDirs(foreign_app);
  ASSERT_EQ(chown(foreign_app.c_str(), kOtherUser, kOtherUser), 0);

  BundleSpec with_app = without_app;
  with_app.app_version = testsupport::kFullSampleAppVersion;
  TempDir other_dir("qtrust");
  Bundle bundle = testsupport::WriteSampleBundle(with_app, other_dir.path());
  ProcessResult run = Run(bundle, {kPrepareOnly});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[PickFolder] Ignoring Quillon-" + without_app.app_name +
                                 "-99-complete: " + foreign_app + " is owned by user 65534"));
  EXPECT_THAT(run.out,
              HasSubstr("[Extractor] No app version found and we are offline so will extract\n"));
  EXPECT_TRUE(testsupport::PathExists(
      master + "/" +
      testsupport::AppFolderName(without_app.app_name, testsupport::kFullSampleAppVersion) +
      "/sampleapp.jar"));
  struct stat st {};
  ASSERT_EQ(lstat(foreign_app.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
}

// In an install for every user the unrestricted folder of a version folder is shared (sticky,
// open to all): every user's run writes its launch properties there. Another user creates, for
// the next 30 seconds, every name that follows from the time and the folder's entry count. The
// run still writes its own file, under a name of its own, and leaves the planted ones alone.
TEST_F(WrapperTrust, AnotherUserCannotTakeTheLaunchPropertiesNamesOfAnAllUsersInstall) {
  if (std::string why = testsupport::SystemLibraryUnavailable(); !why.empty()) GTEST_SKIP() << why;
  if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
  TempDir library("qlibrary");
  ASSERT_EQ(chmod(library.path().c_str(), 0755), 0);
  testsupport::MakeDirs(library / "Application Support");
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("AllUsers"));
  spec.install_type = "perm_all";
  Bundle bundle = Write(spec);
  ProcessOptions options;
  options.env_unset = {"DISPLAY"};
  options.timeout_seconds = 60;
  ProcessResult installed =
      testsupport::RunWithLibrary(library.path(), {bundle.executable}, options);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  const std::string gu = "/Library/Application Support/Quillon-" + spec.app_name + "/" +
                         testsupport::GuFolderName(testsupport::kFullSampleGuVersion);
  const std::string unrestricted = library.path() + gu.substr(strlen("/Library")) + "/unrestricted";
  struct stat st {};
  ASSERT_EQ(stat(unrestricted.c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 07777, 01777u) << "the folder every user's runs write into";
  const char* take_names = R"(
count=$(ls -a "$1" | wc -l)
start=$(date +%s%3N)
for ((ms = start; ms < start + 30000; ms++)); do : > "$1/unrestricted/QNLaunchProperties-$ms-$count"; done
)";
  const std::vector<std::string> own = WrapperHome::Entries(unrestricted);
  ProcessResult taken = testsupport::RunWithLibrary(
      library.path(),
      {kSetpriv, "--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
       "--clear-groups", "/bin/bash", "-c", take_names, "take", gu});
  ASSERT_EQ(taken.exit_code, 0) << taken.out << taken.err;
  const std::vector<std::string> after = WrapperHome::Entries(unrestricted);
  std::vector<std::string> planted;
  std::set_difference(after.begin(), after.end(), own.begin(), own.end(),
                      std::back_inserter(planted));
  ASSERT_EQ(planted.size(), 30000u);

  ProcessResult run = testsupport::RunWithLibrary(library.path(), {bundle.executable}, options);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("Unable to write Launch Properties file!")));
  const testsupport::LaunchReport report = testsupport::ReadLaunchReport(run.out);
  EXPECT_TRUE(report.greeted) << run.out;
  ASSERT_FALSE(report.props_file.empty()) << run.out;
  const std::string props = report.props_file.substr(report.props_file.rfind('/') + 1);
  EXPECT_EQ(report.props_file, gu + "/unrestricted/" + props);
  EXPECT_FALSE(std::binary_search(planted.begin(), planted.end(), props)) << props;
  ASSERT_EQ(stat((unrestricted + "/" + props).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const std::string& name : {planted.front(), planted.back()}) {
    ASSERT_EQ(stat((unrestricted + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kOtherUser) << name;
    EXPECT_EQ(st.st_size, 0) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Programs started.

// The programs a traced run started (successful execve calls), in order.
std::vector<std::string> ProgramsStarted(const std::string& trace_file) {
  std::vector<std::string> programs;
  std::ifstream trace(trace_file);
  for (std::string line; std::getline(trace, line);) {
    size_t call = line.find("execve(\"");
    if (call == std::string::npos || line.find(" = 0") == std::string::npos) continue;
    size_t start = call + 8;
    programs.push_back(line.substr(start, line.find('"', start) - start));
  }
  return programs;
}

// Every file step is a system call, never a chmod, mv, rm, rmdir, ln, ls or readlink child: a
// first install starts the wrapper and the JRE's own java (its class-data dump), nothing else.
TEST_F(WrapperTrust, AnInstallStartsNoProgramButJava) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace (scripts/install-deps)";
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("Traced"));
  Bundle bundle = Write(spec);
  const std::string trace = dir_ / "trace.txt";
  ProcessOptions options;
  options.env_set = {"QUILLON_TEST_HOME=" + home_.path()};
  options.env_unset = {"DISPLAY"};
  options.timeout_seconds = 120;
  ProcessResult run = testsupport::RunProcess(
      {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-o", trace, bundle.executable},
      options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_THAT(run.out, HasSubstr(testsupport::kSampleGreeting));
  std::vector<std::string> programs = ProgramsStarted(trace);
  ASSERT_FALSE(programs.empty()) << testsupport::ReadFile(trace);
  EXPECT_EQ(programs.front(), bundle.executable);
  std::string others;
  for (size_t i = 1; i < programs.size(); ++i) {
    const std::string& program = programs[i];
    const bool java = program.rfind(home_.Master(spec.app_name) + "/", 0) == 0 &&
                      program.size() > 9 &&
                      program.compare(program.size() - 9, 9, "/bin/java") == 0;
    if (!java) others += program + "\n";
  }
  EXPECT_EQ(others, "") << "programs other than the JRE's java";
  EXPECT_GE(programs.size(), 2u) << "the class-data dump runs the new JRE's java";
}

// ---------------------------------------------------------------------------------------------
// Files that are not files.

enum class Hostile { kFifo, kLinkToDevZero };

void MakeHostile(const std::string& path, Hostile kind) {
  unlink(path.c_str());
  if (kind == Hostile::kFifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  } else {
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
  }
}

struct HostileCase {
  const char* name;
  Hostile kind;
};

const HostileCase kHostileKinds[] = {{"Fifo", Hostile::kFifo},
                                     {"LinkToDevZero", Hostile::kLinkToDevZero}};

class HostileFile : public WrapperTrust, public testing::WithParamInterface<HostileCase> {};

// A FIFO or a link to /dev/zero as the params file or the tail never holds the wrapper before
// any window: both files are required, so the run ends at once with status 1.
TEST_P(HostileFile, AsTheParamsFileOrTheTailEndsTheRunAtOnce) {
  for (bool params : {true, false}) {
    SCOPED_TRACE(params ? "params file" : "tail");
    BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("Hostile"));
    spec.tail_as_resource = !params;
    Bundle bundle = Write(spec);
    MakeHostile(
        params ? bundle.app + "/Contents/Resources/AppParams.excludefromsigning" : bundle.tail_file,
        GetParam().kind);
    WrapperRunOptions options;
    options.timeout_seconds = 20;
    ProcessResult run = testsupport::RunWrapper(bundle, home_, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_LT(run.seconds, 2.0);
    EXPECT_THAT(run.out,
                HasSubstr(params ? "Failed to extract wrapper params - couldn't open "
                                   "params file"
                                 : "Failed to extract wrapper tail - couldn't open file " +
                                       bundle.executable.substr(0, bundle.executable.rfind('/')) +
                                       "/../Resources/Tail\n"));
  }
}

// The override and the LSO file are optional: in their place, a FIFO or /dev/zero is passed over
// as if absent, at once, and the run launches.
TEST_P(HostileFile, AsTheOverrideOrTheLsoFileIsTakenAsAbsent) {
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("HostileOpt"));
  Bundle bundle = Write(spec);
  Install(bundle);
  const std::string master = home_.Master(spec.app_name);
  const std::string override_file = master + "/QNApps/JreNameOverride";
  const std::string lso =
      master + "/QNApps/JRE-LastSuccessfulOptions-" + testsupport::JreFolderName();
  MakeHostile(override_file, GetParam().kind);
  MakeHostile(lso, GetParam().kind);
  WrapperRunOptions options;
  options.timeout_seconds = 30;
  ProcessResult run = testsupport::RunWrapper(bundle, home_, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr(testsupport::kSampleGreeting));
  EXPECT_THAT(run.out, HasSubstr("[JREOverride] Ignoring " + override_file + ": "));
  EXPECT_THAT(run.out, HasSubstr("[JREOverride] No JRE name override, will continue to use " +
                                 std::string(testsupport::kSampleJreName) + "\n"));
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Ignoring " + lso + ": "));
  EXPECT_THAT(run.out, HasSubstr("JRE LSO file does not exist\n"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileFile, testing::ValuesIn(kHostileKinds),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// The install lock.

// A run that holds the lock (or anyone who can open it) never makes a later run wait for ever
// with no window: the wait shows the splash and ends, after the bounded time, with an alert and
// status 1.
TEST_F(WrapperTrust, AWaitForTheInstallLockShowsTheSplashAndEnds) {
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("Locked"));
  Bundle bundle = Write(spec);
  Install(bundle);
  const std::string lock_path = home_.Master(spec.app_name) + "/QNApps/InstallLock";
  struct stat st {};
  ASSERT_EQ(lstat(lock_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "only the user may open the lock";
  platform::UniqueFd held(open(lock_path.c_str(), O_RDONLY));
  ASSERT_TRUE(held);
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

  ProcessResult run = Run(bundle, {}, {"QUILLON_TEST_LOCK_WAIT_MS=1500"});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_GE(run.seconds, 1.5);
  EXPECT_LT(run.seconds, 10.0);
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Another run is installing into " +
                                 home_.Master(spec.app_name) + "; waiting for it\n"));
  EXPECT_THAT(run.out,
              HasSubstr("Another run of this application has been installing into " +
                        home_.Master(spec.app_name) + " for 1 s; giving up. Cannot run!\n"));
  EXPECT_THAT(run.err, HasSubstr("ShowSplash")) << "the wait shows the splash";
  EXPECT_THAT(run.out, Not(HasSubstr(testsupport::kSampleGreeting)));

  held.reset();
  ProcessResult after = Run(bundle);
  EXPECT_EQ(after.exit_code, 0) << after.out;
}

// ---------------------------------------------------------------------------------------------
// The home folder.

// With no user-database entry and no absolute HOME there is no home to install in, and below
// /tmp another user's /tmp/Library would be used. Such a run ends with an alert.
TEST_F(WrapperTrust, NoHomeFolderEndsTheRun) {
  if (!Root()) GTEST_SKIP() << "a user id without a user-database entry needs root (setpriv)";
  if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("Homeless"));
  Bundle bundle = Write(spec);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the other id must reach the bundle
  const bool tmp_library_before = testsupport::PathExists("/tmp/Library");
  for (const char* home : {"", "relative/home"}) {
    SCOPED_TRACE(home);
    ProcessOptions options;
    options.env_unset = {"QUILLON_TEST_HOME", "HOME", "DISPLAY"};
    if (*home) options.env_set = {std::string("HOME=") + home};
    options.timeout_seconds = 20;
    ProcessResult run = testsupport::RunProcess(
        {kSetpriv, "--reuid=54321", "--regid=54321", "--clear-groups", bundle.executable}, options);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("No home folder for user id 54321. Cannot run!\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Master folder is")));
  }
  if (!tmp_library_before) {
    EXPECT_FALSE(testsupport::PathExists("/tmp/Library"));
  }
}

// A refused test home never falls back to the real home: it ends the run, and nothing is made
// in the real home.
TEST_F(WrapperTrust, ARefusedTestHomeEndsTheRun) {
  BundleSpec spec = testsupport::FullSampleSpec(testsupport::UniqueAppName("Refused"));
  Bundle bundle = Write(spec);
  std::string home = testsupport::RunProcess({"/bin/sh", "-c", "echo ~"}).out;
  ASSERT_EQ(symlink(home_.path().c_str(), (dir_ / "home-link").c_str()), 0);
  for (const std::string& value : {dir_ / "home-link", dir_ / "home-link/"}) {
    SCOPED_TRACE(value);
    ProcessOptions options;
    options.env_set = {"QUILLON_TEST_HOME=" + value};
    options.env_unset = {"DISPLAY"};
    options.timeout_seconds = 20;
    ProcessResult run = testsupport::RunProcess({bundle.executable}, options);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_THAT(run.out,
                HasSubstr("[Extractor] Refusing QUILLON_TEST_HOME=" + value + ": a link\n"));
    EXPECT_THAT(run.out, HasSubstr("QUILLON_TEST_HOME cannot be used as the home folder. Cannot "
                                   "run!\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Master folder is")));
  }
  while (!home.empty() && home.back() == '\n') home.pop_back();
  EXPECT_FALSE(
      testsupport::PathExists(home + "/Library/Application Support/Quillon-" + spec.app_name));
  EXPECT_FALSE(testsupport::PathExists(home_.path() + "/Library"));
}

}  // namespace
