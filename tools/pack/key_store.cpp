/*
 * Finds or makes the RSA key that signs, and searches folders and packing lists for private keys
 * that would leave with them. For a default key the folder is opened or created and checked first;
 * the key is then opened relative to that open folder, checked and read, or generated when absent.
 * Default and given keys both pass through ReadKeyBytes and ImportsAsPrivate, so the bytes that
 * were tested are the bytes returned. The two searches share IsPrivateKey, which recognizes more
 * forms than the signing path accepts.
 */
#include "pack/key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "pack/cli.h"
#include "pack/user_folders.h"
#include "platform/unique_fd.h"

namespace pack {

namespace {

constexpr char kPrivateKeyName[] = "private.der";

// Being [[noreturn]], a call ends the caller's path: what follows a check, such as the use of
// *bytes, runs only when the check passed.
[[noreturn]] void RefuseDefaultKey(const std::string& path, const std::string& reason) {
  throw UsageError("the signing key " + path + " " + reason +
                   ": a signing key is used only while it is yours and private (its folder "
                   "0700, the file 0600); mend or remove it, or give another with --key");
}

// The key file's bytes, which must pass check before they are read.
std::optional<std::string> ReadKeyBytes(platform::UniqueFd fd, const struct stat& st,
                                        const std::string& path) {
  // Too large is nullopt, while a failed read throws, so callers can treat size as "not a key".
  // 65536 bytes still pass, 65537 do not.
  if (st.st_size > static_cast<off_t>(kMaxPrivateKeyFile)) return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // read may deliver less than asked, so the loop goes on from got. A file that grew after st was
  // taken is read only up to its earlier size.
  while (got < bytes.size()) {
    ssize_t n = read(fd.get(), &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(SystemFailure("cannot read", path));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that shrank ends the loop early; with 1200 bytes in st and 1000 read, this drops the
  // 200 zero bytes that were never filled.
  bytes.resize(got);
  return bytes;
}

// The imported key is released at once, since only the answer counts. A public key gives false,
// because ImportPrivateKey tests the type as well.
bool ImportsAsPrivate(const std::string& bytes) {
  std::string error;
  return ImportPrivateKey(Bytes(bytes.begin(), bytes.end()), &error) != nullptr;
}

}  // namespace

std::string DefaultKeyFolder(const std::string& app_name) {
  return ConfigHome() + "/quillon/keys/" + app_name;
}

SigningKey DefaultSigningKey(const std::string& app_name) {
  std::string problem;
  std::optional<Folder> keys = OpenUserFolder(ConfigHome(), {"quillon", "keys"}, true, &problem);
  if (!keys) throw UsageError("the signing keys' folder: " + problem);
  const std::string folder_path = keys->PathOf(app_name);
  int error = 0;
  std::optional<Folder> folder = keys->OpenChild(app_name, &error);
  // Opening comes first and creating only on ENOENT. EEXIST means that another process made the
  // folder in between, so it is opened after all and faces the same checks below.
  if (!folder && error == ENOENT) {
    folder = keys->CreateChild(app_name, 0700, &error);
    if (!folder && error == EEXIST) folder = keys->OpenChild(app_name, &error);
  }
  // Every path in this block throws; the entry is examined only to choose the message.
  if (!folder) {
    std::optional<struct stat> there = keys->Stat(app_name);
    if (there && S_ISLNK(there->st_mode)) {
      RefuseDefaultKey(folder_path, "is a link to " + keys->ReadLink(app_name).value_or("?"));
    }
    if (there) RefuseDefaultKey(folder_path, PrivacyProblem(*there, true));
    throw std::runtime_error(SystemFailure("cannot open", folder_path, error));
  }
  // The open folder itself is examined, not its path, so the result holds for the folder that the
  // key is then opened in. A folder made just now is checked too.
  std::optional<struct stat> st = folder->StatSelf(&error);
  if (!st) throw std::runtime_error(SystemFailure("cannot read", folder_path, error));
  std::string reason = PrivacyProblem(*st, true);
  if (!reason.empty()) RefuseDefaultKey(folder_path, reason);

  SigningKey key;
  key.path = folder->PathOf(kPrivateKeyName);
  // The second pass serves one case: the key was absent, but private.der existed by the time the
  // new pair was to be written. The next pass then reads that key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat file;
    platform::UniqueFd fd = folder->OpenRegular(kPrivateKeyName, &file, &error);
    if (fd) {
      reason = PrivacyProblem(file, false);
      if (!reason.empty()) RefuseDefaultKey(key.path, reason);
      std::optional<std::string> bytes = ReadKeyBytes(std::move(fd), file, key.path);
      if (!bytes || !ImportsAsPrivate(*bytes)) RefuseDefaultKey(key.path, "is no RSA private key");
      key.private_der.assign(bytes->begin(), bytes->end());
      return key;
    }
    if (error == ELOOP) {
      RefuseDefaultKey(key.path, "is a link to " + folder->ReadLink(kPrivateKeyName).value_or("?"));
    }
    // Only a missing file may lead to a new key. Any other failure, such as EACCES, stops here, so
    // an existing key that cannot be opened is not passed over for a fresh one.
    if (error != ENOENT)
      RefuseDefaultKey(key.path, std::string("cannot be read: ") + std::strerror(error));
    KeyPairDer pair;
    std::string failure;
    if (!GenerateKeyPair(kDefaultKeyBits, &pair, &failure)) throw std::runtime_error(failure);
    // With overwrite false, an existing private.der makes this fail instead of being replaced. On
    // success the key is returned from memory, without reading the file back.
    if (WriteKeyFiles(*folder, pair, false, &failure)) {
      key.private_der = pair.private_der;
      key.made = true;
      return key;
    }
    // Another pack of the same application made its key meanwhile: that one is read instead.
    if (!folder->Stat(kPrivateKeyName)) throw std::runtime_error(failure);
  }
  throw std::runtime_error("cannot settle on the signing key " + key.path);
}

SigningKey GivenSigningKey(const std::string& option, const std::string& path) {
  const std::string reason = UnreadableReason(path);
  if (!reason.empty()) throw UsageError(option, path, reason);
  // O_NONBLOCK keeps open from waiting for a writer when path is a FIFO; the S_ISREG test then
  // refuses it.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) throw UsageError(option, path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw UsageError(option, path, "is not a regular file");
  std::optional<std::string> bytes = ReadKeyBytes(std::move(fd), st, path);
  if (!bytes || !ImportsAsPrivate(*bytes)) {
    throw UsageError(option, path, "is no RSA private key (a private.der as keygen makes it)");
  }
  SigningKey key;
  key.path = path;
  key.private_der.assign(bytes->begin(), bytes->end());
  return key;
}

bool IsPrivateKey(const std::string& bytes) {
  // Each BEGIN line is tried, wherever it stands: in a file with a certificate followed by its
  // key, the first line does not match and the second does.
  for (size_t at = bytes.find("-----BEGIN "); at != std::string::npos;
       at = bytes.find("-----BEGIN ", at + 1)) {
    const size_t end = bytes.find('\n', at);
    const std::string line = bytes.substr(at, end == std::string::npos ? end : end - at);
    if (line.find("PRIVATE KEY-----") != std::string::npos) return true;
  }
  // DER keys are a SEQUENCE, whose tag is 0x30, so most other files are turned away here without
  // an import attempt.
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0x30) return false;
  if (ImportsAsPrivate(bytes)) return true;
  // rsa_import_pkcs8 is called directly here, so the math library has to be chosen first, as
  // ImportPrivateKey does for its own import.
  UseLibTomMath();
  rsa_key key;
  if (rsa_import_pkcs8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0, &key) != CRYPT_OK) {
    return false;
  }
  rsa_free(&key);
  return true;
}

std::string KeepKeysElsewhere() {
  return "keep private keys outside it (the packager keeps its own in " + ConfigHome() +
         "/quillon/keys)";
}

void CheckEntriesHoldNoPrivateKey(const std::string& option, const std::string& dir,
                                  const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& entry : entries) {
    // An entry without a source names no file on disk to look into.
    if (entry.source.empty()) continue;
    struct stat st;
    platform::UniqueFd fd = OpenRegularPath(entry.source, &st);
    if (!fd || st.st_size > static_cast<off_t>(kMaxPrivateKeyFile)) continue;
    std::optional<std::string> bytes = ReadKeyBytes(std::move(fd), st, entry.source);
    if (bytes && IsPrivateKey(*bytes)) {
      throw UsageError(option, dir,
                       "holds the private key " + entry.source +
                           ", which would be installed with the application for every user; " +
                           KeepKeysElsewhere());
    }
  }
}

void CheckHoldsNoPrivateKey(const std::string& option, const std::string& dir,
                            const std::string& key_path) {
  const std::string rule = "whoever gets the folder gets the key; " + KeepKeysElsewhere();
  const std::string real_dir = RealPath(dir);
  if (real_dir.empty()) return;  // nothing there yet
  // Resolved paths are compared, so a key named through a link is still found inside dir, at
  // whatever depth. Without key_path, or when it does not resolve, this test is skipped.
  const std::string real_key = key_path.empty() ? "" : RealPath(key_path);
  if (!real_key.empty() && IsWithin(real_key, real_dir)) {
    throw UsageError(option, dir, "holds the signing key " + key_path + ": " + rule);
  }
  std::optional<Folder> top = Folder::OpenResolved(dir);
  if (!top) return;
  auto look = [&](const Folder& folder, const std::string& name, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxPrivateKeyFile)) return;
    std::optional<std::string> bytes = ReadRegularFile(folder, name, kMaxPrivateKeyFile);
    if (bytes && IsPrivateKey(*bytes)) {
      throw UsageError(option, dir, "holds the private key " + folder.PathOf(name) + ": " + rule);
    }
  };
  // The search goes two levels deep: dir/a.der and dir/sub/a.der are read, but dir/sub/deep/a.der
  // is not, because look passes over anything that is not a regular file.
  for (const std::string& name : top->List()) {
    std::optional<struct stat> st = top->Stat(name);
    if (!st) continue;
    if (!S_ISDIR(st->st_mode)) {
      look(*top, name, *st);
      continue;
    }
    std::optional<Folder> inner = top->OpenChild(name);
    if (!inner) continue;
    for (const std::string& inner_name : inner->List()) {
      std::optional<struct stat> inner_st = inner->Stat(inner_name);
      if (inner_st) look(*inner, inner_name, *inner_st);
    }
  }
}

}  // namespace pack
