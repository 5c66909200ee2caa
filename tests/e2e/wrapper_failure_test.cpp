// How a wrapper run fails, end to end: an archive whose content was changed after it was signed,
// a bundle cut short anywhere in its tail, and an install type whose shared folder cannot be
// written. Each must end with exit code 1 quickly, and nothing of the component it was working on
// may be in place afterwards, so that no later run picks a half-installed version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"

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
TEST_F(WrapperFailure, AllUsersInstallWithoutWriteAccessEndsAfterTheElevationLines) {
  struct stat st {};
  if (stat("/Library/Application Support", &st) == 0) {
    GTEST_SKIP() << "/Library/Application Support exists on this machine";
  }
  BundleSpec spec = testsupport::FullSampleSpec(app_name_);
  spec.install_type = "perm_all";
  ProcessResult run = testsupport::RunWrapper(Write(spec), home_);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  std::string out = testsupport::WithoutLogPrefixes(run.out);
  EXPECT_THAT(out, HasSubstr("[Extractor] Unable to create GU Temp folder - assuming elevation "
                             "required\n[Extractor] Performing elevated setup and launch\n"));
  EXPECT_FALSE(PathExists("/Library/Application Support"));
}

}  // namespace
