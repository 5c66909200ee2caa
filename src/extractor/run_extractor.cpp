#include "extractor/run_extractor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/digest.h"
#include "archive/record_stream.h"
#include "archive/unarchiver.h"
#include "extractor/jre_setup.h"
#include "extractor/launch.h"
#include "extractor/launch_props.h"
#include "extractor/locations.h"
#include "extractor/tail.h"
#include "platform/shared_library.h"
#include "stream/ring_buffer.h"
#include "ui/splash.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

// The GU's component name in its version folders (Quillon-Quillon-<version>-complete).
constexpr char kGuComponent[] = "Quillon";
constexpr char kJreNameOverrideFile[] = "JreNameOverride";
constexpr int kJreNameOverrideN = 500;
constexpr int kGuRecords = 4;
constexpr int kAppRecords = 2;

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;

[[noreturn]] void EndRun(int code) {
  fflush(nullptr);
  std::exit(code);
}

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

// A component's temporary folder that must not survive a damaged record: it is emptied and
// removed, so nothing half-extracted stays behind under any name.
void RemoveIncompleteFolder(const std::string& folder) {
  DeleteFolder(folder);
  if (rmdir(folder.c_str()) == 0) {
    LogMessage("[Extractor] Removed the incomplete folder %s\n", folder.c_str());
  } else {
    LogMessage("[Extractor] Could not remove the incomplete folder %s\n", folder.c_str());
  }
}

[[noreturn]] void DamagedRecord(const char* component, int index, int count,
                                const std::string& temp_folder) {
  LogAlert("Damaged tail: record %d of %d of the %s is missing or incomplete. Cannot run!\n", index,
           count, component);
  RemoveIncompleteFolder(temp_folder);
  EndRun(kExitFailure);
}

// Extracts the next tail record into folder; a record that is not there or ends early ends the
// run (DamagedRecord).
void ExtractRecord(RingBuffer* tail, const std::string& folder, const char* component, int index,
                   int count) {
  if (ExtractSingleEntry(tail, folder) != 0) DamagedRecord(component, index, count, folder);
}

// Reads one tail record and drops it: the embedded JRE when a valid one is installed already and
// the application's records follow it. True when the record was there whole.
bool DiscardTailRecord(RingBuffer* tail) {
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
void ApplyJreNameOverride(const std::string& master, std::string* jre_name) {
  std::string path = PathJoin(master, {"QNApps", kJreNameOverrideFile});
  std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
  if (!file) {
    LogMessage("[JREOverride] No JRE name override, will continue to use %s\n", jre_name->c_str());
    return;
  }
  LogMessage("[JREOverride] Processing JRE Override file (JreNameOverride)\n");
  std::string name = ReadStringN(file.get(), "JRE Override App Name", kJreNameOverrideN);
  if (name == "-") {
    LogMessage("[JREOverride] Ignoring JRE name -, keeping %s\n", jre_name->c_str());
  } else if (name.empty()) {
    LogMessage("[JREOverride] Ignoring empty JRE name, keeping %s\n", jre_name->c_str());
  } else if (!JreNameAllowed(name)) {
    // The name becomes part of folder names and URLs: a "/" or ".." would lead outside the
    // master folder, a "-" could never be picked again.
    LogMessage("[JREOverride] Refusing JRE name [%s], keeping %s\n", name.c_str(),
               jre_name->c_str());
  } else {
    *jre_name = name;
    file.reset();
    LogMessage("[JREOverride] JRE name overriden to %s\n", jre_name->c_str());
  }
}

// Runs that share a master folder take turns from their look at what is installed to their
// launch: a run deciding while another installs would extract into the same version folders,
// replace them under the other's launch, or take the other's JRE, half set up, for a broken one.
// The turn is an flock on a file that is only ever opened, never written, so a link planted in
// its place (the folder is open to every user) is refused rather than followed; without the
// lock the run goes on alone, as before there was one.
class InstallLock {
 public:
  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() { Release(); }

  void Take(const std::string& master) {
    std::string path = PathJoin(master, {"QNApps", "InstallLock"});
    fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd_);
      fd_ = -1;
      errno = EINVAL;
    }
    if (fd_ < 0) {
      LogMessage("[Extractor] No install lock at %s (%s); going on without it\n", path.c_str(),
                 strerror(errno));
      return;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    LogMessage("[Extractor] Another run is installing into %s; waiting for it\n", master.c_str());
    int taken;
    while ((taken = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
      LogMessage("[Extractor] Could not wait for the install lock (%s); going on without it\n",
                 strerror(errno));
      Release();
      return;
    }
    LogMessage("[Extractor] The other run has finished; going on\n");
  }

  // Before the launch: the launched application may run for hours, and other runs of it must
  // not wait for that.
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Moves a complete temporary folder to its version folder name. A folder of that name (the same
// version installed again) is first moved aside whole, under a new temporary name, and removed
// afterwards: emptied in place, it would leave a run that ends half-way a version folder that is
// not whole under the name that later runs take as installed.
void MoveIntoPlace(const std::string& master, const std::string& temp, const std::string& folder) {
  struct stat st {};
  std::string aside;
  if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    aside = MakeTempFolder(master);
    // A folder replaces the empty folder just made under the new name in one step.
    if (!aside.empty() && rename(folder.c_str(), aside.c_str()) == 0) {
      LogMessage("[Extractor] Moved the existing %s aside to %s\n", folder.c_str(), aside.c_str());
    } else if (!aside.empty()) {
      rmdir(aside.c_str());
      aside.clear();
    }
  }
  RenameWithFallback(temp, folder);
  if (aside.empty()) return;
  DeleteFolder(aside);
  if (rmdir(aside.c_str()) == 0) {
    LogMessage("[Extractor] Removed the replaced folder %s\n", aside.c_str());
  } else {
    LogMessage("[Extractor] Could not remove the replaced folder %s\n", aside.c_str());
  }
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
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (struct dirent* entry = readdir(dir)) {
    std::string path = PathJoin(folder, {entry->d_name});
    struct stat link_st {};
    struct stat target_st {};
    if (lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode) &&
        stat(path.c_str(), &target_st) == 0) {
      found = true;
    }
  }
  closedir(dir);
  return found;
}

// Moves a broken JRE version folder out of the way, into <master>/Damaged under its own name.
void MoveToDamaged(const std::string& master, const std::string& jre_entry) {
  std::string damaged = PathJoin(master, {"Damaged"});
  if (!FileExists(damaged)) EnsureFolder(damaged);
  RenameWithFallback(PathJoin(master, {jre_entry}), PathJoin(damaged, {jre_entry}));
  LogMessage("[Extractor] The existing JRE is broken. Instructing the wrapper to update.\n");
}

}  // namespace

bool InstalledJreLooksValid(const std::string& jre_folder) {
  bool valid = FileExists(PathJoin(jre_folder, {"bin", "java"}));
  // A JRE of Java 9 or later has no rt.jar: its classes are in lib/modules.
  bool classes = FileExists(PathJoin(jre_folder, {"lib", "rt.jar"})) ||
                 FileExists(PathJoin(jre_folder, {"lib", "modules"}));
  if (!classes) valid = valid && FileExists(PathJoin(jre_folder, {"jre", "lib", "rt.jar"}));
  if (!valid) return false;

  // The setup goes on after the folder has its name; each of its last steps leaves a trace.
  const std::string bundle = jre_folder + ".plugin";
  if (!LeadsTo(PathJoin(bundle, {"Contents", "Home"}), jre_folder) &&
      !LeadsTo(PathJoin(bundle, {"Contents", "Home", "jre"}), jre_folder)) {
    LogMessage("[Extractor] The JRE bundle %s does not lead to its JRE\n", bundle.c_str());
    return false;
  }
  bool has_library = false;
  for (const std::string& library :
       {PathJoin(jre_folder, {"lib", std::string("libnpjp2") + platform::kSharedLibrarySuffix}),
        PathJoin(jre_folder,
                 {"lib", "jli", std::string("libjli") + platform::kSharedLibrarySuffix}),
        PathJoin(jre_folder, {"lib", std::string("libjli") + platform::kSharedLibrarySuffix})}) {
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

void RunExtractor(const std::string& exe_path, const std::vector<std::string>& user_args,
                  bool prepare_only) {
  // Start-up.
  SetArchivePublicKey(nullptr);
  SetSplashBufferReader(&SplashBufferValue);
  InitSplash();
  std::string wrapper_path = AbsolutePath(exe_path);
  LogMessage("[Extractor] The absolute wrapper path is %s\n", wrapper_path.c_str());
  LogMessage("[Extractor] The executable name is %s\n", exe_path.c_str());
  std::string exe_dir = ParentPath(wrapper_path);

  // Params and tail.
  RingBuffer* params = OpenParamsStream(exe_dir, ParamsMarker());
  LogMessage("[Extractor] Found Params marker. Extracting now...\n");
  LaunchProps props = LaunchPropsCreate(kLaunchPropsCapacity);
  DynamicSettings settings;
  ApplyDynamicProperties(params, &props, &settings);
  if (prepare_only) {
    LogMessage(
        "[Extractor] This is an elevated run purely to prepare an installation. Will not show UI "
        "or launch an app\n");
  }
  LogMessage("\n");
  LogSectionStart("Extracting wrapper tail");
  RingBuffer* tail = OpenTailStream(exe_path, exe_dir, TailMarker());
  TailInfo info = ReadTail(tail);
  TailOutcome outcome = ApplyTail(info, settings, user_args, &props);
  bool silent = outcome.silent;
  bool show_ui = !silent && !prepare_only;
  const std::string app_name = info.appName.value_or("");
  const std::string app_version = info.appVersion.value_or("");
  const std::string gu_version = info.guVersion.value_or("");
  const std::string jre_version = info.jreVersion.value_or("");

  // Locations.
  std::string shared = SharedDir(info.installType.value_or(""), TestHomeOverride("[Extractor]"));
  LogMessage("[Extractor] Shared dir is %s\n", shared.c_str());
  std::string update_url = outcome.updateUrl;
  LogMessage("[Extractor] Update URL is currently '%s'\n", update_url.c_str());
  if (!update_url.empty() && update_url.back() != '/') {
    update_url += '/';
    // The chosen URL itself now ends in "/" for the JRE setup and the launch; the static
    // property update_url already in the list keeps the text as read.
    if (outcome.updateUrlIsDynamic) {
      settings.dynamicUpdateUrl = update_url;
    } else {
      info.updateUrl = update_url;
    }
  }
  LogMessage("[Extractor] Update URL is now '%s'\n", update_url.c_str());
  std::string master = PathJoin(shared, {"Quillon-" + app_name});
  LogMessage("[Extractor] Master folder is %s\n", master.c_str());
  EnsureFolder(master);
  EnsureMasterSubfolders(master);
  OpenLogFile(master);
  std::string jre_name = settings.jreName;
  ApplyJreNameOverride(master, &jre_name);

  // What the tail embeds.
  bool has_gu = !gu_version.empty();
  if (has_gu) {
    LogMessage("[Extractor] RedorirOrevuda version is %s\n", gu_version.c_str());
  } else {
    LogMessage("[Extractor] No RedorirOrevuda embedded, we are just a launcher\n");
  }
  if (!app_version.empty()) {
    LogMessage("[Extractor] OFFLINE wrapper: App version is %s\n", app_version.c_str());
  } else {
    LogMessage("[Extractor] ONLINE wrapper: No App embedded, GU will download and run\n");
  }

  // Existing installation: decided, and installed when needed, in this run's turn.
  InstallLock install_lock;
  install_lock.Take(master);
  LogMessage("[Extractor] Checking for a latest valid GU\n");
  std::optional<std::string> latest_gu = PickFolder(master, kGuComponent);
  std::optional<std::string> latest_jre = PickFolder(master, jre_name);
  if (latest_jre && has_gu && !InstalledJreLooksValid(PathJoin(master, {*latest_jre}))) {
    MoveToDamaged(master, *latest_jre);
    latest_jre.reset();
  }

  LaunchRequest launch;
  launch.master_folder = master;
  launch.launch_props = &props;
  launch.user_args = user_args;
  launch.jre = jre_name;
  launch.wrapper_path = wrapper_path;
  // Both ends of a run, run-only and after an installation, hand over the same way: the tail's
  // reader ends, a preparation stops here, and the lock is let go before the GU starts. Returns
  // when the launch does; the run then ends with kExitDone whatever it returned.
  auto launch_gu = [&](const std::string& gu_folder_name) {
    RingBuffer_close(tail);
    if (prepare_only) EndRun(kExitDone);
    launch.gu_folder_name = gu_folder_name;
    launch.static_update_url = info.updateUrl;
    launch.dynamic_update_url = settings.dynamicUpdateUrl;
    install_lock.Release();
    LaunchWithPrivateJre(launch);
  };

  if (latest_gu && latest_jre) {
    LogMessage("[Extractor] Latest GU version exists: %s\n", latest_gu->c_str());
    LogMessage("[Extractor] Existing JRE exists: %s\n", latest_jre->c_str());
    bool run_only = false;
    if (has_gu && TextToLong(gu_version.c_str()) > FolderVersion(*latest_gu)) {
      LogMessage(
          "[Extractor] Our GU version is newer than existing latest version so will extract and "
          "run\n");
    } else {
      LogMessage("[Extractor] Latest GUversion is newer or same as our version so will just run\n");
      run_only = true;
      if (has_gu && !app_version.empty()) {
        std::optional<std::string> latest_app = PickFolder(master, app_name);
        if (!latest_app) {
          LogMessage("[Extractor] No app version found and we are offline so will extract\n");
          run_only = false;
        } else if (TextToLong(app_version.c_str()) > FolderVersion(*latest_app)) {
          LogMessage(
              "[Extractor] Our App version is newer than existing latest version so will extract "
              "and run\n");
          run_only = false;
        } else {
          LogMessage(
              "[Extractor] Latest App version is newer or same as our version so will just run\n");
        }
      }
    }
    if (run_only) {
      LogMessage("[Extractor] Running without extraction now\n");
      cleanup();
      launch_gu(*latest_gu);
      EndRun(kExitDone);
    }
  } else {
    LogMessage(
        "[Extractor] No latest GU or JRE version exists, will check tail for online/offline "
        "info\n");
  }
  LogMessage(latest_jre ? "[Extractor] Note: Latest JRE version does exist\n"
                        : "[Extractor] Note: No latest JRE version exists\n");
  LogMessage(latest_gu ? "[Extractor] Note: Latest GU version does exist\n"
                       : "[Extractor] Note: No latest GU version exists\n");
  if (!has_gu) {
    LogMessage("[Extractor] Unable to run (we are just a launcher)\n");
    EndRun(kExitFailure);
  }

  // Installation: the GU.
  EnsureFolder(master);
  ChMod777(master);
  EnsureMasterSubfolders(master);
  std::string gu_folder = VersionFolderPath(master, kGuComponent, gu_version);
  // Created here, new: a folder of the same name made by another run in the same second, or
  // planted ahead, is never shared.
  std::string gu_temp = MakeTempFolder(master);
  std::string app_folder = VersionFolderPath(master, app_name, app_version);
  LogMessage("[Extractor] GU folder is %s\n", gu_folder.c_str());
  LogMessage("[Extractor] GU temp is %s\n", gu_temp.c_str());
  if (gu_temp.empty()) {
    LogMessage("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
    LogMessage("[Extractor] Performing elevated setup and launch\n");
    EndRun(kExitFailure);
  }
  ExtractRecord(tail, gu_temp, "GU", 1, kGuRecords);
  OverrideSplashImage(info.canOverrideSplash, settings.splashImage,
                      PathJoin(gu_temp, {"nativesplash.png"}));
  for (int record = 2; record <= kGuRecords; ++record) {
    ExtractRecord(tail, gu_temp, "GU", record, kGuRecords);
  }
  LogMessage("[Extractor] Extracted GU and GU Version\n");
  // The launch writes into the unrestricted folder: the GU folder must never carry its name
  // without it, or a run that ended right after the move would leave every later launch unable
  // to write its launch properties.
  EnsureUnrestrictedFolder(gu_temp);
  LogMessage("[Extractor] Renaming GU folder to %s\n", gu_folder.c_str());
  MoveIntoPlace(master, gu_temp, gu_folder);
  EnsureUnrestrictedFolder(gu_folder);
  LogMessage("[Extractor] Recreating GU location\n");
  std::string cacerts = PathJoin(gu_folder, {"cacerts"});
  LogMessage("[Extractor] CACerts override path is %s\n", cacerts.c_str());
  std::string native_splash = PathJoin(gu_folder, {"nativesplash.png"});
  LogMessage("[Extractor] Native Splash PNG path is %s\n", native_splash.c_str());

  LogMessage("[Extractor] Configuring splash\n");
  configureSplash(native_splash);
  LogMessage("[Extractor] Showing splash\n");
  if (show_ui) ShowSplash();
  SetProgress(-1);

  // The JRE.
  std::string jre_bundle;
  if (latest_jre) {
    jre_bundle = PathJoin(master, {*latest_jre}) + ".plugin";
    // The embedded JRE is not needed; its record stands between the GU's and the application's.
    if (!jre_version.empty() && !app_version.empty()) {
      LogMessage("[Extractor] A valid JRE is installed: skipping the embedded JRE\n");
      if (!DiscardTailRecord(tail)) {
        LogAlert("Damaged tail: record 1 of 1 of the JRE is missing or incomplete. Cannot run!\n");
        EndRun(kExitFailure);
      }
    }
  } else {
    JreSetupRequest request;
    request.master_folder = master;
    request.jre_name = jre_name;
    request.jre_version = info.jreVersion;
    request.skip_system_jre = info.skipSystemJre;
    request.required_java_version = info.requiredJavaVersion;
    request.wrapper_autotest = settings.wrapperAutotest;
    request.launch_props = &props;
    request.user_args = user_args;
    request.static_update_url = info.updateUrl;
    request.dynamic_update_url = settings.dynamicUpdateUrl;
    request.update_url = update_url;
    request.wrapper_path = wrapper_path;
    request.gu_folder = gu_folder;
    request.tail = tail;
    request.silent = silent;
    request.prepare_only = prepare_only;
    jre_bundle = SetUpJre(request);
  }
  SelectUnpack200(jre_bundle);

  // The application.
  if (!app_version.empty()) {
    // Made now rather than beside the GU's, so that it exists only while it is being filled.
    std::string app_temp = MakeTempFolder(master);
    LogMessage("[Extractor] Offline installer - app to extract.\n");
    LogMessage("[Extractor] APP folder is %s\n", app_folder.c_str());
    LogMessage("[Extractor] APP temp is %s\n", app_temp.c_str());
    if (app_temp.empty()) {
      LogAlert("Unable to create App Temp folder\n");
      EndRun(kExitFailure);
    }
    LogMessage("[Extractor] Extracting App...\n");
    for (int record = 1; record <= kAppRecords; ++record) {
      ExtractRecord(tail, app_temp, "application", record, kAppRecords);
    }
    LogMessage("[Extractor] Setting permissions...\n");
    ChModAddExecRecursive(app_temp);
    EnsureUnrestrictedFolder(app_temp);
    MoveIntoPlace(master, app_temp, app_folder);
    LogMessage("[Extractor] Renaming App folder to %s\n", app_folder.c_str());
  } else {
    LogMessage("[Extractor] Online installer - no app to extract\n");
  }

  // The final pick and the launch.
  latest_gu = PickFolder(master, kGuComponent);
  if (!latest_gu) {
    LogAlert("No latest App version even after download!\n");
    EndRun(kExitFailure);
  }
  cleanup();
  LogMessage("[Extractor] Will now run latest GU %s\n", latest_gu->c_str());
  launch_gu(*latest_gu);
  EndRun(kExitDone);
}
