// Archive digest and signature check. Every archive ends in an RSA-PSS signature over its own
// 64-byte `mixed` digest: SHA-256 of the archive bytes followed by Keccak-256 of the same bytes.
// Both hashes are plugged into LibTomCrypt's hash registry (descriptors `mixed_desc`, ID 20, and
// `sha3_256_desc`, ID 21, beside LibTomCrypt's `sha256_desc`) so that its PSS code can use
// `mixed` for the padding hash and for MGF1. LibTomMath is the math provider.
//
// Threads: hash states are per call and per thread; any number of threads may hash at once.
// The registry and the math provider are written once, under a lock of this module, by the first
// DigestInit / StreamDigest / ImportPublicKey / UseLibTomMath and only read afterwards.
//
// Two ways to compute `mixed`: a hash_state (DigestInit, DigestUpdate, DigestFinish), hashed on
// the caller's thread, which is what LibTomCrypt's PSS code and the packager's writer use; and a
// StreamDigest, for the long streams of the unarchiver, whose two halves run on threads of their
// own. Both give the same 64 bytes.
#pragma once

#ifndef LTM_DESC
#define LTM_DESC  // declares ltm_desc in tomcrypt.h
#endif
#include <tomcrypt.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Registers mixed_desc, sha256_desc and sha3_256_desc, then initialises state as a `mixed` state.
// On a registration failure (registry full) prints "WARNING: Error registering mixed hash" on
// standard output, leaves the state alone and returns false.
[[nodiscard]] bool DigestInit(hash_state* state);

// Feeds bytes to a state made by DigestInit. False when a hash refuses them (for example after
// DigestFinish).
[[nodiscard]] bool DigestUpdate(hash_state* state, const unsigned char* bytes,
                                unsigned long length);

// Finishes the state: the 64-byte digest (SHA-256 then Keccak-256), owned by the caller, or null
// when a hash fails (a state finished twice). The state cannot be fed afterwards.
[[nodiscard]] std::unique_ptr<unsigned char[]> DigestFinish(hash_state* state);

// The `mixed` digest of a long stream, off the thread that feeds it: the bytes are copied into
// blocks of kStreamDigestBlockSize, and each full block is handed, in order, to two threads of the
// digest's own, one hashing SHA-256 and one Keccak-256, so the feeder waits only when it runs
// kStreamDigestBlocks blocks ahead of the slower hash. A stream shorter than one block starts no
// thread: it is hashed by DigestFinish on the caller's thread.
//
// SHA-256 is the system's (platform/sha256_backend.h), which uses the processor's SHA
// instructions, when it can be loaded, and LibTomCrypt's otherwise; Keccak-256 is ours. The result
// is byte for byte that of DigestInit / DigestUpdate / DigestFinish.
//
// Threads: one thread feeds and finishes a digest. Its hash threads (started with every signal
// blocked) end in DigestFinish, or in the destructor when the stream is abandoned unfinished.
//
// Each hand-over may wake a hash thread and each block done the feeder: blocks of 256 KiB keep
// that to a few hundred times for a JRE, and eight of them let the feeder run 2 MiB ahead.
constexpr size_t kStreamDigestBlockSize = 256 * 1024;
constexpr int kStreamDigestBlocks = 8;

class StreamDigest {
 public:
  enum class Sha256Source {
    kSystem,       // the system's SHA-256 where it can be loaded, LibTomCrypt's otherwise
    kLibTomCrypt,  // always LibTomCrypt's, the fallback
  };

  // Registers the hashes (as DigestInit does, with its warning when the registry is full: the
  // digest then fails) and prepares an empty digest. Starts no thread yet.
  explicit StreamDigest(Sha256Source sha256 = Sha256Source::kSystem);
  // Stops and joins the hash threads; an unfinished digest is dropped.
  ~StreamDigest();
  StreamDigest(const StreamDigest&) = delete;
  StreamDigest& operator=(const StreamDigest&) = delete;

  // Adds bytes. False after finish or when the digest cannot be computed.
  [[nodiscard]] bool update(const unsigned char* bytes, size_t length);

  // Waits for both hashes: the 64-byte digest (SHA-256 then Keccak-256), owned by the caller, or
  // null when a hash failed or on a second call.
  [[nodiscard]] std::unique_ptr<unsigned char[]> finish();

  // Whether SHA-256 is the system's (false: LibTomCrypt's).
  bool usesSystemSha256() const;

  class Work;  // the blocks and both hashes, shared with the hash threads

 private:
  std::unique_ptr<Work> work_;
};

// The DigestUpdate / DigestFinish of a StreamDigest, so that its users read as those of a
// hash_state do.
[[nodiscard]] inline bool DigestUpdate(StreamDigest* digest, const unsigned char* bytes,
                                       unsigned long length) {
  return digest->update(bytes, length);
}
[[nodiscard]] inline std::unique_ptr<unsigned char[]> DigestFinish(StreamDigest* digest) {
  return digest->finish();
}

// Makes LibTomMath LibTomCrypt's math provider (once per process). Every RSA call needs it;
// ImportPublicKey does it itself.
void UseLibTomMath();

// Imports a DER SubjectPublicKeyInfo (rsaEncryption) or PKCS #1 RSAPublicKey. Returns a new key
// owned by the caller (release with FreePublicKey), or nullptr after printing
// "ERROR - unable to import public key.\n" on standard output.
rsa_key* ImportPublicKey(const unsigned char* der, unsigned long length);

// Releases a key from ImportPublicKey (or any heap rsa_key made with new); null is ignored.
void FreePublicKey(rsa_key* key);

struct RsaKeyDeleter {
  void operator()(rsa_key* key) const { FreePublicKey(key); }
};
using RsaKeyPtr = std::unique_ptr<rsa_key, RsaKeyDeleter>;

// RSASSA-PSS check of a signature over the 64-byte digest (itself the message hash): hash and
// MGF1 `mixed`, salt 64, trailer 0xBC, signature exactly as long as the modulus. A null key gives
// false. A signature that cannot be decoded (wrong length, broken PSS structure) prints
// "ERROR - signature verification failed.\n" and gives false; a well-formed signature over
// another digest gives false silently. The RSA steps print "Doing PSS decode",
// "1) RSA Decode failed" and "2) RSA Decode failed" where they happen.
[[nodiscard]] bool VerifyDigestSignature(const unsigned char* signature,
                                         unsigned long signature_length,
                                         const unsigned char* digest64, rsa_key* key);

// The steps of LibTomCrypt's rsa_verify_hash_ex for PSS, taken one at a time through its public
// functions (rsa_exptmod, pkcs_1_pss_decode) so each diagnostic is printed where its step
// happens. Same arguments, results and *stat as rsa_verify_hash_ex with LTC_PKCS_1_PSS.
[[nodiscard]] int VerifyPssSteps(const unsigned char* signature, unsigned long signature_length,
                                 const unsigned char* hash, unsigned long hash_length,
                                 int hash_index, unsigned long salt_length, int* stat,
                                 rsa_key* key);

// The process-wide archive public key: set by the Extractor from the tail (or by the self-test)
// before any archive is read; read by the unarchiver. May be unset (null). The module does not
// own it: the key is set once per run and never released.
void SetArchivePublicKey(rsa_key* key);
rsa_key* ArchivePublicKey();

// Our hashes with LibTomCrypt's signatures and error codes. They live in a namespace because
// LibTomCrypt exports a SHA3-256 (FIPS padding) under the C names sha3_256_init / sha3_256_desc.
namespace quillon {

// Keccak-256 with the original Keccak padding (first padding byte 0x01). State in the hash_state
// after the room of a SHA-256 state, so that `mixed` can keep both side by side.
[[nodiscard]] int sha3_256_init(hash_state* md);
[[nodiscard]] int sha3_256_process(hash_state* md, const unsigned char* in, unsigned long inlen);
[[nodiscard]] int sha3_256_done(hash_state* md, unsigned char* out);  // 32 bytes

// SHA-256 then Keccak-256 over the same bytes, 64-byte output.
[[nodiscard]] int mixed_init(hash_state* md);
[[nodiscard]] int mixed_process(hash_state* md, const unsigned char* in, unsigned long inlen);
[[nodiscard]] int mixed_done(hash_state* md, unsigned char* out);  // 64 bytes

extern const struct ltc_hash_descriptor mixed_desc;
extern const struct ltc_hash_descriptor sha3_256_desc;

}  // namespace quillon
