// ctest-labels: slow
// Files and links planted under the names that the wrapper is about to use, in folders that every
// local user may write (the unrestricted folders, and the master and extraction folders, which
// are mode 777 too): whatever is planted, the wrapper must never write, truncate or change the
// mode of anything through a link, and the run must still launch, or end with a line that says
// why.
//
// Each case plants either before the run, at names the wrapper will compute (the launch
// properties names are the time in milliseconds and an entry count, the temporary folders the
// time in seconds and an entry count), or while the run is held stopped right after the line
// that shows the folder it is about to fill.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
    for (const std::string& name : WrapperHome::Entries(folder())) {
      changes += "the victim folder gained " + name + "\n";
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

// Links at every launch properties name of the next milliseconds, for a version folder that
// holds entry_count entries (. and .. included).
void PlantLaunchPropertiesNames(const std::string& gu_folder, long entry_count, uint64_t span_ms,
                                const Victims& victims) {
  const Kind kinds[] = {Kind::kLinkToFile, Kind::kLinkToNothing, Kind::kHardLink};
  uint64_t now = NowMillis();
  for (uint64_t ms = now - 50; ms < now + span_ms; ++ms) {
    std::string name =
        "QNLaunchProperties-" + std::to_string(ms) + "-" + std::to_string(entry_count);
    Plant(gu_folder + "/unrestricted/" + name, kinds[ms % 3], victims);
  }
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folder named in a "[ChMod] Executing chmod 777 "<folder>"" line.
std::string ChmodTarget(const std::string& line) {
  size_t open = line.find('"');
  size_t close = line.rfind('"');
  return open == std::string::npos || close <= open ? "" : line.substr(open + 1, close - open - 1);
}

struct Context {
  std::string master;
  std::string gu_folder;  // the GU version folder of the bundle
  const Victims* victims;
  std::string paused_line;
};

enum class Outcome { kLaunches, kFailsWithLine };

struct PlantCase {
  const char* name;
  bool installed_first;    // a preparation-only run of the same bundle installs it first
  bool splash_override;    // the bundle lets the params file's splash image replace its own
  bool served_update_url;  // the update URL is a server on 127.0.0.1 (the JRE version file is
                           // fetched into the GU folder)
  std::function<void(const Context&)> plant_before;  // before the run
  // The line at which the run is held for plant_during (from its text and the context).
  std::function<bool(const std::string& line, const Context&)> pause_at;
  std::function<void(const Context&)> plant_during;
  Outcome outcome;
  const char* failure_line;  // for kFailsWithLine
};

bool ChmodOfFirstTemporaryFolder(const std::string& line, const Context& context) {
  return line.find("[ChMod] Executing chmod 777 \"" + context.master + "/QuillonTemp-") !=
         std::string::npos;
}

const PlantCase kPlantCases[] = {
    {"LaunchPropertiesNamesOfTheFirstAttempts", true, false, false,
     [](const Context& c) { PlantLaunchPropertiesNames(c.gu_folder, 7, 1200, *c.victims); },
     nullptr, nullptr, Outcome::kLaunches, nullptr},
    {"LaunchPropertiesNamesOfEveryAttempt", true, false, false,
     [](const Context& c) { PlantLaunchPropertiesNames(c.gu_folder, 7, 9000, *c.victims); },
     nullptr, nullptr, Outcome::kFailsWithLine,
     "Unable to write Launch Properties file! Cannot run!"},
    {"UnrestrictedFolderOfTheInstalledGuIsALink", true, false, false,
     [](const Context& c) {
       testsupport::RemoveTree(c.gu_folder + "/unrestricted");
       Plant(c.gu_folder + "/unrestricted", Kind::kLinkToFolder, *c.victims);
     },
     nullptr, nullptr, Outcome::kFailsWithLine,
     "Unable to write Launch Properties file! Cannot run!"},
    {"SplashImageBeingWrittenInTheExtractionFolder", false, true, false, nullptr,
     ChmodOfFirstTemporaryFolder,
     [](const Context& c) {
       std::string temp = ChmodTarget(c.paused_line);
       Plant(temp + "/nativesplash.png.partial", Kind::kLinkToFile, *c.victims);
     },
     Outcome::kLaunches, nullptr},
    {"UnrestrictedFolderOfTheExtractionFolderIsALink", false, false, false, nullptr,
     ChmodOfFirstTemporaryFolder,
     [](const Context& c) {
       Plant(ChmodTarget(c.paused_line) + "/unrestricted", Kind::kLinkToFolder, *c.victims);
     },
     Outcome::kLaunches, nullptr},
    {"JreVersionFileInTheNewGuFolder", false, false, true, nullptr,
     [](const std::string& line, const Context& c) {
       return line.find("[Extractor] Creating unrestricted directory under " + c.gu_folder) !=
              std::string::npos;
     },
     [](const Context& c) {
       Plant(c.gu_folder + "/Quillon-" + std::string(testsupport::kSampleJreName) + "-version.txt",
             Kind::kLinkToFile, *c.victims);
     },
     Outcome::kLaunches, nullptr},
    {"ExtractionFoldersMadeAheadUnderTheComingNames", false, true, false,
     [](const Context& c) {
       // The first run makes logs, QNApps and QNAppsSharedConfig; with the planted folders the
       // master then lists 5 + planted entries when the GU's temporary name is computed, one
       // more for the JRE's (the GU folder) and three more for the application's.
       for (const char* sub : {"", "/logs", "/QNApps", "/QNAppsSharedConfig"}) {
         testsupport::MakeDirs(c.master + sub);
       }
       const long seconds = 8;
       const long planted = 3 * seconds;
       long now = static_cast<long>(time(nullptr));
       for (long s = now - 1; s < now - 1 + seconds; ++s) {
         for (long count : {5 + planted, 6 + planted, 8 + planted}) {
           std::string folder = c.master + "/QuillonTemp-" + std::to_string(s) + "-" +
                                std::to_string(count) + "-app";
           testsupport::MakeDirs(folder);
           for (const char* name : {"nativesplash.png", "nativesplash.png.partial", "samplegu.jar",
                                    "QuillonLaunch", "QuillonVersion", "sampleapp.jar"}) {
             Plant(folder + "/" + name, Kind::kLinkToFile, *c.victims);
           }
           Plant(folder + "/unrestricted", Kind::kLinkToFolder, *c.victims);
           Plant(folder + "/Contents", Kind::kLinkToFolder, *c.victims);
         }
       }
     },
     nullptr, nullptr, Outcome::kLaunches, nullptr},
};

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
    testsupport::WriteFile(
        dir / "www/Quillon-" + std::string(testsupport::kSampleJreName) + "-version.txt", "17\n");
    server = std::make_unique<testsupport::HttpServer>(dir / "www");
    spec.update_url = server->url("/");
  }
  Bundle bundle = testsupport::WriteSampleBundle(spec, dir.path());

  Context context;
  context.master = home.Master(spec.app_name);
  context.gu_folder = context.master + "/" + testsupport::GuFolderName(kGuVersion);
  context.victims = &victims;
  if (c.installed_first) {
    testsupport::WrapperRunOptions prepare;
    prepare.args = {kPrepareOnly};
    ASSERT_EQ(testsupport::RunWrapper(bundle, home, prepare).exit_code, 0);
  }
  if (c.plant_before) c.plant_before(context);

  WatchedRunOptions options;
  if (c.pause_at) {
    options.pause_at_line = [&](size_t, const WatchedLine& line) {
      if (!c.pause_at(line.text, context)) return false;
      context.paused_line = line.text;
      return true;
    };
    options.while_paused = [&] { c.plant_during(context); };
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
    ASSERT_EQ(lstat(ParentOf(report.props_file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the launch properties went through a linked folder";
    if (c.splash_override) {
      EXPECT_EQ(testsupport::ReadFile(context.gu_folder + "/nativesplash.png"), override_png);
    }
  } else {
    EXPECT_NE(run.exit_code, 0);
    EXPECT_THAT(run.out, HasSubstr(c.failure_line));
    EXPECT_FALSE(report.greeted);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedFiles, testing::ValuesIn(kPlantCases),
                         [](const testing::TestParamInfo<PlantCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
