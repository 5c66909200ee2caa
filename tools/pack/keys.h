// The packager's side of archive signatures: RSA key pairs in the files a packager keeps, the
// `mixed` digest of a file, and RSASSA-PSS signing that mirrors the wrapper's check (hash and
// MGF1 `mixed`, salt 64, the 64-byte digest itself as the message hash).
//
// Key files in a key folder: private.der (PKCS #1 RSAPrivateKey DER, mode 0600), public.der
// (SubjectPublicKeyInfo DER) and public.hex (that DER in lower-case hex, no newline, as a tail
// holds it).
//
// Not for concurrent use from several threads: key generation and signing share LibTomCrypt's
// unlocked PRNG registry.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "util/folder.h"

namespace pack {

constexpr int kDefaultKeyBits = 2048;
constexpr int kDigestSize = 64;

using Digest = std::array<unsigned char, kDigestSize>;
using Bytes = std::vector<unsigned char>;

struct KeyPairDer {
  Bytes private_der;  // PKCS #1 RSAPrivateKey
  Bytes public_der;   // SubjectPublicKeyInfo
};

// A new RSA key pair (public exponent 65537) from the system's random source. bits: 1024..4096.
// False with a reason in *error.
bool GenerateKeyPair(int bits, KeyPairDer* out, std::string* error);

// Writes the three key files into folder, each under a name of its own first and then renamed
// into place, so no key file is ever seen half written. Refuses to replace an existing
// private.der unless overwrite is set (a lost signing key cannot be made again); the refusal
// and a race with another writer both leave the existing key and its public files as they were.
[[nodiscard]] bool WriteKeyFiles(const Folder& folder, const KeyPairDer& keys, bool overwrite,
                                 std::string* error);
// The same into dir, created (one level, mode 0700) when missing.
[[nodiscard]] bool WriteKeyFiles(const std::string& dir, const KeyPairDer& keys, bool overwrite,
                                 std::string* error);

// An RSA private key from PKCS #1 DER bytes or from such a file; null with a reason.
RsaKeyPtr ImportPrivateKey(const Bytes& der, std::string* error);
RsaKeyPtr LoadPrivateKey(const std::string& path, std::string* error);

// An RSA public key from a SubjectPublicKeyInfo or PKCS #1 RSAPublicKey DER file; null with a
// reason. Prints nothing (unlike the wrapper's ImportPublicKey).
RsaKeyPtr LoadPublicKey(const std::string& path, std::string* error);

// The RSASSA-PSS signature of a 64-byte digest, as long as the modulus; empty on failure (no
// private part in the key, random source unavailable).
Bytes SignDigest(rsa_key* private_key, const unsigned char* digest64);

// The `mixed` digest of a whole file's bytes, read in 1 MiB pieces; false with a reason.
bool DigestFile(const std::string& path, Digest* out, std::string* error);

// Lower-case hex, two digits a byte.
std::string HexEncode(const unsigned char* bytes, size_t length);
// Strict hex: an even number of digits of either case and nothing else. False otherwise.
bool HexDecode(const std::string& hex, Bytes* out);

// Whole-file helpers; false with a reason.
bool ReadBinaryFile(const std::string& path, Bytes* out, std::string* error);

}  // namespace pack
