// In-process JVM launch: runs a Java program's static main(String[]) inside this process through
// the JNI invocation interface, with the JRE installed as a bundle in the master folder. The
// JRE's bundle is loaded first (its executable is a link to a JRE library), then the JRE's
// launcher or VM library is opened at run time (never linked), a JVM is created with the
// options and class path, main runs with the program arguments, and the JVM is destroyed once
// main and every non-daemon Java thread have ended.
//
// Process-wide: the loaded bundle, the library handle and the JVM live until the process ends;
// one process creates at most one JVM. The calling thread becomes the JVM's main Java thread, so
// it must not be the thread that serves the application loop.
#pragma once

#include <string>
#include <vector>

// Entries of the JNI option table, the class-path option included; options beyond it are not
// passed (each is logged). The JVM's exit and abort hooks take two more entries after them.
constexpr size_t kMaxJvmOptions = 100;
// Longest class-path option text, "-Djava.class.path=" included; longer text is cut.
constexpr size_t kMaxClassPathOption = 49999;
// Longest main class name taken from the caller; longer names are cut.
constexpr size_t kMaxMainClassName = 999;

// Loads the executable of the bundle at bundle_path into the process and keeps the bundle for
// the life of the process. The outcome is only logged (and sent to the system log); a failure
// does not stop the launch. Flushes standard error and standard output. Any thread.
void LoadJreBundle(const std::string& bundle_path);

// Opens, lazily bound, the first of six candidate libraries below jre_home that loads and that
// exports JNI_CreateJavaVM: lib/jli/libjli, Contents/Home/lib/jli/libjli,
// Contents/Home/jre/lib/jli/libjli, then the same three folders' lib/server/libjvm, each with the
// platform's library suffix. A candidate that loads without JNI_CreateJavaVM is closed again and
// the next one tried. Returns the handle (owned by the process, never closed), or nullptr with
// *failure (when given) saying why in the dynamic loader's words (they name the library): the
// first candidate that is there but does not load; or that none of them is in jre_home.
void* OpenJvmLibrary(const std::string& jre_home, std::string* failure = nullptr);

// "-Djava.class.path=" followed by the entries joined with ':', cut to kMaxClassPathOption bytes;
// the empty text when there are no entries.
std::string BuildClassPathOption(const std::vector<std::string>& class_path);

// How an in-process launch ended, when it returned at all (a Java program that calls System.exit
// ends the process itself, with its own status, through the JVM's exit hook below).
enum class JvmOutcome {
  kNotStarted,  // no library, no JVM, no class or no static main(String[]): main never ran
  kReturned,    // main returned and every non-daemon thread ended
  kThrew,       // main ended with an exception (printed on standard error)
};

// The exit status a launch with this outcome ends its process with, as the `java` command gives
// it: 0 when main returned, 1 when it threw or could not be started.
int JvmExitStatus(JvmOutcome outcome);

// The UTF-16 code units of a Java string holding utf8: every character as it is, the ones outside
// the Basic Multilingual Plane as their surrogate pair (NewStringUTF would take the bytes as
// modified UTF-8 and change them). A byte that begins no valid UTF-8 sequence, or a sequence
// that names no character, becomes U+FFFD, as the Java side's own UTF-8 decoder does.
std::u16string JavaStringUnits(const std::string& utf8);

// How the JVM ends the process, as its hooks tell it.
enum class JvmEnd {
  kProgramExit,     // the Java program called System.exit (or Runtime.halt)
  kDuringCreation,  // the JVM gave up while it was being created: main never ran
};

// Called when the JVM ends the process: with the program's status on the JVM's thread that ends
// it, after every Java thread's work is done (kProgramExit), or with status 1 on the creating
// thread when the JVM refused to start (kDuringCreation; the failure is noted by then,
// util/run_failure.h). The observer may end the process itself (the run's own end, with its
// alert); when it returns, the process ends with that status. For what must be finished or told
// only then (the application's class-data archive, the alert). Set before the launch; null for
// nothing. Process-wide.
using JvmExitObserver = void (*)(int status, JvmEnd end);
void SetJvmExitObserver(JvmExitObserver observer);

// A static void method(String) of a class that is not on the program's class path, called in the
// JVM right before main: a class loader of its own, whose parent is the platform class loader,
// loads the class from class_path, so that it sees none of the program's classes and the
// program none of its own. What it throws is logged and cleared; the program starts either way.
// The GU's update check runs this way beside an application the wrapper starts itself.
struct JvmSideCall {
  std::vector<std::string> class_path;  // jar files
  std::string class_name;               // dotted, pkg.Class
  std::string method;
  std::string argument;
};

// Runs main_class (dotted, pkg.Main) from the JRE at jre_home with jvm_options (passed in order
// after the class-path option; unrecognised -X and _ options are skipped by the JVM) and the
// program arguments (UTF-8, handed to Java as JavaStringUnits). Blocks for the whole life of the
// Java program. Closes the log file right before main is called. Returns kReturned after main
// has returned and the JVM has been destroyed (which waits for every non-daemon Java thread),
// kThrew after the same when main threw, kNotStarted when no library can be opened, the JVM
// cannot be created, or the class or its static main(String[]) is missing (a JVM then stays
// behind, never run). Each kNotStarted and kThrew notes its failure (util/run_failure.h) with
// the system's words: the dynamic loader's, the JVM's own message, the exception's text.
//
// The log file is closed and the console given back to the program (util/logging.h,
// ReturnConsole) right before main runs; the log file is opened again when main has ended, so
// that it records how the program ended. An exception out of main is logged with its stack
// trace and then handed to the main thread's uncaught-exception handler, as the `java` command
// does (the default one prints it on standard error).
//
// The JVM is given an exit hook, an abort hook and a print hook (through which it writes what
// it says on standard output and error; what it says while it is created is kept for the
// failure's text). When the Java program ends the process (System.exit), the exit hook logs the
// status, calls the exit observer, flushes every stdio stream and ends the process with that
// status at once (as EndRun does, without destructors). When the JVM ends the process on its
// own, which it does when it refuses its options while it is being created (an -Xmx it cannot
// reserve, a -javaagent that does not exist) and on a fatal error, the abort hook logs why and
// flushes; while the JVM is being created it also notes the failure and calls the exit observer
// (kDuringCreation). The JVM then lets the process go (status 1, or a core). With side_call, that
// method runs after main_class and its main were found and before main. Called at most once per
// process, on a thread other than the main thread.
[[nodiscard]] JvmOutcome LaunchJvmInProcess(const std::string& main_class,
                                            const std::string& jre_home,
                                            const std::vector<std::string>& jvm_options,
                                            const std::vector<std::string>& class_path,
                                            const std::vector<std::string>& program_arguments,
                                            const JvmSideCall* side_call = nullptr);
