#include "support/system_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace testsupport {

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kChroot[] = "/usr/sbin/chroot";

// Run as root in the new namespace: $1 the empty folder that becomes the root, $2 the test's
// /Library, $3 the working folder, then the program and its arguments. The new root is a tmpfs
// of its own holding the machine's top-level folders (links as links; /dev, /proc, /sys and /run
// with what is mounted below them) and the test's folder as Library.
constexpr char kSetup[] = R"script(set -e
root=$1 library=$2 cwd=$3
shift 3
mount -t tmpfs -o mode=0755 quillon-root "$root"
for entry in /*; do
  name=${entry#/}
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ] && [ "$name" != Library ]; then
    mkdir "$root/$name"
    case $name in
      dev|proc|sys|run) mount --rbind "$entry" "$root/$name" ;;
      *) mount --bind "$entry" "$root/$name" ;;
    esac
  fi
done
mkdir "$root/Library"
mount --bind "$library" "$root/Library"
exec /usr/sbin/chroot "$root" /bin/sh -c 'cd "$0" && exec "$@"' "$cwd" "$@"
)script";

std::string WorkingFolder(const ProcessOptions& options) {
  if (!options.cwd.empty()) return options.cwd;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) != nullptr ? here : "/";
}

}  // namespace

std::string SystemLibraryUnavailable() {
  if (geteuid() != 0) return "a private mount namespace needs root, as in CI";
  for (const char* tool : {kUnshare, kChroot}) {
    if (access(tool, X_OK) != 0) return std::string("no ") + tool;
  }
  struct stat st {};
  if (lstat("/Library", &st) == 0) return "this machine has a /Library of its own";
  return "";
}

ProcessResult RunWithLibrary(const std::string& library, const std::vector<std::string>& argv,
                             const ProcessOptions& options) {
  // The mount point of the new root: empty, and only ever mounted on inside a namespace.
  static const TempDir root("qroot");
  std::vector<std::string> full = {
      kUnshare,    "--mount", "--propagation",       "private", "/bin/sh", "-c", kSetup, "setup",
      root.path(), library,   WorkingFolder(options)};
  full.insert(full.end(), argv.begin(), argv.end());
  ProcessOptions outer = options;
  outer.cwd.clear();
  return RunProcess(full, outer);
}

}  // namespace testsupport
