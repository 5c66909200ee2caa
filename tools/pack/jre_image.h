// The JREs the packager ships: found in a JDK, made with jlink, checked, and given a class-data
// archive, so that the installed JRE maps its classes from the first launch on instead of dumping
// them at install time.
//
// Programs of the JDK are started with the project's child starter (util/process.h), without a
// shell; failures throw std::runtime_error with the program's own words, refusals (a JDK that is
// none) throw UsageError. Single-threaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace pack {

// What a program printed (standard output and error together) and its exit status (-1: it could
// not be started or was killed).
struct ProgramRun {
  int status = -1;
  std::string output;
};
ProgramRun RunProgram(const std::vector<std::string>& argv);

// The JDK home: the given one, or the JDK whose javac the PATH finds (through its links).
// Throws UsageError naming option when there is none or it lacks jlink.
std::string FindJdk(const std::string& option, const std::string& given);

// The modules main_jar needs, as jdeps prints them ("java.base,java.desktop"), with the other
// jars as its class path; the fallback when jdeps finds nothing or fails.
constexpr char kDefaultModules[] = "java.base,java.desktop";
std::string ModulesOf(const std::string& jdk, const std::string& main_jar,
                      const std::vector<std::string>& class_path);

// The options of every JRE made with jlink: stripped of debug information, headers and manual
// pages. A class-data archive is added where the JDK's jlink can generate one
// (--generate-cds-archive), which the JDK decides.
constexpr const char* kJlinkOptions[] = {"--strip-debug", "--no-header-files", "--no-man-pages"};

// A JRE made with the JDK's jlink into out (which must not exist): the modules, with
// kJlinkOptions.
void JlinkRuntime(const std::string& jdk, const std::string& modules, const std::string& out);

// The JRE home of a JRE folder: dir itself, or dir/Contents/Home for a JRE bundle.
std::string JreHomeOf(const std::string& dir);

// Where a JRE keeps the default class-data archive that its JVM maps, relative to its home.
constexpr char kClassDataArchive[] = "lib/server/classes.jsa";
// The class-data archive that the JVM maps only when it runs without compressed object
// pointers, which it does for heaps beyond what they address (about 32 GB).
constexpr char kUncompressedOopsArchive[] = "lib/server/classes_nocoops.jsa";

// Takes the uncompressed-oops class-data archive out of a JRE archive's entries: a JRE whose
// application never asks for such a heap carries 10 MB for nothing.
void LeaveOutUncompressedOopsArchive(std::vector<ArchiveEntry>* entries);

// What "$APPDIR" in a JVM option or a program argument stands for: the installed application
// folder.
constexpr char kAppDirVariable[] = "$APPDIR";
// text with every "$APPDIR" replaced by app_dir.
std::string WithAppDir(const std::string& text, const std::string& app_dir);

// What the JVM makes of the application's JVM options.
struct JavaOptionsVerdict {
  // The options set the heap's size or the pointers' form, and the JVM then runs without
  // compressed object pointers: the JRE needs kUncompressedOopsArchive.
  bool uncompressed_oops = false;
};

// Starts java with options (each "$APPDIR" replaced by app_dir, an existing folder) and
// -version, without a shell, and refuses (UsageError "--java-option", naming the option the JVM
// refuses when one alone does, with the JVM's first line) options it does not start with. No
// options: nothing is started.
JavaOptionsVerdict TryJavaOptions(const std::string& java, const std::vector<std::string>& options,
                                  const std::string& app_dir);

// When the JRE home lacks its class-data archive (and has the server VM that maps one), dumps
// one with the JRE's own java (-Xshare:dump) into scratch_dir and returns it as the entry that
// puts it in place (path relative to an archive of entry_prefix + the home's tree); nullopt when
// the JRE has its archive already, or cannot have one. Throws std::runtime_error when the dump
// fails.
std::optional<ArchiveEntry> ClassDataEntry(const std::string& jre_home,
                                           const std::string& scratch_dir,
                                           const std::string& entry_prefix);

// The entries of a JRE folder's bundle archive (JreBundleEntries) with a class-data archive
// added where it lacks one (ClassDataEntry; scratch_dir holds the dumped file until the archive
// is written).
std::vector<ArchiveEntry> JreEntriesWithClassData(const std::string& jre_dir,
                                                  const std::vector<std::string>& pack200_globs,
                                                  const std::string& scratch_dir);

// The Java version of a JRE home from its release file: {feature, interim, update}; nullopt when
// it names none.
std::optional<std::vector<int>> JavaVersionOf(const std::string& jre_home);

// The JRE version that a bundle gives the JRE by default: feature * 10000 + interim * 100 +
// update (17.0.15 is 170015), so a later JRE always carries a greater integer.
std::string JreVersionNumber(const std::string& jre_home);

}  // namespace pack
