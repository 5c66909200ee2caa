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
// The archive's file name records what was written: "<digest>-<size>-<CRC-64>.jsa", the size in
// decimal bytes, the CRC-64 (ECMA-182, as xz uses it) in 16 hex digits. A launch uses an archive
// only when its size and its CRC-64 match its name: one cut short or changed in place would make
// the JVM that maps it fail or crash at every launch, so it is removed and the launch goes on
// without it (and makes a new one). The check reads the archive once, from the page cache the
// JVM maps it from right after: about 2 ms for an archive of 10 MB.
//
// When the archive is missing, the launch adds -XX:ArchiveClassesAtExit naming a memory file
// (platform/memory_file.h), and only when the file system holds at least kClassDataRoomToAsk
// free: the JVM writes the archive as the Java program ends, and a write that fails would end
// the JVM with status 1 whatever the program's own. Once the program ended well (status 0), the
// archive is copied from memory into a new file of the folder, flushed, and renamed to its name;
// it is kept only when the file system still holds kClassDataRoomLeft free besides it. Later
// launches add -XX:SharedArchiveFile and -Xshare:auto, so an archive that does not fit costs
// only its check. Both add -Xlog:cds=off,cds+dynamic=off (and aot=off from Java 25), which keeps
// the JVM's notes about an archive it does not use out of the user's console. When a new archive
// takes its place, every other archive in the folder goes. The JVM gets the paths through the
// opened folder (platform/descriptor_path.h) and the memory file, also in the spawned fallback,
// which inherits both descriptors.
//
// Never in the way of a launch: whatever fails gives a launch without it, logged, and never
// changes the status the launch ends with. The plan is made on the runner thread;
// FinishClassData may run on the JVM's thread that ends the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "util/folder.h"

// The first Java release whose JVM writes dynamic archives.
constexpr int kFirstDynamicArchiveJava = 13;
// Free room on the folder's file system below which no archive is asked for: it holds the
// largest archives (tens of megabytes) with kClassDataRoomLeft to spare.
constexpr unsigned long long kClassDataRoomToAsk = 128ull << 20;
// Free room that a new archive must leave on its file system to be kept: the archive only saves
// time, and never takes the last room that the user's own work needs.
constexpr unsigned long long kClassDataRoomLeft = 64ull << 20;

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
  std::string digest_;            // what the archive's name begins with
  platform::UniqueFd written_;    // the memory file the JVM writes the archive into (kCreate)
  bool finished_ = false;
};

// The JRE's Java feature number from its release file (JAVA_VERSION), read without following a
// link; nullopt when there is none.
[[nodiscard]] std::optional<int> JreFeatureVersion(const std::string& jre_folder_path);

// The digest that the request's archive name begins with (32 hex digits, of what the JVM checks
// an archive against); nullopt when a file it depends on cannot be looked at.
[[nodiscard]] std::optional<std::string> ClassDataArchiveDigest(const ClassDataRequest& request);

// Decides what the launch of request adds (logged): kUse with the archive in place when it
// matches its name, kCreate when there is none (an archive that does not match is removed
// first), kNone when the JRE, the options, the folder or the room on its file system do not
// allow one. Removes temporary files that runs which never finished left behind.
ClassDataPlan PlanClassData(const ClassDataRequest& request);

// After the launch: for kCreate, puts the written archive in place when the Java program ended
// well and there is room for it (and removes the other archives); otherwise drops it. Logs what
// it did. Does nothing the second time, or for kUse and kNone. Any thread, one at a time: the
// runner thread after the launch, or the JVM's thread that ends the process while the runner
// thread waits inside it.
void FinishClassData(ClassDataPlan* plan, bool ended_well);
