// The launcher: the small program an installed application uses to start one of its Java
// classes. It reads the tail appended to its own file (or the bundle's Resources/Tail), takes
// the application name and install type from it to find the master folder, picks the JRE that
// the wrapper installed there, and runs the class named on its command line inside its own
// process through JNI, on a detached launch thread, while the main thread runs the application
// loop. It installs nothing and writes nothing.
//
// Command line: launcher [JVM options] [-cp|-classpath PATH] CLASS [program arguments], with the
// class-path switch allowed anywhere, e.g. launcher -Xmx512m -cp /x/a.jar:/x/b.jar pkg.Main a b.
//
// Environment: QUILLON_TEST_HOME may replace the home folder that the user database gives, so
// that tests can use a folder of their own, by the same rules as the wrapper (TestHomeOverride in
// extractor/home.h: only a private folder of the real user, never in a set-id process).
//
// Every failure before the launch ends the process with exit status 1. The process ends only in
// LauncherMain and on the launch thread, through EndLauncher (launcher/launcher_end.h); the
// functions they call return their failures. Logs go to standard output only: the launcher opens
// no log file.
#pragma once

#include <optional>
#include <string>
#include <vector>

constexpr char kLauncherDefaultJreName[] = "Mac64JRE";
// The JVM options and the program arguments are each held in a table of this many entries.
constexpr size_t kLauncherMaxEntries = 1000;
// A JRE name is held in 100 bytes: 99 characters at most.
constexpr size_t kLauncherMaxJreName = 99;

// What the command line asks for; written by the main thread before the launch thread starts,
// only read afterwards.
struct LauncherRequest {
  std::optional<std::string> main_class;  // dotted, pkg.Main
  std::vector<std::string> jvm_options;
  std::vector<std::string> class_path;
  std::vector<std::string> program_arguments;
  // More JVM options or program arguments than the tables hold: the launch is refused.
  bool too_many_arguments = false;
  // A final "-cp" or "-classpath" with no value after it, which is ignored (and logged).
  std::optional<std::string> dangling_class_path_switch;
  std::string jre_home;  // <JRE bundle>/Contents/Home, set by LauncherMain
};

// The two tail fields the launcher keeps; absent when the tail ended before them.
struct LauncherTail {
  std::optional<std::string> app_name;
  std::optional<std::string> install_type;
};

// The process entry: the whole flow. Returns only when the application loop returns, which it
// does not in normal operation (the launch thread ends the process).
[[nodiscard]] int LauncherMain(int argc, char** argv);

// Fills the request from argv[1..argc-1]: "-cp" or "-classpath" takes the next argument as the
// class path (split at ':', replacing an earlier one) wherever it stands, and is ignored when no
// argument follows; other "-" arguments are JVM options before the class and
// program arguments after it; the first other argument is the class. Logs nothing.
LauncherRequest ParseLauncherArguments(int argc, const char* const* argv);

// Reads the tail of the launcher at path (as started): after TailMarker in the file itself, else
// the whole <folder of the absolute path>/../Resources/Tail. Reads and logs the first ten static
// fields (extractor/tail_format.h; the tenth read and logged as the table's Update URL field, as
// the launcher always has). nullopt, after its log line, when neither file can be opened.
[[nodiscard]] std::optional<LauncherTail> ReadLauncherTail(const std::string& path);

// Logs "[Launcher] <label> = <value>", the value as ValueForLog shows it (cut to 99 characters
// and "..." from 100 on), or "[Launcher] <label> = NULL" (without newline) for an absent value.
void LogTailField(const char* label, const std::optional<std::string>& value);

// The JRE name from <master>/QNApps/JreNameOverride (ReadJreNameOverride, the wrapper's reader):
// "Mac64JRE" without the file or when it holds "-"; otherwise its first field, an empty one
// included. Whether the name is usable is LauncherJreNameAllowed's question.
std::string ResolveLauncherJreName(const std::string& master_folder);

// A name may pick a JRE folder: JreNameAllowed (not empty, ".", "..", no "/", "-" or NUL) and at
// most kLauncherMaxJreName characters.
bool LauncherJreNameAllowed(const std::string& name);

// The name that goes into the application menu: the main bundle's CFBundleName, else the process
// name (the last component of argv0).
std::string LauncherApplicationName(const std::string& argv0);

// The launch thread's body (argument: the LauncherRequest, which lives until the process ends).
// Prints "[ERROR] No class specified. Exiting..." and ends the process (EndLauncher) with status
// 1 without a class; otherwise runs the class in process and ends with the status the `java`
// command would give: 0 when main returned, 1 when it threw or the JRE, the JVM or the class
// was missing, and the Java program's own when it calls System.exit (the JVM's exit hook ends
// the process then).
void* LauncherRunThread(void* request);
