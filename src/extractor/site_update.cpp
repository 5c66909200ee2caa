#include "extractor/site_update.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/release.h"
#include "archive/unpack_pipeline.h"
#include "extractor/archive_context.h"
#include "extractor/component_install.h"
#include "extractor/install_state.h"
#include "extractor/jre_setup.h"
#include "extractor/locations.h"
#include "extractor/update_check.h"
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

// Downloads the GU or application of the offer into a new temporary folder and installs it as the
// tail's copy is installed. False, after the alert, when it cannot; the folder is then removed.
bool InstallSiteComponent(const RunContext& run, const Folder& master, const SiteOffer& offer,
                          std::string* why) {
  const Release& release = offer.release;
  const char* label = release.component == std::string(kComponentGu) ? "GU" : "application";
  const std::string url = ArchiveUrl(run.update_url, release.name, release.version);
  std::string temp_name;
  std::optional<Folder> temp = MakeTempFolder(master, &temp_name);
  if (!temp) {
    *why = "no temporary folder can be made in " + run.master;
    LogAlert("Unable to install the %s from %s: %s\n", label, url.c_str(), why->c_str());
    return false;
  }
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
  if (!FinishComponentFolder(run, master, &temp, temp_name, release, url)) {
    *why = url + " is not the " + std::string(label) + " " + release.name + " " + release.version +
           " it is named for, or it could not be written";
    return false;
  }
  return true;
}

// Looks at the site for the component and installs its offer when that is newer than the newest
// version installed (and no downgrade, and not below the floor).
ComponentLook LookAndInstall(const RunContext& run, const Folder& master, const SiteComponent& c) {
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
  if (c.component == std::string(kComponentJre)) {
    StepResult<std::string> bundle = InstallSiteJre(run, look.offer);
    if (bundle.stopped()) {
      result.why = "the JRE " + offered.name + " " + offered.version + " could not be installed";
      return result;
    }
  } else if (!InstallSiteComponent(run, master, look.offer, &result.why)) {
    return result;
  }
  LogMessage("[Update] Installed the %s %s %s\n", c.component, c.name.c_str(),
             offered.version.c_str());
  result.done = ComponentLook::Done::kInstalled;
  return result;
}

}  // namespace

bool IsBackgroundUpdateCheck() {
  const char* value = secure_getenv(kBackgroundCheckVariable);
  return value != nullptr && std::string(value) == kBackgroundUpdateCheck;
}

bool HasUpdateSite(const RunContext& run) {
  return run.rules.strict && ArchivePublicKey() != nullptr && run.master_folder &&
         !run.update_url.empty() && !IsPlaceholderUpdateUrl(run.update_url);
}

int UpdateFromSite(const RunContext& run) {
  if (!HasUpdateSite(run)) {
    LogMessage("[Update] This bundle has no update site to look at\n");
    return 0;
  }
  const Folder& master = *run.master_folder;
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
    ++counts[static_cast<int>(LookAndInstall(run, master, c).done)];
  }
  using Done = ComponentLook::Done;
  LogMessage(
      "[Update] The update check is done: %d installed, %d up to date, %d not published, %d "
      "failed\n",
      counts[static_cast<int>(Done::kInstalled)], counts[static_cast<int>(Done::kUpToDate)],
      counts[static_cast<int>(Done::kNotPublished)], counts[static_cast<int>(Done::kFailed)]);
  return counts[static_cast<int>(Done::kFailed)] == 0 ? 0 : 1;
}

bool MeetAppFloor(const RunContext& run) {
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
  const ComponentLook look = LookAndInstall(run, master, {kComponentApp, AppName(run)});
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
