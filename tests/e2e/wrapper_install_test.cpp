// How the wrapper installs, end to end on real bundles: the damage check of an installed JRE and
// its replacement in the same run, the JRE name override file, silent runs, preparation-only
// runs, and an online build that downloads its JRE from a test server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
#include "support/site_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::kSampleGreeting;
using testsupport::kSampleJreName;
using testsupport::kSampleJreVersion;
using testsupport::PathExists;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::WrapperHome;
using testsupport::WrapperRunOptions;

const std::string kJreFolder =
    std::string("Quillon-") + kSampleJreName + "-" + kSampleJreVersion + "-complete";

WrapperRunOptions PrepareOnly() {
  WrapperRunOptions options;
  options.args = {"QNPREPARE_FOR_LAUNCH_ONLY"};
  return options;
}

class WrapperInstall : public testing::Test {
 protected:
  Bundle Write(const BundleSpec& spec) {
    TempDir* dir = &dirs_.emplace_back("qbundle");
    return testsupport::WriteSampleBundle(spec, dir->path());
  }

  ProcessResult Run(const Bundle& bundle, const WrapperRunOptions& options = {}) {
    return testsupport::RunWrapper(bundle, home_, options);
  }

  std::string Master() const { return home_.Master(app_name_); }

  std::string app_name_ = testsupport::UniqueAppName("Install");
  std::list<TempDir> dirs_;
  WrapperHome home_;
};

// An installed JRE is broken when bin/java is missing, or when none of lib/rt.jar, lib/modules
// and jre/lib/rt.jar is there. A broken one is moved to Damaged and replaced in the same run.
struct DamageCase {
  const char* name;
  const char* remove;   // below the JRE folder
  const char* move_to;  // where the removed entry goes instead (empty: nowhere)
  bool broken;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

const DamageCase kDamageCases[] = {
    {"NoJava", "bin/java", "", true},
    {"NoClasses", "lib/modules", "", true},
    {"ClassesInRtJar", "lib/modules", "lib/rt.jar", false},
    {"ClassesInJdkRtJar", "lib/modules", "jre/lib/rt.jar", false},
};

class WrapperDamageCheck : public WrapperInstall, public testing::WithParamInterface<DamageCase> {};

TEST_P(WrapperDamageCheck, MovesOnlyABrokenJreToDamagedAndReplacesIt) {
  const DamageCase& c = GetParam();
  Bundle bundle = Write(testsupport::FullSampleSpec(app_name_));
  ASSERT_EQ(Run(bundle, PrepareOnly()).exit_code, 0);
  std::string jre = Master() + "/" + kJreFolder;
  ASSERT_TRUE(PathExists(jre + "/" + c.remove));
  if (*c.move_to) {
    // A JRE that keeps its classes elsewhere, installed before installations left a manifest:
    // the checks of then decide alone.
    ASSERT_EQ(unlink((jre + "/QuillonManifest").c_str()), 0);
    testsupport::MakeDirs(jre + "/" +
                          std::string(c.move_to).substr(0, std::string(c.move_to).rfind('/')));
    ASSERT_EQ(rename((jre + "/" + c.remove).c_str(), (jre + "/" + c.move_to).c_str()), 0);
  } else {
    testsupport::RemoveTree(jre + "/" + c.remove);
  }

  // A broken JRE leads to a new one and a launch on it; a valid one to a run without
  // extraction (prepared only: the JRE whose classes were moved could not start).
  ProcessResult run = Run(bundle, c.broken ? WrapperRunOptions{} : PrepareOnly());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  if (c.broken) {
    EXPECT_THAT(run.out, HasSubstr("[Extractor] The existing JRE is broken. Instructing the "
                                   "wrapper to update.\n"));
    EXPECT_FALSE(PathExists(Master() + "/Damaged/" + kJreFolder + "/" + c.remove));
    EXPECT_TRUE(PathExists(Master() + "/Damaged/" + kJreFolder + "/bin"));
    EXPECT_TRUE(PathExists(jre + "/bin/java"));
    EXPECT_TRUE(PathExists(jre + "/lib/modules"));
    EXPECT_THAT(run.out, HasSubstr("[Extractor] Setting up a JRE"));
    EXPECT_THAT(run.out, HasSubstr(kSampleGreeting));
  } else {
    EXPECT_THAT(run.out, Not(HasSubstr("broken")));
    EXPECT_THAT(run.out, HasSubstr("[Extractor] Running without extraction now\n"));
    EXPECT_FALSE(PathExists(Master() + "/Damaged"));
  }
}

INSTANTIATE_TEST_SUITE_P(Jres, WrapperDamageCheck, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WrapperInstall, LauncherNeverChecksTheJreForDamage) {
  ASSERT_EQ(Run(Write(testsupport::FullSampleSpec(app_name_)), PrepareOnly()).exit_code, 0);
  testsupport::RemoveTree(Master() + "/" + kJreFolder + "/lib/modules");
  BundleSpec launcher;
  launcher.app_name = app_name_;
  ProcessResult run = Run(Write(launcher), PrepareOnly());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Running without extraction now\n"));
  EXPECT_FALSE(PathExists(Master() + "/Damaged"));
}

// The override file's bytes up to its first NUL or its end name the JRE, line end included;
// "-", nothing, and names that could not name a folder of the master folder keep the params
// file's name.
struct OverrideCase {
  const char* name;
  std::string content;
  std::string jre_name;  // the name the JRE is installed under
  const char* log;
};

void PrintTo(const OverrideCase& c, std::ostream* os) {
  *os << c.name;
}

const OverrideCase kOverrideCases[] = {
    {"Dash", "-", kSampleJreName, "[JREOverride] Ignoring JRE name -, keeping TestJRE\n"},
    {"Empty", "", kSampleJreName, "[JREOverride] Ignoring empty JRE name, keeping TestJRE\n"},
    {"Name", "Other8", "Other8", "[JREOverride] JRE name overriden to Other8\n"},
    {"NameUpToNul", std::string("Other9\0rest", 11), "Other9",
     "[JREOverride] JRE name overriden to Other9\n"},
    {"NameWithLineEnd", "Other7\n", "Other7\n", "[JREOverride] JRE name overriden to Other7\n\n"},
    {"PathOutOfTheMasterFolder", "../x", kSampleJreName,
     "[JREOverride] Refusing JRE name [../x], keeping TestJRE\n"},
    {"NameWithDash", "Bad-Name", kSampleJreName,
     "[JREOverride] Refusing JRE name [Bad-Name], keeping TestJRE\n"},
};

class WrapperJreNameOverride : public WrapperInstall,
                               public testing::WithParamInterface<OverrideCase> {};

TEST_P(WrapperJreNameOverride, NamesTheJreThatIsInstalled) {
  const OverrideCase& c = GetParam();
  testsupport::MakeDirs(Master() + "/QNApps");
  testsupport::WriteFile(Master() + "/QNApps/JreNameOverride", c.content);
  ProcessResult run = Run(Write(testsupport::FullSampleSpec(app_name_)), PrepareOnly());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[JREOverride] Processing JRE Override file (JreNameOverride)\n"));
  EXPECT_THAT(run.out, HasSubstr(c.log));
  std::string installed = "Quillon-" + c.jre_name + "-" + kSampleJreVersion + "-complete";
  EXPECT_TRUE(PathExists(Master() + "/" + installed + "/bin/java")) << installed;
  EXPECT_TRUE(PathExists(Master() + "/" + installed + ".plugin"));
  EXPECT_EQ(PathExists(Master() + "/" + kJreFolder), c.jre_name == kSampleJreName);
}

INSTANTIATE_TEST_SUITE_P(Files, WrapperJreNameOverride, testing::ValuesIn(kOverrideCases),
                         [](const testing::TestParamInfo<OverrideCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WrapperInstall, WithoutOverrideFileKeepsTheParamsName) {
  ProcessResult run = Run(Write(testsupport::FullSampleSpec(app_name_)), PrepareOnly());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out,
              HasSubstr("[JREOverride] No JRE name override, will continue to use TestJRE\n"));
}

// A silent run configures the splash, sets its progress and cleans it up, and never shows it.
struct SilentCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> params;
  bool silent;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.name;
}

const SilentCase kSilentCases[] = {
    {"SilentParameter", {"--quiet"}, {}, true},
    {"ShowNoUi", {}, {{"show_no_ui", "true"}}, true},
    {"ShowNoUiOtherValue", {}, {{"show_no_ui", "yes"}}, false},
    {"OtherArgument", {"--quieter"}, {}, false},
};

class WrapperSilentRun : public WrapperInstall, public testing::WithParamInterface<SilentCase> {};

TEST_P(WrapperSilentRun, NeverShowsTheSplash) {
  const SilentCase& c = GetParam();
  BundleSpec spec = testsupport::FullSampleSpec(app_name_);
  spec.silent_parameter = "--quiet";
  for (const auto& param : c.params) spec.params.push_back(param);
  WrapperRunOptions options;
  options.args = c.args;
  ProcessResult run = Run(Write(spec), options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(std::string("[Extractor] Is silent install is ") +
                                 (c.silent ? "1" : "0") + "\n"));
  EXPECT_THAT(run.out, HasSubstr("[Splash] configureSplash with URL " + Master() +
                                 "/Quillon-Quillon-5-complete/nativesplash.png\n"));
  EXPECT_THAT(run.err, HasSubstr("Called splash.cleanup"));
  EXPECT_EQ(run.err.find("ShowSplash") == std::string::npos, c.silent) << run.err;
  EXPECT_EQ(run.out.find("[GU]   qnstat_show_no_ui = true\n") != std::string::npos, c.silent);
  EXPECT_THAT(run.out, HasSubstr(kSampleGreeting));
}

INSTANTIATE_TEST_SUITE_P(Runs, WrapperSilentRun, testing::ValuesIn(kSilentCases),
                         [](const testing::TestParamInfo<SilentCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WrapperInstall, PrepareOnlyInstallsEverythingAndLaunchesNothing) {
  ProcessResult run = Run(Write(testsupport::FullSampleSpec(app_name_)), PrepareOnly());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[Extractor] This is an elevated run purely to prepare an "
                                 "installation. Will not show UI or launch an app\n"));
  EXPECT_THAT(run.out,
              HasSubstr("[Extractor] Will now run latest GU Quillon-Quillon-5-complete\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("[Extractor] Launching")));
  EXPECT_THAT(run.out, Not(HasSubstr("[GU]")));
  EXPECT_EQ(run.err.find("ShowSplash"), std::string::npos);
  EXPECT_EQ(
      home_.VersionEntries(app_name_),
      (std::vector<std::string>{"Quillon-" + app_name_ + "-2-complete",
                                "Quillon-Quillon-5-complete", kJreFolder, kJreFolder + ".plugin"}));
  EXPECT_EQ(
      testsupport::WrapperHome::Entries(Master() + "/Quillon-Quillon-5-complete/unrestricted"),
      std::vector<std::string>{});
}

TEST_F(WrapperInstall, PrepareOnlyWithNothingToDoEndsAfterTheDecision) {
  Bundle bundle = Write(testsupport::FullSampleSpec(app_name_));
  ASSERT_EQ(Run(bundle, PrepareOnly()).exit_code, 0);
  ProcessResult run = Run(bundle, PrepareOnly());
  EXPECT_EQ(run.exit_code, 0);
  std::string out = testsupport::WithoutLogPrefixes(run.out);
  size_t decided = out.find("[Extractor] Running without extraction now\n");
  ASSERT_NE(decided, std::string::npos) << out;
  EXPECT_THAT(out.substr(decided), Not(HasSubstr("[Extractor] Launching")));
  EXPECT_THAT(run.err, HasSubstr("Called splash.cleanup"));
}

TEST_F(WrapperInstall, PrepareOnlyArgumentNotLastIsAnOrdinaryRun) {
  WrapperRunOptions options;
  options.args = {"QNPREPARE_FOR_LAUNCH_ONLY", "more"};
  ProcessResult run = Run(Write(testsupport::FullSampleSpec(app_name_)), options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, Not(HasSubstr("purely to prepare")));
  EXPECT_THAT(run.out, HasSubstr(kSampleGreeting));
}

// An online build: no JRE in the tail, so the JRE's version file and archive come from the
// update server (an update URL without its final "/", which the wrapper adds).
TEST_F(WrapperInstall, OnlineBuildDownloadsItsJre) {
  TempDir www("qwww");
  testsupport::WriteJreSite(www / "updates", {kComponentJre, kSampleJreName, kSampleJreVersion},
                            testsupport::ReadFile(testsupport::Artefacts().jre_archive));
  testsupport::HttpServer server(www.path());
  BundleSpec spec = testsupport::FullSampleSpec(app_name_);
  spec.jre_version = "";
  spec.update_url = server.url("/updates");
  ProcessResult run = Run(Write(spec));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("[Extractor] Update URL is now '" + server.url("/updates/") + "'\n"));
  EXPECT_TRUE(PathExists(Master() + "/Quillon-TestJRE-17-complete/bin/java"));
  EXPECT_TRUE(PathExists(Master() + "/Quillon-Quillon-5-complete/Quillon-TestJRE-version.txt"));
  EXPECT_THAT(run.out, HasSubstr("[GU]   qnstat_update_url = " + server.url("/updates/") + "\n"));
  EXPECT_THAT(run.out, HasSubstr(kSampleGreeting));
}

}  // namespace
