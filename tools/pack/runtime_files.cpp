#include "pack/runtime_files.h"

#include <sys/stat.h>

#include <stdexcept>

#include "platform/environment.h"

namespace pack {

std::string PackerFolder() {
  const std::string exe = platform::ExecutablePath();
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
