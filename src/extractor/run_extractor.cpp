#include "extractor/run_extractor.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>

#include "archive/record_stream.h"
#include "archive/release.h"
#include "archive/unarchiver.h"
#include "extractor/archive_context.h"
#include "extractor/component_install.h"
#include "extractor/home.h"
#include "extractor/install_lock.h"
#include "extractor/install_state.h"
#include "extractor/jre_name_override.h"
#include "extractor/jre_setup.h"
#include "extractor/launch.h"
#include "extractor/launch_props.h"
#include "extractor/manifest.h"
#include "extractor/master_folder.h"
#include "extractor/run_context.h"
#include "extractor/run_decision.h"
#include "extractor/run_end.h"
#include "extractor/run_leftovers.h"
#include "extractor/site_update.h"
#include "extractor/tail.h"
#include "extractor/temp_folders.h"
#include "extractor/update_check.h"
#include "extractor/version_folders.h"
#include "extractor/version_leases.h"
#include "platform/process_priority.h"
#include "stream/ring_buffer.h"
#include "ui/splash.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

// The GU's component name in its version folders (Quillon-Quillon-<version>-complete).
constexpr const char* kGuComponent = kGuName;
constexpr int kGuRecords = 4;
constexpr int kAppRecords = 2;

// --- Helpers of the steps ---------------------------------------------------------------------

// Extracts the next tail record into the temporary folder name of master. False when the record
// is not there or ends early: the alert is logged and the folder removed, and the run must end.
[[nodiscard]] bool ExtractRecord(RingBuffer* tail, const Folder& master, const std::string& name,
                                 const char* component, int index, int count) {
  const std::string folder = master.PathOf(name);
  EntryOutcome outcome = ExtractSingleEntry(tail, folder, RunArchiveContext());
  if (outcome == EntryOutcome::kExtracted) return true;
  // The unarchiver has reported this end itself and removed what the record made; the records
  // before it go with the folder.
  if (MustEndRun(outcome)) {
    LogAlert("Unable to install the %s: %s\n", component, outcome.cause());
    NoteInstallFailure(component, outcome.cause(), outcome == EntryOutcome::kCannotWrite);
    RemoveIncompleteFolder(master, name);
    return false;
  }
  LogAlert("Damaged tail: record %d of %d of the %s is missing or incomplete. Cannot run!\n", index,
           count, component);
  NoteInstallFailure(component, "the bundle ends inside it", false);
  RemoveIncompleteFolder(master, name);
  return false;
}

// Reads one tail record and drops it: the embedded JRE when a valid one is installed already and
// the application's records follow it. True when the record was there whole.
[[nodiscard]] bool DiscardTailRecord(RingBuffer* tail) {
  std::optional<std::string> type = RbReadString(tail, "Archive File Type", nullptr);
  if (!type || type->empty()) return false;
  std::optional<std::string> path = RbReadString(tail, "Archive File Path", nullptr);
  if (!path) return false;
  if (TextToLong(type->c_str()) == 1) return true;
  int64_t length = RbReadLong(tail, "Archive File Length", nullptr);
  if (length < 0) return false;
  std::vector<unsigned char> chunk(64 * 1024);
  int64_t left = length;
  while (left > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(left, chunk.size()));
    int32_t got = RingBuffer_read(tail, chunk.data(), want);
    if (got < 0) return false;
    left -= got;
  }
  LogMessage("[Extractor] Skipped %s (length:%" PRId64 ")\n", path->c_str(), length);
  return true;
}

// The JreNameOverride file of the master folder's QNApps folder may replace the JRE name.
void ApplyJreNameOverride(RunContext& run) {
  const char* opened = "[JREOverride] Processing JRE Override file (JreNameOverride)\n";
  std::optional<std::string> name =
      run.master_folder ? ReadJreNameOverride(*run.master_folder, opened) : std::nullopt;
  const char* current = run.jre_name.c_str();
  if (!name) {
    LogMessage("[JREOverride] No JRE name override, will continue to use %s\n", current);
  } else if (*name == "-") {
    LogMessage("[JREOverride] Ignoring JRE name -, keeping %s\n", current);
  } else if (name->empty()) {
    LogMessage("[JREOverride] Ignoring empty JRE name, keeping %s\n", current);
  } else if (!JreNameAllowed(*name)) {
    // The name becomes part of folder names and URLs: a "/" or ".." would lead outside the
    // master folder, a "-" could never be picked again.
    LogMessage("[JREOverride] Refusing JRE name [%s], keeping %s\n", name->c_str(), current);
  } else {
    run.jre_name = *name;
    LogMessage("[JREOverride] JRE name overriden to %s\n", run.jre_name.c_str());
  }
}

const std::string& AppName(const RunContext& run) {
  static const std::string kNone;
  return run.tail_info.appName ? *run.tail_info.appName : kNone;
}

// The latest version folder of component_name (PickFolder) that its manifest finds whole. A
// damaged one goes to Damaged and the next one is picked: the run then installs the tail's copy
// where it carries one, and the GU fetches what it needs where it does not. None when no whole
// one is left, or when a damaged one cannot be moved out of the way (it is then taken as not
// installed, and a new install of its version moves it aside whole).
[[nodiscard]] std::optional<std::string> PickWholeFolder(const RunContext& run,
                                                         const Folder& master,
                                                         const std::string& component_name,
                                                         const char* component) {
  for (;;) {
    std::optional<std::string> picked = PickFolder(master, component_name);
    if (!picked) return picked;
    const bool backed = !run.rules.strict || InstalledFolderBacked(master, *picked, component);
    if (backed && InstalledFolderIsWhole(master, *picked, component)) return picked;
    const bool moved = MoveIntoDamaged(master, *picked, component);
    LogMessage("[Extractor] The damaged %s %s counts as not installed\n", component,
               master.PathOf(*picked).c_str());
    if (!moved) return std::nullopt;
  }
}

// The newest installed JRE when it is not below the bundle's floor: one below it counts as not
// installed, so that the run sets up a newer one (the tail's, or the site's) before it launches.
// The folder itself stays. A copied system JRE (version 0) came from no site and has no floor.
[[nodiscard]] std::optional<std::string> PickJreAtFloor(const RunContext& run,
                                                        const Folder& master) {
  std::optional<std::string> jre = PickFolder(master, run.jre_name);
  const std::string& floor = run.rules.min_jre_version;
  if (!jre || floor.empty()) return jre;
  const int64_t version = FolderVersion(*jre);
  if (version == 0 || version >= VersionNumber(floor)) return jre;
  LogMessage(
      "[Extractor] The installed JRE %s is below this bundle's floor %s: a newer one is "
      "set up first\n",
      jre->c_str(), floor.c_str());
  return std::nullopt;
}

// The keys the tail trusts beside its own, imported for every later check. False, after the
// alert, when one does not import: nothing could be checked with it.
[[nodiscard]] bool ImportAlsoTrustedKeys(const SiteRules& rules) {
  std::vector<rsa_key*> keys;
  for (const std::string& hex : rules.also_trust) {
    std::vector<unsigned char> der(hex.size() / 2 + 2, 0);
    int length = HexToBytes(der.data(), static_cast<int>(der.size()), hex.c_str());
    rsa_key* key =
        length > 0 ? ImportPublicKey(der.data(), static_cast<unsigned long>(length)) : nullptr;
    if (key == nullptr) {
      LogAlert("The bundle's public key cannot be imported (a key it also trusts: %.16s...)\n",
               hex.c_str());
      NoteRunFailure(FailureRemedy::kReinstall,
                     "This copy is damaged: a key it trusts cannot be imported");
      return false;
    }
    keys.push_back(key);
  }
  if (!keys.empty()) LogMessage("[Extractor] Also trusting %zu more keys\n", keys.size());
  SetAlsoTrustedKeys(std::move(keys));
  return true;
}

// --- The steps, in the order of a run -----------------------------------------------------------

// Start-up: no archive key until the tail gives one, the splash prepared (not shown), and where
// the wrapper lies.
void StartUp(RunContext& run) {
  SetArchivePublicKey(nullptr);
  SetSplashBufferReader(&SplashBufferValue);
  InitSplash();
  run.wrapper_path = AbsolutePath(run.exe_path);
  LogMessage("[Extractor] The absolute wrapper path is %s\n", run.wrapper_path.c_str());
  LogMessage("[Extractor] The executable name is %s\n", run.exe_path.c_str());
  run.exe_dir = ParentPath(run.wrapper_path);
  if (run.prepare_only && IsBackgroundUpdateCheck()) {
    // Started by the GU of a running copy: that copy, its terminal and its user come first.
    run.background_check = platform::BecomeBackgroundProcess();
  }
}

// Params and tail: the dynamic properties, then the tail's static fields; the tail's stream stays
// open at its records. False when either cannot be read (logged by the reader).
[[nodiscard]] bool ReadParamsAndTail(RunContext& run) {
  RingBuffer* params = OpenParamsStream(run.exe_dir, ParamsMarker());
  if (params == nullptr) return false;
  LogMessage("[Extractor] Found Params marker. Extracting now...\n");
  if (!ApplyDynamicProperties(params, &run.props, &run.settings)) return false;
  SetRunShowsUi(!run.prepare_only && !run.settings.showNoUi);
  if (run.prepare_only) {
    LogMessage(
        "[Extractor] This is an elevated run purely to prepare an installation. Will not show UI "
        "or launch an app\n");
  }
  LogMessage("\n");
  LogSectionStart("Extracting wrapper tail");
  TailProperties properties;
  run.tail = OpenTailStream(run.exe_path, run.exe_dir, TailMarker(), &properties);
  if (run.tail == nullptr) return false;
  std::optional<TailInfo> info = ReadTail(run.tail);
  if (!info) return false;
  run.tail_info = std::move(*info);
  run.tail_info.properties = std::move(properties);
  TailOutcome outcome = ApplyTail(run.tail_info, run.settings, run.user_args, &run.props);
  if (outcome.keyRefused) return false;
  run.rules = SiteRulesOf(run.tail_info.properties);
  if (!ImportAlsoTrustedKeys(run.rules)) return false;
  if (run.rules.strict) LogMessage("[Extractor] The update site's rules are strict\n");
  run.silent = outcome.silent;
  SetRunShowsUi(!run.prepare_only && !run.silent);
  run.update_url = outcome.updateUrl;
  run.update_url_is_dynamic = outcome.updateUrlIsDynamic;
  run.embedded.gu_version = run.tail_info.guVersion.value_or("");
  run.embedded.jre_version = run.tail_info.jreVersion.value_or("");
  run.embedded.app_version = run.tail_info.appVersion.value_or("");
  run.embedded.prepare_only = run.prepare_only;
  return true;
}

// Locations: the home, the shared folder, the effective update URL ended with "/", the master
// folder (opened, with the missing levels made, and the run's log file in it) and the JRE name.
// False when the run cannot go on (no home, a refused test home, a level of the install tree
// that is not the user's own or cannot be made: each after its alert).
[[nodiscard]] bool FindLocations(RunContext& run) {
  const std::string install_type = run.tail_info.installType.value_or("");
  run.all_users = InstallsForAllUsers(install_type);
  std::optional<std::string> home;
  if (!ChooseRunHome("[Extractor]", !run.all_users, &home)) return false;
  std::string shared = SharedDir(install_type, home);
  LogMessage("[Extractor] Shared dir is %s\n", shared.c_str());
  LogMessage("[Extractor] Update URL is currently '%s'\n", run.update_url.c_str());
  if (!run.update_url.empty() && run.update_url.back() != '/') {
    run.update_url += '/';
    // The chosen URL itself now ends in "/" for the JRE setup and the launch; the static
    // property update_url already in the list keeps the text as read.
    if (run.update_url_is_dynamic) {
      run.settings.dynamicUpdateUrl = run.update_url;
    } else {
      run.tail_info.updateUrl = run.update_url;
    }
  }
  LogMessage("[Extractor] Update URL is now '%s'\n", run.update_url.c_str());
  run.master = PathJoin(shared, {"Quillon-" + AppName(run)});
  LogMessage("[Extractor] Master folder is %s\n", run.master.c_str());
  MasterOutcome master =
      OpenMasterFolder(shared, run.master, install_type, true, "[Extractor]", &run.master_folder);
  if (master == MasterOutcome::kRefused) return false;
  if (run.master_folder) EnsureMasterSubfolders(*run.master_folder, run.all_users);
  OpenLogFile(run.master);
  if (run.background_check) {
    // Said once the log file is open: a background check's console is discarded.
    const int err = *run.background_check;
    LogMessage(
        "[Update] A background update check: a session of its own, the lowest priority%s%s\n",
        err == 0 ? "" : "; not all of it: ", err == 0 ? "" : strerror(err));
  }
  run.jre_name = run.settings.jreName;
  ApplyJreNameOverride(run);
  return true;
}

// What the tail embeds, as the log tells it.
void NoteWhatTheTailEmbeds(const RunContext& run) {
  const Embedded& embedded = run.embedded;
  if (!embedded.gu_version.empty()) {
    LogMessage("[Extractor] GU version is %s\n", embedded.gu_version.c_str());
  } else {
    LogMessage("[Extractor] No GU embedded, we are just a launcher\n");
  }
  if (!embedded.app_version.empty()) {
    LogMessage("[Extractor] OFFLINE wrapper: App version is %s\n", embedded.app_version.c_str());
  } else {
    LogMessage("[Extractor] ONLINE wrapper: No App embedded, GU will download and run\n");
  }
}

// The existing installation: decided, and installed when needed, in this run's turn. A wait for
// the turn shows the splash (unless the run shows none) and is bounded: false, after the alert,
// when another run held it all that time.
[[nodiscard]] bool LookAtInstallation(RunContext& run) {
  if (run.master_folder) {
    const int wait_ms = InstallLockWaitMillis();
    InstallLock::Outcome lock = run.install_lock.Take(*run.master_folder, wait_ms, [&run] {
      if (!run.silent && !run.prepare_only) ShowSplash();
    });
    if (lock == InstallLock::Outcome::kTimedOut) {
      LogAlert(
          "Another run of this application has been installing into %s for %d s; giving up. "
          "Cannot run!\n",
          run.master.c_str(), wait_ms / 1000);
      return false;
    }
  }
  LogMessage("[Extractor] Checking for a latest valid GU\n");
  if (run.master_folder) {
    const Folder& master = *run.master_folder;
    run.installed.gu = PickWholeFolder(run, master, kGuComponent, kComponentGu);
    run.installed.jre = PickJreAtFloor(run, master);
    // Looked at again by the decision when it needs the version; a damaged one is out of its
    // way by then.
    if (!AppName(run).empty()) {
      // Only for what it moves out of the way; the decision picks the application itself.
      (void)PickWholeFolder(run, master, AppName(run), kComponentApp);
    }
  }
  return true;
}

// The run decision, with the looks it asks for; a broken JRE goes to Damaged on the way. Logs
// the decision's lines as they come.
RunPlan DecideTheRun(RunContext& run) {
  size_t logged = 0;
  for (;;) {
    RunPlan plan = DecideRun(run.installed, run.embedded);
    for (; logged < plan.lines.size(); ++logged) LogMessage("%s", plan.lines[logged].c_str());
    Installed& installed = run.installed;
    if (plan.step == RunStep::kCheckInstalledJre) {
      installed.jre_checked = true;
      installed.jre_valid =
          InstalledJreLooksValid(PathJoin(run.master, {*installed.jre})) &&
          InstalledFolderIsWhole(*run.master_folder, *installed.jre, kComponentJre) &&
          (!run.rules.strict ||
           InstalledFolderBacked(*run.master_folder, *installed.jre, kComponentJre));
      if (!installed.jre_valid) {
        MoveToDamaged(*run.master_folder, *installed.jre);
        // The version before it stays installed for this: a whole one is launched instead.
        installed.jre = PickJreAtFloor(run, *run.master_folder);
        installed.jre_checked = !installed.jre;
      }
    } else if (plan.step == RunStep::kLookAtInstalledApp) {
      installed.app_looked_at = true;
      installed.app = PickFolder(*run.master_folder, AppName(run));
    } else {
      return plan;
    }
  }
}

// What follows the GU's extraction: its manifest and flush, the move into place, and the splash
// configured from it (shown unless silent or a preparation). False, after the alert, when the
// flush or the move failed and the run must end.
[[nodiscard]] bool FinishGu(const RunContext& run, std::optional<Folder> gu_temp,
                            const std::string& gu_temp_name, const std::string& gu_name,
                            const Release& gu_release) {
  const Folder& master = *run.master_folder;
  if (!PlaceComponentFolder(run, master, &gu_temp, gu_temp_name, gu_release)) return false;
  if (std::optional<Folder> gu_folder = master.OpenChild(gu_name)) {
    // Made in the temporary folder and moved with it: this gives its mode again, and a failure
    // (logged) leaves the folder that the move brought.
    (void)EnsureUnrestrictedFolder(*gu_folder, run.all_users);
  } else {
    LogMessage("[Extractor] Creating unrestricted directory under %s\n", run.gu_folder.c_str());
    LogMessage("[Extractor] Unable to open %s\n", run.gu_folder.c_str());
  }
  LogMessage("[Extractor] Recreating GU location\n");
  std::string cacerts = PathJoin(run.gu_folder, {"cacerts"});
  LogMessage("[Extractor] CACerts override path is %s\n", cacerts.c_str());
  std::string native_splash = PathJoin(run.gu_folder, {"nativesplash.png"});
  LogMessage("[Extractor] Native Splash PNG path is %s\n", native_splash.c_str());

  LogMessage("[Extractor] Configuring splash\n");
  configureSplash(native_splash);
  LogMessage("[Extractor] Showing splash\n");
  if (!run.silent && !run.prepare_only) ShowSplash();
  SetProgress(-1);
  return true;
}

// The GU: extracted from the tail into a new temporary folder, then finished (FinishGu). Where
// nothing reads or writes the GU's folder before the JRE's setup (no splash to show, the JRE
// next in the tail, no update URL to fetch the JRE's version file from, whose copy is kept in
// the GU's folder), the GU is finished beside the JRE's extraction, and the JRE's setup waits for
// it (WaitForGu): the GU's flush waits for the disk while the JRE's archive is decoded. False
// when the run must end.
[[nodiscard]] bool InstallGu(RunContext& run, const RunPlan& plan) {
  std::string gu_temp_name;
  std::optional<Folder> gu_temp;
  std::string gu_name;
  int temp_error = 0;
  if (run.master_folder) {
    const Folder& master = *run.master_folder;
    EnsureMasterSubfolders(master, run.all_users);
    gu_name = VersionFolderName(master, kGuComponent, run.embedded.gu_version, false);
    run.gu_folder = master.PathOf(gu_name);
    // Created here, new: a folder of the same name made by another run in the same second, or
    // planted ahead, is never shared.
    gu_temp = MakeTempFolder(master, &gu_temp_name, &temp_error);
  } else {
    run.gu_folder = VersionFolderPath(run.master, kGuComponent, run.embedded.gu_version);
  }
  const std::string gu_temp_path = gu_temp ? gu_temp->path() : std::string();
  LogMessage("[Extractor] GU folder is %s\n", run.gu_folder.c_str());
  LogMessage("[Extractor] GU temp is %s\n", gu_temp_path.c_str());
  if (!gu_temp) {
    LogMessage("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
    const std::string cause = run.master_folder ? "could not create a temporary folder in " +
                                                      run.master + ": " + strerror(temp_error)
                                                : run.master + " could not be created";
    LogAlert("Unable to install the GU: %s\n", cause.c_str());
    NoteInstallFailure("GU", cause.c_str(), true);
    return false;
  }
  const Folder& master = *run.master_folder;
  if (!ExtractRecord(run.tail, master, gu_temp_name, "GU", 1, kGuRecords)) return false;
  OverrideSplashImage(run.tail_info.canOverrideSplash, run.settings.splashImage, *gu_temp,
                      "nativesplash.png");
  for (int record = 2; record <= kGuRecords; ++record) {
    if (!ExtractRecord(run.tail, master, gu_temp_name, "GU", record, kGuRecords)) return false;
  }
  LogMessage("[Extractor] Extracted GU and GU Version\n");
  const Release gu_release{kComponentGu, kGuName, run.embedded.gu_version};
  if (!ComponentReleaseBacks(run, master, &gu_temp, gu_temp_name, gu_release,
                             "The bundle's GU archive")) {
    return false;
  }
  const bool splash_shown = !run.silent && !run.prepare_only;
  const bool jre_from_tail =
      plan.set_up_jre && run.tail_info.jreVersion && !run.tail_info.jreVersion->empty();
  if (splash_shown || !jre_from_tail || !IsPlaceholderUpdateUrl(run.update_url)) {
    return FinishGu(run, std::move(gu_temp), gu_temp_name, gu_name, gu_release);
  }
  run.gu_finishing = std::make_shared<BackgroundStep>();
  run.gu_finishing->Start([&run,
                           folder = std::make_shared<std::optional<Folder>>(std::move(gu_temp)),
                           gu_temp_name, gu_name, gu_release] {
    return FinishGu(run, std::move(*folder), gu_temp_name, gu_name, gu_release);
  });
  return true;
}

// The JRE: the valid one installed (its tail record read past when the application's follow it),
// or a new one. Returns the bundle of the JRE in use.
StepResult<std::string> ProvideJre(const RunContext& run, const RunPlan& plan) {
  if (plan.set_up_jre) return SetUpJre(run);
  // The embedded JRE is not needed; its record stands between the GU's and the application's.
  if (plan.skip_embedded_jre) {
    LogMessage("[Extractor] A valid JRE is installed: skipping the embedded JRE\n");
    if (!DiscardTailRecord(run.tail)) {
      LogAlert("Damaged tail: record 1 of 1 of the JRE is missing or incomplete. Cannot run!\n");
      NoteInstallFailure("JRE", "the bundle ends inside it", false);
      return RunStop{kExitFailure};
    }
  }
  return PathJoin(run.master, {*run.installed.jre}) + kJreBundleSuffix;
}

// The application, when the tail embeds one: extracted into a temporary folder made only now,
// so that it exists only while it is being filled, and moved into place. False when the run must
// end.
[[nodiscard]] bool InstallApp(RunContext& run, const RunPlan& plan) {
  if (!plan.install_app) {
    LogMessage("[Extractor] Online installer - no app to extract\n");
    return true;
  }
  const Folder& master = *run.master_folder;
  const std::string app_name =
      VersionFolderName(master, AppName(run), run.embedded.app_version, false);
  const std::string app_folder = master.PathOf(app_name);
  std::string app_temp_name;
  std::optional<Folder> app_temp = MakeTempFolder(master, &app_temp_name);
  LogMessage("[Extractor] Offline installer - app to extract.\n");
  LogMessage("[Extractor] APP folder is %s\n", app_folder.c_str());
  LogMessage("[Extractor] APP temp is %s\n", app_temp ? app_temp->path().c_str() : "");
  if (!app_temp) {
    LogAlert("Unable to create App Temp folder\n");
    return false;
  }
  LogMessage("[Extractor] Extracting App...\n");
  for (int record = 1; record <= kAppRecords; ++record) {
    if (!ExtractRecord(run.tail, master, app_temp_name, "application", record, kAppRecords)) {
      return false;
    }
  }
  const Release app_release{kComponentApp, AppName(run), run.embedded.app_version};
  return FinishComponentFolder(run, master, &app_temp, app_temp_name, app_release,
                               "The bundle's application archive")
      .has_value();
}

// The final pick: the GU that runs after an installation. None, after the alert, when no GU
// version folder is there.
[[nodiscard]] std::optional<std::string> PickInstalledGu(const RunContext& run) {
  std::optional<std::string> gu = PickFolder(*run.master_folder, kGuComponent);
  if (!gu) LogAlert("No latest App version even after download!\n");
  return gu;
}

// What a launch uses is leased for the life of the process (extractor/version_leases.h), chosen
// here under the lock, and the launch takes exactly these; then the versions beyond the newest
// two of each component go, except what a running copy leases.
void LeaseAndPrune(RunContext& run, const std::string& gu_folder_name) {
  const Folder& master = *run.master_folder;
  run.launch_jre = PickFolder(master, run.jre_name);
  if (!AppName(run).empty()) run.launch_app = PickFolder(master, AppName(run));
  for (const std::optional<std::string>& entry :
       {std::optional<std::string>(gu_folder_name), run.launch_jre, run.launch_app}) {
    if (entry && !LeaseVersionFolder(master, *entry)) {
      LogMessage("[Extractor] No lease on %s: no older version is removed in this run\n",
                 entry->c_str());
      return;
    }
  }
  if (!run.install_lock.held()) return;
  PruneVersions(master, kGuComponent);
  PruneVersions(master, run.jre_name);
  if (!AppName(run).empty()) PruneVersions(master, AppName(run));
}

// Both ends of a run, run-only and after an installation, hand over the same way: a start meets
// its application floor, a preparation looks at the update site, the tail's reader ends, a
// preparation stops here, and the lock is let go before the GU starts. The status the run ends
// with is the launch's (RunStatusOfLaunch), or the preparation's.
[[nodiscard]] int HandOver(RunContext& run, const RunPlan& plan,
                           const std::string& gu_folder_name) {
  run.gu_folder = PathJoin(run.master, {gu_folder_name});
  if (plan.launch && !MeetAppFloor(run)) return kExitFailure;
  cleanup();
  RingBuffer_close(run.tail);
  if (!plan.launch) {
    if (!run.prepare_only || !HasUpdateSite(run)) return kExitDone;
    if (!run.install_lock.held()) {
      LogMessage("[Update] Without the install lock nothing is installed from the update site\n");
      return kExitDone;
    }
    return UpdateFromSite(run);
  }
  if (run.master_folder) LeaseAndPrune(run, gu_folder_name);
  run.install_lock.Release();
  StepResult<int> launched = LaunchWithPrivateJre(run, gu_folder_name);
  return launched.stopped() ? launched.stop().status : RunStatusOfLaunch(launched.value());
}

// The whole run; the status it ends with.
[[nodiscard]] int RunSteps(RunContext& run) {
  StartUp(run);
  if (!ReadParamsAndTail(run)) return kExitFailure;
  if (!FindLocations(run)) return kExitFailure;
  NoteWhatTheTailEmbeds(run);
  if (!LookAtInstallation(run)) return kExitFailure;
  RemoveLeftoversOfEndedRuns(run.master);
  if (run.install_lock.held()) RemoveLeftoverTempFolders(*run.master_folder);
  const RunPlan plan = DecideTheRun(run);
  if (plan.step == RunStep::kRunInstalled) return HandOver(run, plan, *run.installed.gu);
  if (plan.step != RunStep::kInstall) return kExitFailure;  // kCannotRun

  if (!InstallGu(run, plan)) return kExitFailure;
  StepResult<std::string> jre = ProvideJre(run, plan);
  // The JRE's setup waited for the GU's folder; a JRE step that stopped before it did not.
  const bool gu_in_place = WaitForGu(run);
  if (jre.stopped()) return jre.stop().status;
  if (!gu_in_place) return kExitFailure;
  run.jre_bundle = jre.value();
  SelectUnpack200(run.jre_bundle);
  if (!InstallApp(run, plan)) return kExitFailure;
  std::optional<std::string> gu = PickInstalledGu(run);
  if (!gu) return kExitFailure;
  LogMessage("[Extractor] Will now run latest GU %s\n", gu->c_str());
  return HandOver(run, plan, *gu);
}

}  // namespace

void RunExtractor(const std::string& exe_path, const std::vector<std::string>& user_args,
                  bool prepare_only) {
  // Never destroyed: the run ends inside this scope, while other threads may still use what it
  // leads to (the tail's stream, the launch properties).
  RunContext run;
  run.exe_path = exe_path;
  run.user_args = user_args;
  run.prepare_only = prepare_only;
  // Until the params file and the tail say whether the run is silent, a failure is shown.
  SetRunShowsUi(!prepare_only);
  EndRun(RunSteps(run));
}
