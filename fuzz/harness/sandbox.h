// The per-process sandbox of the fuzz targets that write files: a fresh folder under
// $QUILLON_FUZZ_TMP (default /tmp) whose only entries are the ones a target names (the folder it
// extracts into, a bundle it reads from). Every input starts with an empty target folder; after
// it, the sandbox must hold nothing else, and nothing in the target may be a symbolic link (no
// format makes one).
//
// Writes outside the target folder are caught while they are attempted: while an Audit lives
// (around the reader's run), every call that creates, changes or removes a file (by path or
// relative to an opened folder), and every program started, is checked against the target
// folder (the fuzz targets link with -Wl,--wrap for those calls, see fuzz/CMakeLists.txt). A
// call outside it fails the input (harness/report.h), with its stack.
//
// Fuzzing thread only; the checks run on whichever thread makes the call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "harness/report.h"

namespace fuzz {

// Every entry below a folder by its relative path: "<dir>" for a folder, "<link>" for a link,
// "<other>" for anything else, or a file's bytes.
using TreeContents = std::map<std::string, std::string>;

class Sandbox {
 public:
  // Makes the sandbox (quillon-fuzz-<name>-XXXXXX) with an empty "target" folder. Removed when
  // the process ends normally.
  explicit Sandbox(const std::string& name);
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  const std::string& target() const { return target_; }

  // Removes whatever the last input left in the target folder and makes it again, empty.
  void FreshTarget();

  // Fails (as a crash) unless the sandbox holds exactly the target folder and the extra entries
  // given (names directly under root), none of them a link, and the target tree holds no link.
  // Returns the number of entries in the target tree.
  size_t Check(const std::vector<std::string>& extra_entries) const;

  // What the target folder holds now.
  TreeContents TargetContents() const;

  // Programs the reader may start, by full path (chmod is always allowed).
  void AllowProgram(const std::string& path);

 private:
  std::string root_;
  std::string target_;
};

// The audit of file-system calls: root is the only folder below which files may be created,
// changed or removed; programs are the only programs that may be started, and every absolute
// path among their arguments must lie below root. Set by Sandbox.
void SetAuditedRoot(const std::string& root);
void AllowAuditedProgram(const std::string& path);

// The calls are checked while an Audit lives, on every thread. One at a time.
class Audit {
 public:
  Audit();
  ~Audit();
  Audit(const Audit&) = delete;
  Audit& operator=(const Audit&) = delete;
};

// Removes a tree without following links; a missing path is fine.
void RemoveTree(const std::string& path);

}  // namespace fuzz
