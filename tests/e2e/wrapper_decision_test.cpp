// The joints of the wrapper's run decision, end to end: real bundles made by the packager (the
// sample GU, a small jlink JRE, the sample application), installed by real wrapper runs into a
// home folder of the test's own, then a second bundle run against what they left. Every row of
// the decision itself is in the unit table (tests/unit/extractor/run_decision_test.cpp); these
// rows show that the driver looks at the master folder, acts on the plan and launches what it
// decided: the installation over a kept JRE (the embedded one read past), the run of the
// installed versions after a look at the installed application, and the end of a run that
// cannot go on. Every launch starts the sample GU in the wrapper's process, which starts the
// newest installed sample application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "support/bundle_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::WrapperHome;
using testsupport::WrapperRunOptions;

// What one earlier installation left in the master folder: a GU version, an application version
// (none when empty) and the JRE.
struct Installed {
  std::string gu;
  std::string app;
};

struct DecisionCase {
  const char* name;
  std::vector<Installed> before;  // each installed by a preparation-only run of a full bundle
  // The bundle that is run: GU and application versions (none when empty); it embeds the JRE
  // exactly when it embeds a GU.
  std::string gu;
  std::string app;
  int exit_code;
  bool installs;
  std::string launched_gu;   // GU version folder that ran; empty when nothing was launched
  std::string launched_app;  // application version that the GU started
  // Version entries afterwards: G<v> GU, A<v> application, J the JRE (folder and bundle).
  std::vector<std::string> after;
  // Log lines that must appear in this order ("{app}" stands for the application's name): the
  // decision's lines with the driver's look at the installed application where it happened.
  std::vector<std::string> in_order;
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << c.name;
}

const DecisionCase kDecisionCases[] = {
    {"LauncherWithNothingInstalledCannotRun",
     {},
     "",
     "",
     1,
     false,
     "",
     "",
     {},
     {"[Extractor] No latest GU or JRE version exists, will check tail for online/offline info\n",
      "[Extractor] Note: No latest JRE version exists\n",
      "[Extractor] Note: No latest GU version exists\n",
      "[Extractor] Unable to run (we are just a launcher)\n"}},
    {"SameGuNewerAppInstallsBoth",
     {{"5", "2"}},
     "5",
     "3",
     0,
     true,
     "5",
     "3",
     {"A2", "A3", "G5", "J"},
     {"[Extractor] Latest GU version is newer or same as our version so will just run\n",
      "[PickFolder] Folder Quillon-{app}-2-complete matches {app} with version 2\n",
      "[Extractor] Our App version is newer than existing latest version so will extract and run\n",
      "[Extractor] Note: Latest JRE version does exist\n",
      "[Extractor] Extracted GU and GU Version\n",
      "[Extractor] A valid JRE is installed: skipping the embedded JRE\n",
      "[Extractor] Will now run latest GU Quillon-Quillon-5-complete\n"}},
    {"SameGuOlderAppRunsInstalled",
     {{"5", "3"}},
     "5",
     "2",
     0,
     false,
     "5",
     "3",
     {"A3", "G5", "J"},
     {"[Extractor] Latest GU version exists: Quillon-Quillon-5-complete\n",
      "[Extractor] Latest GU version is newer or same as our version so will just run\n",
      "[PickFolder] Folder Quillon-{app}-3-complete matches {app} with version 3\n",
      "[Extractor] Latest App version is newer or same as our version so will just run\n",
      "[Extractor] Running without extraction now\n"}},
};

class WrapperDecision : public testing::TestWithParam<DecisionCase> {
 protected:
  BundleSpec Spec(const std::string& gu, const std::string& app) {
    BundleSpec spec;
    spec.app_name = app_name_;
    spec.gu_version = gu;
    spec.jre_version = gu.empty() ? "" : testsupport::kSampleJreVersion;
    spec.app_version = app;
    return spec;
  }

  Bundle Write(const BundleSpec& spec) {
    TempDir* dir = &dirs_.emplace_back("qbundle");
    return testsupport::WriteSampleBundle(spec, dir->path());
  }

  std::string Expand(const std::string& token) const {
    std::string version = token.substr(1);
    if (token[0] == 'G') return "Quillon-Quillon-" + version + "-complete";
    return "Quillon-" + app_name_ + "-" + version + "-complete";
  }

  std::vector<std::string> ExpectedEntries(const std::vector<std::string>& tokens) const {
    std::vector<std::string> names;
    for (const std::string& token : tokens) {
      if (token == "J") {
        std::string jre = std::string("Quillon-") + testsupport::kSampleJreName + "-" +
                          testsupport::kSampleJreVersion + "-complete";
        names.push_back(jre);
        names.push_back(jre + ".plugin");
      } else {
        names.push_back(Expand(token));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string app_name_ = testsupport::UniqueAppName("Decision");
  std::list<TempDir> dirs_;
  WrapperHome home_;
};

TEST_P(WrapperDecision, RunsOrInstallsAsTheInstalledVersionsSay) {
  const DecisionCase& c = GetParam();
  for (const Installed& installed : c.before) {
    Bundle setup = Write(Spec(installed.gu, installed.app));
    WrapperRunOptions prepare;
    prepare.args = {"QNPREPARE_FOR_LAUNCH_ONLY"};
    ProcessResult run = testsupport::RunWrapper(setup, home_, prepare);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  std::string master = home_.Master(app_name_);

  Bundle bundle = Write(Spec(c.gu, c.app));
  ProcessResult run = testsupport::RunWrapper(bundle, home_);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  EXPECT_FALSE(run.timed_out);
  if (c.exit_code == 1) {
    EXPECT_THAT(run.out, HasSubstr("[Extractor] Unable to run (we are just a launcher)\n"));
  }
  if (c.installs) {
    EXPECT_THAT(run.out, HasSubstr("[Extractor] Extracted GU and GU Version\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("[Extractor] Running without extraction now\n")));
    // A valid installed JRE is kept; the embedded one is read past to reach the application.
    bool jre_kept = !c.before.empty();
    EXPECT_EQ(run.out.find("[Extractor] Setting up a JRE") == std::string::npos, jre_kept);
    EXPECT_EQ(run.out.find("[Extractor] A valid JRE is installed: skipping the embedded JRE\n") !=
                  std::string::npos,
              jre_kept);
  } else {
    EXPECT_THAT(run.out, Not(HasSubstr("[Extractor] Extracted GU and GU Version\n")));
  }
  if (!c.launched_gu.empty()) {
    EXPECT_THAT(run.out, HasSubstr("[GU]   qnstat_app_dir = " + master + "/" +
                                   Expand("G" + c.launched_gu) + "\n"));
    EXPECT_THAT(run.out, HasSubstr("[GU] Starting quillon.sample.Hello from " + master + "/" +
                                   Expand("A" + c.launched_app) + "\n"));
    EXPECT_THAT(run.out, HasSubstr(testsupport::kSampleGreeting));
  } else {
    EXPECT_THAT(run.out, Not(HasSubstr("[GU]")));
  }
  EXPECT_EQ(home_.VersionEntries(app_name_), ExpectedEntries(c.after));
  size_t at = 0;
  for (std::string line : c.in_order) {
    for (size_t app; (app = line.find("{app}")) != std::string::npos;) {
      line.replace(app, 5, app_name_);
    }
    size_t found = run.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << run.out;
    if (found != std::string::npos) at = found + line.size();
  }
  // A valid modern JRE (lib/modules, no rt.jar) is never taken for a broken one.
  EXPECT_FALSE(testsupport::PathExists(master + "/Damaged"));
}

INSTANTIATE_TEST_SUITE_P(Rows, WrapperDecision, testing::ValuesIn(kDecisionCases),
                         [](const testing::TestParamInfo<DecisionCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
