#include "pack/jre_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "archive/unarchiver.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/jre_image.h"
#include "pack/keys.h"
#include "pack/user_folders.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

namespace pack {

namespace {

constexpr char kSuffix[] = ".p2.l2";
// No JRE archive comes near this; a larger file in the cache is no entry of ours.
constexpr off_t kMaxEntrySize = off_t{1} << 30;
// An archive being written for longer than this (seconds) belongs to a pack that ended.
constexpr time_t kStalePart = 24 * 60 * 60;

class Sha256 {
 public:
  Sha256() { sha256_init(&state_); }
  void Add(const void* bytes, size_t length) {
    sha256_process(&state_, static_cast<const unsigned char*>(bytes),
                   static_cast<unsigned long>(length));
  }
  void Add(const std::string& text) { Add(text.data(), text.size() + 1); }  // with its NUL
  std::string Hex() {
    unsigned char digest[32];
    sha256_done(&state_, digest);
    return HexEncode(digest, sizeof digest);
  }

 private:
  hash_state state_;
};

// The packager's own bytes: whatever of it changes, an archive it made before is not taken for
// one it would make now.
const std::string& PackerIdentity() {
  static const std::string identity = [] {
    platform::UniqueFd fd = platform::OpenExecutable();
    if (!fd) throw std::runtime_error(SystemFailure("cannot read", platform::ExecutablePath()));
    Sha256 sha;
    std::vector<char> block(1 << 20);
    for (;;) {
      ssize_t n = read(fd.get(), block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(SystemFailure("cannot read", platform::ExecutablePath()));
      if (n == 0) break;
      sha.Add(block.data(), static_cast<size_t>(n));
    }
    return sha.Hex();
  }();
  return identity;
}

std::string StatLine(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path + " -";
  return path + " " + std::to_string(st.st_size) + " " +
         std::to_string(platform::ModifiedTime(st).tv_sec) + "." +
         std::to_string(platform::ModifiedTime(st).tv_nsec);
}

// What tells one JDK from another, or from itself after an update: where it is, what its
// release file says, and the files jlink reads, by size and time.
void AddJdk(Sha256* sha, const std::string& jdk) {
  std::string home = RealPath(jdk);
  if (home.empty()) home = jdk;
  sha->Add("jdk " + home);
  std::string release;
  try {
    release = ReadWholeFile(home + "/release");
  } catch (const std::runtime_error&) {
    release = "-";  // a JDK without one is told apart by its files alone
  }
  sha->Add(release);
  sha->Add(StatLine(home + "/bin/jlink"));
  sha->Add(StatLine(home + "/lib/modules"));
  std::optional<Folder> jmods = Folder::OpenResolved(home + "/jmods");
  if (jmods) {
    for (const std::string& name : jmods->List()) sha->Add(StatLine(home + "/jmods/" + name));
  }
}

}  // namespace

std::string JreCacheName(const JreRecipe& recipe) {
  Sha256 sha;
  sha.Add("quillon-pack JRE archive");
  sha.Add(PackerIdentity());
  AddJdk(&sha, recipe.jdk);
  sha.Add("modules " + recipe.modules);
  for (const char* option : kJlinkOptions) sha.Add(option);
  sha.Add(recipe.uncompressed_oops ? "with " + std::string(kUncompressedOopsArchive)
                                   : "without " + std::string(kUncompressedOopsArchive));
  sha.Add("key " + recipe.public_key_hex);
  sha.Add("release " + recipe.jre_name);
  return sha.Hex() + kSuffix;
}

JreCache::JreCache() {
  try {
    folder_ = OpenUserFolder(CacheHome(), {"quillon", "jre"}, true, &problem_);
  } catch (const std::runtime_error& error) {
    problem_ = error.what();
  }
}

std::string JreCache::PathOf(const JreRecipe& recipe) const {
  return folder_ ? folder_->PathOf(JreCacheName(recipe)) : JreCacheName(recipe);
}

std::optional<std::string> JreCache::Find(const JreRecipe& recipe,
                                          const std::string& public_key_der,
                                          const std::string& target) {
  if (!folder_) return std::nullopt;
  const std::string name = JreCacheName(recipe);
  struct stat st;
  int error = 0;
  platform::UniqueFd fd = folder_->OpenRegular(name, &st, &error);
  if (!fd) return std::nullopt;
  std::optional<std::string> archive;
  if (st.st_size <= kMaxEntrySize) archive = ReadRegularFile(*folder_, name, kMaxEntrySize);
  if (!archive ||
      ExtractAsTheWrapperDoes(*archive, target, public_key_der) != ArchiveOutcome::kOk) {
    // One that stays is refused again the same way, and made anew.
    (void)folder_->RemoveFile(name);
    return std::nullopt;
  }
  // Its last use, which decides what Prune keeps.
  futimens(fd.get(), nullptr);
  return archive;
}

bool JreCache::Keep(const JreRecipe& recipe, const std::string& archive, std::string* problem) {
  if (!folder_) {
    *problem = problem_;
    return false;
  }
  const std::string name = JreCacheName(recipe);
  std::random_device random;
  const std::string part = "." + name + "." + std::to_string(getpid()) + "-" +
                           std::to_string(random()) + std::to_string(random());
  int error = 0;
  platform::UniqueFd fd = folder_->CreateFile(part, 0600, O_WRONLY, false, &error);
  if (!fd) {
    *problem = SystemFailure("cannot create", folder_->PathOf(part), error);
    return false;
  }
  size_t done = 0;
  while (done < archive.size()) {
    ssize_t n = write(fd.get(), archive.data() + done, archive.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool whole = done == archive.size() && fsync(fd.get()) == 0 && fd.Close();
  error = whole ? folder_->Rename(part, *folder_, name, platform::RenameMode::kReplace) : errno;
  if (error != 0) {
    // A part that stays is pruned once it is stale.
    (void)folder_->RemoveFile(part);
    *problem = SystemFailure("cannot write", folder_->PathOf(name), error);
    return false;
  }
  Prune();
  return true;
}

void JreCache::Prune() {
  std::vector<std::pair<timespec, std::string>> entries;
  const time_t now = time(nullptr);
  for (const std::string& name : folder_->List()) {
    std::optional<struct stat> st = folder_->Stat(name);
    // What a pack that was cut short was writing; one that stays is tried again next time.
    if (st && name[0] == '.' && platform::ModifiedTime(*st).tv_sec < now - kStalePart) {
      (void)folder_->RemoveFile(name);
    }
    const bool entry =
        name.size() > sizeof kSuffix && name[0] != '.' &&
        name.compare(name.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) == 0;
    if (st && S_ISREG(st->st_mode) && entry)
      entries.emplace_back(platform::ModifiedTime(*st), name);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec
                                            : a.first.tv_nsec > b.first.tv_nsec;
  });
  // One that stays is only room taken, and tried again at the next prune.
  for (size_t i = kKeptJres; i < entries.size(); ++i) (void)folder_->RemoveFile(entries[i].second);
}

}  // namespace pack
