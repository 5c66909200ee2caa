// ctest-needs: java_compat
#include "support/jre_fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/unique_fd.h"
#include "support/launch_file.h"
#include "support/paths.h"

namespace testsupport {
namespace {

// Builds JRE and GU fixtures on disk and offers small queries on links and modes. The slow jlink
// JRE goes through a cache shared between processes, guarded by a file lock and published by a
// rename; the other fixtures are written straight to the paths the caller gives. A failed child
// process becomes an exception carrying its exit code and output. The fake java and the function
// that reads its calls share a ".calls" file next to the script, and PATH is changed for the whole
// process while its guard object lives.
void Check(const ProcessResult& result, const std::string& what) {
  if (result.exit_code != 0) {
    throw std::runtime_error(what + " failed (" + std::to_string(result.exit_code) +
                             "): " + result.err + result.out);
  }
}

}  // namespace

// The existence test runs only under the lock, so a process that waited finds the finished folder
// and skips make. Inside make, asking for the same name again would block forever, because flock
// also conflicts between two separate opens in one process.
std::string CachedFixture(const std::string& name,
                          const std::function<void(const std::string& folder)>& make) {
  const std::string cache = BinaryDir() + "/test-cache";
  const std::string folder = cache + "/" + name;
  MakeDirs(cache);
  // One lock per fixture: making one may ask for another.
  platform::UniqueFd lock(open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) throw std::runtime_error("cannot open the fixture cache lock");
  // flock can return early when a signal arrives, so it is repeated until the lock is granted.
  while (flock(lock.get(), LOCK_EX) != 0) {
  }
  // The lock is let go with the descriptor, on every way out.
  if (!PathExists(folder)) {
    const std::string building = folder + ".building-" + std::to_string(getpid());
    // An earlier process with the same id may have stopped halfway and left this folder behind.
    RemoveTree(building);
    MakeDirs(building);
    make(building);
    // The final name appears only once make has returned, so an existing folder counts as
    // complete. If make throws, nothing is published and the next caller builds again.
    if (rename(building.c_str(), folder.c_str()) != 0) {
      throw std::runtime_error("cannot move " + building + " into place");
    }
  }
  return folder;
}

const std::string& JlinkJre() {
  // Initialized once per process; if making it throws, the static stays uninitialized and the next
  // call tries again.
  static const std::string home =
      CachedFixture("jlink-java.base",
                    [](const std::string& folder) {
                      // jlink refuses an output folder that already exists, and the cache has
                      // already created this one, hence the "jre" subfolder.
                      Check(RunProcess({JdkHome() + "/bin/jlink", "--add-modules", "java.base",
                                        "--output", folder + "/jre"}),
                            "jlink");
                    }) +
      "/jre";
  return home;
}

// The bundle should be new: if Contents/Home already existed, cp would put the JRE inside it under
// its own name. That is why only MacOS is created beforehand, which also makes Contents.
void MakeJreBundle(const std::string& jre_home, const std::string& bundle) {
  MakeDirs(bundle + "/Contents/MacOS");
  Check(RunProcess({"/bin/cp", "-L", "-R", "--", jre_home, bundle + "/Contents/Home"}),
        "cp of the JRE");
  Check(RunProcess({"/bin/cp", "-L", "--", jre_home + "/lib/libjli.so",
                    bundle + "/Contents/MacOS/libjli.so"}),
        "cp of libjli");
}

// Both path and version_output end up inside single quotes in the script, so neither may contain
// one. The version branch exits before the recording line, which keeps -version runs out of the
// calls file.
void WriteFakeJava(const std::string& path, const std::string& version_output, int exit_status) {
  std::string body = "if [ \"$1\" = \"-version\" ]; then\n";
  if (!version_output.empty()) {
    // Single quotes keep the double quotes of a version line as they are.
    body += "  printf '%s\\n' '" + version_output + "' >&2\n";
  }
  body += "  exit 0\nfi\n";
  // echo joins the arguments with spaces, so "a b" and "c" are recorded as "a b c" and their
  // boundaries are lost.
  body += "echo \"$@\" >> '" + path + ".calls'\n";
  body += "exit " + std::to_string(exit_status) + "\n";
  WriteScript(path, body);
}

std::vector<std::string> FakeJavaCalls(const std::string& path) {
  std::vector<std::string> lines;
  // No calls file means no recorded run, which gives an empty list.
  if (!PathExists(path + ".calls")) return lines;
  std::string text = ReadFile(path + ".calls");
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    // Steps past the newline, so "x\ny\n" gives two lines and no empty third. A run without
    // arguments still counts, as an empty line.
    from = end + 1;
  }
  return lines;
}

std::string MakeGuFolder(const std::string& master, const std::string& version,
                         const std::string& compat_class) {
  std::string folder = master + "/Quillon-Quillon-" + version + "-complete";
  MakeDirs(folder + "/unrestricted");
  WriteFile(folder + "/compat.jar", ReadFile(JavaJarDir() + "/compat.jar"));

  LaunchFileFields launch;
  // Version 3 is the lowest for which WriteLaunchFile passes the compatibility class on.
  launch.version = 3;
  launch.main_class = "quillon.samplegu.Main";
  launch.class_path = {"compat.jar"};
  launch.compat_class = compat_class;
  // A write failure is recorded as a test failure and does not throw, so the folder path is
  // returned even then.
  WriteLaunchFile(folder + "/QuillonLaunch", launch);
  return folder;
}

ScopedPath::ScopedPath(const std::string& value) {
  // Copied before setenv, which may invalidate the pointer from getenv. An unset PATH stays
  // distinct from an empty one, so the destructor can unset it again. Nested objects must end in
  // reverse order.
  if (const char* current = getenv("PATH")) saved_ = current;
  setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath() {
  if (saved_) {
    setenv("PATH", saved_->c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

bool IsSymlink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A target longer than the buffer would come back cut off at 4096 bytes.
std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A result of 0 can also mean an existing file with no permission bits set.
mode_t PermissionsOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::vector<std::string> LinksBelow(const std::string& root) {
  std::vector<std::string> links;
  std::function<void(const std::string&)> walk = [&](const std::string& relative) {
    std::string folder = relative.empty() ? root : root + "/" + relative;
    platform::UniqueDir dir(opendir(folder.c_str()));
    while (struct dirent* entry = dir.Next()) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      std::string child = relative.empty() ? entry->d_name : relative + "/" + entry->d_name;
      std::string full = root + "/" + child;
      // Must be tested before IsDirectory, which follows links: a link to a parent folder would
      // otherwise be walked without end.
      if (IsSymlink(full)) {
        links.push_back(child);
      } else if (IsDirectory(full)) {
        walk(child);
      }
    }
  };
  walk("");
  return links;
}

}  // namespace testsupport
