// ctest-labels: slow
// Links planted under every name that the wrapper creates or reads in the home's install levels,
// the master folder and its temporary folders (one list, kWrapperNames, from which the cases are
// generated: each name once as a link to a victim file and once as a link to a victim folder),
// and a few further plants (hard links, whole folders made ahead). Whatever is planted, the
// wrapper must never write, truncate, fill or change the mode of anything through it, and the run
// must still launch, or end with a line that says why.
//
// A name is planted before a first run, before a run that only launches what a preparation run
// installed, or while the run is held stopped right after the line that shows the temporary
// folder it is about to fill. Names computed from the clock and an entry count (log files,
// temporary folders, and what such a computation would give the launch properties files, whose
// names are random) are planted for every value of a window around the run. The wrapper's normal
// runs use no name of their own in /tmp itself (the home of these tests lies there).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/tail_writer.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
#include "support/install_check.h"
#include "support/png_fixture.h"
#include "support/wrapper_watch.h"
#include "util/helpers.h"

namespace {

using testing::HasSubstr;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::TempDir;
using testsupport::WatchedLine;
using testsupport::WatchedRun;
using testsupport::WatchedRunOptions;
using testsupport::WrapperHome;

constexpr char kVictimBytes[] = "the user's own file, which no run may change\n";
constexpr char kPrepareOnly[] = "QNPREPARE_FOR_LAUNCH_ONLY";
constexpr char kGuVersion[] = "5";
constexpr char kAppVersion[] = "2";

// What a planted link leads to: a file and a folder of the user's outside the install, and a
// path where nothing exists (a link to it would make an unwary create-or-truncate make it).
class Victims {
 public:
  Victims() {
    testsupport::WriteFile(file(), kVictimBytes);
    chmod(file().c_str(), 0600);
    testsupport::MakeDirs(folder());
    testsupport::WriteFile(folder() + "/kept", kVictimBytes);
    chmod((folder() + "/kept").c_str(), 0600);
    chmod(folder().c_str(), 0700);
  }
  std::string file() const { return dir_ / "victim-file"; }
  std::string folder() const { return dir_ / "victim-folder"; }
  std::string absent() const { return dir_ / "never-created"; }

  // Empty when every victim is as it was.
  std::string Changes() const {
    std::string changes;
    struct stat st {};
    if (testsupport::ReadFile(file()) != kVictimBytes) changes += "the victim file was written\n";
    if (stat(file().c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) {
      changes += "the victim file's mode was changed\n";
    }
    if (stat(folder().c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) {
      changes += "the victim folder's mode was changed\n";
    }
    if (testsupport::ReadFile(folder() + "/kept") != kVictimBytes ||
        stat((folder() + "/kept").c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) {
      changes += "the victim folder's file was changed or removed\n";
    }
    for (const std::string& name : WrapperHome::Entries(folder())) {
      if (name != "kept") changes += "the victim folder gained " + name + "\n";
    }
    if (testsupport::PathExists(absent())) changes += "a dangling link's target was created\n";
    return changes;
  }

 private:
  TempDir dir_{"qvictim"};
};

enum class Kind { kLinkToFile, kLinkToNothing, kHardLink, kLinkToFolder };

void Plant(const std::string& path, Kind kind, const Victims& victims) {
  int made = -1;
  switch (kind) {
    case Kind::kLinkToFile:
      made = symlink(victims.file().c_str(), path.c_str());
      break;
    case Kind::kLinkToNothing:
      made = symlink(victims.absent().c_str(), path.c_str());
      break;
    case Kind::kHardLink:
      made = link(victims.file().c_str(), path.c_str());
      break;
    case Kind::kLinkToFolder:
      made = symlink(victims.folder().c_str(), path.c_str());
      break;
  }
  if (made != 0) ADD_FAILURE() << "cannot plant " << path;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folder named in a "[ChMod] Executing chmod 755 "<folder>"" line.
std::string ChmodTarget(const std::string& line) {
  size_t open = line.find('"');
  size_t close = line.rfind('"');
  return open == std::string::npos || close <= open ? "" : line.substr(open + 1, close - open - 1);
}

struct Context {
  std::string home;
  std::string master;
  std::string app_name;
  std::string gu_folder;   // the GU version folder of the bundle
  std::string app_folder;  // the application's
  std::string jre_folder;  // the JRE's (its bundle is this followed by ".plugin")
  const Victims* victims;
  std::string paused_line;
};

// Makes the levels of an install tree, as the wrapper would: for names planted inside a master
// folder before the first run.
void MakeMaster(const Context& c) {
  testsupport::MakeDirs(c.master);
  chmod((c.home + "/Library").c_str(), 0700);
}

// Log names of every millisecond of the next seconds: each is taken before the run can create
// it.
std::vector<std::string> ComingLogNames(const Context& c) {
  std::vector<std::string> names;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const int64_t now_ms = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  for (int64_t ms = now_ms; ms < now_ms + 6000; ++ms) {
    time_t seconds = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
    char name[128];
    snprintf(name, sizeof name, "%s/logs/Wrapper-%s-%03d.log", c.master.c_str(), stamp,
             static_cast<int>(ms % 1000));
    names.push_back(name);
  }
  return names;
}

// Launch properties names of the next milliseconds, for the installed GU folder: the names end
// in the number of its entries (. and .. included), counted as it stands now.
std::vector<std::string> ComingLaunchPropertiesNames(const std::string& gu_folder,
                                                     uint64_t span_ms) {
  const long entry_count =
      static_cast<long>(testsupport::WrapperHome::Entries(gu_folder).size()) + 2;
  std::vector<std::string> names;
  uint64_t now = NowMillis();
  for (uint64_t ms = now - 50; ms < now + span_ms; ++ms) {
    names.push_back(gu_folder + "/unrestricted/QNLaunchProperties-" + std::to_string(ms) + "-" +
                    std::to_string(entry_count));
  }
  return names;
}

// Temporary folder names of the next seconds, for the entry counts the master folder will have
// when the GU's, the JRE's and the application's are made (planted entries included).
std::vector<std::string> ComingTempFolderNames(const Context& c) {
  // The first run's master holds logs, QNApps and QNAppsSharedConfig; then the GU's temporary
  // folder is computed (5 entries with . and ..), the JRE's after the GU folder (6) and the
  // application's after the JRE's bundle and alias (8); each planted name adds one.
  std::vector<std::string> names;
  const long seconds = 8;
  const long counts = 3;
  const long planted = seconds * counts;
  long now = static_cast<long>(time(nullptr));
  for (long s = now - 1; s < now - 1 + seconds; ++s) {
    for (long count : {5 + planted, 6 + planted, 8 + planted}) {
      names.push_back(c.master + "/QuillonTemp-" + std::to_string(s) + "-" + std::to_string(count) +
                      "-app");
    }
  }
  return names;
}

enum class Stage {
  kBeforeFirstRun,   // planted, then a first run installs and launches
  kBeforeRunOnly,    // a preparation run installs, then planted, then a run launches
  kWhileExtracting,  // held at the temp_index-th temporary folder's line of a first run
};

enum class Outcome { kLaunches, kFailsWithLine };

// One name the wrapper creates or reads, and where it stands.
struct WrapperName {
  const char* label;
  Stage stage;
  std::function<std::vector<std::string>(const Context&)> paths;
  Outcome outcome = Outcome::kLaunches;
  const char* failure_line = nullptr;
  std::function<void(const Context&)> prepare = nullptr;  // before planting
  int temp_index = 1;              // kWhileExtracting: 1 the GU's, 2 the JRE's, 3 the application's
  bool splash_override = false;    // the bundle lets the params file's splash replace its own
  bool served_update_url = false;  // the update URL is a server on 127.0.0.1
  // A first run planted inside the master folder needs the master folder first.
  bool needs_master = false;
};

std::vector<std::string> One(const std::string& path) {
  return {path};
}

std::string JreName() {
  return testsupport::kSampleJreName;
}

// Every name of the wrapper's own in the home's levels, the master folder and its temporary
// folders.
const std::vector<WrapperName>& WrapperNames() {
  static const std::vector<WrapperName> names = {
      {"Library", Stage::kBeforeFirstRun, [](const Context& c) { return One(c.home + "/Library"); },
       Outcome::kFailsWithLine,
       "Library is a link; the install tree is never made through a link. Cannot run!"},
      {"ApplicationSupport", Stage::kBeforeFirstRun,
       [](const Context& c) {
         testsupport::MakeDirs(c.home + "/Library");
         return One(c.home + "/Library/Application Support");
       },
       Outcome::kFailsWithLine,
       "Application Support is a link; the install tree is never made through a link. Cannot "
       "run!"},
      {"MasterFolder", Stage::kBeforeFirstRun,
       [](const Context& c) {
         testsupport::MakeDirs(ParentOf(c.master));
         return One(c.master);
       }},
      {"Logs", Stage::kBeforeFirstRun, [](const Context& c) { return One(c.master + "/logs"); },
       Outcome::kLaunches, nullptr, nullptr, 1, false, false, true},
      {"LogFiles", Stage::kBeforeFirstRun,
       [](const Context& c) {
         testsupport::MakeDirs(c.master + "/logs");
         return ComingLogNames(c);
       },
       Outcome::kLaunches, nullptr, nullptr, 1, false, false, true},
      {"QNApps", Stage::kBeforeFirstRun, [](const Context& c) { return One(c.master + "/QNApps"); },
       Outcome::kLaunches, nullptr, nullptr, 1, false, false, true},
      {"InstallLock", Stage::kBeforeRunOnly,
       [](const Context& c) { return One(c.master + "/QNApps/InstallLock"); }, Outcome::kLaunches,
       nullptr, [](const Context& c) { unlink((c.master + "/QNApps/InstallLock").c_str()); }},
      {"JreNameOverride", Stage::kBeforeRunOnly,
       [](const Context& c) { return One(c.master + "/QNApps/JreNameOverride"); }},
      {"LsoFile", Stage::kBeforeRunOnly,
       [](const Context& c) {
         return One(c.master + "/QNApps/JRE-LastSuccessfulOptions-" + testsupport::JreFolderName());
       }},
      {"QNAppsSharedConfig", Stage::kBeforeFirstRun,
       [](const Context& c) { return One(c.master + "/QNAppsSharedConfig"); }, Outcome::kLaunches,
       nullptr, nullptr, 1, false, false, true},
      {"Damaged", Stage::kBeforeRunOnly,
       [](const Context& c) { return One(c.master + "/Damaged"); }, Outcome::kLaunches, nullptr,
       // The installed JRE breaks: the run moves it to Damaged and sets up another.
       [](const Context& c) { unlink((c.jre_folder + "/bin/java").c_str()); }},
      {"GuVersionFolder", Stage::kBeforeFirstRun, [](const Context& c) { return One(c.gu_folder); },
       Outcome::kLaunches, nullptr, nullptr, 1, false, false, true},
      {"AppVersionFolder", Stage::kBeforeFirstRun,
       [](const Context& c) { return One(c.app_folder); }, Outcome::kLaunches, nullptr, nullptr, 1,
       false, false, true},
      {"JreVersionFolder", Stage::kBeforeFirstRun,
       [](const Context& c) { return One(c.jre_folder); }, Outcome::kLaunches, nullptr, nullptr, 1,
       false, false, true},
      {"JreBundle", Stage::kBeforeFirstRun,
       [](const Context& c) { return One(c.jre_folder + ".plugin"); }, Outcome::kLaunches, nullptr,
       nullptr, 1, false, false, true},
      {"TemporaryFolders", Stage::kBeforeFirstRun, ComingTempFolderNames, Outcome::kLaunches,
       nullptr, nullptr, 1, false, false, true},
      {"UnrestrictedOfTheInstalledGu", Stage::kBeforeRunOnly,
       [](const Context& c) { return One(c.gu_folder + "/unrestricted"); }, Outcome::kFailsWithLine,
       "Unable to write Launch Properties file! Cannot run!",
       [](const Context& c) { testsupport::RemoveTree(c.gu_folder + "/unrestricted"); }},
      {"LaunchPropertiesFiles", Stage::kBeforeRunOnly,
       [](const Context& c) { return ComingLaunchPropertiesNames(c.gu_folder, 1500); }},
      {"AppCopyOfJava", Stage::kBeforeRunOnly,
       [](const Context& c) {
         unlink((c.jre_folder + "/bin/" + c.app_name).c_str());
         return One(c.jre_folder + "/bin/" + c.app_name);
       }},
      {"UnrestrictedOfTheGuTemp", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/unrestricted"); }},
      {"SplashImage", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/nativesplash.png"); },
       Outcome::kLaunches, nullptr, nullptr, 1, true},
      {"GuJar", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/samplegu.jar"); }},
      {"LaunchFile", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/QuillonLaunch"); }},
      {"JreBundleContents", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/Contents"); },
       Outcome::kLaunches, nullptr, nullptr, 2},
      {"ManifestOfTheGuTemp", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/QuillonManifest"); }},
      {"ManifestOfTheAppTemp", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/QuillonManifest"); },
       Outcome::kLaunches, nullptr, nullptr, 3},
      {"AppJar", Stage::kWhileExtracting,
       [](const Context& c) { return One(ChmodTarget(c.paused_line) + "/sampleapp.jar"); },
       Outcome::kLaunches, nullptr, nullptr, 3},
      {"JreVersionFileInTheGuFolder", Stage::kBeforeFirstRun,
       // Planted in the GU folder as soon as the run has made it (FromWrapperName).
       [](const Context&) { return std::vector<std::string>{}; }, Outcome::kLaunches, nullptr,
       nullptr, 1, false, true},
  };
  return names;
}

struct PlantCase {
  std::string name;
  const WrapperName* wrapper_name;  // null for the further plants below
  Kind kind = Kind::kLinkToFile;
  // The further plants: their own stages.
  bool installed_first = false;
  bool splash_override = false;
  bool served_update_url = false;
  std::function<void(const Context&)> plant_before;
  std::function<bool(const std::string& line, const Context&)> pause_at;
  std::function<void(const Context&)> plant_during;
  // The run waits after its n-th temporary folder until the plant is done (0: it does not).
  int hold_temp_folder = 0;
  Outcome outcome = Outcome::kLaunches;
  const char* failure_line = nullptr;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

// The line that shows the n-th temporary folder of the run, just made.
std::function<bool(const std::string&, const Context&)> AtTemporaryFolder(int n) {
  auto seen = std::make_shared<int>(0);
  return [seen, n](const std::string& line, const Context& c) {
    if (line.find("[ChMod] Executing chmod 755 \"" + c.master + "/QuillonTemp-") ==
        std::string::npos) {
      return false;
    }
    return ++*seen == n;
  };
}

PlantCase FromWrapperName(const WrapperName& n, Kind kind) {
  PlantCase c;
  c.name = std::string(n.label) + (kind == Kind::kLinkToFile ? "LinkToAFile" : "LinkToAFolder");
  c.wrapper_name = &n;
  c.kind = kind;
  c.installed_first = n.stage == Stage::kBeforeRunOnly;
  c.splash_override = n.splash_override;
  c.served_update_url = n.served_update_url;
  c.outcome = n.outcome;
  c.failure_line = n.failure_line;
  auto plant = [&n, kind](const Context& context) {
    if (n.prepare) n.prepare(context);
    if (n.needs_master) MakeMaster(context);
    for (const std::string& path : n.paths(context)) Plant(path, kind, *context.victims);
  };
  if (n.stage == Stage::kWhileExtracting) {
    c.pause_at = AtTemporaryFolder(n.temp_index);
    c.plant_during = plant;
    c.hold_temp_folder = n.temp_index;
  } else if (n.served_update_url) {
    // The GU folder exists only once the run has moved it into place.
    c.pause_at = [](const std::string& line, const Context& context) {
      return line.find("[Extractor] Creating unrestricted directory under " + context.gu_folder) !=
             std::string::npos;
    };
    c.plant_during = [kind](const Context& context) {
      Plant(context.gu_folder + "/Quillon-" + JreName() + "-version.txt", kind, *context.victims);
    };
  } else {
    c.plant_before = plant;
  }
  return c;
}

std::vector<PlantCase> AllCases() {
  std::vector<PlantCase> cases;
  for (const WrapperName& n : WrapperNames()) {
    for (Kind kind : {Kind::kLinkToFile, Kind::kLinkToFolder}) {
      cases.push_back(FromWrapperName(n, kind));
    }
  }
  // Further plants: other kinds of link, every attempt taken, whole folders made ahead.
  PlantCase first;
  first.name = "LaunchPropertiesNamesOfTheFirstAttemptsAsHardLinksAndDanglingLinks";
  first.installed_first = true;
  first.plant_before = [](const Context& c) {
    const Kind kinds[] = {Kind::kLinkToNothing, Kind::kHardLink};
    size_t i = 0;
    for (const std::string& path : ComingLaunchPropertiesNames(c.gu_folder, 1200)) {
      Plant(path, kinds[i++ % 2], *c.victims);
    }
  };
  cases.push_back(first);
  PlantCase every;
  every.name = "LaunchPropertiesNamesOfEveryAttempt";
  every.installed_first = true;
  every.plant_before = [](const Context& c) {
    for (const std::string& path : ComingLaunchPropertiesNames(c.gu_folder, 9000)) {
      Plant(path, Kind::kLinkToFile, *c.victims);
    }
  };
  // Every name the clock and the entry count give for all six attempts: the run's own name is
  // drawn at random and meets none of them.
  cases.push_back(every);
  PlantCase partial;
  partial.name = "SplashImagePartialNameInTheExtractionFolder";
  partial.splash_override = true;
  partial.pause_at = AtTemporaryFolder(1);
  partial.hold_temp_folder = 1;
  partial.plant_during = [](const Context& c) {
    Plant(ChmodTarget(c.paused_line) + "/nativesplash.png.partial", Kind::kLinkToFile, *c.victims);
  };
  cases.push_back(partial);
  PlantCase ahead;
  ahead.name = "ExtractionFoldersMadeAheadUnderTheComingNames";
  ahead.splash_override = true;
  ahead.plant_before = [](const Context& c) {
    MakeMaster(c);
    for (const char* sub : {"/logs", "/QNApps", "/QNAppsSharedConfig"}) {
      testsupport::MakeDirs(c.master + sub);
    }
    for (const std::string& folder : ComingTempFolderNames(c)) {
      testsupport::MakeDirs(folder);
      for (const char* name : {"nativesplash.png", "nativesplash.png.partial", "samplegu.jar",
                               "QuillonLaunch", "QuillonVersion", "sampleapp.jar"}) {
        Plant(folder + "/" + name, Kind::kLinkToFile, *c.victims);
      }
      Plant(folder + "/unrestricted", Kind::kLinkToFolder, *c.victims);
      Plant(folder + "/Contents", Kind::kLinkToFolder, *c.victims);
    }
  };
  cases.push_back(ahead);
  return cases;
}

class PlantedFiles : public testing::TestWithParam<PlantCase> {};

TEST_P(PlantedFiles, NothingIsWrittenThroughALinkAndTheRunLaunchesOrSaysWhy) {
  const PlantCase& c = GetParam();
  TempDir dir("qplant");
  Victims victims;
  WrapperHome home;

  std::unique_ptr<testsupport::HttpServer> server;
  BundleSpec spec;
  spec.app_name = testsupport::UniqueAppName("Plant");
  spec.gu_version = kGuVersion;
  spec.jre_version = testsupport::kSampleJreVersion;
  spec.app_version = kAppVersion;
  std::string override_png;
  if (c.splash_override) {
    ASSERT_TRUE(testsupport::WriteTestPng(dir / "override.png", 40, 20, [](int x, int y) {
      return testsupport::PngPixel{200, static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 12),
                                   255};
    }));
    override_png = testsupport::ReadFile(dir / "override.png");
    spec.can_override_splash = "1";
    spec.params.push_back({"splash_image", pack::Base64Encode(override_png)});
  }
  if (c.served_update_url) {
    testsupport::MakeDirs(dir / "www");
    testsupport::WriteFile(dir / "www/Quillon-" + JreName() + "-version.txt", "17\n");
    server = std::make_unique<testsupport::HttpServer>(dir / "www");
    spec.update_url = server->url("/");
  }
  Bundle bundle = testsupport::WriteSampleBundle(spec, dir.path());

  Context context;
  context.home = home.path();
  context.master = home.Master(spec.app_name);
  context.app_name = spec.app_name;
  context.gu_folder = context.master + "/" + testsupport::GuFolderName(kGuVersion);
  context.app_folder =
      context.master + "/" + testsupport::AppFolderName(spec.app_name, kAppVersion);
  context.jre_folder = context.master + "/" + testsupport::JreFolderName();
  context.victims = &victims;
  if (c.installed_first) {
    testsupport::WrapperRunOptions prepare;
    prepare.args = {kPrepareOnly};
    ASSERT_EQ(testsupport::RunWrapper(bundle, home, prepare).exit_code, 0);
  }
  if (c.plant_before) c.plant_before(context);

  WatchedRunOptions options;
  const std::string released = dir / "planted";
  if (c.hold_temp_folder > 0) {
    // The run waits at the temporary folder until the plant is done: its next step comes
    // microseconds after the line, too soon for a plant made only when the line is read.
    options.run.env_set.push_back("QUILLON_TEST_HOLD_AFTER_TEMP_FOLDER=" +
                                  std::to_string(c.hold_temp_folder) + ":" + released);
  }
  if (c.pause_at) {
    options.pause_at_line = [&](size_t, const WatchedLine& line) {
      if (!c.pause_at(line.text, context)) return false;
      context.paused_line = line.text;
      return true;
    };
    options.while_paused = [&] {
      c.plant_during(context);
      testsupport::WriteFile(released, "");
    };
  }
  WatchedRun run = testsupport::RunWrapperWatched(bundle, home, options);
  const std::string tail = run.out.substr(run.out.size() > 8000 ? run.out.size() - 8000 : 0);
  if (c.pause_at) {
    ASSERT_TRUE(run.paused) << "the run never printed the line to plant at\n" << tail;
  }

  EXPECT_EQ(victims.Changes(), "") << tail;
  testsupport::LaunchReport report = testsupport::ReadLaunchReport(run.out);
  if (c.outcome == Outcome::kLaunches) {
    EXPECT_EQ(run.exit_code, 0) << tail;
    EXPECT_TRUE(report.greeted) << tail;
    EXPECT_EQ(report.gu_folder, context.gu_folder);
    // The launch properties the GU read are a file of the run's own, in a real folder.
    struct stat st {};
    ASSERT_EQ(lstat(report.props_file.c_str(), &st), 0) << report.props_file;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(lstat(ParentOf(report.props_file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the launch properties went through a linked folder";
    if (c.splash_override) {
      EXPECT_EQ(testsupport::ReadFile(context.gu_folder + "/nativesplash.png"), override_png);
    }
    // Whatever was planted, what the run made is the user's alone.
    EXPECT_EQ(testsupport::OpenToGroupOrOthers(context.master), std::vector<std::string>{});
  } else {
    EXPECT_NE(run.exit_code, 0);
    EXPECT_THAT(run.out, HasSubstr(c.failure_line));
    EXPECT_FALSE(report.greeted);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedFiles, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<PlantCase>& info) {
                           return info.param.name;
                         });

}  // namespace
