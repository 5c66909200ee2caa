#include "extractor/jre_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "extractor/component_install.h"
#include "extractor/java_version.h"
#include "extractor/launch.h"
#include "extractor/temp_folders.h"
#include "extractor/version_folders.h"
#include "util/file_ops.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/process.h"

namespace {

// Longest link target read while following the PATH's java.
constexpr size_t kLinkTargetSize = 5000;
// Links followed at most: a loop of links must end the search, not hang the wrapper.
constexpr int kMaxFollowedLinks = 40;

bool IsSymbolicLink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A candidate JRE: its root and the two tools that must be there.
struct Candidate {
  std::string root;
  std::string java;
  std::string unpack200;
  bool bundle = false;  // root holds Contents/Home (the plug-in); otherwise root is a JRE home
};

Candidate HomeCandidate(const std::string& root) {
  return {root, PathJoin(root, {"bin", "java"}), PathJoin(root, {"bin", "unpack200"}), false};
}

Candidate BundleCandidate(const std::string& root) {
  return {root, PathJoin(root, {"Contents", "Home", "bin", "java"}),
          PathJoin(root, {"Contents", "Home", "bin", "unpack200"}), true};
}

bool CandidatePasses(const Candidate& candidate, const std::optional<std::string>& required) {
  // An empty root names no folder: its test paths would be relative ones below whatever the
  // working directory happens to be.
  if (candidate.root.empty()) return false;
  return FileExists(candidate.java) && FileExists(candidate.unpack200) &&
         MeetsRequiredJavaVersion(candidate.java, required);
}

// The JRE root that the PATH's java lies in: links followed as they read, then everything from
// the last "bin" on cut away.
std::string RootOfJava(std::string path) {
  for (int followed = 0; IsSymbolicLink(path); ++followed) {
    if (followed == kMaxFollowedLinks) {
      LogMessage("[JRESearch] Too many links from %s, giving up\n", path.c_str());
      return std::string();
    }
    char target[kLinkTargetSize];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length < 0) break;
    std::string next(target, static_cast<size_t>(length));
    LogMessage("[JRESearch] Followed link %s -> %s\n", path.c_str(), next.c_str());
    // A relative target is relative to the folder that holds the link, not to the working
    // folder of the wrapper.
    if (!next.empty() && next[0] != '/') {
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = next;
  }

  LogMessage("[JRESearch] Searching for 'bin' occurrence\n");
  size_t bin = path.rfind("bin");
  LogMessage("[JRESearch] Done searching for 'bin'\n");
  if (bin != std::string::npos) {
    path.resize(bin);
    LogMessage("[JRESearch] Trimmed possibleJavaExe is %s\n", path.c_str());
    if (!path.empty() && path.back() == '/') {
      path.pop_back();
      LogMessage("[JRESearch] Removed final slash: possibleJavaExe is %s\n", path.c_str());
    }
  }
  LogMessage("[JRESearch] Final possibleJavaExe is %s\n", path.c_str());
  return path;
}

// Copies the candidate into the new temporary folder T (an entry of master) as a JRE bundle. A
// plain home goes to T/Contents/Home beside an empty T/Contents/MacOS, which is where the
// finishing steps look for it; the plug-in already is a bundle and is copied whole. The copy
// reads the candidate through its links (as cp -L -R did) and creates everything below T by
// descriptor, so nothing in the master folder is followed; modes are kept without write
// permission for group or others. False when the copy could not be made whole.
[[nodiscard]] bool CopyCandidate(const Candidate& candidate, const Folder& temp) {
  std::optional<Folder> home_copy;
  if (candidate.bundle) {
    home_copy = temp.Duplicate();
  } else {
    std::optional<Folder> contents = EnsureOwnFolder(temp, "Contents", kFolderMode);
    if (contents) home_copy = EnsureOwnFolder(*contents, "Home", kFolderMode);
  }
  const std::string home_path =
      candidate.bundle ? temp.path() : PathJoin(temp.path(), {"Contents", "Home"});
  std::vector<std::string> copy = {"cp", "-L", "-R", "-f", candidate.root, home_path};
  LogMessage("[JRESearch] Running %s\n", ReadableCommand(copy, 4).c_str());
  bool copied = home_copy && CopyTreeKeepingModes(candidate.root, *home_copy) == 0;
  if (!copied) LogMessage("[JRESearch] Could not copy %s\n", candidate.root.c_str());
  if (!candidate.bundle) {
    std::optional<Folder> contents = temp.OpenChild("Contents");
    // Only the bundle's executable link goes there; without the folder that step logs its failure.
    if (contents) (void)EnsureOwnFolder(*contents, "MacOS", kFolderMode);
  }

  std::string bin = PathJoin(temp.path(), {"Contents", "Home", "bin"});
  LogMessage("[JRESearch] Running %s\n", ReadableCommand({"chmod", "-R", "755", bin}, 3).c_str());
  std::optional<Folder> home = temp.OpenPath("Contents/Home", false, 0);
  if (home && ChMod755Recursive(*home, "bin") != 0) {
    LogMessage("[JRESearch] Could not give everything in %s mode 755\n", bin.c_str());
  }
  return copied;
}

}  // namespace

std::string ReadableCommand(const std::vector<std::string>& argv, size_t operands_from) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    if (i >= operands_from) {
      line += '"' + argv[i] + '"';
    } else {
      line += argv[i];
    }
  }
  return line;
}

std::string JavaVersionOf(const std::string& java_path) {
  LogMessage("[JavaCheck] Running \"%s\" -version\n", java_path.c_str());
  std::optional<std::string> output =
      RunAndCapture({java_path, "-version"}, true, kCaptureBufferSize - 1);
  if (!output) {
    LogMessage(
        "[JavaCheck] Version command result for JRE is empty, problem running version check?\n");
    return "0";
  }
  LogMessage("[JavaCheck] Version command result for JRE is %s\n", output->c_str());

  size_t quote = output->find('"');
  if (quote == std::string::npos) {
    LogMessage("[JavaCheck] Version command result for JRE, first quote is null\n");
    return "0";
  }
  // Every JDK since 9 writes its feature number first ("17.0.15", "25"); only the 1.x scheme
  // keeps it between the first two dots.
  if (std::optional<std::string> feature = ModernFeatureText(output->substr(quote + 1))) {
    LogMessage("[JavaCheck] Version command result for JRE, feature version is %s\n",
               feature->c_str());
    return *feature;
  }
  size_t first_dot = output->find('.', quote);
  if (first_dot == std::string::npos) {
    LogMessage("[JavaCheck] Version command result for JRE, first dot is null\n");
    return "0";
  }
  std::string first = output->substr(first_dot + 1);
  LogMessage("[JavaCheck] Version command result for JRE, first ver is %s\n", first.c_str());
  size_t second_dot = first.find('.');
  if (second_dot == std::string::npos) {
    LogMessage("[JavaCheck] Version command result for JRE, second dot is null\n");
    return "0";
  }
  std::string second = first.substr(0, second_dot);
  LogMessage("[JavaCheck] Version command result for JRE, second ver is %s\n", second.c_str());
  return second;
}

bool MeetsRequiredJavaVersion(const std::string& java_path,
                              const std::optional<std::string>& required) {
  std::string found = JavaVersionOf(java_path);
  if (!required) {
    LogMessage("[Extractor] Versions for JREs could not be detected (%d,%d)\n", 0, 1);
    return false;
  }
  LogMessage("[Extractor] Checking JRE version requirements: %s vs required %s\n", found.c_str(),
             required->c_str());
  return atoi(found.c_str()) >= atoi(required->c_str());
}

StepResult<std::string> SearchSystemJre(const RunContext& run, std::string* temp_folder) {
  std::optional<std::string> possible =
      RunAndCapture({kWhichJavaShell, "-c", kWhichJavaCommand}, false, kCaptureBufferSize - 1);
  if (run.settings.wrapperAutotest) {
    possible = std::string(kAutotestJavaPath);
    LogMessage("AutoTesting - will fake possible jave exe to '%s'\n", possible->c_str());
  }
  if (!possible) return std::string();
  LogMessage("[JRESearch] 'which java' returned '%s'\n", possible->c_str());

  const std::optional<std::string>& required = run.tail_info.requiredJavaVersion;
  Candidate candidate = HomeCandidate(RootOfJava(*possible));
  LogMessage("[JRESearch] Looking at JRE %s\n", candidate.java.c_str());
  if (!CandidatePasses(candidate, required)) {
    LogMessage("[JRESearch] A JRE does not seem to exist here.\n");
    candidate = BundleCandidate(kSystemPluginJre);
    LogMessage("[JRESearch] Looking at JRE %s\n", candidate.java.c_str());
  }
  // A candidate that passed above is tested once more, as the fallback would be.
  if (!CandidatePasses(candidate, required)) {
    LogMessage("[JRESearch] JRE does not exist or does not have unpack200\n");
    return std::string();
  }

  LogMessage("[JRESearch] JRE unpack200 exists %s\n", candidate.java.c_str());
  std::optional<std::string> gu = PickFolder(run.master, "Quillon");
  if (!gu) {
    LogMessage(
        "[JRESearch] ****************************** No latest App version even after "
        "download!\n");
    return RunStop{kExitFailure};
  }
  StepResult<bool> compatible = CheckJreCompatibility(run, *gu, candidate.java);
  if (compatible.stopped()) return compatible.stop();
  if (!compatible.value()) {
    LogMessage("[JRESearch] JRE failed compatibility test\n");
    return std::string();
  }

  LogMessage("[JRESearch] JRE is valid, copying...\n");
  // T is taken by creating it: a folder or a link planted under the coming name never receives
  // the copy.
  std::optional<Folder> master =
      run.master_folder ? run.master_folder->Duplicate() : Folder::Open(run.master);
  std::string name;
  std::optional<Folder> temp = master ? MakeTempFolder(*master, &name) : std::nullopt;
  if (!temp) {
    LogMessage("[JRESearch] No temporary folder to copy the JRE into\n");
    return std::string();
  }
  if (!CopyCandidate(candidate, *temp)) {
    // Half a JRE is never installed: the download takes over.
    temp.reset();
    RemoveIncompleteFolder(*master, name);
    return std::string();
  }
  *temp_folder = master->PathOf(name);
  return std::string(kCopiedSystemJreVersion);
}
