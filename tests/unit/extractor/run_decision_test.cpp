// The run decision, row by row: what the tail embeds against what the master folder holds, the
// looks the decision asks for (the installed JRE's check, the installed application), what it
// plans and the lines it logs. One table holds every row; the end-to-end decision tests keep
// only the joints with the driver.
#include "extractor/run_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The step's name in a failure message.
static void PrintTo(RunStep step, std::ostream* os) {
  switch (step) {
    case RunStep::kCheckInstalledJre:
      *os << "kCheckInstalledJre";
      return;
    case RunStep::kLookAtInstalledApp:
      *os << "kLookAtInstalledApp";
      return;
    case RunStep::kRunInstalled:
      *os << "kRunInstalled";
      return;
    case RunStep::kInstall:
      *os << "kInstall";
      return;
    case RunStep::kCannotRun:
      *os << "kCannotRun";
      return;
  }
}

namespace {

const std::string kGu5 = "Quillon-Quillon-5-complete";
const std::string kGu9 = "Quillon-Quillon-9-complete";
const std::string kJre = "Quillon-Mac64JRE-17-complete";
const std::string kApp2 = "Quillon-Sample-2-complete";
const std::string kApp3 = "Quillon-Sample-3-complete";

// The decision's lines, as the log shows them.
const std::string kGuExists = "[Extractor] Latest GU version exists: ";
const std::string kJreExists = "[Extractor] Existing JRE exists: ";
const std::string kGuNewer =
    "[Extractor] Our GU version is newer than existing latest version so will extract and run\n";
const std::string kGuNotNewer =
    "[Extractor] Latest GU version is newer or same as our version so will just run\n";
const std::string kNoApp = "[Extractor] No app version found and we are offline so will extract\n";
const std::string kAppNewer =
    "[Extractor] Our App version is newer than existing latest version so will extract and run\n";
const std::string kAppNotNewer =
    "[Extractor] Latest App version is newer or same as our version so will just run\n";
const std::string kRunOnly = "[Extractor] Running without extraction now\n";
const std::string kNothingRunnable =
    "[Extractor] No latest GU or JRE version exists, will check tail for online/offline info\n";
const std::string kJreNote = "[Extractor] Note: Latest JRE version does exist\n";
const std::string kNoJreNote = "[Extractor] Note: No latest JRE version exists\n";
const std::string kGuNote = "[Extractor] Note: Latest GU version does exist\n";
const std::string kNoGuNote = "[Extractor] Note: No latest GU version exists\n";
const std::string kCannotRun = "[Extractor] Unable to run (we are just a launcher)\n";

std::vector<std::string> Pair(const std::string& gu, const std::string& jre) {
  return {kGuExists + gu + "\n", kJreExists + jre + "\n"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What was looked at: the installed JRE's check and the installed application (none: the plan
// is expected to ask).
enum class Jre { kNone, kUnchecked, kValid, kBroken };
enum class App { kNotLookedAt, kNone, k2, k3 };

struct DecisionRow {
  const char* name;
  // The tail: GU, JRE and application versions (empty: not embedded) and prepare-only.
  std::string gu, jre, app;
  bool prepare_only;
  // The master folder.
  std::optional<std::string> installed_gu;
  Jre installed_jre;
  App installed_app;
  // The plan: its step, its flags and its lines.
  RunStep step;
  int flags;
  std::vector<std::string> lines;
};

void PrintTo(const DecisionRow& row, std::ostream* os) {
  *os << row.name;
}

Installed InstalledOf(const DecisionRow& row) {
  Installed installed;
  installed.gu = row.installed_gu;
  if (row.installed_jre != Jre::kNone) installed.jre = kJre;
  installed.jre_checked = row.installed_jre == Jre::kValid || row.installed_jre == Jre::kBroken;
  installed.jre_valid = row.installed_jre == Jre::kValid;
  installed.app_looked_at = row.installed_app != App::kNotLookedAt;
  if (row.installed_app == App::k2) installed.app = kApp2;
  if (row.installed_app == App::k3) installed.app = kApp3;
  return installed;
}

Embedded EmbeddedOf(const DecisionRow& row) {
  Embedded embedded;
  embedded.gu_version = row.gu;
  embedded.jre_version = row.jre;
  embedded.app_version = row.app;
  embedded.prepare_only = row.prepare_only;
  return embedded;
}

constexpr bool kPrepare = true;
constexpr bool kRun = false;

// A plan's flags.
constexpr int kNoFlags = 0;
constexpr int kSetUpJre = 1;
constexpr int kSkipJre = 2;
constexpr int kApp = 4;
constexpr int kLaunch = 8;

std::vector<std::string> Lines(std::initializer_list<std::string> lines) {
  return lines;
}

const DecisionRow kRows[] = {
    // No GU embedded: the wrapper is only a launcher. It never checks the JRE (it could not set
    // up another) and never compares versions.
    {"LauncherRunsTheInstalledVersions", "", "", "", kRun, kGu5, Jre::kUnchecked, App::kNotLookedAt,
     RunStep::kRunInstalled, kLaunch, Join(Pair(kGu5, kJre), {kGuNotNewer, kRunOnly})},
    {"LauncherWithAnApplicationDoesNotLookAtIt", "", "", "7", kRun, kGu5, Jre::kUnchecked,
     App::kNotLookedAt, RunStep::kRunInstalled, kLaunch,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kRunOnly})},
    {"LauncherPreparesByRunningNothing", "", "", "", kPrepare, kGu5, Jre::kUnchecked,
     App::kNotLookedAt, RunStep::kRunInstalled, kNoFlags,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kRunOnly})},
    {"LauncherWithNothingInstalledCannotRun", "", "", "", kRun, std::nullopt, Jre::kNone,
     App::kNotLookedAt, RunStep::kCannotRun, kNoFlags,
     Lines({kNothingRunnable, kNoJreNote, kNoGuNote, kCannotRun})},
    {"LauncherWithoutAJreCannotRun", "", "", "", kRun, kGu5, Jre::kNone, App::kNotLookedAt,
     RunStep::kCannotRun, kNoFlags, Lines({kNothingRunnable, kNoJreNote, kGuNote, kCannotRun})},
    {"LauncherWithoutAGuCannotRunNorPrepare", "", "", "", kPrepare, std::nullopt, Jre::kUnchecked,
     App::kNotLookedAt, RunStep::kCannotRun, kNoFlags,
     Lines({kNothingRunnable, kJreNote, kNoGuNote, kCannotRun})},

    // A GU embedded: the installed JRE is checked first, whenever there is one.
    {"InstalledJreIsCheckedFirst", "5", "17", "2", kRun, kGu5, Jre::kUnchecked, App::kNotLookedAt,
     RunStep::kCheckInstalledJre, kNoFlags, Lines({})},
    {"InstalledJreIsCheckedEvenWithoutAGu", "5", "", "", kRun, std::nullopt, Jre::kUnchecked,
     App::kNotLookedAt, RunStep::kCheckInstalledJre, kNoFlags, Lines({})},
    {"BrokenJreIsSetUpAgain", "5", "17", "2", kRun, kGu5, Jre::kBroken, App::kNotLookedAt,
     RunStep::kInstall, kSetUpJre | kApp | kLaunch, Lines({kNothingRunnable, kNoJreNote, kGuNote})},
    {"NothingInstalledInstallsEverything", "5", "17", "2", kRun, std::nullopt, Jre::kNone,
     App::kNotLookedAt, RunStep::kInstall, kSetUpJre | kApp | kLaunch,
     Lines({kNothingRunnable, kNoJreNote, kNoGuNote})},
    {"NoGuInstalledKeepsTheValidJre", "5", "17", "2", kRun, std::nullopt, Jre::kValid,
     App::kNotLookedAt, RunStep::kInstall, kSkipJre | kApp | kLaunch,
     Lines({kNothingRunnable, kJreNote, kNoGuNote})},
    {"OnlineBuildWithoutAJreInstalledSetsOneUp", "5", "", "", kRun, kGu5, Jre::kNone,
     App::kNotLookedAt, RunStep::kInstall, kSetUpJre | kLaunch,
     Lines({kNothingRunnable, kNoJreNote, kGuNote})},

    // GU and a valid JRE installed: our GU decides first, the versions compared as integers.
    {"NewerGuInstallsComparedAsIntegers", "10", "17", "2", kRun, kGu9, Jre::kValid,
     App::kNotLookedAt, RunStep::kInstall, kSkipJre | kApp | kLaunch,
     Join(Pair(kGu9, kJre), {kGuNewer, kJreNote, kGuNote})},
    {"NewerGuWithoutAnEmbeddedJreReadsNothingPast", "10", "", "2", kRun, kGu9, Jre::kValid,
     App::kNotLookedAt, RunStep::kInstall, kApp | kLaunch,
     Join(Pair(kGu9, kJre), {kGuNewer, kJreNote, kGuNote})},
    {"NewerGuWithoutAnApplicationHasNoRecordToSkip", "10", "17", "", kRun, kGu9, Jre::kValid,
     App::kNotLookedAt, RunStep::kInstall, kLaunch,
     Join(Pair(kGu9, kJre), {kGuNewer, kJreNote, kGuNote})},
    {"NewerGuPreparesWithoutLaunching", "10", "17", "2", kPrepare, kGu9, Jre::kValid,
     App::kNotLookedAt, RunStep::kInstall, kSkipJre | kApp,
     Join(Pair(kGu9, kJre), {kGuNewer, kJreNote, kGuNote})},
    {"OlderGuWithoutAnApplicationRunsInstalled", "5", "17", "", kRun, kGu9, Jre::kValid,
     App::kNotLookedAt, RunStep::kRunInstalled, kLaunch,
     Join(Pair(kGu9, kJre), {kGuNotNewer, kRunOnly})},
    {"SameGuWithoutAnApplicationPreparesNothing", "5", "17", "", kPrepare, kGu5, Jre::kValid,
     App::kNotLookedAt, RunStep::kRunInstalled, kNoFlags,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kRunOnly})},

    // Our GU not newer and an application embedded: the installed application decides.
    {"SameGuWithAnApplicationLooksAtTheInstalledOne", "5", "17", "3", kRun, kGu5, Jre::kValid,
     App::kNotLookedAt, RunStep::kLookAtInstalledApp, kNoFlags,
     Join(Pair(kGu5, kJre), {kGuNotNewer})},
    {"SameGuNewerAppInstallsBoth", "5", "17", "3", kRun, kGu5, Jre::kValid, App::k2,
     RunStep::kInstall, kSkipJre | kApp | kLaunch,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kAppNewer, kJreNote, kGuNote})},
    {"SameGuAppNotInstalledInstalls", "5", "17", "2", kRun, kGu5, Jre::kValid, App::kNone,
     RunStep::kInstall, kSkipJre | kApp | kLaunch,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kNoApp, kJreNote, kGuNote})},
    {"SameGuSameAppRunsInstalled", "5", "17", "3", kRun, kGu5, Jre::kValid, App::k3,
     RunStep::kRunInstalled, kLaunch,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kAppNotNewer, kRunOnly})},
    {"SameGuOlderAppRunsInstalled", "5", "17", "2", kRun, kGu5, Jre::kValid, App::k3,
     RunStep::kRunInstalled, kLaunch,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kAppNotNewer, kRunOnly})},
    {"OlderGuNewerAppInstalls", "5", "", "3", kRun, kGu9, Jre::kValid, App::k2, RunStep::kInstall,
     kApp | kLaunch, Join(Pair(kGu9, kJre), {kGuNotNewer, kAppNewer, kJreNote, kGuNote})},
    {"AppVersionsComparedAsIntegers", "5", "17", "10", kRun, kGu5, Jre::kValid, App::k3,
     RunStep::kInstall, kSkipJre | kApp | kLaunch,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kAppNewer, kJreNote, kGuNote})},
    {"SameGuSameAppPreparesNothing", "5", "17", "3", kPrepare, kGu5, Jre::kValid, App::k3,
     RunStep::kRunInstalled, kNoFlags,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kAppNotNewer, kRunOnly})},
    {"SameGuNewerAppPreparesTheInstallation", "5", "17", "3", kPrepare, kGu5, Jre::kValid, App::k2,
     RunStep::kInstall, kSkipJre | kApp,
     Join(Pair(kGu5, kJre), {kGuNotNewer, kAppNewer, kJreNote, kGuNote})},
};

class RunDecision : public testing::TestWithParam<DecisionRow> {};

TEST_P(RunDecision, PlansAsTheTableSays) {
  const DecisionRow& row = GetParam();
  RunPlan plan = DecideRun(InstalledOf(row), EmbeddedOf(row));
  EXPECT_EQ(plan.step, row.step);
  EXPECT_EQ(plan.set_up_jre, (row.flags & kSetUpJre) != 0);
  EXPECT_EQ(plan.skip_embedded_jre, (row.flags & kSkipJre) != 0);
  EXPECT_EQ(plan.install_app, (row.flags & kApp) != 0);
  EXPECT_EQ(plan.launch, (row.flags & kLaunch) != 0);
  EXPECT_EQ(plan.lines, row.lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunDecision, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<DecisionRow>& info) {
                           return std::string(info.param.name);
                         });

// The driver logs a plan's lines and, after a look, only the lines the next plan adds: the plan
// that asked for the look must hold exactly the beginning of the next one's lines. Every row
// whose answer needed a look is decided again without it.
TEST(RunDecisionLooks, APlanAfterALookGoesOnFromTheLinesOfThePlanThatAsked) {
  for (const DecisionRow& row : kRows) {
    SCOPED_TRACE(row.name);
    Installed before = InstalledOf(row);
    RunStep look;
    if (row.installed_app != App::kNotLookedAt) {
      before.app_looked_at = false;
      before.app.reset();
      look = RunStep::kLookAtInstalledApp;
    } else if (row.installed_jre == Jre::kValid || row.installed_jre == Jre::kBroken) {
      before.jre_checked = false;
      before.jre_valid = false;
      look = RunStep::kCheckInstalledJre;
    } else {
      continue;
    }
    RunPlan asked = DecideRun(before, EmbeddedOf(row));
    EXPECT_EQ(asked.step, look);
    ASSERT_LE(asked.lines.size(), row.lines.size());
    EXPECT_EQ(asked.lines,
              std::vector<std::string>(row.lines.begin(), row.lines.begin() + asked.lines.size()));
  }
}

}  // namespace
