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
// the next one tried. Returns the handle (owned by the process, never closed), or nullptr.
void* OpenJvmLibrary(const std::string& jre_home);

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

// Called with the status when the Java program ends the process itself (System.exit, or a
// Runtime.halt), on the JVM's thread that ends it, after every Java thread's work is done and
// before the process goes: for what must be finished only when the program ended (the
// application's class-data archive). Set before the launch; null for nothing. Process-wide.
using JvmExitObserver = void (*)(int status);
void SetJvmExitObserver(JvmExitObserver observer);

// Runs main_class (dotted, pkg.Main) from the JRE at jre_home with jvm_options (passed in order
// after the class-path option; unrecognised -X and _ options are skipped by the JVM) and the
// program arguments (UTF-8, handed to Java as JavaStringUnits). Blocks for the whole life of the
// Java program. Closes the log file right before main is called. Returns kReturned after main
// has returned and the JVM has been destroyed (which waits for every non-daemon Java thread),
// kThrew after the same when main threw (the exception is printed on standard error first),
// kNotStarted when no library can be opened, the JVM cannot be created, or the class or its
// static main(String[]) is missing (a JVM then stays behind, never run).
//
// The JVM is given an exit hook and an abort hook. When the Java program ends the process
// (System.exit), the exit hook logs the status, calls the exit observer, flushes every stdio
// stream and ends the process with that status at once (as EndRun does, without destructors).
// When the JVM ends the process on its own, which it does when it refuses its options while it
// is being created (an -Xmx it cannot reserve, a -javaagent that does not exist) and on a fatal
// error, the abort hook logs why and flushes before the JVM lets the process go (status 1, or a
// core). Called at most once per process, on a thread other than the main thread.
JvmOutcome LaunchJvmInProcess(const std::string& main_class, const std::string& jre_home,
                              const std::vector<std::string>& jvm_options,
                              const std::vector<std::string>& class_path,
                              const std::vector<std::string>& program_arguments);
