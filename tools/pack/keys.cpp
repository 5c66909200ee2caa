#include "pack/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/unique_fd.h"

namespace pack {
namespace {

constexpr unsigned long kSaltLength = 64;
constexpr long kPublicExponent = 65537;
constexpr size_t kMaxDerSize = 8192;  // a 4096-bit private key takes about 2.4 KB

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string CryptError(const std::string& what, int err) {
  return what + ": " + error_to_string(err);
}

// Writes a new file name in folder: under a name of its own first, flushed, then renamed to
// name, so that a key file is never seen half written and, with replace unset, an existing one
// is never replaced (EEXIST).
bool WriteNewFile(const Folder& folder, const std::string& name, const void* data, size_t length,
                  mode_t mode, bool replace, std::string* error) {
  std::random_device random;
  const std::string part = "." + name + "." + std::to_string(getpid()) + "-" +
                           std::to_string(random()) + std::to_string(random());
  int err = 0;
  platform::UniqueFd fd = folder.CreateFile(part, mode, O_WRONLY, false, &err);
  if (!fd) {
    *error = "cannot create " + folder.PathOf(part) + ": " + std::strerror(err);
    return false;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  bool written = true;
  while (length > 0 && written) {
    const ssize_t n = ::write(fd.get(), p, length);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) {
      p += n;
      length -= static_cast<size_t>(n);
    }
  }
  written = written && ::fsync(fd.get()) == 0 && fd.Close();
  err = written ? folder.Rename(
                      part, folder, name,
                      replace ? platform::RenameMode::kReplace : platform::RenameMode::kNoReplace)
                : errno;
  if (err != 0) {
    // The failure is reported below; a part that stays is never read as a key.
    (void)folder.RemoveFile(part);
    *error = err == EEXIST ? folder.PathOf(name) + " exists; not replacing a signing key"
                           : "cannot write " + folder.PathOf(name) + ": " + std::strerror(err);
    return false;
  }
  return true;
}

// The system's random source as LibTomCrypt's PRNG; -1 when it cannot be registered.
int SystemPrng() {
  static std::once_flag once;
  static int index = -1;
  std::call_once(once, [] { index = register_prng(&sprng_desc); });
  return index;
}

int MixedHashIndex() {
  hash_state registers;  // DigestInit registers the hashes; the state itself is not used
  if (!DigestInit(&registers)) return -1;
  return find_hash("mixed");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool GenerateKeyPair(int bits, KeyPairDer* out, std::string* error) {
  if (bits < 1024 || bits > 4096) {
    *error = "key size must be 1024 to 4096 bits";
    return false;
  }
  // LibTomCrypt takes the size in bytes and sets the top bits of both primes, so the modulus
  // has exactly 8 * bytes bits.
  if (bits % 8 != 0) {
    *error = "key size must be a multiple of 8 bits";
    return false;
  }
  UseLibTomMath();
  const int prng = SystemPrng();
  if (prng < 0) {
    *error = "cannot register the system random source";
    return false;
  }
  auto key = std::make_unique<rsa_key>();
  prng_state unused_by_system_prng{};
  int err = rsa_make_key(&unused_by_system_prng, prng, bits / 8, kPublicExponent, key.get());
  if (err != CRYPT_OK) {
    *error = CryptError("key generation failed", err);
    return false;
  }
  RsaKeyPtr owned(key.release());

  out->private_der.assign(kMaxDerSize, 0);
  unsigned long length = kMaxDerSize;
  err = rsa_export(out->private_der.data(), &length, PK_PRIVATE, owned.get());
  if (err != CRYPT_OK) {
    *error = CryptError("cannot encode the private key", err);
    return false;
  }
  out->private_der.resize(length);

  out->public_der.assign(kMaxDerSize, 0);
  length = kMaxDerSize;
  err = rsa_export(out->public_der.data(), &length, PK_PUBLIC | PK_STD, owned.get());
  if (err != CRYPT_OK) {
    *error = CryptError("cannot encode the public key", err);
    return false;
  }
  out->public_der.resize(length);
  return true;
}

bool WriteKeyFiles(const Folder& folder, const KeyPairDer& keys, bool overwrite,
                   std::string* error) {
  const std::string hex = HexEncode(keys.public_der.data(), keys.public_der.size());
  // The private key first: when it is refused, the public files beside it stay its own.
  return WriteNewFile(folder, "private.der", keys.private_der.data(), keys.private_der.size(), 0600,
                      overwrite, error) &&
         WriteNewFile(folder, "public.der", keys.public_der.data(), keys.public_der.size(), 0644,
                      true, error) &&
         WriteNewFile(folder, "public.hex", hex.data(), hex.size(), 0644, true, error);
}

bool WriteKeyFiles(const std::string& dir, const KeyPairDer& keys, bool overwrite,
                   std::string* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno("cannot create " + dir);
    return false;
  }
  int err = 0;
  std::optional<Folder> folder = Folder::OpenResolved(dir, &err);
  if (!folder) {
    *error = "cannot open " + dir + ": " + std::strerror(err);
    return false;
  }
  return WriteKeyFiles(*folder, keys, overwrite, error);
}

RsaKeyPtr ImportPrivateKey(const Bytes& der, std::string* error) {
  UseLibTomMath();
  auto key = std::make_unique<rsa_key>();
  const int err =
      der.empty() ? CRYPT_INVALID_PACKET : rsa_import(der.data(), der.size(), key.get());
  if (err != CRYPT_OK) {
    *error = CryptError("not an RSA key", err);
    return nullptr;
  }
  RsaKeyPtr owned(key.release());
  if (owned->type != PK_PRIVATE) {
    *error = "not a private key";
    return nullptr;
  }
  return owned;
}

RsaKeyPtr LoadPrivateKey(const std::string& path, std::string* error) {
  Bytes der;
  if (!ReadBinaryFile(path, &der, error)) return nullptr;
  RsaKeyPtr key = ImportPrivateKey(der, error);
  if (!key) *error = path + ": " + *error;
  return key;
}

RsaKeyPtr LoadPublicKey(const std::string& path, std::string* error) {
  Bytes der;
  if (!ReadBinaryFile(path, &der, error)) return nullptr;
  UseLibTomMath();
  auto key = std::make_unique<rsa_key>();
  const int err =
      der.empty() ? CRYPT_INVALID_PACKET : rsa_import(der.data(), der.size(), key.get());
  if (err != CRYPT_OK) {
    *error = CryptError(path + ": not an RSA key", err);
    return nullptr;
  }
  return RsaKeyPtr(key.release());
}

Bytes SignDigest(rsa_key* private_key, const unsigned char* digest64) {
  if (private_key == nullptr || digest64 == nullptr || private_key->type != PK_PRIVATE) return {};
  UseLibTomMath();
  const int hash = MixedHashIndex();
  const int prng = SystemPrng();
  if (hash < 0 || prng < 0) return {};
  Bytes signature(ltc_mp.unsigned_size(private_key->N));
  unsigned long length = signature.size();
  prng_state unused_by_system_prng{};
  const int err = rsa_sign_hash_ex(digest64, kDigestSize, signature.data(), &length, LTC_PKCS_1_PSS,
                                   &unused_by_system_prng, prng, hash, kSaltLength, private_key);
  if (err != CRYPT_OK || length != signature.size()) return {};
  return signature;
}

bool DigestFile(const std::string& path, Digest* out, std::string* error) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = Errno("cannot open " + path);
    return false;
  }
  StreamDigest state;  // as the wrapper digests an archive: both hashes on threads of their own
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Errno("cannot read " + path);
      return false;
    }
    if (n == 0) break;
    if (!DigestUpdate(&state, buffer.data(), static_cast<unsigned long>(n))) {
      *error = "digest failed";
      return false;
    }
  }
  auto digest = DigestFinish(&state);
  if (!digest) {
    *error = "digest failed";
    return false;
  }
  std::memcpy(out->data(), digest.get(), out->size());
  return true;
}

std::string HexEncode(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

bool HexDecode(const std::string& hex, Bytes* out) {
  if (hex.size() % 2 != 0) return false;
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  *out = std::move(bytes);
  return true;
}

bool ReadBinaryFile(const std::string& path, Bytes* out, std::string* error) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = Errno("cannot open " + path);
    return false;
  }
  Bytes bytes;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Errno("cannot read " + path);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace pack
