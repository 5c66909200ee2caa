#include "harness/bundle_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness/report.h"
#include "platform/unique_fd.h"

namespace fuzz {

BundleFiles MakeBundleFiles(const std::string& root) {
  BundleFiles files;
  files.app = root + "/Fuzz.app";
  files.exe_dir = files.app + "/Contents/MacOS";
  files.executable = files.exe_dir + "/Fuzz";
  files.resources = files.app + "/Contents/Resources";
  for (const std::string& folder :
       {files.app, files.app + "/Contents", files.exe_dir, files.resources}) {
    if (mkdir(folder.c_str(), 0755) != 0) Fail("cannot make " + folder);
  }
  return files;
}

void WriteInputFile(const std::string& path, const uint8_t* data, size_t size) {
  platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) Fail("cannot write " + path);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd.get(), data + done, size - done);
    if (n <= 0) Fail("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  if (!fd.Close()) Fail("cannot write " + path);
}

}  // namespace fuzz
