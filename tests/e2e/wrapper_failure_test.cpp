// How a wrapper run fails, end to end: an archive whose content was changed after it was signed,
// a bundle cut short anywhere in its tail, an install type whose shared folder cannot be
// written, and a component whose final move into place fails. Each must end with exit code 1
// quickly, and nothing of the component it was working on may be in place afterwards, so that no
// later run picks a half-installed version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/install_check.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::PathExists;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::WrapperHome;

const std::string kJreFolder = std::string("Quillon-") + testsupport::kSampleJreName + "-" +
                               testsupport::kSampleJreVersion + "-complete";

class WrapperFailure : public testing::Test {
 protected:
  Bundle Write(const BundleSpec& spec) {
    TempDir* dir = &dirs_.emplace_back("qbundle");
    return testsupport::WriteSampleBundle(spec, dir->path());
  }

  std::string Master() const { return home_.Master(app_name_); }
  std::string GuFolder() const { return Master() + "/Quillon-Quillon-5-complete"; }
  std::string AppFolder() const { return Master() + "/Quillon-" + app_name_ + "-2-complete"; }
  std::string JreFolder() const { return Master() + "/" + kJreFolder; }

  // Temporary folders left in the master folder (they must hold nothing).
  std::vector<std::string> FilledTempFolders() const {
    std::vector<std::string> filled;
    for (const std::string& name : WrapperHome::Entries(Master())) {
      if (name.rfind("QuillonTemp-", 0) == 0 &&
          !WrapperHome::Entries(Master() + "/" + name).empty()) {
        filled.push_back(name);
      }
    }
    return filled;
  }

  std::string app_name_ = testsupport::UniqueAppName("Failure");
  std::list<TempDir> dirs_;
  WrapperHome home_;
  TempDir scratch_{"qtamper"};
};

// One byte of a file's content changed after signing: the xz container is made anew, so only
// the signature can tell.
std::string Tampered(const std::string& archive, const std::string& inside_path) {
  std::string stream = testsupport::XzDecompress(archive);
  size_t at = stream.find(inside_path);
  EXPECT_NE(at, std::string::npos) << inside_path;
  // Past the path and the length field, well inside the content.
  size_t target = at + inside_path.size() + 200;
  EXPECT_LT(target, stream.find("qnArcSpBlock_DigitalSignature1"));
  stream[target] = static_cast<char>(stream[target] ^ 0x5a);
  // The fastest preset: the JRE's stream is large, and the container's make-up does not matter.
  std::string xz;
  pack::XzWriter writer([&xz](const char* bytes, size_t length) { xz.append(bytes, length); }, 0);
  writer.Write(stream.data(), stream.size());
  writer.Finish();
  return xz;
}

enum class Component { kGu, kJre, kApp };

struct TamperCase {
  const char* name;
  Component component;
  const char* inside_path;  // an entry of the component's archive whose content is changed
};

void PrintTo(const TamperCase& c, std::ostream* os) {
  *os << c.name;
}

const TamperCase kTamperCases[] = {
    {"Gu", Component::kGu, "samplegu.jar"},
    {"Jre", Component::kJre, "Contents/Home/lib/modules"},
    {"App", Component::kApp, "sampleapp.jar"},
};

class WrapperTamperedArchive : public WrapperFailure,
                               public testing::WithParamInterface<TamperCase> {};

TEST_P(WrapperTamperedArchive, EndsWithExitOneAndNothingInPlace) {
  const TamperCase& c = GetParam();
  BundleSpec spec = testsupport::FullSampleSpec(app_name_);
  std::string key = testsupport::Artefacts().key_dir + "/private.der";
  auto tampered_archive = [&](const std::string& jar, const Release& release) {
    std::string dir = scratch_.path() + "/tree";
    testsupport::MakeDirs(dir);
    testsupport::WriteFile(dir + "/" + jar + ".jar",
                           testsupport::ReadFile(testsupport::JavaJarDir() + "/" + jar + ".jar"));
    pack::ArchiveOptions options;
    options.dir = dir;
    options.private_key_path = key;
    options.release = release;
    std::string path = scratch_.path() + "/tampered.p2.l2";
    testsupport::WriteFile(path, Tampered(pack::ArchiveBytes(options), c.inside_path));
    return path;
  };
  switch (c.component) {
    case Component::kGu:
      spec.gu_archive = tampered_archive("samplegu", {kComponentGu, kGuName, spec.gu_version});
      break;
    case Component::kApp:
      spec.app_archive =
          tampered_archive("sampleapp", {kComponentApp, spec.app_name, spec.app_version});
      break;
    case Component::kJre:
      spec.jre_archive = scratch_.path() + "/tampered.p2.l2";
      testsupport::WriteFile(
          spec.jre_archive,
          Tampered(testsupport::ReadFile(testsupport::Artefacts().jre_archive), c.inside_path));
      break;
  }
  Bundle bundle = Write(spec);
  ProcessResult run = testsupport::RunWrapper(bundle, home_);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("[Unarchiver] ERROR - unable to verify signature of hash of archive.\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("[GU]")));
  EXPECT_EQ(PathExists(GuFolder()), c.component != Component::kGu);
  EXPECT_EQ(PathExists(JreFolder()), c.component == Component::kApp);
  EXPECT_EQ(PathExists(JreFolder() + ".plugin"), c.component == Component::kApp);
  EXPECT_FALSE(PathExists(AppFolder()));
  EXPECT_EQ(FilledTempFolders(), std::vector<std::string>{});

  // The untouched bundle installs over what is left and runs.
  ProcessResult good =
      testsupport::RunWrapper(Write(testsupport::FullSampleSpec(app_name_)), home_);
  EXPECT_EQ(good.exit_code, 0) << good.out;
  EXPECT_THAT(good.out, HasSubstr(testsupport::kSampleGreeting));
}

INSTANTIATE_TEST_SUITE_P(Components, WrapperTamperedArchive, testing::ValuesIn(kTamperCases),
                         [](const testing::TestParamInfo<TamperCase>& info) {
                           return std::string(info.param.name);
                         });

// The bundle's tail cut at a point: inside the static fields, inside or between the records.
// Records in tail order: 0 nativesplash.png, 1 QuillonGU.p2.l2, 2 QuillonLaunch,
// 3 QuillonVersion, 4 QuillonJRE.p2.l2, 5 QuillonApp.p2.l2, 6 QuillonVersion.
struct CutCase {
  const char* name;
  int record;     // -1: inside the static fields
  long into;      // bytes into that record (negative: counted back from the record's end)
  bool gu_done;   // the GU was whole and is in place
  bool jre_done;  // the JRE was whole and is in place
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

const CutCase kCutCases[] = {
    {"InStaticFields", -1, 0, false, false}, {"InGuSplash", 0, 40, false, false},
    {"InGuArchive", 1, 4000, false, false},  {"BeforeGuVersion", 3, 0, false, false},
    {"BeforeJre", 4, 0, true, false},        {"InJreArchive", 4, 3000000, true, false},
    {"BeforeApp", 5, 0, true, true},         {"InAppArchive", 5, 500, true, true},
    {"BeforeAppVersion", 6, 0, true, true},  {"InAppVersion", 6, -1, true, true},
};

class WrapperTruncatedBundle : public WrapperFailure,
                               public testing::WithParamInterface<CutCase> {};

TEST_P(WrapperTruncatedBundle, EndsWithExitOneWithinSeconds) {
  const CutCase& c = GetParam();
  Bundle bundle = Write(testsupport::FullSampleSpec(app_name_));
  ASSERT_EQ(bundle.record_offsets.size(), 7u);
  size_t cut;
  if (c.record < 0) {
    cut = bundle.record_offsets[0] - 30;
  } else if (c.into >= 0) {
    cut = bundle.record_offsets[c.record] + static_cast<size_t>(c.into);
  } else {
    size_t end = static_cast<size_t>(c.record) + 1 < bundle.record_offsets.size()
                     ? bundle.record_offsets[c.record + 1]
                     : bundle.records_end;
    cut = end - static_cast<size_t>(-c.into);
  }
  ASSERT_EQ(truncate(bundle.tail_file.c_str(), static_cast<off_t>(cut)), 0);

  testsupport::WrapperRunOptions options;
  options.timeout_seconds = 60;
  ProcessResult run = testsupport::RunWrapper(bundle, home_, options);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_THAT(run.out, Not(HasSubstr("[GU]")));
  EXPECT_EQ(PathExists(GuFolder()), c.gu_done);
  EXPECT_EQ(PathExists(JreFolder()), c.jre_done);
  EXPECT_EQ(PathExists(JreFolder() + ".plugin"), c.jre_done);
  EXPECT_FALSE(PathExists(AppFolder()));
  EXPECT_EQ(FilledTempFolders(), std::vector<std::string>{});
  if (HasFailure()) ADD_FAILURE() << "the run's output:\n" << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cuts, WrapperTruncatedBundle, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

// A "perm_all" build installs below /Library/Application Support, which cannot be made here:
// the GU's temporary folder cannot be created, and the wrapper does not elevate itself.
// The alert says so, not a line about an elevation that never happens.
TEST_F(WrapperFailure, AllUsersInstallWithoutWriteAccessEndsNamingTheFolderThatCannotBeMade) {
  struct stat st {};
  if (stat("/Library/Application Support", &st) == 0) {
    GTEST_SKIP() << "/Library/Application Support exists on this machine";
  }
  BundleSpec spec = testsupport::FullSampleSpec(app_name_);
  spec.install_type = "perm_all";
  ProcessResult run = testsupport::RunWrapper(Write(spec), home_);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  std::string out = testsupport::WithoutLogPrefixes(run.out);
  const std::string master = "/Library/Application Support/Quillon-" + spec.app_name;
  EXPECT_THAT(out, HasSubstr("[Extractor] Unable to create GU Temp folder - assuming elevation "
                             "required\n"));
  EXPECT_THAT(out, HasSubstr("Unable to install the GU: " + master + " could not be created\n"));
  EXPECT_THAT(out, HasSubstr("[Alert] Showing the failure alert: Its updater could not be "
                             "installed: " +
                             master + " could not be created.\n"));
  EXPECT_THAT(out, Not(HasSubstr("Performing elevated")));
  EXPECT_FALSE(PathExists("/Library/Application Support"));
}

// A tmpfs mounted at a path of its own making (a folder of mode 0755), which nothing can rename
// or replace: unmounted and removed again when the case is done with it.
class MountPoint {
 public:
  explicit MountPoint(std::string path) : path_(std::move(path)) {}
  ~MountPoint() { Remove(); }
  // "" when mounted, else why not.
  std::string Mount() {
    if (mkdir(path_.c_str(), 0755) != 0) return std::string("mkdir: ") + strerror(errno);
    ProcessResult r = testsupport::RunProcess(
        {"mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", path_});
    if (r.exit_code != 0) return "mount failed: " + r.err;
    mounted_ = true;
    return "";
  }
  void Remove() {
    if (mounted_) testsupport::RunProcess({"umount", "-l", path_});
    mounted_ = false;
    rmdir(path_.c_str());
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

struct MoveCase {
  const char* name;
  const char* component;  // as the alert names it
  // The version folder's entry name in the master folder, for the application app_name.
  std::string (*target)(const std::string& app_name);
  const char* success_line;  // logged only once the move is done
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

const MoveCase kMoveCases[] = {
    {"Gu", "updater", [](const std::string&) { return std::string("Quillon-Quillon-5-complete"); },
     "[Extractor] Recreating GU location\n"},
    {"Jre", "Java runtime", [](const std::string&) { return kJreFolder + ".plugin"; },
     "[Extractor] Renamed JRE folder to "},
    {"App", "application",
     [](const std::string& app_name) { return "Quillon-" + app_name + "-2-complete"; },
     "[Extractor] Renaming App folder to "},
};

class WrapperFailedMove : public WrapperFailure, public testing::WithParamInterface<MoveCase> {};

// A mount point at a component's version folder name: neither a rename nor the copy can take
// the name. The run ends with status 1 and an alert that names the move and its reason, no
// temporary folder stays and nothing is under the name; once the mount is gone, the next start
// installs everything and runs.
TEST_P(WrapperFailedMove, EndsTheRunNamingTheMoveAndLeavesNothingBehind) {
  const MoveCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root, as in CI";
  // The levels the wrapper would make, with its modes.
  const std::string library = home_.path() + "/Library";
  ASSERT_TRUE(mkdir(library.c_str(), 0700) == 0 || errno == EEXIST) << strerror(errno);
  ASSERT_EQ(mkdir((library + "/Application Support").c_str(), 0755), 0) << strerror(errno);
  ASSERT_EQ(mkdir(Master().c_str(), 0755), 0) << strerror(errno);
  const std::string target = Master() + "/" + c.target(app_name_);
  MountPoint blocker(target);
  const std::string mounted = blocker.Mount();
  if (!mounted.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted;

  Bundle bundle = Write(testsupport::FullSampleSpec(app_name_));
  testsupport::WrapperRunOptions options;
  options.timeout_seconds = 120;
  ProcessResult failed = testsupport::RunWrapper(bundle, home_, options);
  const std::string out = testsupport::WithoutLogPrefixes(failed.out);
  EXPECT_EQ(failed.exit_code, 1) << out;
  EXPECT_THAT(out,
              HasSubstr("[Alert] Showing the failure alert: Its " + std::string(c.component) +
                        " could not be installed: could not move " + Master() + "/QuillonTemp-"));
  EXPECT_THAT(out, HasSubstr(" to " + target + ": " + strerror(EBUSY) + ".\n"));
  EXPECT_THAT(out, Not(HasSubstr(c.success_line)));
  EXPECT_THAT(out, Not(HasSubstr("[GU]")));
  EXPECT_EQ(WrapperHome::Entries(target), std::vector<std::string>{}) << "half a move is named";
  for (const std::string& entry : WrapperHome::Entries(Master())) {
    EXPECT_NE(entry.rfind("QuillonTemp-", 0), 0u) << entry << " is left behind";
  }

  blocker.Remove();
  ProcessResult next = testsupport::RunWrapper(bundle, home_, options);
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_THAT(next.out, HasSubstr(testsupport::kSampleGreeting));
  EXPECT_EQ(testsupport::CheckInstalledAgainstSources(Master(), app_name_, "5", "2"), "");
}

INSTANTIATE_TEST_SUITE_P(Components, WrapperFailedMove, testing::ValuesIn(kMoveCases),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
