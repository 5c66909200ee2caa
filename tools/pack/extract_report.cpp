#include "pack/extract_report.h"

#include <dirent.h>
#include <sys/stat.h>

#include <sstream>

#include "pack/progress.h"
#include "pack/scratch.h"
#include "platform/unique_fd.h"

namespace pack {

namespace {

void Count(const std::string& dir, uint64_t* files, uint64_t* folders, uint64_t* bytes) {
  platform::UniqueDir listing(opendir(dir.c_str()));
  if (!listing) return;
  while (dirent* entry = listing.Next()) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ++*folders;
      Count(path, files, folders, bytes);
    } else {
      ++*files;
      *bytes += static_cast<uint64_t>(st.st_size);
    }
  }
}

}  // namespace

std::string RunLogged(bool verbose, const std::function<void()>& body) {
  if (verbose) {
    body();
    return "";
  }
  return CaptureStandardOutput(body);
}

std::string ProblemLines(const std::string& log) {
  std::string problems;
  std::stringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos ||
        line.find("Error") != std::string::npos || line.find("****") != std::string::npos ||
        line.find("failed") != std::string::npos) {
      problems += line + "\n";
    }
  }
  return problems;
}

std::string ExtractionSummary(const std::string& dir) {
  uint64_t files = 0, folders = 0, bytes = 0;
  Count(dir, &files, &folders, &bytes);
  return "extracted " + std::to_string(files) + " files and " + std::to_string(folders) +
         " folders (" + SizeText(bytes) + ") into " + dir;
}

}  // namespace pack
