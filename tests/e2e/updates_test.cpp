// Updates that reach users, end to end: bundles of quillon-pack app (the production GU, the tests'
// JRE, the two-jar application) installed by their first start, an update site written by
// quillon-pack and served by nginx on 127.0.0.1, and what the next starts run. The GU's
// background check installs the site's newer GU, JRE and application and the next start runs
// them; the interval holds; a site that is down or slow holds no start up; a broken or refused
// download leaves version 1 installed and running; a start below its floor updates first, or says
// that the site could not be reached and how long it waited; starts during an update run at once.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/release.h"
#include "pack/archive_writer.h"
#include "pack/bundle_writer.h"
#include "pack/publish.h"
#include "pack/tail_writer.h"
#include "support/app_fixture.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/scripted_server.h"
#include "support/site_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::WrapperHome;

constexpr char kPrepareOnly[] = "QNPREPARE_FOR_LAUNCH_ONLY";
constexpr char kJreName[] = "Java17";
constexpr char kCheckDone[] = "[Update] The update check is done: ";

std::string Key() {
  return testsupport::Artefacts().key_dir + "/private.der";
}

ProcessResult Pack(const std::vector<std::string>& args) {
  testsupport::ProcessOptions options;
  options.timeout_seconds = 300;
  return testsupport::RunPack(args, options);
}

std::string Basename(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The text after the first line that begins (after the log's time prefix) with head, up to its
// end; empty when there is none.
std::string After(const std::string& out, const std::string& head) {
  size_t at = out.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return out.substr(at, out.find('\n', at) - at);
}

// What a start ran: the version folders of the GU, the JRE and the application, from the
// wrapper's lines on the console and the application's own.
struct Ran {
  std::string gu, jre, app;
};

Ran WhatRan(const ProcessResult& run) {
  Ran ran;
  const std::string gu = After(run.out, "[Extractor] Launching '");
  ran.gu = gu.substr(0, gu.find('\''));
  ran.jre = Basename(After(run.out, "[Extractor] JRE folder is "));
  ran.app = Basename(After(run.out, "app.dir: "));
  return ran;
}

class Updates : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeTwoJarApp(input_.path());
    testsupport::MakeDirs(site_.path());
    server_ = std::make_unique<testsupport::HttpServer>(site_.path());
  }

  std::string Url() const { return server_->url("/"); }
  std::string Master() const { return home_.Master(name_); }

  // The bundle of an application version, packed with the tests' JRE for url (the site's
  // unless given), its GU and application published to the site unless publish is false.
  Bundle PackVersion(const std::string& version, std::vector<std::string> extra = {},
                     bool publish = true, const std::string& url = "") {
    const std::string dest = dir_ / ("v" + version + "-" + std::to_string(++packs_));
    testsupport::MakeDirs(dest);
    std::vector<std::string> args = {"app",
                                     "--name",
                                     name_,
                                     "--input",
                                     input_.path(),
                                     "--main-jar",
                                     "main.jar",
                                     "--app-version",
                                     version,
                                     "--update-url",
                                     url.empty() ? Url() : url,
                                     "--key",
                                     Key(),
                                     "--dest",
                                     dest,
                                     "--quiet"};
    if (std::find(extra.begin(), extra.end(), "--no-jre") == extra.end()) {
      extra.insert(extra.end(), {"--runtime-image", testsupport::Artefacts().jre_home});
    }
    if (publish) extra.insert(extra.end(), {"--publish", site_.path()});
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult packed = Pack(args);
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    Bundle bundle;
    bundle.app = dest + "/" + name_ + ".app";
    bundle.executable = bundle.app + "/Contents/MacOS/" + name_;
    return bundle;
  }

  // A start, with the wrapper's lines on the console beside the application's.
  ProcessResult Start(const Bundle& bundle) const {
    testsupport::WrapperRunOptions options;
    options.env_set = {"QUILLON_CONSOLE_LOG=1"};
    return testsupport::RunWrapper(bundle, home_, options);
  }

  // The preparation run the GU starts in the background, started here and waited for.
  ProcessResult UpdateRun(const Bundle& bundle) const {
    testsupport::WrapperRunOptions options;
    options.args = {kPrepareOnly};
    options.env_set = {"QUILLON_CONSOLE_LOG=1", "QUILLON_UPDATE_CHECK=background"};
    options.timeout_seconds = 300;
    return testsupport::RunWrapper(bundle, home_, options);
  }

  // The logs of the preparation runs that looked at the site, and of those that ended the look.
  std::vector<std::string> Logs(const std::string& words) const {
    std::vector<std::string> found;
    for (const std::string& name : WrapperHome::Entries(Master() + "/logs")) {
      const std::string log = testsupport::ReadFile(Master() + "/logs/" + name);
      if (log.find(words) != std::string::npos) found.push_back(log);
    }
    return found;
  }

  // Waits until every background check that began has ended, and at least count of them;
  // returns the logs of those that ended.
  std::vector<std::string> WaitForChecks(size_t count) const {
    for (int i = 0; i < 1200; ++i) {
      std::vector<std::string> done = Logs(kCheckDone);
      if (done.size() >= count &&
          done.size() == Logs("[Update] A background update check").size()) {
        return done;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string unended;
    for (const std::string& log : Logs("[Update] A background update check")) {
      if (log.find(kCheckDone) == std::string::npos) unended += log.substr(0, 6000) + "\n---\n";
    }
    ADD_FAILURE() << "the background checks did not end; the unended:\n" << unended;
    return Logs(kCheckDone);
  }

  // The JRE version the first start installed from the bundle.
  std::string InstalledJreVersion() const {
    for (const std::string& entry : home_.VersionEntries(name_)) {
      const std::string prefix = std::string("Quillon-") + kJreName + "-";
      if (entry.rfind(prefix, 0) == 0 && entry.find(".plugin") == std::string::npos) {
        return entry.substr(prefix.size(), entry.find("-complete") - prefix.size());
      }
    }
    ADD_FAILURE() << "no JRE installed";
    return "";
  }

  void PublishJre(const std::string& version) {
    ProcessResult published =
        Pack({"publish", "--dest", site_.path(), "--jre-name", kJreName, "--jre-version", version,
              "--runtime-image", testsupport::Artefacts().jre_home, "--key", Key(), "--quiet"});
    ASSERT_EQ(published.exit_code, 0) << published.err;
  }

  // A GU of another version, with the production GU's jar and the launch file and splash of the
  // bundle's own, published to the site.
  void PublishGu(const std::string& version, const Bundle& from) {
    pack::TailContent tail = pack::ReadBundleTail(from.app);
    tail.records.resize(4);
    std::string error;
    pack::Bytes der;
    ASSERT_TRUE(pack::ReadBinaryFile(Key(), &der, &error)) << error;
    tail.records[1].content = pack::PackEntries(
        "GU",
        pack::WithReleaseRecord(
            {{pack::kRecordFile, "gu.jar", testsupport::JavaJarDir() + "/gu.jar"}},
            {kComponentGu, kGuName, version}, false),
        der, true);
    tail.records[3].content = version;
    tail.fields.guVersion = version;
    tail.fields.jreVersion = "";
    tail.fields.appVersion = "";
    std::vector<RsaKeyPtr> keys = pack::LoadSigningKeys({Key()});
    pack::SiteTarget site;
    site.dest = site_.path();
    site.signers = pack::KeyPointers(keys);
    site.published = time(nullptr);
    ASSERT_EQ(pack::PublishTailComponents(site, tail).size(), 1u);
  }

  std::vector<std::string> TempFolders() const {
    std::vector<std::string> temp;
    for (const std::string& entry : WrapperHome::Entries(Master())) {
      if (entry.rfind("QuillonTemp-", 0) == 0) temp.push_back(entry);
    }
    return temp;
  }

  std::string AppFolder(const std::string& version) const {
    return "Quillon-" + name_ + "-" + version + "-complete";
  }

  TempDir dir_{"qupd"};
  TempDir input_{"qupdin"};
  TempDir site_{"qupdsite"};
  std::unique_ptr<testsupport::HttpServer> server_;
  std::string name_ = testsupport::UniqueAppName("Upd");
  WrapperHome home_;
  int packs_ = 0;
};

// Version 1 installed and running; version 2 of the application, a GU and a JRE published; the
// check the GU starts in the background (the interval passed) installs the three beside version 1
// while version 1 runs; the start after it runs the new GU, JRE and application.
TEST_F(Updates, TheBackgroundCheckInstallsWhatIsNewerAndTheNextStartRunsIt) {
  const Bundle v1 = PackVersion("1", {"--update-check-hours", "0.0005"});
  ProcessResult first = Start(v1);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::string jre = InstalledJreVersion();
  EXPECT_EQ(WhatRan(first).app, AppFolder("1"));
  // The first start's check finds the site holding what it has.
  std::vector<std::string> checks = WaitForChecks(1);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_THAT(checks[0], HasSubstr(std::string(kCheckDone) + "0 installed, 2 up to date, 1 not"));
  EXPECT_THAT(checks[0], HasSubstr("a session of its own, the lowest priority\n"));

  PackVersion("2");
  PublishGu("4", v1);
  const std::string jre2 = std::to_string(std::stoll(jre) + 1);
  PublishJre(jre2);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the interval of 1.8 s passes

  ProcessResult second = Start(v1);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(WhatRan(second).app, AppFolder("1")) << "the check never holds a start up";
  checks = WaitForChecks(2);
  ASSERT_EQ(checks.size(), 2u);
  std::string installing;
  for (const std::string& log : checks) {
    if (log.find("3 installed") != std::string::npos) installing = log;
  }
  ASSERT_FALSE(installing.empty()) << checks[0] << checks[1];
  for (const std::string& line :
       {"[Update] Installed the JRE " + std::string(kJreName) + " " + jre2,
        std::string("[Update] Installed the GU Quillon 4"),
        "[Update] Installed the application " + name_ + " 2"}) {
    EXPECT_THAT(installing, HasSubstr(line));
  }

  ProcessResult third = Start(v1);
  ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
  const Ran ran = WhatRan(third);
  EXPECT_EQ(ran.gu, "Quillon-Quillon-4-complete");
  EXPECT_EQ(ran.jre, "Quillon-" + std::string(kJreName) + "-" + jre2 + "-complete");
  EXPECT_EQ(ran.app, AppFolder("2"));
  EXPECT_THAT(third.out, HasSubstr(testsupport::kTestAppGreeting));
  EXPECT_EQ(TempFolders(), std::vector<std::string>{});
}

// At most one look per interval, however many starts; none with an interval of 0.
TEST_F(Updates, TheIntervalHoldsAndZeroNeverLooks) {
  struct Case {
    const char* hours;
    size_t checks;
  } cases[] = {{"0", 0}, {"24", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hours);
    name_ = testsupport::UniqueAppName("Upd");
    const Bundle bundle = PackVersion("1", {"--update-check-hours", c.hours}, false);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Start(bundle).exit_code, 0);
    // The GU records the time of a look before its start's process ends, and a run it started
    // logs within moments.
    EXPECT_EQ(testsupport::PathExists(Master() + "/QNApps/LastUpdateCheck"), c.checks > 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(WaitForChecks(c.checks).size(), c.checks);
  }
}

// A site that refuses connections, or one that answers and then sends nothing: no start waits
// for it (the start asks the site nothing), and the background check says what it found.
TEST_F(Updates, ASiteThatIsDownOrSlowHoldsNoStartUp) {
  testsupport::RefusingPort refusing;
  testsupport::StallingServer stalling(4096, "1");
  struct Case {
    std::string url;
    std::string found;
  } cases[] = {
      {refusing.url("/"), "is not looked at: the update site could not be reached at " +
                              refusing.url("/Quillon-") + std::string(kJreName) +
                              "-version.txt (waited "},
      {stalling.url("/"), "is not looked at: " + stalling.url("/Quillon-") + std::string(kJreName) +
                              "-version.txt could not be fetched: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    name_ = testsupport::UniqueAppName("Upd");
    const Bundle bundle = PackVersion("1", {}, false, c.url);
    for (int i = 0; i < 2; ++i) {
      ProcessResult run = Start(bundle);
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_THAT(run.out, HasSubstr(testsupport::kTestAppGreeting));
      EXPECT_THAT(run.out, Not(HasSubstr("[Streamer] Downloading"))) << "the start asked the site";
    }
    std::vector<std::string> checks = WaitForChecks(1);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_THAT(checks[0], HasSubstr(c.found));
    EXPECT_THAT(checks[0], HasSubstr(std::string(kCheckDone) + "0 installed, 0 up to date, 0 "
                                                               "not published, 3 failed"));
  }
}

// What the site serves in place of version 2 of the application: the check installs nothing,
// ends with status 1 and says why; version 1 stays installed whole and runs.
TEST_F(Updates, ABrokenOrRefusedDownloadLeavesVersionOneRunning) {
  const std::string archive = "Quillon-" + name_ + "-2-archive.p2.l2";
  const std::string version_file = "Quillon-" + name_ + "-version.txt";
  struct Case {
    const char* name;
    std::function<void(const std::string& site, const std::string& v1_archive)> spoil;
    std::string words;
  } cases[] = {
      {"CorruptArchive",
       [&](const std::string& site, const std::string&) {
         std::string bytes = testsupport::ReadFile(site + "/" + archive);
         bytes[bytes.size() / 2] ^= 0x55;
         testsupport::WriteFile(site + "/" + archive, bytes);
       },
       "Unable to install the application from "},
      {"TheArchiveOfVersionOneAsTwo",
       [&](const std::string& site, const std::string& v1_archive) {
         const std::string bytes = testsupport::ReadFile(v1_archive);
         testsupport::WriteFile(site + "/" + archive, bytes);
         testsupport::WriteFile(site + "/" + version_file,
                                testsupport::SignedVersionFile(
                                    testsupport::FieldsFor({kComponentApp, name_, "2"}, bytes),
                                    {testsupport::BundleKeyFile()}));
       },
       "version 1, not version 2"},
      {"SignedWithAnotherKey",
       [&](const std::string& site, const std::string&) {
         const std::string bytes = testsupport::ReadFile(site + "/" + archive);
         testsupport::WriteFile(site + "/" + version_file,
                                testsupport::SignedVersionFile(
                                    testsupport::FieldsFor({kComponentApp, name_, "2"}, bytes),
                                    {testsupport::OtherKeyFile()}));
       },
       "is not signed with a key this bundle trusts"},
      {"CutShort",
       [&](const std::string& site, const std::string&) {
         const std::string bytes = testsupport::ReadFile(site + "/" + archive);
         testsupport::WriteFile(site + "/" + archive, bytes.substr(0, bytes.size() / 2));
       },
       "Unable to install the application from "},
  };
  const Bundle v1 = PackVersion("1", {"--update-check-hours", "0"});
  const std::string v1_archive = dir_ / "v1-archive";
  testsupport::WriteFile(v1_archive,
                         testsupport::ReadFile(site_ / ("Quillon-" + name_ + "-1-archive.p2.l2")));
  PackVersion("2");
  const std::string published = dir_ / "published";
  testsupport::MakeDirs(published);
  for (const std::string& file : {archive, version_file}) {
    testsupport::WriteFile(published + "/" + file, testsupport::ReadFile(site_ / file));
  }
  ASSERT_EQ(Start(v1).exit_code, 0);
  const std::vector<std::string> installed = home_.VersionEntries(name_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& file : {archive, version_file}) {
      testsupport::WriteFile(site_ / file, testsupport::ReadFile(published + "/" + file));
    }
    c.spoil(site_.path(), v1_archive);
    ProcessResult update = UpdateRun(v1);
    EXPECT_EQ(update.exit_code, 1) << update.out;
    EXPECT_THAT(update.out, HasSubstr(c.words));
    EXPECT_THAT(update.out, HasSubstr("1 failed"));
    EXPECT_EQ(home_.VersionEntries(name_), installed);
    EXPECT_EQ(TempFolders(), std::vector<std::string>{});
    ProcessResult run = Start(v1);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(WhatRan(run).app, AppFolder("1"));
  }
}

// A start whose installed application or JRE is below its bundle's floor installs a newer one from
// the site first, with the splash, and launches it; with the site down it ends with the alert that
// says the site could not be reached and how long it waited.
TEST_F(Updates, AStartBelowItsFloorUpdatesBeforeItLaunches) {
  PackVersion("2");
  {
    SCOPED_TRACE("application floor");
    const Bundle floored =
        PackVersion("1", {"--min-app-version", "2", "--update-check-hours", "0"}, false);
    ProcessResult run = Start(floored);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("is below this bundle's floor 2\n"));
    EXPECT_THAT(run.err, HasSubstr("ShowSplash"));
    EXPECT_EQ(WhatRan(run).app, AppFolder("2"));
  }
  {
    SCOPED_TRACE("JRE floor");
    const std::string jre = InstalledJreVersion();
    const std::string jre2 = std::to_string(std::stoll(jre) + 1);
    PublishJre(jre2);
    const Bundle online = PackVersion("2",
                                      {"--no-jre", "--jre-name", kJreName, "--min-jre-version",
                                       jre2, "--update-check-hours", "0"},
                                      false);
    ProcessResult run = Start(online);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("is below this bundle's floor " + jre2 + ": a newer one is"));
    EXPECT_EQ(WhatRan(run).jre, "Quillon-" + std::string(kJreName) + "-" + jre2 + "-complete");
  }
  {
    SCOPED_TRACE("site down");
    testsupport::RefusingPort refusing;
    name_ = testsupport::UniqueAppName("Upd");
    const Bundle down = PackVersion("1", {"--min-app-version", "2"}, false, refusing.url("/"));
    ProcessResult run = Start(down);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    const std::string alert = After(run.out, "[Alert] Showing the failure alert: ");
    EXPECT_THAT(alert, HasSubstr("It needs version 2 or later of " + name_));
    EXPECT_THAT(alert, HasSubstr("the update site could not be reached at " +
                                 refusing.url("/Quillon-" + name_ + "-version.txt") + " (waited "));
    EXPECT_EQ(TempFolders(), std::vector<std::string>{});
  }
}

// Two starts while the background check downloads (slowly) run version 1 and end before the
// download does: the check holds the install lock only to make a folder and to move a version
// into place, and its folder, locked while it fills, is not taken for a leftover. (The two starts
// may wait for each other's moment under the lock; never for the download.) The check then ends
// whole.
TEST_F(Updates, TwoStartsAtOnceDuringAnUpdateRunAtOnce) {
  // The site of version 2, published with a URL of no consequence: the archives do not hold it.
  const Bundle v2 = PackVersion("2", {}, false, "http://127.0.0.1:1/");
  TempDir published("qupdsite");
  ASSERT_EQ(
      Pack({"publish", "--bundle", v2.app, "--dest", published.path(), "--key", Key(), "--quiet"})
          .exit_code,
      0);
  const std::string archive = "/Quillon-" + name_ + "-2-archive.p2.l2";
  std::map<std::string, testsupport::ScriptedAnswer> answers;
  for (const std::string& file : WrapperHome::Entries(published.path())) {
    answers["/" + file] = testsupport::WholeBody(testsupport::ReadFile(published / file));
  }
  answers[archive] =
      testsupport::HoldBack(testsupport::ReadFile(published.path() + archive), 64, 8000);
  testsupport::ScriptedServer slow(answers);
  const Bundle v1 = PackVersion("1", {"--update-check-hours", "0"}, false, slow.url("/"));
  ASSERT_EQ(Start(v1).exit_code, 0);

  ProcessResult update;
  std::atomic<bool> updated{false};
  std::thread background([&] {
    update = UpdateRun(v1);
    updated = true;
  });
  for (int i = 0; i < 600 && slow.Requests(archive) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(slow.Requests(archive), 1);
  ProcessResult starts[2];
  std::thread a([&] { starts[0] = Start(v1); });
  std::thread b([&] { starts[1] = Start(v1); });
  a.join();
  b.join();
  EXPECT_FALSE(updated) << "the starts ended only after the download";
  background.join();
  for (const ProcessResult& run : starts) {
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(WhatRan(run).app, AppFolder("1"));
  }
  EXPECT_EQ(update.exit_code, 0) << update.out;
  EXPECT_THAT(update.out, HasSubstr("[Update] Installed the application " + name_ + " 2"));
  EXPECT_EQ(TempFolders(), std::vector<std::string>{});
  EXPECT_EQ(WhatRan(Start(v1)).app, AppFolder("2"));
}

}  // namespace
