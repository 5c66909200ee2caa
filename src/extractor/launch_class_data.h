// The application's class-data archive: a dynamic archive of the classes a launch of the GU
// loads (the GU's own and the JDK's beyond the JRE's base archive), which a later launch maps
// instead of loading and verifying those classes again. Only for JREs of Java 13 and later, and
// only when the checked options showed the JRE's base archive in use (without it a dynamic
// archive cannot be made, and up to Java 18 asking for one then ends the JVM).
//
// One archive per (JRE, GU version, class path, JVM options) in <master>/QNClassData-<uid>, a
// folder of the user's own (mode 0700, created and opened without following a link, used only
// when owned by the user and writable by nobody else), named by a digest of all that: the JRE
// and GU version folders, the size and time of the JRE's libjvm, lib/modules and base archive
// and of every class-path file, and the options, so that whatever the JVM would check an archive
// against gives a new name instead of an archive that the JVM would refuse on every launch.
//
// When the archive is missing, the launch adds -XX:ArchiveClassesAtExit with a temporary name
// and the file is moved to its name once the Java program ended well (status 0); later launches
// add -XX:SharedArchiveFile and -Xshare:auto, so an archive that does not fit costs only its
// check. Both add -Xlog:cds=off,cds+dynamic=off (and aot=off from Java 25), which keeps the
// JVM's notes about an archive it does not use (or one it could not write) out of the user's
// console. When a new archive takes its place, every other archive in the folder goes. The JVM
// gets the paths through the opened folder (platform/descriptor_path.h), also in the spawned
// fallback, which inherits the descriptor.
//
// Never in the way of a launch: whatever fails gives a launch without it, logged. The plan is
// made on the runner thread; FinishClassData may run on the JVM's thread that ends the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "util/folder.h"

// The first Java release whose JVM writes dynamic archives.
constexpr int kFirstDynamicArchiveJava = 13;

struct ClassDataRequest {
  std::string master;
  std::string jre_folder;                // the JRE version folder's name in master
  std::string gu_folder;                 // the GU version folder's name in master
  std::vector<std::string> class_path;   // full paths
  std::vector<std::string> jvm_options;  // the launch's own options, as checked
  bool base_archive_in_use = false;      // the options check saw class-data sharing
};

// What a launch adds, and what is left to do after it.
class ClassDataPlan {
 public:
  enum class Mode { kNone, kUse, kCreate };

  ClassDataPlan() = default;
  ClassDataPlan(ClassDataPlan&&) = default;
  ClassDataPlan& operator=(ClassDataPlan&&) = default;

  Mode mode() const { return mode_; }
  // The options to put before the launch's own (empty for kNone).
  const std::vector<std::string>& options() const { return options_; }

 private:
  friend ClassDataPlan PlanClassData(const ClassDataRequest& request);
  friend void FinishClassData(ClassDataPlan* plan, bool ended_well);

  Mode mode_ = Mode::kNone;
  std::vector<std::string> options_;
  std::string folder_path_;       // for log lines
  std::optional<Folder> folder_;  // the opened folder
  platform::UniqueFd inherited_;  // the same folder, left open across exec for a spawned child
  std::string archive_name_;      // <digest>.jsa
  std::string partial_name_;      // what the JVM writes (kCreate)
  bool finished_ = false;
};

// The JRE's Java feature number from its release file (JAVA_VERSION), read without following a
// link; nullopt when there is none.
std::optional<int> JreFeatureVersion(const std::string& jre_folder_path);

// The archive's file name for the request (a digest of what the JVM checks an archive against);
// nullopt when a file it depends on cannot be looked at.
std::optional<std::string> ClassDataArchiveName(const ClassDataRequest& request);

// Decides what the launch of request adds (logged): kUse with the archive in place, kCreate
// when it is missing, kNone when the JRE, the options or the folder do not allow one. Removes
// temporary files that runs which never finished left behind.
ClassDataPlan PlanClassData(const ClassDataRequest& request);

// After the launch: for kCreate, moves the written archive into place when the Java program
// ended well (and removes the other archives), otherwise removes what it wrote. Does nothing the
// second time, or for kUse and kNone. Any thread, one at a time: the runner thread after the
// launch, or the JVM's thread that ends the process while the runner thread waits inside it.
void FinishClassData(ClassDataPlan* plan, bool ended_well);
