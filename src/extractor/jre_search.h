// The search for a JRE already installed on the machine, which an online build copies instead of
// downloading one; the Java version check it applies to a candidate; and how a
// command line is shown in the log.
//
// A candidate comes from the `java` that the user's PATH finds (through the one constant shell
// line "which java"), followed through its symbolic links (a relative one from the folder that
// holds it) and cut back to the JRE root, else from
// the system's Java browser plug-in. It must have bin/java and bin/unpack200, report a Java
// version that meets the build's Required Java Version, and pass the GU's compatibility class.
//
// Everything here runs on the runner thread. Each program is waited for before the caller goes
// on; no program ever sees a path through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extractor/run_context.h"
#include "extractor/run_end.h"

// The output kept of a program asked for its answer (RunAndCapture of util/process.h): a buffer
// of this many bytes, the terminating zero included.
constexpr size_t kCaptureBufferSize = 10000;

// The one line that goes through a shell: the user's own PATH decides which `java` it finds.
constexpr char kWhichJavaShell[] = "/bin/sh";
constexpr char kWhichJavaCommand[] = "which java";

// With the wrapper_autotest property, the candidate that stands in for the PATH's answer.
constexpr char kAutotestJavaPath[] = "/opt/JRE_QNAutoTest/Contents/Home/bin/java";
// The system's Java browser plug-in, a JRE bundle tried when the PATH's JRE will not do.
constexpr char kSystemPluginJre[] = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin";

// The JRE version under which a copied system JRE is installed: eleven zeros, so that any
// embedded or downloaded version counts as later.
constexpr char kCopiedSystemJreVersion[] = "00000000000";

// argv as a readable command line for the log: the entries before index operands_from (the tool
// and its options) as they are, every later one (the paths) in double quotes.
std::string ReadableCommand(const std::vector<std::string>& argv, size_t operands_from);

// The Java version that the `java` at java_path reports for -version, as text: the feature
// number of the version after the first double quote (17 for "17.0.15", 25 for "25"; see
// extractor/java_version.h), and for the 1.x scheme or any text that does not begin with a
// number the text between the first two dots after that quote (8 for "1.8.0_151"). "0" when
// java cannot be run or its output holds no such version. Never absent; empty when the two dots
// are adjacent ("1..0").
std::string JavaVersionOf(const std::string& java_path);

// Whether the `java` at java_path meets required: the leading integer of JavaVersionOf (C atoi
// rules) is at least that of required. False when required is absent; an empty required version
// accepts every `java`. Runs the java.
[[nodiscard]] bool MeetsRequiredJavaVersion(const std::string& java_path,
                                            const std::optional<std::string>& required);

// Looks for a usable system JRE and copies it into a new temporary folder T of the master folder,
// laid out as a JRE bundle: the JRE home in T/Contents/Home (links resolved, modes kept without
// write permission for group or others, bin mode 755) and an empty T/Contents/MacOS. T is made
// new (MakeTempFolder) and filled by descriptor: no program copies it, and nothing planted in
// the master folder receives the copy. Reads from the run: the master folder, the
// wrapper_autotest property,
// the tail's Required Java Version, and what the compatibility test hands to the GU's
// compatibility class (the launch property list, the user arguments, the update URLs and the
// wrapper path). Returns kCopiedSystemJreVersion with T in *temp_folder after a copy; the empty
// text (temp_folder untouched, nothing left behind) when no candidate passed, the shell could not
// run, the compatibility class refused the JRE or the copy could not be made whole. Stops the run
// (kExitFailure) when a candidate passed but no GU version folder is installed to test it, and with
// the compatibility test's own stop. The compatibility test closes the log file.
[[nodiscard]] StepResult<std::string> SearchSystemJre(const RunContext& run,
                                                      std::string* temp_folder);
