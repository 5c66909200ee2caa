#include "extractor/site_update.h"

#include <sys/file.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/download_unpack.h"
#include "archive/release.h"
#include "extractor/archive_context.h"
#include "extractor/component_install.h"
#include "extractor/install_lock.h"
#include "extractor/install_state.h"
#include "extractor/jre_setup.h"
#include "extractor/temp_folders.h"
#include "extractor/update_check.h"
#include "extractor/version_folders.h"
#include "platform/environment.h"
#include "ui/splash.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

// One component as the site serves it: its kind and its name there.
struct SiteComponent {
  const char* component;  // kComponentJre, kComponentGu, kComponentApp
  std::string name;       // the run's JRE name, kGuName, the application's name
};

const std::string& AppName(const RunContext& run) {
  static const std::string kNone;
  return run.tail_info.appName ? *run.tail_info.appName : kNone;
}

// The floor the bundle sets for a component; empty: none.
std::string FloorOf(const RunContext& run, const SiteComponent& c) {
  if (c.component == std::string(kComponentJre)) return run.rules.min_jre_version;
  if (c.component == std::string(kComponentApp)) return run.rules.min_app_version;
  return "";
}

// What one component's look at the site came to.
struct ComponentLook {
  enum class Done { kInstalled, kUpToDate, kNotPublished, kFailed };
  Done done = Done::kFailed;
  std::string why;  // kFailed: the sentence a person reads
};

// The turns of an install from the site. A start below its floor holds the install lock from its
// look at the installation to its launch: it waits for the site in any case. A preparation run
// holds it only while it changes the tree (a temporary folder made, a version moved into place);
// its looks and downloads take no turn, so that no start of the application waits for the site
// because of it.
class Turns {
 public:
  Turns(RunContext& run, bool held_throughout) : run_(run), held_throughout_(held_throughout) {}

  // False, after a log line, when another run held the lock all the time a run waits for it.
  [[nodiscard]] bool Take() {
    if (held_throughout_) return true;
    const int wait_ms = InstallLockWaitMillis();
    if (run_.install_lock.Take(*run_.master_folder, wait_ms) != InstallLock::Outcome::kTimedOut) {
      return true;
    }
    LogMessage("[Update] Another run held the install lock for %d s\n", wait_ms / 1000);
    return false;
  }

  void Release() {
    if (!held_throughout_) run_.install_lock.Release();
  }

 private:
  RunContext& run_;
  bool held_throughout_;
};

// A new temporary folder for a download, made in a turn and locked until the caller closes it,
// so that a run that removes what ended runs left knows it is in use. nullopt, after the alert,
// when none can be made.
[[nodiscard]] std::optional<Folder> MakeDownloadFolder(const RunContext& run, Turns& turns,
                                                       const char* label, std::string* temp_name,
                                                       std::string* why) {
  if (!turns.Take()) {
    *why = "another run of " + AppName(run) + " kept the install lock";
    return std::nullopt;
  }
  std::optional<Folder> temp = MakeTempFolder(*run.master_folder, temp_name);
  if (temp && flock(temp->fd(), LOCK_EX) != 0) temp.reset();
  turns.Release();
  if (!temp) {
    *why = "no temporary folder can be made in " + run.master;
    LogAlert("Unable to install the %s: %s\n", label, why->c_str());
  }
  return temp;
}

// Whether a run installed version of the component while this one downloaded it.
bool InstalledMeanwhile(const Folder& master, const Release& release) {
  std::optional<std::string> installed = PickFolder(master, release.name);
  return installed && FolderVersion(*installed) >= VersionNumber(release.version);
}

// Downloads the offer into a locked temporary folder, then installs it in a turn as the tail's
// copy is installed. False, after the alert, when it cannot: no temporary folder is left.
[[nodiscard]] bool InstallOffer(RunContext& run, const Folder& master, const SiteOffer& offer,
                                Turns& turns, std::string* why) {
  const Release& release = offer.release;
  const bool jre = release.component == std::string(kComponentJre);
  const char* label = jre                                              ? "JRE"
                      : release.component == std::string(kComponentGu) ? "GU"
                                                                       : "application";
  const std::string url = ArchiveUrl(run.update_url, release.name, release.version);
  std::string temp_name;
  std::optional<Folder> temp = MakeDownloadFolder(run, turns, label, &temp_name, why);
  if (!temp) return false;
  if (jre) {
    if (DownloadSiteJre(run, master, temp_name, offer).stopped()) {
      *why = url + " could not be installed";
      return false;
    }
  } else {
    LogMessage("[Update] Downloading %s into %s\n", url.c_str(), temp->path().c_str());
    ArchiveOutcome outcome = DownloadAndUnpack(url, temp->path(), RunArchiveContext(), offer.limits,
                                               offer.max_stream_bytes);
    if (outcome != ArchiveOutcome::kOk) {
      *why = MustEndRun(outcome) ? outcome.cause() : "the archive is damaged";
      LogAlert("Unable to install the %s from %s: %s\n", label, url.c_str(), why->c_str());
      temp.reset();
      RemoveIncompleteFolder(master, temp_name);
      return false;
    }
  }
  if (!turns.Take()) {
    *why = "another run of " + AppName(run) + " kept the install lock";
    temp.reset();
    RemoveIncompleteFolder(master, temp_name);
    return false;
  }
  bool installed = true;
  if (InstalledMeanwhile(master, release)) {
    LogMessage("[Update] Another run has installed the %s %s %s meanwhile\n", label,
               release.name.c_str(), release.version.c_str());
    temp.reset();
    RemoveIncompleteFolder(master, temp_name);
  } else if (jre) {
    temp.reset();
    installed = !FinishSiteJre(run, master, temp_name, release.version).stopped();
    if (!installed) *why = url + " could not be set up";
  } else {
    installed = FinishComponentFolder(run, master, &temp, temp_name, release, url).has_value();
    if (!installed) *why = url + " is not what it is named for, or it could not be written";
  }
  turns.Release();
  return installed;
}

// Looks at the site for the component and installs its offer when that is newer than the newest
// version installed (and no downgrade, and not below the floor).
ComponentLook LookAndInstall(RunContext& run, const Folder& master, const SiteComponent& c,
                             Turns& turns) {
  ComponentLook result;
  const std::optional<std::string> installed = PickFolder(master, c.name);
  const int64_t installed_version = installed ? FolderVersion(*installed) : -1;
  const std::string installed_text = installed ? std::to_string(installed_version) : "none";
  LogMessage("[Update] Asking the update site for the %s %s (installed: %s)\n", c.component,
             c.name.c_str(), installed_text.c_str());
  SiteLook look = LookAtSite(run.gu_folder, run.update_url, Release{c.component, c.name, ""},
                             TrustedKeys(), static_cast<int64_t>(time(nullptr)));
  switch (look.kind) {
    case SiteLook::Kind::kNotPublished:
      LogMessage("[Update] The update site publishes no %s %s\n", c.component, c.name.c_str());
      result.done = ComponentLook::Done::kNotPublished;
      return result;
    case SiteLook::Kind::kUnreachable:
    case SiteLook::Kind::kFailed:
    case SiteLook::Kind::kRefused:
      LogMessage("[Update] The %s %s is not looked at: %s\n", c.component, c.name.c_str(),
                 look.why.c_str());
      result.why = look.why;
      return result;
    case SiteLook::Kind::kOffered:
      break;
  }
  const Release& offered = look.offer.release;
  if (installed && VersionNumber(offered.version) <= installed_version) {
    LogMessage("[Update] The update site offers the %s %s %s; %s is installed: nothing newer\n",
               c.component, c.name.c_str(), offered.version.c_str(), installed_text.c_str());
    result.done = ComponentLook::Done::kUpToDate;
    return result;
  }
  const std::string refusal =
      DowngradeRefusal(offered, HighestInstalled(master, c.component, c.name), FloorOf(run, c));
  if (!refusal.empty()) {
    LogMessage("[Update] %s\n", refusal.c_str());
    result.why = refusal;
    return result;
  }
  LogMessage("[Update] The update site offers the %s %s %s; %s is installed: installing it\n",
             c.component, c.name.c_str(), offered.version.c_str(), installed_text.c_str());
  if (!InstallOffer(run, master, look.offer, turns, &result.why)) return result;
  LogMessage("[Update] Installed the %s %s %s\n", c.component, c.name.c_str(),
             offered.version.c_str());
  result.done = ComponentLook::Done::kInstalled;
  return result;
}

}  // namespace

bool IsBackgroundUpdateCheck() {
  const char* value = platform::SecureEnvironmentValue(kBackgroundCheckVariable);
  return value != nullptr && std::string(value) == kBackgroundUpdateCheck;
}

bool HasUpdateSite(const RunContext& run) {
  return run.rules.strict && ArchivePublicKey() != nullptr && run.master_folder &&
         !run.update_url.empty() && !IsPlaceholderUpdateUrl(run.update_url);
}

int UpdateFromSite(RunContext& run) {
  if (!HasUpdateSite(run)) {
    LogMessage("[Update] This bundle has no update site to look at\n");
    return 0;
  }
  const Folder& master = *run.master_folder;
  Turns turns(run, false);
  turns.Release();
  std::vector<SiteComponent> components = {{kComponentJre, run.jre_name}, {kComponentGu, kGuName}};
  if (!AppName(run).empty()) components.push_back({kComponentApp, AppName(run)});
  int counts[4] = {};
  for (const SiteComponent& c : components) {
    if (c.component != std::string(kComponentJre)) {
      // Packed entries of a GU or an application are expanded with the newest JRE's tool.
      if (std::optional<std::string> jre = PickFolder(master, run.jre_name)) {
        SelectUnpack200(master.PathOf(*jre) + ".plugin");
      }
    }
    ++counts[static_cast<int>(LookAndInstall(run, master, c, turns).done)];
  }
  using Done = ComponentLook::Done;
  LogMessage(
      "[Update] The update check is done: %d installed, %d up to date, %d not published, %d "
      "failed\n",
      counts[static_cast<int>(Done::kInstalled)], counts[static_cast<int>(Done::kUpToDate)],
      counts[static_cast<int>(Done::kNotPublished)], counts[static_cast<int>(Done::kFailed)]);
  return counts[static_cast<int>(Done::kFailed)] == 0 ? 0 : 1;
}

bool MeetAppFloor(RunContext& run) {
  const std::string& floor = run.rules.min_app_version;
  if (floor.empty() || AppName(run).empty() || !run.master_folder) return true;
  const Folder& master = *run.master_folder;
  std::optional<std::string> installed = PickFolder(master, AppName(run));
  if (installed && FolderVersion(*installed) >= VersionNumber(floor)) return true;
  LogMessage("[Update] The installed application %s is below this bundle's floor %s\n",
             installed ? installed->c_str() : "(none)", floor.c_str());
  const std::string needs = "It needs version " + floor + " or later of " + AppName(run) +
                            ", which could not be installed";
  if (!HasUpdateSite(run)) {
    LogAlert("This bundle needs %s %s or later and has no update site to fetch it from\n",
             AppName(run).c_str(), floor.c_str());
    NoteRunFailure(FailureRemedy::kReinstall, "%s: this copy has no update site", needs.c_str());
    return false;
  }
  configureSplash(PathJoin(run.gu_folder, {"nativesplash.png"}));
  if (!run.silent && !run.prepare_only) ShowSplash();
  SetProgress(-1);
  Turns turns(run, true);
  const ComponentLook look = LookAndInstall(run, master, {kComponentApp, AppName(run)}, turns);
  installed = PickFolder(master, AppName(run));
  if (installed && FolderVersion(*installed) >= VersionNumber(floor)) return true;
  const std::string why =
      look.done == ComponentLook::Done::kFailed ? look.why
      : look.done == ComponentLook::Done::kNotPublished
          ? "the update site publishes no " + AppName(run)
          : "the update site offers no version of " + AppName(run) + " at or above " + floor;
  LogAlert("Unable to install %s %s or later: %s\n", AppName(run).c_str(), floor.c_str(),
           why.c_str());
  NoteRunFailure(FailureRemedy::kTryAgainOnline, "%s: %s", needs.c_str(), why.c_str());
  return false;
}
