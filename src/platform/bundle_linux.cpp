#include "platform/bundle.h"

#include <dirent.h>
#include <dlfcn.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "platform/environment.h"
#include "platform/plist_library.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPresent(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '/') return left + right;
  return left + "/" + right;
}

[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

struct PlistDeleter {
  const detail::PlistLibrary* library;
  void operator()(void* node) const { library->free(static_cast<plist_t>(node)); }
};
using PlistHolder = std::unique_ptr<void, PlistDeleter>;

// Names listed in a folder, "." and ".." left out; empty when it cannot be listed.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  UniqueDir dir(opendir(path.c_str()));
  while (dirent* entry = dir.Next()) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace

std::string FileURLDescription(const std::string& path, bool is_directory) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size())) absolute = Join(cwd.data(), path);
  }
  static const char kKept[] = "-._~/!$&'()*+,;=:@";
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != '\0' && strchr(kKept, c) != nullptr);
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  if (is_directory && url.back() != '/') url += '/';
  return url;
}

std::optional<std::string> PropertyListString(const std::string& plist_bytes,
                                              const std::string& key) {
  if (plist_bytes.empty() || plist_bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  const detail::PlistLibrary* plist = detail::LoadPlist();
  if (!plist) return std::nullopt;
  plist_t root = nullptr;
  plist->from_memory(plist_bytes.data(), static_cast<uint32_t>(plist_bytes.size()), &root);
  PlistHolder holder(root, PlistDeleter{plist});
  if (!root || plist->get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t item = plist->dict_get_item(root, key.c_str());
  if (!item || plist->get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist->get_string_ptr(item, &length);
  if (!text) return std::nullopt;
  return std::string(text, static_cast<size_t>(length));
}

std::optional<std::string> PropertyListXml(
    const std::vector<std::pair<std::string, std::string>>& strings) {
  const detail::PlistLibrary* plist = detail::LoadPlist();
  if (!plist) return std::nullopt;
  PlistHolder dict(plist->new_dict(), PlistDeleter{plist});
  if (!dict) return std::nullopt;
  // The dictionary takes over each new string node.
  for (const auto& [key, text] : strings) {
    plist->dict_set_item(dict.get(), key.c_str(), plist->new_string(text.c_str()));
  }
  char* xml = nullptr;
  uint32_t length = 0;
  plist->to_xml(dict.get(), &xml, &length);
  if (!xml) return std::nullopt;
  std::string text(xml, length);
  plist->to_xml_free(xml);
  return text;
}

std::unique_ptr<Bundle> Bundle::Create(const std::string& path) {
  if (path.empty() || !IsFolder(path)) return nullptr;
  return std::unique_ptr<Bundle>(new Bundle(path));
}

std::unique_ptr<Bundle> Bundle::Main() {
  const std::string executable = platform::ExecutablePath();
  if (executable.empty()) return nullptr;
  std::string folder = executable.substr(0, executable.rfind('/'));
  static const std::string kExecutableFolder = "/Contents/MacOS";
  if (folder.size() > kExecutableFolder.size() &&
      folder.compare(folder.size() - kExecutableFolder.size(), kExecutableFolder.size(),
                     kExecutableFolder) == 0) {
    folder.resize(folder.size() - kExecutableFolder.size());
  }
  if (folder.empty()) folder = "/";
  return Create(folder);
}

std::optional<std::string> Bundle::InfoString(const std::string& key) const {
  std::optional<std::string> bytes = ReadWholeFile(Join(path_, "Contents/Info.plist"));
  if (!bytes) return std::nullopt;
  return PropertyListString(*bytes, key);
}

std::string Bundle::ExecutablePath(std::string* error) const {
  std::string folder = Join(path_, "Contents/MacOS");
  std::optional<std::string> named = InfoString("CFBundleExecutable");
  if (named && !named->empty()) {
    std::string candidate = Join(folder, *named);
    if (IsPresent(candidate)) return candidate;
    if (error) *error = "the executable " + candidate + " named by Info.plist does not exist";
    return std::string();
  }
  std::vector<std::string> entries = ListFolder(folder);
  if (entries.size() == 1 && IsPresent(Join(folder, entries[0]))) return Join(folder, entries[0]);
  if (error) {
    *error = entries.empty() ? "the bundle " + path_ + " has no executable in Contents/MacOS"
                             : "the bundle " + path_ + " names no executable and Contents/MacOS " +
                                   "holds " + std::to_string(entries.size()) + " entries";
  }
  return std::string();
}

bool Bundle::LoadExecutable(std::string* error) {
  if (executable_handle_) return true;
  std::string executable = ExecutablePath(error);
  if (executable.empty()) return false;
  dlerror();
  executable_handle_ = dlopen(executable.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!executable_handle_) {
    const char* reason = dlerror();
    if (error) *error = "cannot load " + executable + ": " + (reason ? reason : "unknown error");
    return false;
  }
  return true;
}

std::string Bundle::PathForResource(const std::string& name, const std::string& type) const {
  std::string file = name + "." + type;
  for (const char* folder : {"Contents/Resources", "Resources"}) {
    std::string candidate = Join(Join(path_, folder), file);
    if (IsPresent(candidate)) return candidate;
  }
  return std::string();
}

}  // namespace platform
