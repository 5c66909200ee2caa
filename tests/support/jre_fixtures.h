// JREs and GU folders for the tests of the JRE search and setup: a small real JRE made with jlink
// from the installed JDK (once per test program), JRE bundles laid out as the archives carry
// them, stand-in `java` programs whose version line and exit status a test chooses, a GU version
// folder whose launch file names a compatibility class, and a PATH that a test controls.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// <BinaryDir()>/test-cache/<name>, made by make (which fills the folder it is given) once per
// build tree and shared by every test program: each test runs in a process of its own, and the
// fixtures here take seconds to make. The first process to ask makes it under a temporary name
// and renames it into place, holding a lock that the others wait for. Read-only by convention.
// Throws std::runtime_error when make throws or the folder cannot be put in place.
std::string CachedFixture(const std::string& name,
                          const std::function<void(const std::string& folder)>& make);

// The home of a JRE made with `jlink --add-modules java.base` from JdkHome(), cached as above.
const std::string& JlinkJre();

// Copies a JRE home to bundle/Contents/Home and puts a copy of its launcher library
// (lib/libjli.so) into bundle/Contents/MacOS, the layout of a JRE archive. Links are followed.
void MakeJreBundle(const std::string& jre_home, const std::string& bundle);

// A stand-in java at path: for "-version" it prints version_output on standard error (nothing
// when it is empty) and exits 0; for anything else it appends its arguments as one line to
// path + ".calls" and exits with exit_status.
void WriteFakeJava(const std::string& path, const std::string& version_output, int exit_status);

// The lines that a fake java recorded (one per run other than -version).
std::vector<std::string> FakeJavaCalls(const std::string& path);

// <master>/Quillon-Quillon-<version>-complete with a version 3 QuillonLaunch whose compatibility
// class is compat_class and whose class path is the compiled compat.jar (copied in), and the
// unrestricted folder the launch properties go to. Returns the folder path.
std::string MakeGuFolder(const std::string& master, const std::string& version,
                         const std::string& compat_class);

// Sets PATH for the life of the object and restores it afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> saved_;
};

// lstat facts, for checks on links and modes.
bool IsSymlink(const std::string& path);
std::string LinkTarget(const std::string& path);  // empty when path is no link
bool IsDirectory(const std::string& path);        // follows links
mode_t PermissionsOf(const std::string& path);    // the 07777 bits, links followed; 0 if missing
// Every path below root (relative to it) that is a symbolic link.
std::vector<std::string> LinksBelow(const std::string& root);

}  // namespace testsupport
