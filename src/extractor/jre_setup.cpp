#include "extractor/jre_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive/download_unpack.h"
#include "archive/release.h"
#include "archive/unarchiver.h"
#include "extractor/archive_context.h"
#include "extractor/component_install.h"
#include "extractor/durability.h"
#include "extractor/install_state.h"
#include "extractor/jre_search.h"
#include "extractor/manifest.h"
#include "extractor/master_folder.h"
#include "extractor/temp_folders.h"
#include "extractor/update_check.h"
#include "extractor/version_folders.h"
#include "jvm/spawner.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"
#include "ui/splash.h"
#include "util/file_ops.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

// The file steps of the bundle initialisation are system calls on descriptors; each is announced
// with the line of the shell command that does the same (no program is started): the tool and
// its options as they are, every path in double quotes.
void AnnounceStep(const std::vector<std::string>& argv, size_t operands_from) {
  LogMessage("[LNS] Running %s\n", ReadableCommand(argv, operands_from).c_str());
}

// The entry names of folder (without "." and ".."), hidden or not as asked, in name order so
// that the steps run the same way every time.
std::vector<std::string> FolderEntries(const Folder& folder, bool hidden) {
  std::vector<std::string> entries;
  for (const std::string& name : folder.List()) {
    if ((name[0] == '.') == hidden) entries.push_back(name);
  }
  return entries;
}

// The existence test's two lines, for the entry itself (a link is what stands there).
bool EntryExists(const Folder& folder, const std::string& name) {
  const std::string path = folder.PathOf(name);
  const bool exists = folder.Stat(name).has_value();
  LogMessage(exists ? "[Utils] File exists: %s\n" : "[Utils] File does NOT exist: %s\n",
             path.c_str());
  return exists;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The master folder of the run, opened: the run's own, or (for a run context a test made) the
// folder at its path.
[[nodiscard]] std::optional<Folder> OpenMaster(const RunContext& run) {
  if (run.master_folder) return run.master_folder->Duplicate();
  return Folder::Open(run.master);
}

// Sets the mode of the last component of path (never following it when it is a link); the
// folders above it are resolved as the system does (a bundle's Contents/Home is a link to its
// alias folder). Returns 0 or the error number.
[[nodiscard]] int SetModeOfPath(const std::string& path, mode_t mode) {
  std::string name;
  int err = 0;
  std::optional<Folder> parent = Folder::OpenParentOf(path, &name, &err);
  if (!parent) return err;
  return parent->SetModeOf(name, mode);
}

std::string LibraryName(const std::string& stem) {
  return stem + platform::kSharedLibrarySuffix;
}

// Whether the JRE bundle brings the class-data archive that its JVM maps by default: a
// non-empty regular file (not a link) at Contents/Home/lib/server/classes.jsa, each level
// opened without following a link. The packager makes one for every JRE it packs, with that
// JRE's own JVM, and it still maps after the JRE is moved and its files re-dated. Only its
// presence is looked at: asking the JVM (java -Xshare:on -version) would cost a JVM start on
// every install, and an archive that does not map at launch costs only its check, the JVM
// running on without it.
bool BringsClassDataArchive(const Folder& bundle) {
  std::optional<Folder> server = bundle.OpenPath("Contents/Home/lib/server", false, 0);
  if (!server) return false;
  std::optional<struct stat> st = server->Stat("classes.jsa");
  return st && S_ISREG(st->st_mode) && st->st_size > 0;
}

// The JVM writes its class-data sharing archive for a new JRE that lacks one (older JREs, and
// JREs packed without one); the outcome is of no concern. A JRE that brings its archive keeps
// it, and the install saves the dump's JVM start and its second or so of work. tag begins the
// log lines.
void RegenerateSharedArchive(const Folder& bundle, const std::string& java, const char* tag) {
  if (BringsClassDataArchive(bundle)) {
    LogMessage(
        "%s Skipping jsa regeneration: the JRE brings its class-data archive "
        "(lib/server/classes.jsa)\n",
        tag);
    return;
  }
  LogMessage("%s Regenerating jsa...\n", tag);
  SpawnerPtr spawner(SpawnerCreate());
  SpawnerSetExe(spawner.get(), java.c_str());
  SpawnerAppend(spawner.get(), "-Xshare:dump");
  // Without the archive the JRE starts more slowly, nothing more; java's own lines are logged.
  (void)runSpawnerAndWait(spawner.get());
}

void PointUnpack200At(const std::string& bundle) {
  SetUnpack200Path(LocateUnpack200(bundle));
  LogMessage("[Extractor] UP200 path is %s\n", Unpack200Path().c_str());
}

// T, created new: a folder of that name made by another run or planted ahead is never used.
// Without one the JRE cannot be set up: nullopt, after the alert. *temp gets T's path.
[[nodiscard]] std::optional<Folder> MakeJreTempFolder(const Folder& master, std::string* temp) {
  std::string name;
  std::optional<Folder> made = MakeTempFolder(master, &name);
  if (!made) {
    LogAlert("Unable to create JRE Temp folder\n");
    return std::nullopt;
  }
  *temp = made->path();
  return made;
}

// Empties and removes T, whose JRE could not be set up: a failed run leaves no folder behind.
void RemoveJreTempFolder(const Folder& master, std::optional<Folder>* temp_folder,
                         const std::string& temp) {
  temp_folder->reset();
  RemoveIncompleteFolder(master, LastComponent(temp));
}

// Under the strict rules, the JRE tree in temp_folder must carry the release record of the JRE
// named name at version; what names the archive in the alert. False, after the alert, when not.
[[nodiscard]] bool JreReleaseBacksInstall(const RunContext& run, const Folder& temp_folder,
                                          const std::string& name, const std::string& version,
                                          const std::string& what) {
  if (!run.rules.strict) return true;
  const Release wanted{kComponentJre, name, version};
  std::optional<Folder> home = JreReleaseFolder(temp_folder);
  return ReleaseBacksInstall(true, home ? *home : temp_folder, wanted, what);
}

// The query of the JRE version file that lets the server side see which proxy the client uses.
// A strict bundle's site is asked by its update check, in the background, never by a start:
// no start waits for a site that is down or slow.
void QueryJreVersion(const RunContext& run) {
  if (run.rules.strict) {
    LogMessage("[Extractor] The update check asks the site in the background: no query now\n");
    return;
  }
  FetchJreVersionFile(run.gu_folder, run.update_url, run.jre_name);
}

// Extracts the tail's JRE record into T. Returns the JRE's version.
StepResult<std::string> ExtractOfflineJre(const RunContext& run, const Folder& master,
                                          std::string* temp) {
  const std::string& version = *run.tail_info.jreVersion;
  LogSectionStart("Extracting Offline JRE");
  LogMessage("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  QueryJreVersion(run);

  std::optional<Folder> temp_folder = MakeJreTempFolder(master, temp);
  if (!temp_folder) return RunStop{kExitFailure};
  LogMessage("[Extractor] Offline installer - no need to download JRE, will extract\n");

  LogMessage("[Extractor] Extracting JRE archive...\n");
  // A failed signature or write (the unarchiver has removed what it made in T) or a record
  // that is missing or cut short stops the run here, before T could be moved into place and
  // picked by a later run. Packed entries wait for the archive's check and then use the
  // unpack200 it brought.
  EntryOutcome outcome = ExtractSingleEntry(run.tail, *temp, JreArchiveContext(*temp));
  if (MustEndRun(outcome)) {
    LogAlert("Unable to install the JRE: %s\n", outcome.cause());
    NoteInstallFailure("JRE", outcome.cause(), outcome == EntryOutcome::kCannotWrite);
    RemoveJreTempFolder(master, &temp_folder, *temp);
    return RunStop{kExitFailure};
  }
  if (outcome != EntryOutcome::kExtracted) {
    LogAlert("Damaged tail: record 1 of 1 of the JRE is missing or incomplete. Cannot run!\n");
    NoteInstallFailure("JRE", "the bundle ends inside it", false);
    RemoveJreTempFolder(master, &temp_folder, *temp);
    return RunStop{kExitFailure};
  }
  LogMessage("[Extractor] Extracted JRE %s\n", run.jre_name.c_str());
  // The bundle's own JRE carries the name the bundle gives it; the master folder's override
  // file may install it under another.
  if (!JreReleaseBacksInstall(run, *temp_folder, run.settings.jreName, version,
                              "The bundle's JRE archive")) {
    RemoveJreTempFolder(master, &temp_folder, *temp);
    return RunStop{kExitFailure};
  }

  RegenerateSharedArchive(*temp_folder, LocateJava(*temp), "[Extractor]");
  // The launch writes only into the GU's; a JRE without one (logged) runs all the same.
  (void)EnsureUnrestrictedFolder(*temp_folder, run.all_users);
  LogSectionEnd("Extracting Offline JRE");
  return version;
}

// The version the site offers, read as the bundle's rules say: a strict bundle takes only a
// signed version file that offers its JRE at no version below what the install tree has had or
// the bundle's floor, and then holds the archive to the lengths it signs; a bundle without rules
// takes the first line and holds the archive to the bounds of anything unverified. nullopt after
// the alert when the run must end.
[[nodiscard]] std::optional<SiteOffer> LearnJreOffer(const RunContext& run, const Folder& master) {
  SiteOffer offer;
  if (!run.rules.strict) {
    std::optional<std::string> version = FetchRemoteJreVersion(
        run.gu_folder, run.update_url, run.jre_name, run.silent, run.prepare_only);
    if (!version) return std::nullopt;
    offer.release = Release{kComponentJre, run.jre_name, *version};
    offer.max_stream_bytes = static_cast<int64_t>(kMaxUnverifiedArchiveStreamBytes);
    return offer;
  }
  std::optional<VersionFileFields> fields = FetchSignedVersion(
      run.gu_folder, run.update_url, Release{kComponentJre, run.jre_name, ""}, TrustedKeys(),
      static_cast<int64_t>(time(nullptr)), run.silent, run.prepare_only);
  if (!fields) return std::nullopt;
  std::string refusal =
      DowngradeRefusal(fields->release, HighestInstalled(master, kComponentJre, run.jre_name),
                       run.rules.min_jre_version);
  if (!refusal.empty()) {
    LogAlert("%s\n", refusal.c_str());
    NoteRunFailure(FailureRemedy::kTryAgainOnline, "%s", refusal.c_str());
    return std::nullopt;
  }
  return OfferOf(*fields);
}

// Downloads the JRE of the offer into T, the folder temp_folder at the path temp. Returns its
// version.
StepResult<std::string> DownloadOfferedJreInto(const RunContext& run, const Folder& master,
                                               const SiteOffer& offer,
                                               std::optional<Folder> temp_folder,
                                               const std::string* temp) {
  const std::string& version = offer.release.version;
  // The launch writes only into the GU's; a JRE without one (logged) runs all the same.
  (void)EnsureUnrestrictedFolder(*temp_folder, run.all_users);
  std::string archive_url = JreArchiveUrl(run.update_url, run.jre_name, version);
  if (!run.silent && !run.prepare_only) ShowSplash();

  LogMessage("[JREDownload] Extracting JRE archive to %s\n", temp->c_str());
  ArchiveOutcome outcome = DownloadAndUnpack(archive_url, *temp, JreArchiveContext(*temp),
                                             offer.limits, offer.max_stream_bytes);
  if (outcome != ArchiveOutcome::kOk) {
    const char* cause = MustEndRun(outcome) ? outcome.cause() : "the archive is damaged";
    LogMessage("[JREDownload] Failed to download and extract JRE archive.\n");
    LogAlert("Unable to install the JRE from %s: %s\n", archive_url.c_str(), cause);
    if (outcome == ArchiveOutcome::kCannotWrite) {
      NoteInstallFailure("JRE", cause, true);
    } else {
      NoteRunFailure(FailureRemedy::kTryAgainOnline,
                     "The Java runtime it needs could not be downloaded from %s: %s",
                     archive_url.c_str(), cause);
    }
    RemoveJreTempFolder(master, &temp_folder, *temp);
    return RunStop{kExitFailure};
  }
  if (!JreReleaseBacksInstall(run, *temp_folder, run.jre_name, version, archive_url)) {
    // Not this copy's damage: the site serves another release than it names.
    NoteRunFailure(FailureRemedy::kTryAgainOnline,
                   "The Java runtime downloaded from %s is not the one this application needs",
                   archive_url.c_str());
    RemoveJreTempFolder(master, &temp_folder, *temp);
    return RunStop{kExitFailure};
  }
  RegenerateSharedArchive(*temp_folder, LocateJava(*temp), "[JREDownload]");
  LogMessage("[JREDownload] Downloaded JRE is now ready.\n");
  return version;
}

// Downloads the JRE of the offer into a new T. Returns its version.
StepResult<std::string> DownloadOfferedJre(const RunContext& run, const Folder& master,
                                           const SiteOffer& offer, std::string* temp) {
  std::optional<Folder> temp_folder = MakeJreTempFolder(master, temp);
  if (!temp_folder) return RunStop{kExitFailure};
  return DownloadOfferedJreInto(run, master, offer, std::move(temp_folder), temp);
}

// Downloads the JRE the site offers into a new T. Returns its version. A bundle without a key
// downloads nothing: nothing that arrives could be checked.
StepResult<std::string> DownloadJre(const RunContext& run, const Folder& master,
                                    std::string* temp) {
  if (ArchivePublicKey() == nullptr) {
    LogAlert(
        "This bundle has no public key: nothing from %s can be checked, so nothing is "
        "downloaded. Cannot run!\n",
        run.update_url.c_str());
    NoteRunFailure(FailureRemedy::kReinstall,
                   "This copy has no key to check what it downloads from %s, so it downloads "
                   "nothing",
                   run.update_url.c_str());
    return RunStop{kExitFailure};
  }
  std::optional<SiteOffer> offer = LearnJreOffer(run, master);
  if (!offer) return RunStop{kExitFailure};
  return DownloadOfferedJre(run, master, *offer, temp);
}

// Copies a system JRE or downloads one into T. Returns the JRE's version.
StepResult<std::string> ProvideOnlineJre(const RunContext& run, const Folder& master,
                                         std::string* temp) {
  LogSectionStart("Setting up online JRE");
  std::string version;
  const std::optional<std::string>& skip_system_jre = run.tail_info.skipSystemJre;
  if (skip_system_jre && !skip_system_jre->empty()) {
    LogMessage("[Extractor] Online installer - no stored JRE. Skipping system JRE.\n");
  } else {
    LogMessage(
        "[Extractor] Online installer - no stored JRE, will check for compatible system JRE\n");
    StepResult<std::string> copied = SearchSystemJre(run, temp);
    if (copied.stopped()) return copied.stop();
    version = copied.value();
  }

  if (!version.empty()) {
    LogMessage(
        "[Extractor] We are copying the JRE. We want to query the JRE version to enable proxy "
        "detection.\n");
    QueryJreVersion(run);
  } else {
    LogMessage("[JREDownload] Failed to pick up any existing system JRE, will download\n");
    StepResult<std::string> downloaded = DownloadJre(run, master, temp);
    if (downloaded.stopped()) return downloaded.stop();
    version = downloaded.value();
  }

  if (version.empty()) {
    LogAlert("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
    return RunStop{kExitFailure};
  }
  LogMessage("[JREDownload] Finalising setup of new JRE %s\n", version.c_str());
  LogSectionEnd("Setting up online JRE");
  return version;
}

// Whether the link or folder at path leads to folder.
bool LeadsTo(const std::string& path, const std::string& folder) {
  char resolved[PATH_MAX];
  char wanted[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr &&
         realpath(folder.c_str(), wanted) != nullptr && strcmp(resolved, wanted) == 0;
}

// Whether some entry of folder is a link that leads to an existing file.
bool HoldsLiveLink(const std::string& folder) {
  platform::UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return false;
  bool found = false;
  while (struct dirent* entry = dir.Next()) {
    std::string path = PathJoin(folder, {entry->d_name});
    struct stat link_st {};
    struct stat target_st {};
    if (lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode) &&
        stat(path.c_str(), &target_st) == 0) {
      found = true;
    }
  }
  return found;
}

// Gives the JRE home in the bundle temp of master (Contents/Home, or Contents/Home/jre for a
// JDK) a manifest that says its setup has not finished. The bundle initialisation moves it into
// the alias folder with the rest, and the setup's last step replaces it: a run that ends between
// the move into place and that step leaves a JRE that the next start finds damaged.
void MarkUnfinished(const Folder& master, const std::string& temp) {
  std::optional<Folder> home = master.OpenPath(temp + "/Contents/Home", false, 0);
  if (home) {
    if (std::optional<Folder> jdk_home = home->OpenChild("jre")) home = std::move(jdk_home);
  }
  int err = home ? WriteUnfinishedManifest(*home) : ENOENT;
  if (err != 0) {
    LogMessage("[Extractor] Could not mark the JRE in %s as unfinished: %s\n",
               master.PathOf(temp).c_str(), strerror(err));
  }
}

// The finishing steps of every new JRE, provided in T (the path temp) under version: the move to
// its bundle name, the bundle's initialisation, the certificate store, the bin folder, the
// manifest and the install tree's memory. Returns the bundle path.
StepResult<std::string> FinishJre(const RunContext& run, const Folder& master,
                                  const std::string& temp, const std::string& version) {
  // Beside a folder of the same name that is not the user's own, never into it.
  const std::string version_name = VersionFolderName(master, run.jre_name, version, true);
  const std::string bundle_name = version_name + kJreBundleSuffix;
  const std::string bundle = master.PathOf(bundle_name);
  MarkUnfinished(master, LastComponent(temp));
  if (int err = MakeDurable(master, LastComponent(temp))) {
    LogAlert("Unable to install the JRE: %s\n", strerror(err));
    std::optional<Folder> made = master.OpenChild(LastComponent(temp));
    RemoveJreTempFolder(master, &made, temp);
    return RunStop{kExitFailure};
  }
  if (!MoveComponentIntoPlace(master, LastComponent(temp), bundle_name, "JRE")) {
    return RunStop{kExitFailure};
  }
  LogMessage("[Extractor] Renamed JRE folder to %s\n", bundle.c_str());
  std::string alias = InitialiseOsxJre(master, bundle_name);

  // The GU's folder, which holds the cacerts, may still be going into place beside the JRE's
  // extraction (InstallGu). A GU that could not be installed has given its alert; the JRE stays,
  // whole and in place, for the next run.
  if (!WaitForGu(run)) return RunStop{kExitFailure};
  LogMessage("[Extractor] JRE setup. Overriding cacerts.\n");
  OverrideCacerts(PathJoin(run.gu_folder, {"cacerts"}), alias);

  // Applications start from a copy of java in this folder (made at launch): the user may write
  // it, nobody else.
  LogMessage("[Extractor] Ensuring JRE bin is writable.\n");
  std::optional<Folder> alias_folder = master.OpenChild(version_name);
  if (!alias_folder || alias_folder->SetModeOf("bin", kFolderMode) != 0) {
    LogAlert("Error setting bin dir to writeable!\n");
  }
  // Last: what it lists is the JRE as every later start will find it.
  if (alias_folder) RecordManifest(*alias_folder, ManifestKind::kJre);
  // A copied system JRE (version 0) came from no archive and says nothing of the site.
  if (VersionNumber(version) != 0) {
    RememberRelease(run.rules.strict, master, Release{kComponentJre, run.jre_name, version});
  }
  return bundle;
}

}  // namespace

StepResult<std::string> SetUpJre(const RunContext& run) {
  LogMessage("[Extractor] Setting up a JRE\n");
  std::optional<Folder> master = OpenMaster(run);
  if (!master) {
    LogAlert("Unable to create JRE Temp folder\n");
    return RunStop{kExitFailure};
  }
  std::string temp;
  const std::optional<std::string>& jre_version = run.tail_info.jreVersion;
  StepResult<std::string> provided = (jre_version && !jre_version->empty())
                                         ? ExtractOfflineJre(run, *master, &temp)
                                         : ProvideOnlineJre(run, *master, &temp);
  if (provided.stopped()) return provided.stop();
  return FinishJre(run, *master, temp, provided.value());
}

StepResult<std::string> DownloadSiteJre(const RunContext& run, const Folder& master,
                                        const std::string& temp_name, const SiteOffer& offer) {
  LogMessage("[Extractor] Setting up the JRE %s %s from the update site\n",
             offer.release.name.c_str(), offer.release.version.c_str());
  const std::string temp = master.PathOf(temp_name);
  std::optional<Folder> temp_folder = master.OpenChild(temp_name);
  if (!temp_folder) {
    LogAlert("Unable to create JRE Temp folder\n");
    return RunStop{kExitFailure};
  }
  return DownloadOfferedJreInto(run, master, offer, std::move(temp_folder), &temp);
}

StepResult<std::string> FinishSiteJre(const RunContext& run, const Folder& master,
                                      const std::string& temp_name, const std::string& version) {
  return FinishJre(run, master, master.PathOf(temp_name), version);
}

bool InstalledJreLooksValid(const std::string& jre_folder) {
  bool valid = FileExists(PathJoin(jre_folder, {"bin", "java"}));
  // A JRE of Java 9 or later has no rt.jar: its classes are in lib/modules.
  bool classes = FileExists(PathJoin(jre_folder, {"lib", "rt.jar"})) ||
                 FileExists(PathJoin(jre_folder, {"lib", "modules"}));
  if (!classes) valid = valid && FileExists(PathJoin(jre_folder, {"jre", "lib", "rt.jar"}));
  if (!valid) return false;

  // The setup goes on after the folder has its name; each of its last steps leaves a trace.
  const std::string bundle = jre_folder + kJreBundleSuffix;
  if (!LeadsTo(PathJoin(bundle, {"Contents", "Home"}), jre_folder) &&
      !LeadsTo(PathJoin(bundle, {"Contents", "Home", "jre"}), jre_folder)) {
    LogMessage("[Extractor] The JRE bundle %s does not lead to its JRE\n", bundle.c_str());
    return false;
  }
  bool has_library = false;
  for (const std::string& library : {PathJoin(jre_folder, {"lib", LibraryName("libnpjp2")}),
                                     PathJoin(jre_folder, {"lib", "jli", LibraryName("libjli")}),
                                     PathJoin(jre_folder, {"lib", LibraryName("libjli")})}) {
    struct stat st {};
    has_library = has_library || stat(library.c_str(), &st) == 0;
  }
  if (has_library && !HoldsLiveLink(PathJoin(bundle, {"Contents", "MacOS"}))) {
    LogMessage("[Extractor] The JRE bundle %s has no executable link\n", bundle.c_str());
    return false;
  }
  struct stat helper {};
  std::string spawn_helper = PathJoin(jre_folder, {"lib", "jspawnhelper"});
  if (stat(spawn_helper.c_str(), &helper) == 0 && (helper.st_mode & 0111) != 0111) {
    LogMessage("[Extractor] %s is not executable\n", spawn_helper.c_str());
    return false;
  }
  return true;
}

bool MoveIntoDamaged(const Folder& master, const std::string& entry, const char* component) {
  EntryExists(master, "Damaged");
  std::optional<Folder> damaged = EnsureOwnFolder(master, "Damaged", kFolderMode);
  if (damaged && !UntrustedReason(master, "Damaged", geteuid()).empty()) {
    // Not the user's own: the broken folder goes into a folder of the run's own instead.
    std::string name;
    damaged = MakeTempFolder(master, &name);
  }
  if (!damaged) {
    LogMessage("[Extractor] No folder to move the broken %s %s into\n", component,
               master.PathOf(entry).c_str());
    return false;
  }
  // A copy leaves the broken folder at its name, where it must not stay either.
  return RenameWithFallback(master, entry, *damaged, entry) == 0 && !master.Stat(entry).has_value();
}

void MoveToDamaged(const Folder& master, const std::string& jre_entry) {
  // One that stays (logged) counts as not installed all the same: a new JRE is set up.
  (void)MoveIntoDamaged(master, jre_entry, "JRE");
  LogMessage("[Extractor] The existing JRE is broken. Instructing the wrapper to update.\n");
}

void MoveToDamaged(const std::string& master, const std::string& jre_entry) {
  std::optional<Folder> opened = Folder::Open(master);
  if (!opened) {
    LogMessage("[Extractor] Unable to open %s: %s\n", master.c_str(), strerror(errno));
    return;
  }
  MoveToDamaged(*opened, jre_entry);
}

void SelectUnpack200(const std::string& bundle) {
  PointUnpack200At(bundle);
}

namespace {

// The bundle's name without its JRE bundle suffix: the folder the JRE's files move into.
std::string AliasName(const std::string& bundle_name) {
  const size_t suffix = strlen(kJreBundleSuffix);
  return bundle_name.size() > suffix &&
                 bundle_name.compare(bundle_name.size() - suffix, suffix, kJreBundleSuffix) == 0
             ? bundle_name.substr(0, bundle_name.size() - suffix)
             : bundle_name;
}

// The bundle's Contents/MacOS folder and the executable in it (the first listed) with the
// target of its link, each step announced and logged.
struct BundleExecutable {
  std::optional<Folder> macos;
  std::string macos_path;
  std::string name;
  std::string path;
  std::string link_target;
};

BundleExecutable ReadBundleExecutable(const Folder& parent, const std::string& bundle_name,
                                      const std::string& bundle) {
  BundleExecutable found;
  // Every level below the master folder is opened without following a link.
  found.macos_path = PathJoin(bundle, {"Contents", "MacOS"});
  found.macos = parent.OpenPath(bundle_name + "/Contents/MacOS", false, 0);
  AnnounceStep({"ls", found.macos_path}, 1);
  std::vector<std::string> executables =
      found.macos ? found.macos->List() : std::vector<std::string>();
  found.name = executables.empty() ? std::string() : executables.front();
  LogMessage("[LNS] Got executable name: %s\n", found.name.c_str());
  found.path = PathJoin(found.macos_path, {found.name});
  AnnounceStep({"readlink", found.path}, 1);
  if (found.macos && !found.name.empty()) {
    found.link_target = found.macos->ReadLink(found.name).value_or("");
  }
  LogMessage("[LNS] Got target path: %s\n", found.link_target.c_str());
  return found;
}

// The JRE's home in the bundle: Contents/Home/jre for a JDK bundle with a JRE inside, else
// Contents/Home; the folder holding it, its name there and its path.
struct BundleHome {
  std::optional<Folder> parent;
  std::string name = "jre";
  std::string path;
};

BundleHome FindBundleHome(const Folder& parent, const std::string& bundle_name,
                          const std::string& bundle) {
  BundleHome found;
  std::optional<Folder> contents = parent.OpenPath(bundle_name + "/Contents", false, 0);
  std::optional<Folder> bundle_home =
      contents ? contents->OpenChild("Home") : std::optional<Folder>();
  found.path = PathJoin(bundle, {"Contents", "Home", "jre"});
  if (bundle_home && EntryExists(*bundle_home, "jre")) {
    LogMessage("[LNS] Detected subJRE in JDK bundle\n");
    found.parent = std::move(bundle_home);
  } else {
    if (!bundle_home) LogMessage("[Utils] File does NOT exist: %s\n", found.path.c_str());
    found.path = PathJoin(bundle, {"Contents", "Home"});
    found.name = "Home";
    if (contents) found.parent = contents->Duplicate();
    LogMessage("[LNS] Detected JRE bundle\n");
  }
  return found;
}

// Moves the visible entries of the home into the alias folder and removes its hidden files; a
// hidden folder stays (and keeps the home folder in place).
void MoveHomeIntoAlias(const BundleHome& home, const std::optional<Folder>& alias_folder,
                       const std::string& alias) {
  std::optional<Folder> home_folder =
      home.parent ? home.parent->OpenChild(home.name) : std::optional<Folder>();
  if (!home_folder || !alias_folder) return;
  std::vector<std::string> visible = FolderEntries(*home_folder, false);
  if (!visible.empty()) {
    std::vector<std::string> move = {"mv", "-f"};
    for (const std::string& name : visible) move.push_back(home_folder->PathOf(name));
    move.push_back(alias);
    AnnounceStep(move, 2);
    for (const std::string& name : visible) {
      int err = home_folder->Rename(name, *alias_folder, name, platform::RenameMode::kReplace);
      if (err != 0) {
        LogMessage("[LNS] mv: cannot move %s: %s\n", home_folder->PathOf(name).c_str(),
                   strerror(err));
      }
    }
  }
  std::vector<std::string> hidden = FolderEntries(*home_folder, true);
  if (!hidden.empty()) {
    std::vector<std::string> remove = {"rm"};
    for (const std::string& name : hidden) remove.push_back(home_folder->PathOf(name));
    AnnounceStep(remove, 1);
    for (const std::string& name : hidden) {
      int err = home_folder->RemoveFile(name);
      if (err != 0) {
        LogMessage("[LNS] rm: cannot remove %s: %s\n", home_folder->PathOf(name).c_str(),
                   strerror(err));
      }
    }
  }
}

// Replaces the emptied home folder with a link to the alias folder; a home that is not empty
// stays (logged).
void LinkHomeToAlias(const BundleHome& home, const std::string& alias) {
  AnnounceStep({"rmdir", home.path}, 1);
  // The home's link must lead to the alias folder from wherever the bundle is opened.
  AnnounceStep({"ln", "-s", AbsolutePath(alias), home.path}, 2);
  int removed = home.parent ? home.parent->RemoveEmptyFolder(home.name) : ENOENT;
  if (removed == 0) {
    int err = home.parent->Symlink(AbsolutePath(alias), home.name);
    if (err != 0) LogMessage("[LNS] ln: cannot link %s: %s\n", home.path.c_str(), strerror(err));
  } else {
    LogMessage("[LNS] rmdir: %s stays: %s\n", home.path.c_str(), strerror(removed));
  }
}

// Replaces the bundle's executable with a link to what it led to, or when that is unknown to a
// library of the JRE in the alias folder.
void RelinkExecutable(const BundleExecutable& executable, const std::string& alias) {
  AnnounceStep({"rm", executable.path}, 1);
  if (executable.macos && !executable.name.empty()) {
    if (int err = executable.macos->RemoveFile(executable.name); err != 0 && err != ENOENT) {
      LogMessage("[LNS] rm: cannot remove %s: %s\n", executable.path.c_str(), strerror(err));
    }
  }
  std::string target = executable.link_target;
  if (target.empty()) {
    // The plug-in library of older JREs first, then the launcher library, where macOS JREs keep
    // it (lib/jli) and where this platform's JDKs do (lib).
    for (const std::string& candidate : {PathJoin(alias, {"lib", LibraryName("libnpjp2")}),
                                         PathJoin(alias, {"lib", "jli", LibraryName("libjli")}),
                                         PathJoin(alias, {"lib", LibraryName("libjli")})}) {
      if (FileExists(candidate)) {
        target = candidate;
        break;
      }
    }
  }
  if (target.empty()) {
    LogMessage("[WARNING] Unable to find a link target for the JRE bundle!\n");
  } else {
    // An empty Contents/MacOS gets the link under the library's own name, as ln would name it.
    const std::string link_name = executable.name.empty() ? LastComponent(target) : executable.name;
    AnnounceStep({"ln", "-s", target, PathJoin(executable.macos_path, {link_name})}, 2);
    int err = executable.macos ? executable.macos->Symlink(target, link_name) : ENOENT;
    if (err != 0) {
      LogMessage("[LNS] ln: cannot link %s: %s\n", executable.path.c_str(), strerror(err));
    }
  }
}

// Makes the JRE's lib/jspawnhelper executable, and writable by nobody but its owner.
void MakeSpawnHelperExecutable(const std::optional<Folder>& alias_folder,
                               const std::string& alias) {
  const std::string helper = PathJoin(alias, {"lib", "jspawnhelper"});
  AnnounceStep({"chmod", "a+x", helper}, 2);
  std::optional<Folder> lib = alias_folder ? alias_folder->OpenChild("lib") : std::nullopt;
  std::optional<struct stat> helper_st = lib ? lib->Stat("jspawnhelper") : std::nullopt;
  if (helper_st && S_ISREG(helper_st->st_mode)) {
    const mode_t mode = ((helper_st->st_mode & 07777) | 0111) & ~static_cast<mode_t>(022);
    if (int err = lib->SetModeOf("jspawnhelper", mode); err != 0) {
      LogMessage("[LNS] chmod: cannot change %s: %s\n", helper.c_str(), strerror(err));
    }
  } else {
    LogMessage("[LNS] chmod: cannot access %s\n", helper.c_str());
  }
}

}  // namespace

std::string InitialiseOsxJre(const Folder& parent, const std::string& bundle_name) {
  LogSectionStart("OSX JRE initialisation");
  const std::string bundle = parent.PathOf(bundle_name);
  const std::string alias_name = AliasName(bundle_name);
  const std::string alias = parent.PathOf(alias_name);
  LogMessage("[OSX JRE] Alias JRE path is %s\n", alias.c_str());
  const BundleExecutable executable = ReadBundleExecutable(parent, bundle_name, bundle);
  std::optional<Folder> alias_folder = EnsureOwnFolder(parent, alias_name, kFolderMode);
  const BundleHome home = FindBundleHome(parent, bundle_name, bundle);
  MoveHomeIntoAlias(home, alias_folder, alias);
  LinkHomeToAlias(home, alias);
  RelinkExecutable(executable, alias);
  MakeSpawnHelperExecutable(alias_folder, alias);
  LogSectionEnd("OSX JRE initialisation");
  return alias;
}

std::string InitialiseOsxJre(const std::string& bundle) {
  std::string name;
  std::optional<Folder> parent = Folder::OpenParentOf(bundle, &name);
  if (!parent) {
    LogSectionStart("OSX JRE initialisation");
    LogMessage("[OSX JRE] Cannot open the folder of %s: %s\n", bundle.c_str(), strerror(errno));
    LogSectionEnd("OSX JRE initialisation");
    const size_t suffix = strlen(kJreBundleSuffix);
    return bundle.size() > suffix ? bundle.substr(0, bundle.size() - suffix) : bundle;
  }
  return InitialiseOsxJre(*parent, name);
}

void OverrideCacerts(const std::string& override_path, const std::string& alias_folder) {
  if (!FileExists(override_path)) {
    LogMessage("[Extractor] Override CACerts does not exist.\n");
    return;
  }
  std::string target = PathJoin(alias_folder, {"lib", "security", "cacerts"});
  LogMessage("[Extractor] CACerts path %s exists\n", override_path.c_str());
  LogMessage("[Extractor] TargetCACerts path is %s\n", target.c_str());
  std::string name;
  std::optional<Folder> security = Folder::OpenParentOf(target, &name);
  if (!security) {
    LogMessage(
        "[Extractor] *************************** Unable to open destination file for copy %s\n",
        target.c_str());
    return;
  }
  if (EntryExists(*security, name)) {
    LogMessage("[Extractor] Removing old cacerts file\n");
    int removed = security->RemoveFile(name) == 0 ? 0 : -1;
    LogMessage("[Extractor] Result = %d\n", removed);
  }
  CopyFile(override_path, *security, name);
}

std::string LocateJava(const std::string& bundle) {
  std::string java = PathJoin(bundle, {"Contents", "Home", "bin", "java"});
  if (SetModeOfPath(java, 0755) != 0) LogAlert("Error setting java to executable!\n");
  return java;
}

std::string LocateUnpack200(const std::string& bundle) {
  printf("[Locating UP200] %s\n", bundle.c_str());
  std::string path = PathJoin(bundle, {"Contents", "Home", "bin"});
  printf("[Locating UP200] %s\n", path.c_str());
  PathAppend(path, "unpack200");
  fflush(stdout);
  if (int err = SetModeOfPath(path, 0755); err != 0) {
    // JREs since 14 have no unpack200: its absence is normal, only a failure on one is alarming.
    if (err == ENOENT) {
      LogMessage("[Extractor] Note: this JRE has no unpack200 at %s\n", path.c_str());
    } else {
      LogAlert("Error setting unpack200 to executable!\n");
    }
  }
  printf("[Locating UP200] Result is %s\n", path.c_str());
  fflush(stdout);
  return path;
}
