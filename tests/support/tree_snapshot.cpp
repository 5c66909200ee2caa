#include "support/tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

namespace testsupport {
namespace {

// FNV-1a over the file's bytes: enough to tell two contents apart in a test.
bool HashFile(const std::string& path, bool follow, uint64_t* hash) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  uint64_t h = 1469598103934665603ull;
  std::vector<unsigned char> buffer(1 << 20);
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      h ^= buffer[static_cast<size_t>(i)];
      h *= 1099511628211ull;
    }
  }
  close(fd);
  *hash = h;
  return got == 0;
}

std::string ModeText(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void Walk(const std::string& root, const std::string& relative, const SnapshotOptions& options,
          TreeSnapshot* out) {
  std::string folder = relative.empty() ? root : root + "/" + relative;
  platform::UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = dir.Next()) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    if (options.skip && options.skip(rel)) continue;
    std::string path = root + "/" + rel;
    struct stat st {};
    int found = options.follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (found != 0) {
      (*out)[rel] = "? vanished";
      continue;
    }
    std::string mode = options.modes ? " " + ModeText(st.st_mode) : "";
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(4096);
      ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
      std::string text = length >= 0 ? std::string(target.data(), static_cast<size_t>(length)) : "";
      if (!options.link_prefix.empty() && text.rfind(options.link_prefix, 0) == 0) {
        text = "<root>" + text.substr(options.link_prefix.size());
      }
      (*out)[rel] = "l " + text;
    } else if (S_ISDIR(st.st_mode)) {
      (*out)[rel] = "d" + mode;
      Walk(root, rel, options, out);
    } else if (S_ISREG(st.st_mode)) {
      if (options.kind_only && options.kind_only(rel)) {
        (*out)[rel] = "f" + mode;
        continue;
      }
      uint64_t hash = 0;
      bool read_all = HashFile(path, options.follow_links, &hash);
      char text[64];
      snprintf(text, sizeof text, " %lld %016llx", static_cast<long long>(st.st_size),
               static_cast<unsigned long long>(hash));
      (*out)[rel] = "f" + mode + (read_all ? text : " unreadable");
    } else {
      (*out)[rel] = "o" + mode;
    }
  }
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string& root, const SnapshotOptions& options) {
  TreeSnapshot snapshot;
  Walk(root, "", options, &snapshot);
  return snapshot;
}

std::string TreeDifferences(const TreeSnapshot& want, const TreeSnapshot& got, size_t max_lines) {
  std::string text;
  size_t lines = 0;
  auto add = [&](const std::string& line) {
    if (lines++ < max_lines) text += line + "\n";
  };
  for (const auto& [path, description] : want) {
    auto found = got.find(path);
    if (found == got.end()) {
      add("missing " + path + " (" + description + ")");
    } else if (found->second != description) {
      add("changed " + path + ": want " + description + ", got " + found->second);
    }
  }
  for (const auto& [path, description] : got) {
    if (want.count(path) == 0) add("unexpected " + path + " (" + description + ")");
  }
  if (lines > max_lines) text += "... " + std::to_string(lines - max_lines) + " more\n";
  return text;
}

}  // namespace testsupport
