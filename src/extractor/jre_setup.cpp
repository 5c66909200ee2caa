#include "extractor/jre_setup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if ((name[0] == '.') == hidden) entries.push_back(PathJoin(folder, {name}));
  }
  closedir(dir);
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
// Without one the JRE cannot be set up.
std::string MakeJreTempFolder(const std::string& master) {
  std::string temp = MakeTempFolder(master);
  if (temp.empty()) {
    LogAlert("Unable to create JRE Temp folder\n");
    exit(kExitJreSetupFailed);
  }
  return temp;
}

// Extracts the tail's JRE record into T. Returns V.
std::string ExtractOfflineJre(const JreSetupRequest& request, std::string* temp) {
  const std::string& version = *request.jre_version;
  LogSectionStart("Extracting Offline JRE");
  LogMessage("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  FetchJreVersionFile(request.gu_folder, request.update_url, request.jre_name);

  *temp = MakeJreTempFolder(request.master_folder);
  std::string version_folder = VersionFolderPath(request.master_folder, request.jre_name, version);
  LogMessage("[Extractor] Offline installer - no need to download JRE, will extract\n");

  // The tool does not exist yet: packed entries of the archive are unpacked with the JRE's own
  // unpack200 once the extraction has written it (and made it executable).
  PointUnpack200At(*temp);

  LogMessage("[Extractor] Extracting JRE archive...\n");
  // A failed signature (the unarchiver has emptied T) or a record that is missing or cut short
  // ends the process here, before T could be moved into place and picked by a later run.
  EntryOutcome outcome = ExtractSingleEntry(request.tail, *temp, RunArchiveContext());
  if (MustEndRun(outcome)) exit(kExitJreSetupFailed);
  if (outcome != EntryOutcome::kExtracted) {
    LogAlert("Damaged tail: record 1 of 1 of the JRE is missing or incomplete. Cannot run!\n");
    DeleteFolder(*temp);
    rmdir(temp->c_str());
    exit(kExitJreSetupFailed);
  }
  LogMessage("[Extractor] Extracted JRE %s\n", request.jre_name.c_str());

  LogMessage("[Extractor] Regenerating jsa...\n");
  RegenerateSharedArchive(LocateJava(*temp));
  EnsureUnrestrictedFolder(*temp);
  LogSectionEnd("Extracting Offline JRE");
  return version_folder;
}

// Copies a system JRE or downloads one into T. Returns V.
std::string ProvideOnlineJre(const JreSetupRequest& request, std::string* temp) {
  LogSectionStart("Setting up online JRE");
  std::string version;
  if (request.skip_system_jre && !request.skip_system_jre->empty()) {
    LogMessage("[Extractor] Online installer - no stored JRE. Skipping system JRE.\n");
  } else {
    LogMessage(
        "[Extractor] Online installer - no stored JRE, will check for compatible system JRE\n");
    SystemJreSearch search;
    search.autotest = request.wrapper_autotest;
    search.required_java_version = request.required_java_version;
    search.master_folder = request.master_folder;
    search.compatibility.master_folder = request.master_folder;
    search.compatibility.launch_props = request.launch_props;
    search.compatibility.user_args = request.user_args;
    search.compatibility.static_update_url = request.static_update_url;
    search.compatibility.dynamic_update_url = request.dynamic_update_url;
    search.compatibility.wrapper_path = request.wrapper_path;
    version = SearchSystemJre(search, temp);
  }

  if (!version.empty()) {
    LogMessage(
        "[Extractor] We are copying the JRE. We want to query the JRE version to enable proxy "
        "detection.\n");
    FetchJreVersionFile(request.gu_folder, request.update_url, request.jre_name);
  } else {
    LogMessage("[JREDownload] Failed to pick up any existing system JRE, will download\n");
    version = FetchRemoteJreVersion(request.gu_folder, request.update_url, request.jre_name,
                                    request.silent, request.prepare_only);
    *temp = MakeJreTempFolder(request.master_folder);
    EnsureUnrestrictedFolder(*temp);
    std::string archive_url = JreArchiveUrl(request.update_url, request.jre_name, version);
    PointUnpack200At(*temp);
    if (!request.silent && !request.prepare_only) ShowSplash();

    LogMessage("[JREDownload] Extracting JRE archive to %s\n", temp->c_str());
    ArchiveOutcome outcome = DownloadAndUnpack(archive_url, *temp, RunArchiveContext());
    if (MustEndRun(outcome)) exit(kExitJreSetupFailed);
    if (outcome != ArchiveOutcome::kOk) {
      LogMessage("[JREDownload] Failed to download and extract JRE archive.\n");
      exit(kExitJreSetupFailed);
    }
    LogMessage("[JREDownload] Regenerating jsa...\n");
    RegenerateSharedArchive(LocateJava(*temp));
    LogMessage("[JREDownload] Downloaded JRE is now ready.\n");
  }

  if (version.empty()) {
    LogAlert("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
    exit(kExitJreSetupFailed);
  }
  LogMessage("[JREDownload] Finalising setup of new JRE %s\n", version.c_str());
  std::string version_folder = VersionFolderPath(request.master_folder, request.jre_name, version);
  LogSectionEnd("Setting up online JRE");
  return version_folder;
}

}  // namespace

std::string SetUpJre(const JreSetupRequest& request) {
  LogMessage("[Extractor] Setting up a JRE\n");
  std::string temp;
  std::string version_folder = (request.jre_version && !request.jre_version->empty())
                                   ? ExtractOfflineJre(request, &temp)
                                   : ProvideOnlineJre(request, &temp);

  std::string bundle = version_folder + kJreBundleSuffix;
  RenameWithFallback(temp, bundle);
  LogMessage("[Extractor] Renamed JRE folder to %s\n", bundle.c_str());
  std::string alias = InitialiseOsxJre(bundle);

  LogMessage("[Extractor] JRE setup. Overriding cacerts.\n");
  OverrideCacerts(PathJoin(request.gu_folder, {"cacerts"}), alias);

  // Applications start from a copy of java in this folder (made at launch).
  LogMessage("[Extractor] Ensuring JRE bin is writable.\n");
  if (chmod(PathJoin(alias, {"bin"}).c_str(), 0777) != 0) {
    LogAlert("Error setting bin dir to writeable!\n");
  }
  return bundle;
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
  if (chmod(path.c_str(), 0777) != 0) LogAlert("Error setting unpack200 to executable!\n");
  printf("[Locating UP200] Result is %s\n", path.c_str());
  fflush(stdout);
  return path;
}
