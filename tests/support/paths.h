// Where the tests find the built programs, the JDK and the sources, and the small process and
// folder helpers that every test file needs. Nothing here knows about the system under test.
//
// Naming a built program or the jars does not build them: a unit test that runs one says so with
// a "// ctest-needs:" line (tests/CMakeLists.txt), and end-to-end tests wait for all of them.
// The first call of a program's accessor fails the calling test when the file is not there, and
// says which line is missing.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

const std::string& SourceDir();
const std::string& BinaryDir();
const std::string& JdkHome();      // the JDK the JNI headers came from
const std::string& WrapperBin();   // quillon-wrapper
const std::string& LauncherBin();  // quillon-launcher
const std::string& PackBin();      // quillon-pack
const std::string& JavaJarDir();   // build/java, where java/<name>/ becomes <name>.jar (java_jars)

// A fresh folder under /tmp, removed with everything in it (links not followed) when the object
// goes out of scope. Set QUILLON_KEEP_TEST_DIRS=1 to keep it for a look afterwards.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessResult {
  int exit_code = -1;      // exit status, or 128 + signal number when killed
  bool timed_out = false;  // killed by RunProcess after the time-out
  std::string out;         // standard output
  std::string err;         // standard error
  double seconds = 0;      // wall time until the child ended
};

struct ProcessOptions {
  std::string cwd;  // empty: the test's own working directory
  std::vector<std::string>
      env_set;  // "NAME=value" entries added to (or replacing in) the environment
  std::vector<std::string> env_unset;  // names removed from the environment
  std::string stdin_data;              // written to the child's standard input, then closed
  double timeout_seconds = 120;        // the child is killed with SIGKILL after this long
};

// Runs argv[0] (a full path, or a name looked up on PATH) with the given arguments and waits.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs the built quillon-pack with the given arguments (RunProcess). Its configuration and cache
// folders (XDG_CONFIG_HOME, XDG_CACHE_HOME) are PackConfigHome() and PackCacheHome() unless
// options set them: the keys and JREs it keeps never reach the real home.
ProcessResult RunPack(const std::vector<std::string>& args, const ProcessOptions& options = {});

// The test process's own configuration and cache folders for quillon-pack, removed at its end.
const std::string& PackConfigHome();
const std::string& PackCacheHome();

// Small file helpers for fixtures.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool PathExists(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);

// Writes an executable shell script (mode 0755).
void WriteScript(const std::string& path, const std::string& body);

}  // namespace testsupport
