#include "pack/runtime_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace pack {

std::string PackerFolder() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return ".";
  std::string exe(buffer.data(), static_cast<size_t>(length));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string RuntimeFile(const std::string& name) {
  std::string folder = PackerFolder();
  std::string beside = folder + "/" + name;
  std::string shared = folder + "/../share/quillon/" + name;
  for (const std::string& candidate : {beside, shared}) {
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  throw std::runtime_error("cannot find " + name + " beside quillon-pack (" + beside + " or " +
                           shared + "): build the quillon_pack_runtime target");
}

}  // namespace pack
