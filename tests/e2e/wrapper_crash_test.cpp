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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/release.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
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

// The kill points of a reference run between its lines first and last: every step line (the
// per-entry lines thinned out) and kTimePoints moments spread evenly over the same stretch; with
// QUILLON_TEST_SHORT=1, kShortRunPoints of them spread evenly over both kinds.
std::vector<KillPoint> KillPoints(const WatchedRun& reference, long first, long last,
                                  const std::string& home) {
  std::vector<KillPoint> points;
  int entry_run = 0;
  for (long i = first; i < last; ++i) {
    const std::string& text = reference.lines[static_cast<size_t>(i)].text;
    if (IsBanner(text)) continue;
    if (IsEntryLine(text)) {
      if (entry_run++ % kEntryLineStride != 0) continue;
    } else {
      entry_run = 0;
    }
    points.push_back({i, -1, "line " + std::to_string(i) + ": " + Label(text, home)});
  }
  const double start = reference.lines[static_cast<size_t>(first)].seconds;
  const double end = reference.lines[static_cast<size_t>(last)].seconds;
  for (int k = 0; k < kTimePoints; ++k) {
    double at = start + (end - start) * (k + 0.5) / kTimePoints;
    char label[64];
    snprintf(label, sizeof label, "at %.3f s", at);
    points.push_back({-1, at, label});
  }
  const char* short_run = getenv("QUILLON_TEST_SHORT");
  if (!short_run || std::string(short_run) != "1") return points;
  // A sample of each kind: the step lines (8 of 12) and the moments (4).
  std::vector<KillPoint> lines, times;
  for (const KillPoint& p : points) (p.line >= 0 ? lines : times).push_back(p);
  std::vector<KillPoint> sample = Spread(lines, kShortRunPoints - kShortRunPoints / 3);
  for (const KillPoint& p : Spread(times, kShortRunPoints / 3)) sample.push_back(p);
  printf("[kill points] QUILLON_TEST_SHORT=1: %zu of %zu, spread evenly\n", sample.size(),
         points.size());
  return sample;
}

// Runs the bundle with run's options and kills it at point.
WatchedRun RunKilledAt(const Bundle& bundle, const WrapperHome& home, const KillPoint& point,
                       WrapperRunOptions run = {}) {
  WatchedRunOptions kill;
  kill.run = std::move(run);
  if (point.line >= 0) {
    long line = point.line;
    kill.kill_at_line = [line](size_t index, const WatchedLine&) {
      return static_cast<long>(index) == line;
    };
  } else {
    kill.kill_after_seconds = point.seconds;
  }
  return testsupport::RunWrapperWatched(bundle, home, kill);
}

// What a run meant to be killed at point says when it was not: empty when that is no fault. A kill
// time comes from the reference run's pace; a run that goes faster may finish first, which is no
// fault as long as it finished whole; a kill line is always reached.
std::string NotKilled(const WatchedRun& run, const KillPoint& point, bool* finished_first) {
  if (run.killed) return "";
  if (point.line >= 0) return "the run ended before its kill point\n";
  if (run.exit_code != 0) {
    return "the run ended with " + std::to_string(run.exit_code) + " before its kill time\n";
  }
  *finished_first = true;
  return "";
}

// Runs work(i) for every i below count on kWorkers threads.
void OnWorkers(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

void Report(const std::vector<Outcome>& outcomes) {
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

  const std::vector<KillPoint> points = KillPoints(reference, first, launch, reference_home.path());

  std::vector<Outcome> outcomes(points.size());
  OnWorkers(points.size(), [&](size_t i) {
    Outcome& outcome = outcomes[i];
    outcome.point = points[i];
    WrapperHome home;
    std::string master = home.Master(app_name_);
    outcome.problems = Prepare(home);
    if (!outcome.problems.empty()) return;
    outcome.killed = RunKilledAt(bundle_, home, points[i]);
    outcome.problems += NotKilled(outcome.killed, points[i], &outcome.finished_first);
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
  });
  Report(outcomes);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapperCrash, testing::ValuesIn(kCrashCases),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

// The update path: version 1 (GU 5, application 2, JRE 17) installed; the site, served by nginx,
// holds GU 6, application 3 and JRE 18; the preparation run that installs them from the site is
// killed at each of its points. Right after the kill version 1 is still installed; the next start
// runs a whole version of each component (1, or a 2 that was moved into place before the kill) and
// removes the killed run's temporary folders; the next preparation run ends whole, and the start
// after it runs version 2 from a tree exactly like that of an update never disturbed.
class UpdateCrash : public testing::Test {
 protected:
  void SetUp() override {
    app_name_ = testsupport::UniqueAppName("CrashUpd");
    server_ = std::make_unique<testsupport::HttpServer>(site_.path());
    offline_ = MakeBundle("5", "2", testsupport::kOfflineUpdateUrl, "offline");
    online_ = MakeBundle("5", "2", server_->url("/"), "online");
    const Bundle newer = MakeBundle("6", "3", testsupport::kOfflineUpdateUrl, "newer");
    const std::string key = testsupport::Artefacts().key_dir + "/private.der";
    for (const std::vector<std::string>& publish : std::vector<std::vector<std::string>>{
             {"publish", "--bundle", newer.app, "--dest", site_.path(), "--key", key, "--quiet"},
             {"publish", "--jre-name", testsupport::kSampleJreName, "--jre-version", kNewerJre,
              "--runtime-image", testsupport::Artefacts().jre_home, "--dest", site_.path(), "--key",
              key, "--quiet"}}) {
      testsupport::ProcessResult published = testsupport::RunPack(publish);
      ASSERT_EQ(published.exit_code, 0) << published.out << published.err;
    }
  }

  Bundle MakeBundle(const std::string& gu, const std::string& app, const std::string& url,
                    const std::string& sub) {
    BundleSpec spec;
    spec.app_name = app_name_;
    spec.gu_version = gu;
    spec.jre_version = testsupport::kSampleJreVersion;
    spec.app_version = app;
    spec.update_url = url;
    std::string dir = dir_.path() + "/" + sub;
    testsupport::MakeDirs(dir);
    return testsupport::WriteSampleBundle(spec, dir);
  }

  // Version 1 installed and launched once (its JRE then holds the application's copy of java) by
  // the offline bundle of it, which never looks at the site. Empty text when that worked.
  std::string InstallVersionOne(const WrapperHome& home) const {
    testsupport::ProcessResult result = testsupport::RunWrapper(offline_, home);
    return result.exit_code == 0 ? ""
                                 : "installing version 1 ended with " +
                                       std::to_string(result.exit_code) + "\n" + result.out;
  }

  // The problems of a start: it must end 0 and run the sample application from a GU folder of
  // gu and an application folder of app.
  std::string CheckStart(const WatchedRun& run, const WrapperHome& home,
                         const std::vector<std::string>& gu,
                         const std::vector<std::string>& app) const {
    const std::string master = home.Master(app_name_) + "/";
    std::string problems;
    if (run.exit_code != 0) {
      problems += "a start ended with " + std::to_string(run.exit_code) + "\n";
    }
    testsupport::LaunchReport report = testsupport::ReadLaunchReport(run.out);
    if (!report.in_process || !report.greeted) problems += "the application did not run\n";
    auto among = [&](const std::string& folder, const std::vector<std::string>& names) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& name) { return folder == master + name; });
    };
    if (!among(report.gu_folder, gu)) {
      problems += "launched GU folder [" + report.gu_folder + "]\n";
    }
    if (!among(report.app_folder, app)) {
      problems += "launched application folder [" + report.app_folder + "]\n";
    }
    return problems;
  }

  // The installed versions: the copies of the site's version files that a preparation run keeps
  // in the GU folder it runs with are left out, since which GU that is depends on how far an
  // earlier update got.
  TreeSnapshot Installed(const WrapperHome& home) const {
    TreeSnapshot tree = testsupport::InstallSnapshot(home.Master(app_name_));
    const std::string gu = "Quillon-" + std::string(kGuName) + "-";
    const std::string copy_end = "-version.txt";
    for (auto entry = tree.begin(); entry != tree.end();) {
      const std::string& path = entry->first;
      const size_t slash = path.find('/');
      const bool copy = path.rfind(gu, 0) == 0 && slash != std::string::npos &&
                        path.find('/', slash + 1) == std::string::npos &&
                        path.size() > slash + copy_end.size() &&
                        path.compare(path.size() - copy_end.size(), copy_end.size(), copy_end) == 0;
      entry = copy ? tree.erase(entry) : std::next(entry);
    }
    return tree;
  }

  WrapperRunOptions UpdateOptions() const {
    WrapperRunOptions options;
    options.args = {kPrepareOnly};
    options.timeout_seconds = 300;
    return options;
  }

  static constexpr char kNewerJre[] = "18";
  TempDir dir_{"qcrashupd"};
  TempDir site_{"qcrashsite"};
  std::unique_ptr<testsupport::HttpServer> server_;
  std::string app_name_;
  Bundle offline_, online_;
};

TEST_F(UpdateCrash, EveryKillPointOfAnUpdateLeavesTheInstalledVersionsWhole) {
  const std::string gu_one = testsupport::GuFolderName("5");
  const std::string app_one = testsupport::AppFolderName(app_name_, "2");
  const std::string gu_two = testsupport::GuFolderName("6");
  const std::string app_two = testsupport::AppFolderName(app_name_, "3");

  // The reference: the same update, never disturbed, and the start after it.
  WrapperHome reference_home;
  ASSERT_EQ(InstallVersionOne(reference_home), "");
  WatchedRunOptions update;
  update.run = UpdateOptions();
  const WatchedRun reference = testsupport::RunWrapperWatched(online_, reference_home, update);
  ASSERT_EQ(reference.exit_code, 0) << reference.out;
  ASSERT_THAT(reference.out, testing::HasSubstr("[Update] The update check is done: 3 installed"));
  const WatchedRun reference_start = testsupport::RunWrapperWatched(online_, reference_home, {});
  ASSERT_EQ(CheckStart(reference_start, reference_home, {gu_two}, {app_two}), "")
      << reference_start.out;
  const TreeSnapshot updated = Installed(reference_home);
  const long first = reference.Find("[Update] Asking the update site");
  const long last = reference.Find("[Update] The update check is done");
  ASSERT_GE(first, 0);
  ASSERT_GT(last, first);
  const std::vector<KillPoint> points = KillPoints(reference, first, last, reference_home.path());

  std::vector<Outcome> outcomes(points.size());
  OnWorkers(points.size(), [&](size_t i) {
    Outcome& outcome = outcomes[i];
    outcome.point = points[i];
    WrapperHome home;
    const std::string master = home.Master(app_name_);
    outcome.problems = InstallVersionOne(home);
    if (!outcome.problems.empty()) return;
    outcome.killed = RunKilledAt(online_, home, points[i], UpdateOptions());
    outcome.problems += NotKilled(outcome.killed, points[i], &outcome.finished_first);
    const std::vector<std::string> entries = home.VersionEntries(app_name_);
    for (const std::string& one : {gu_one, app_one, testsupport::JreFolderName()}) {
      if (std::find(entries.begin(), entries.end(), one) == entries.end()) {
        outcome.problems += "the killed update took " + one + " away\n";
      }
    }
    const WatchedRun start = testsupport::RunWrapperWatched(online_, home, {});
    outcome.problems += CheckStart(start, home, {gu_one, gu_two}, {app_one, app_two});
    for (const std::string& temp : testsupport::TempFolders(master)) {
      outcome.problems += "the next start left the temporary folder " + temp + "\n";
    }
    const WatchedRun again = testsupport::RunWrapperWatched(online_, home, update);
    if (again.exit_code != 0) {
      outcome.problems += "the next update ended with " + std::to_string(again.exit_code) + "\n";
    }
    outcome.again = testsupport::RunWrapperWatched(online_, home, {});
    outcome.problems += CheckStart(outcome.again, home, {gu_two}, {app_two});
    outcome.problems += testsupport::TreeDifferences(updated, Installed(home));
    outcome.left = testsupport::Leftovers(master);
  });
  Report(outcomes);
}

}  // namespace
