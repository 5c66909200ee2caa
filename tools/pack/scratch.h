// Temporary folders of the packager (a JRE being made, an archive being checked): made with
// mkdtemp below $TMPDIR (or /tmp), removed with everything in it when the object goes, through
// descriptors (links inside are removed, never followed).
#pragma once

#include <functional>
#include <string>

namespace pack {

class ScratchFolder {
 public:
  // Throws std::runtime_error with the system's reason when the folder cannot be made.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string parent_;
  std::string name_;
  std::string path_;
};

// Runs body with the process's standard output sent to a file of its own, and returns what was
// written there: the wrapper's code that the packager runs (the unpack pipeline, the archive
// check) logs every step on standard output, which is not the packager's own output.
std::string CaptureStandardOutput(const std::function<void()>& body);

}  // namespace pack
