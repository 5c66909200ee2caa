#include "extractor/jre_setup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/unarchiver.h"
#include "archive/unpack_pipeline.h"
#include "extractor/archive_context.h"
#include "extractor/jre_search.h"
#include "extractor/locations.h"
#include "extractor/update_check.h"
#include "jvm/spawner.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"
#include "ui/splash.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/process.h"

namespace {

constexpr char kListTool[] = "/bin/ls";
constexpr char kReadLinkTool[] = "/usr/bin/readlink";
constexpr char kMoveTool[] = "/bin/mv";
constexpr char kRemoveTool[] = "/bin/rm";
constexpr char kRemoveFolderTool[] = "/bin/rmdir";
constexpr char kLinkTool[] = "/bin/ln";
constexpr char kChmodTool[] = "/bin/chmod";

// Runs one file step of the bundle initialisation, announced first. Every argument from index
// operands_from on is a path and stays one argument; "--" ahead of them keeps a path that begins
// with '-' from being read as an option.
void RunFileStep(const std::vector<std::string>& argv, size_t operands_from) {
  LogMessage("[LNS] Running %s\n", ReadableCommand(argv, operands_from).c_str());
  RunAndWait(argv);
}

// Output of an inspecting tool, announced first. A tool that cannot be started gives the empty
// text, after a line that names what could not be had.
std::string CaptureFileStep(const std::vector<std::string>& argv, size_t operands_from,
                            const char* what) {
  LogMessage("[LNS] Running %s\n", ReadableCommand(argv, operands_from).c_str());
  std::optional<std::string> output = RunAndCapture(argv, false, kCaptureBufferSize - 1);
  if (!output) {
    LogMessage("[LNS] Could not run %s; no %s\n", argv[0].c_str(), what);
    return std::string();
  }
  return *output;
}

// The entries of folder (without "." and ".."), hidden or not as asked, in name order so that
// the steps run the same way every time.
std::vector<std::string> FolderEntries(const std::string& folder, bool hidden) {
  std::vector<std::string> entries;
  platform::UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return entries;
  while (struct dirent* entry = dir.Next()) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if ((name[0] == '.') == hidden) entries.push_back(PathJoin(folder, {name}));
  }
  dir.reset();
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string LibraryName(const std::string& stem) {
  return stem + platform::kSharedLibrarySuffix;
}

// The JVM writes its class-data sharing archive for the new JRE; the outcome is of no concern.
void RegenerateSharedArchive(const std::string& java) {
  SpawnerPtr spawner(SpawnerCreate());
  SpawnerSetExe(spawner.get(), java.c_str());
  SpawnerAppend(spawner.get(), "-Xshare:dump");
  runSpawnerAndWait(spawner.get());
}

void PointUnpack200At(const std::string& bundle) {
  SetUnpack200Path(LocateUnpack200(bundle));
  LogMessage("[Extractor] UP200 path is %s\n", Unpack200Path().c_str());
}

// T, created new: a folder of that name made by another run or planted ahead is never used.
// Without one the JRE cannot be set up: empty, after the alert.
std::string MakeJreTempFolder(const std::string& master) {
  std::string temp = MakeTempFolder(master);
  if (temp.empty()) LogAlert("Unable to create JRE Temp folder\n");
  return temp;
}

// Extracts the tail's JRE record into T. Returns V.
StepResult<std::string> ExtractOfflineJre(const RunContext& run, std::string* temp) {
  const std::string& version = *run.tail_info.jreVersion;
  LogSectionStart("Extracting Offline JRE");
  LogMessage("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  FetchJreVersionFile(run.gu_folder, run.update_url, run.jre_name);

  *temp = MakeJreTempFolder(run.master);
  if (temp->empty()) return RunStop{kExitFailure};
  std::string version_folder = VersionFolderPath(run.master, run.jre_name, version);
  LogMessage("[Extractor] Offline installer - no need to download JRE, will extract\n");

  // The tool does not exist yet: packed entries of the archive are unpacked with the JRE's own
  // unpack200 once the extraction has written it (and made it executable).
  PointUnpack200At(*temp);

  LogMessage("[Extractor] Extracting JRE archive...\n");
  // A failed signature (the unarchiver has emptied T) or a record that is missing or cut short
  // stops the run here, before T could be moved into place and picked by a later run.
  EntryOutcome outcome = ExtractSingleEntry(run.tail, *temp, RunArchiveContext());
  if (MustEndRun(outcome)) return RunStop{kExitFailure};
  if (outcome != EntryOutcome::kExtracted) {
    LogAlert("Damaged tail: record 1 of 1 of the JRE is missing or incomplete. Cannot run!\n");
    DeleteFolder(*temp);
    rmdir(temp->c_str());
    return RunStop{kExitFailure};
  }
  LogMessage("[Extractor] Extracted JRE %s\n", run.jre_name.c_str());

  LogMessage("[Extractor] Regenerating jsa...\n");
  RegenerateSharedArchive(LocateJava(*temp));
  EnsureUnrestrictedFolder(*temp);
  LogSectionEnd("Extracting Offline JRE");
  return version_folder;
}

// Copies a system JRE or downloads one into T. Returns V.
StepResult<std::string> ProvideOnlineJre(const RunContext& run, std::string* temp) {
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
    FetchJreVersionFile(run.gu_folder, run.update_url, run.jre_name);
  } else {
    LogMessage("[JREDownload] Failed to pick up any existing system JRE, will download\n");
    std::optional<std::string> remote = FetchRemoteJreVersion(
        run.gu_folder, run.update_url, run.jre_name, run.silent, run.prepare_only);
    if (!remote) return RunStop{kExitFailure};
    version = *remote;
    *temp = MakeJreTempFolder(run.master);
    if (temp->empty()) return RunStop{kExitFailure};
    EnsureUnrestrictedFolder(*temp);
    std::string archive_url = JreArchiveUrl(run.update_url, run.jre_name, version);
    PointUnpack200At(*temp);
    if (!run.silent && !run.prepare_only) ShowSplash();

    LogMessage("[JREDownload] Extracting JRE archive to %s\n", temp->c_str());
    ArchiveOutcome outcome = DownloadAndUnpack(archive_url, *temp, RunArchiveContext());
    if (MustEndRun(outcome)) return RunStop{kExitFailure};
    if (outcome != ArchiveOutcome::kOk) {
      LogMessage("[JREDownload] Failed to download and extract JRE archive.\n");
      return RunStop{kExitFailure};
    }
    LogMessage("[JREDownload] Regenerating jsa...\n");
    RegenerateSharedArchive(LocateJava(*temp));
    LogMessage("[JREDownload] Downloaded JRE is now ready.\n");
  }

  if (version.empty()) {
    LogAlert("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
    return RunStop{kExitFailure};
  }
  LogMessage("[JREDownload] Finalising setup of new JRE %s\n", version.c_str());
  std::string version_folder = VersionFolderPath(run.master, run.jre_name, version);
  LogSectionEnd("Setting up online JRE");
  return version_folder;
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

}  // namespace

StepResult<std::string> SetUpJre(const RunContext& run) {
  LogMessage("[Extractor] Setting up a JRE\n");
  std::string temp;
  const std::optional<std::string>& jre_version = run.tail_info.jreVersion;
  StepResult<std::string> provided = (jre_version && !jre_version->empty())
                                         ? ExtractOfflineJre(run, &temp)
                                         : ProvideOnlineJre(run, &temp);
  if (provided.stopped()) return provided.stop();
  const std::string& version_folder = provided.value();

  std::string bundle = version_folder + kJreBundleSuffix;
  RenameWithFallback(temp, bundle);
  LogMessage("[Extractor] Renamed JRE folder to %s\n", bundle.c_str());
  std::string alias = InitialiseOsxJre(bundle);

  LogMessage("[Extractor] JRE setup. Overriding cacerts.\n");
  OverrideCacerts(PathJoin(run.gu_folder, {"cacerts"}), alias);

  // Applications start from a copy of java in this folder (made at launch).
  LogMessage("[Extractor] Ensuring JRE bin is writable.\n");
  if (chmod(PathJoin(alias, {"bin"}).c_str(), 0777) != 0) {
    LogAlert("Error setting bin dir to writeable!\n");
  }
  return bundle;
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

void MoveToDamaged(const std::string& master, const std::string& jre_entry) {
  std::string damaged = PathJoin(master, {"Damaged"});
  if (!FileExists(damaged)) EnsureFolder(damaged);
  RenameWithFallback(PathJoin(master, {jre_entry}), PathJoin(damaged, {jre_entry}));
  LogMessage("[Extractor] The existing JRE is broken. Instructing the wrapper to update.\n");
}

void SelectUnpack200(const std::string& bundle) {
  PointUnpack200At(bundle);
}

std::string InitialiseOsxJre(const std::string& bundle) {
  LogSectionStart("OSX JRE initialisation");
  const size_t suffix = strlen(kJreBundleSuffix);
  std::string alias = bundle.size() > suffix ? bundle.substr(0, bundle.size() - suffix) : bundle;
  LogMessage("[OSX JRE] Alias JRE path is %s\n", alias.c_str());

  std::string macos = PathJoin(bundle, {"Contents", "MacOS"});
  std::string executable_name = CaptureFileStep({kListTool, "--", macos}, 2, "executable name");
  LogMessage("[LNS] Got executable name: %s\n", executable_name.c_str());
  std::string executable = PathJoin(macos, {executable_name});
  std::string link_target = CaptureFileStep({kReadLinkTool, "--", executable}, 2, "link target");
  LogMessage("[LNS] Got target path: %s\n", link_target.c_str());

  EnsureFolder(alias);

  std::string home = PathJoin(bundle, {"Contents", "Home", "jre"});
  if (FileExists(home)) {
    LogMessage("[LNS] Detected subJRE in JDK bundle\n");
  } else {
    home = PathJoin(bundle, {"Contents", "Home"});
    LogMessage("[LNS] Detected JRE bundle\n");
  }

  std::vector<std::string> move = {kMoveTool, "-f", "--"};
  std::vector<std::string> visible = FolderEntries(home, false);
  if (!visible.empty()) {
    move.insert(move.end(), visible.begin(), visible.end());
    move.push_back(alias);
    RunFileStep(move, 3);
  }
  // Without -r: hidden files go, a hidden folder stays (and keeps the home folder in place).
  std::vector<std::string> hidden = FolderEntries(home, true);
  if (!hidden.empty()) {
    std::vector<std::string> remove = {kRemoveTool, "--"};
    remove.insert(remove.end(), hidden.begin(), hidden.end());
    RunFileStep(remove, 2);
  }
  RunFileStep({kRemoveFolderTool, "--", home}, 2);
  // The home's link must lead to the alias folder from wherever the bundle is opened.
  RunFileStep({kLinkTool, "-s", "--", AbsolutePath(alias), home}, 3);

  RunFileStep({kRemoveTool, "--", executable}, 2);
  std::string target = link_target;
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
    RunFileStep({kLinkTool, "-s", "--", target, executable}, 3);
  }

  RunFileStep({kChmodTool, "a+x", "--", PathJoin(alias, {"lib", "jspawnhelper"})}, 3);
  LogSectionEnd("OSX JRE initialisation");
  return alias;
}

void OverrideCacerts(const std::string& override_path, const std::string& alias_folder) {
  if (!FileExists(override_path)) {
    LogMessage("[Extractor] Override CACerts does not exist.\n");
    return;
  }
  std::string target = PathJoin(alias_folder, {"lib", "security", "cacerts"});
  LogMessage("[Extractor] CACerts path %s exists\n", override_path.c_str());
  LogMessage("[Extractor] TargetCACerts path is %s\n", target.c_str());
  if (FileExists(target)) {
    LogMessage("[Extractor] Removing old cacerts file\n");
    int removed = remove(target.c_str());
    LogMessage("[Extractor] Result = %d\n", removed);
  }
  CopyFile(override_path, target);
}

std::string LocateJava(const std::string& bundle) {
  std::string java = PathJoin(bundle, {"Contents", "Home", "bin", "java"});
  if (chmod(java.c_str(), 0755) != 0) LogAlert("Error setting java to executable!\n");
  return java;
}

std::string LocateUnpack200(const std::string& bundle) {
  printf("[Locating UP200] %s\n", bundle.c_str());
  std::string path = PathJoin(bundle, {"Contents", "Home", "bin"});
  printf("[Locating UP200] %s\n", path.c_str());
  PathAppend(path, "unpack200");
  fflush(stdout);
  if (chmod(path.c_str(), 0777) != 0) {
    // JREs since 14 have no unpack200: its absence is normal, only a failure on one is alarming.
    if (errno == ENOENT) {
      LogMessage("[Extractor] Note: this JRE has no unpack200 at %s\n", path.c_str());
    } else {
      LogAlert("Error setting unpack200 to executable!\n");
    }
  }
  printf("[Locating UP200] Result is %s\n", path.c_str());
  fflush(stdout);
  return path;
}
