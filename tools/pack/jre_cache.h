// The JREs that `app` made with jlink, kept compressed and signed for its next pack of the same
// application, which then takes seconds instead of a jlink and a compression:
//
//   CacheHome()/quillon/jre/<name>.p2.l2    one signed JRE archive each (mode 0600)
//
// <name> is the SHA-256 of everything that shapes the archive's bytes: the packager itself (its
// executable's bytes, so its archive format, compression and options), the JDK (its home, its
// release file, its jlink, its modules image and jmods by size and time), the modules, whether
// the uncompressed-oops class-data archive is kept, and the signing key's public half.
//
// An archive is written under a name of its own, flushed, and renamed into place, so a pack
// that is cut short leaves no entry. One that is found is used only after the wrapper's own
// unpack pipeline extracted it whole and verified its signature with the bundle's key: a
// damaged, cut or foreign entry is removed and the JRE made again. The newest kKeptJres entries
// (by last use) are kept, older ones removed.
//
// The cache is a help, never a requirement: a cache folder that is not the user's own, or that
// cannot be written, only costs the time it would have saved. Single-threaded.
#pragma once

#include <optional>
#include <string>

#include "util/folder.h"

namespace pack {

constexpr int kKeptJres = 8;

// What a JRE archive made with jlink is made of.
struct JreRecipe {
  std::string jdk;      // the JDK home whose jlink makes it
  std::string modules;  // as given to jlink
  bool uncompressed_oops = false;
  std::string public_key_hex;  // of the key that signs it
  std::string jre_name;        // the name its release record gives it
};

// The entry's file name for recipe: 64 hex digits and ".p2.l2". Throws std::runtime_error when
// the packager's own executable cannot be read.
std::string JreCacheName(const JreRecipe& recipe);

class JreCache {
 public:
  // Opens (creating) the cache folder; when it cannot be used, problem() says why and the cache
  // holds nothing.
  JreCache();

  const std::string& problem() const { return problem_; }
  // The entry's path, for messages.
  std::string PathOf(const JreRecipe& recipe) const;

  // The archive kept for recipe, extracted into target (an empty folder) and verified with
  // public_key_der there; nullopt when there is none, or when it does not extract and verify
  // whole, in which case it is removed.
  std::optional<std::string> Find(const JreRecipe& recipe, const std::string& public_key_der,
                                  const std::string& target);

  // Keeps archive for recipe. False with the reason in *problem when it could not be written;
  // nothing half written is left.
  [[nodiscard]] bool Keep(const JreRecipe& recipe, const std::string& archive,
                          std::string* problem);

 private:
  void Prune();

  std::optional<Folder> folder_;
  std::string problem_;
};

}  // namespace pack
