// ctest-labels: slow
// A wrapper killed at any moment of an installation must leave nothing that a later run takes for
// installed while it is not whole. Each case installs with a real bundle (the sample GU, the jlink
// JRE, the sample application) into a home folder of its own, kills the run with SIGKILL (the
// wrapper and every tool it started) at one point of the installation, and runs the same bundle
// again: that run must end with exit 0, a launch in process and the sample application's
// greeting, and the GU, application and JRE folders it launched must hold exactly what a run that
// was never disturbed installs, which in turn holds exactly what was packed.
//
// The kill points are every step line that a reference run prints between its first look at the
// master folder and the start of the JVM (the extraction's per-entry lines thinned out), and
// moments spread evenly over the same stretch of time, which land inside the long steps: the
// JRE's extraction, its class-data dump, the tools that rearrange the JRE bundle.
//
// With QUILLON_TEST_SHORT=1 (scripts/test without --full) a sample of the kill points, spread
// evenly over both kinds, stands for them all.
//
// The next run removes the temporary folders a killed run left; what else it leaves under names
// no run picks (a partial copy, a Damaged entry) is allowed, as long as the next run ignores it;
// the report lists it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/bundle_fixture.h"
#include "support/install_check.h"
#include "support/tree_snapshot.h"
#include "support/wrapper_watch.h"

namespace {

using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::TempDir;
using testsupport::TreeSnapshot;
using testsupport::WatchedLine;
using testsupport::WatchedRun;
using testsupport::WatchedRunOptions;
using testsupport::WrapperHome;
using testsupport::WrapperRunOptions;

constexpr char kPrepareOnly[] = "QNPREPARE_FOR_LAUNCH_ONLY";
constexpr int kWorkers = 6;
constexpr int kTimePoints = 24;
// Of a run of consecutive per-entry extraction lines, every this many is a kill point.
constexpr int kEntryLineStride = 12;
// With QUILLON_TEST_SHORT=1 (scripts/test's developer loop) this many kill points, spread evenly
// over all of them, stand for the whole set.
constexpr size_t kShortRunPoints = 12;

struct Installed {
  std::string gu;
  std::string app;
};

struct CrashCase {
  const char* name;
  std::vector<Installed> before;  // installed first, by preparation-only runs of full bundles
  std::string gu;                 // the bundle that is killed and run again
  std::string app;
};

const CrashCase kCrashCases[] = {
    {"FirstRunOnEmptyMaster", {}, "5", "2"},
    // The GU is extracted again onto its own version folder, which exists.
    {"SameGuNewerAppOverExistingGuFolder", {{"5", "2"}}, "5", "3"},
    // The application is extracted again onto its own version folder, which exists.
    {"NewerGuSameAppOverExistingAppFolder", {{"5", "2"}}, "6", "2"},
};

struct KillPoint {
  long line = -1;       // kill when this line (index) is read
  double seconds = -1;  // or at this moment
  std::string label;    // for the report: the reference line, or the time
};

struct Outcome {
  KillPoint point;
  WatchedRun killed;
  WatchedRun again;
  std::string problems;           // empty when everything held
  std::vector<std::string> left;  // leftovers of the killed run that the next run ignored
  bool finished_first = false;    // a kill time the run outlived, ending whole on its own
};

// That many of the points, spread evenly over them, so that a sample still reaches from the
// first look at the master folder to the start of the JVM.
std::vector<KillPoint> Spread(const std::vector<KillPoint>& points, size_t count) {
  if (points.size() <= count) return points;
  std::vector<KillPoint> sample;
  for (size_t k = 0; k < count; ++k) sample.push_back(points[k * points.size() / count]);
  return sample;
}

bool IsBanner(const std::string& line) {
  return line.find("++++++++++") != std::string::npos ||
         line.find("----------") != std::string::npos;
}

bool IsEntryLine(const std::string& line) {
  return line.find("[Unarchiver]") != std::string::npos ||
         line.find("[ChMod] Executing chmod ") != std::string::npos ||
         line.find("[PickFolder]") != std::string::npos;
}

// The text of a line without the log's time prefix and the run's own home folder.
std::string Label(const std::string& line, const std::string& home) {
  std::string text = line;
  if (text.rfind("+", 0) == 0 && text.size() > 10) text = text.substr(10);
  for (size_t at; (at = text.find(home)) != std::string::npos;) text.replace(at, home.size(), "~");
  return text.substr(0, 110);
}

class WrapperCrash : public testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    const CrashCase& c = GetParam();
    app_name_ = testsupport::UniqueAppName("Crash");
    for (size_t i = 0; i < c.before.size(); ++i) {
      before_.push_back(MakeBundle(c.before[i].gu, c.before[i].app, "before" + std::to_string(i)));
    }
    bundle_ = MakeBundle(c.gu, c.app, "tested");
  }

  Bundle MakeBundle(const std::string& gu, const std::string& app, const std::string& sub) {
    BundleSpec spec;
    spec.app_name = app_name_;
    spec.gu_version = gu;
    spec.jre_version = testsupport::kSampleJreVersion;
    spec.app_version = app;
    std::string dir = dir_.path() + "/" + sub;
    testsupport::MakeDirs(dir);
    return testsupport::WriteSampleBundle(spec, dir);
  }

  // A home holding what the case installs first. Empty text when that worked.
  std::string Prepare(const WrapperHome& home) const {
    for (const Bundle& bundle : before_) {
      WrapperRunOptions options;
      options.args = {kPrepareOnly};
      testsupport::ProcessResult result = testsupport::RunWrapper(bundle, home, options);
      if (result.exit_code != 0) {
        return "preparation run ended with " + std::to_string(result.exit_code) + "\n" +
               result.out.substr(result.out.size() > 3000 ? result.out.size() - 3000 : 0);
      }
    }
    return "";
  }

  // Everything the launch of a run must show; empty when it does.
  // cut_short: the run was killed while its Java side ran, so only what it got to report is
  // held to account; a whole run must report all of it.
  std::string CheckLaunch(const WatchedRun& run, const WrapperHome& home,
                          bool cut_short = false) const {
    const CrashCase& c = GetParam();
    std::string master = home.Master(app_name_);
    std::string problems;
    testsupport::LaunchReport report = testsupport::ReadLaunchReport(run.out);
    if (!report.in_process && !cut_short) problems += "no in-process launch\n";
    if (!report.greeted && !cut_short) problems += "the application did not run\n";
    if ((!cut_short || !report.gu_folder.empty()) &&
        report.gu_folder != master + "/" + testsupport::GuFolderName(c.gu)) {
      problems += "launched GU folder [" + report.gu_folder + "]\n";
    }
    if ((!cut_short || !report.app_folder.empty()) &&
        report.app_folder != master + "/" + testsupport::AppFolderName(app_name_, c.app)) {
      problems += "launched application folder [" + report.app_folder + "]\n";
    }
    problems += testsupport::CheckInstalledAgainstSources(master, app_name_, c.gu, c.app);
    return problems;
  }

  TempDir dir_{"qcrash"};
  std::string app_name_;
  std::vector<Bundle> before_;
  Bundle bundle_;
};

TEST_P(WrapperCrash, EveryKillPointIsFollowedByAWholeInstallationAndALaunch) {
  // The reference: the same installation, never disturbed.
  WrapperHome reference_home;
  ASSERT_EQ(Prepare(reference_home), "");
  WatchedRun reference = testsupport::RunWrapperWatched(bundle_, reference_home, {});
  ASSERT_EQ(reference.exit_code, 0) << reference.out << reference.err;
  ASSERT_EQ(CheckLaunch(reference, reference_home), "") << reference.out;
  const TreeSnapshot installed = testsupport::InstallSnapshot(reference_home.Master(app_name_));
  long first = reference.Find("[Extractor] Checking for a latest valid GU");
  // Up to the JVM's start: the launch's own steps (the application's copy of java, the launch
  // properties file) are part of what a kill may cut short.
  long launch = reference.Find("[JNILaunch] Creating VM...");
  ASSERT_GE(first, 0);
  ASSERT_GT(launch, first);

  std::vector<KillPoint> points;
  int entry_run = 0;
  for (long i = first; i < launch; ++i) {
    const std::string& text = reference.lines[static_cast<size_t>(i)].text;
    if (IsBanner(text)) continue;
    if (IsEntryLine(text)) {
      if (entry_run++ % kEntryLineStride != 0) continue;
    } else {
      entry_run = 0;
    }
    points.push_back(
        {i, -1, "line " + std::to_string(i) + ": " + Label(text, reference_home.path())});
  }
  const double start = reference.lines[static_cast<size_t>(first)].seconds;
  const double end = reference.lines[static_cast<size_t>(launch)].seconds;
  for (int k = 0; k < kTimePoints; ++k) {
    double at = start + (end - start) * (k + 0.5) / kTimePoints;
    char label[64];
    snprintf(label, sizeof label, "at %.3f s", at);
    points.push_back({-1, at, label});
  }

  const char* short_run = getenv("QUILLON_TEST_SHORT");
  if (short_run && std::string(short_run) == "1") {
    // Step lines come first and time points after: a sample of each keeps both kinds.
    std::vector<KillPoint> lines, times;
    for (const KillPoint& p : points) (p.line >= 0 ? lines : times).push_back(p);
    points = Spread(lines, kShortRunPoints - kShortRunPoints / 3);
    for (const KillPoint& p : Spread(times, kShortRunPoints / 3)) points.push_back(p);
    printf("[kill points] QUILLON_TEST_SHORT=1: %zu of them, spread evenly\n", points.size());
  }
  std::vector<Outcome> outcomes(points.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < points.size();) {
      Outcome& outcome = outcomes[i];
      outcome.point = points[i];
      WrapperHome home;
      std::string master = home.Master(app_name_);
      outcome.problems = Prepare(home);
      if (!outcome.problems.empty()) continue;
      WatchedRunOptions kill;
      if (points[i].line >= 0) {
        long line = points[i].line;
        kill.kill_at_line = [line](size_t index, const WatchedLine&) {
          return static_cast<long>(index) == line;
        };
      } else {
        kill.kill_after_seconds = points[i].seconds;
      }
      outcome.killed = testsupport::RunWrapperWatched(bundle_, home, kill);
      if (!outcome.killed.killed) {
        // A kill time comes from the reference run's pace; a run that goes faster may finish
        // first. That is no fault as long as it finished whole; a kill line is always reached.
        if (points[i].line >= 0) {
          outcome.problems += "the run ended before its kill point\n";
        } else if (outcome.killed.exit_code != 0) {
          outcome.problems += "the run ended with " + std::to_string(outcome.killed.exit_code) +
                              " before its kill time\n";
        } else {
          outcome.finished_first = true;
        }
      }
      // A killed run that got as far as a launch must have launched whole folders too.
      if (outcome.killed.out.find("[GU] Launch properties from") != std::string::npos) {
        outcome.problems += CheckLaunch(outcome.killed, home, outcome.killed.killed);
      }
      outcome.again = testsupport::RunWrapperWatched(bundle_, home, {});
      if (outcome.again.exit_code != 0) {
        outcome.problems +=
            "the next run ended with " + std::to_string(outcome.again.exit_code) + "\n";
      }
      outcome.problems += CheckLaunch(outcome.again, home);
      outcome.problems +=
          testsupport::TreeDifferences(installed, testsupport::InstallSnapshot(master));
      outcome.left = testsupport::Leftovers(master);
      for (const std::string& temp : testsupport::TempFolders(master)) {
        outcome.problems += "the next run left the temporary folder " + temp + "\n";
      }
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();

  for (const Outcome& outcome : outcomes) {
    const std::string& out = outcome.again.out;
    EXPECT_EQ(outcome.problems, "") << "killed " << outcome.point.label << " (after "
                                    << outcome.killed.killed_at << " s)\nnext run's output (end):\n"
                                    << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    std::string left;
    for (const std::string& name : outcome.left) left += " " + name;
    printf("[kill point] %-110s -> %s%s%s%s\n", outcome.point.label.c_str(),
           outcome.problems.empty() ? "whole installation, launched" : "FAILED",
           outcome.finished_first ? " (the run finished before its kill time)" : "",
           left.empty() ? "" : "; left:", left.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapperCrash, testing::ValuesIn(kCrashCases),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
