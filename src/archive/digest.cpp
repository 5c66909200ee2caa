#include "archive/digest.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "archive/keccak.h"
#include "platform/sha256_backend.h"
#include "stream/stage_thread.h"

// LibTomCrypt's PSS code keeps a hash_state of its own and hands it to our init/process/done, so
// the mixed state must fit in that union. SHA-256 sits where LibTomCrypt's sha256_* functions
// expect it (offset 0); the Keccak state follows it.
struct MixedState {
  struct sha256_state sha256;
  KeccakState keccak;
};
static_assert(sizeof(MixedState) <= sizeof(hash_state), "mixed state must fit in hash_state");
static_assert(alignof(MixedState) <= alignof(hash_state), "mixed state alignment");
static_assert(offsetof(MixedState, sha256) == 0, "SHA-256 state at the start of hash_state");

namespace {

constexpr int kMixedSize = 64;
constexpr int kSha256Size = 32;
constexpr int kKeccak256Size = 32;
constexpr int kSaltLength = 64;

// LibTomCrypt's argument check (message on standard error, then abort), naming our own sources.
#define QUILLON_ARGCHK(x, source)                 \
  do {                                            \
    if (!(x)) crypt_argchk(#x, source, __LINE__); \
  } while (0)

KeccakState* KeccakOf(hash_state* md) {
  return &reinterpret_cast<MixedState*>(md)->keccak;
}

std::mutex g_setup_lock;  // guards the first writes to the registry and ltc_mp
std::atomic<bool> g_hashes_registered{false};
std::once_flag g_math_once;
std::atomic<rsa_key*> g_archive_key{nullptr};

// The registry is not locked inside LibTomCrypt (built without LTC_PTHREAD), so the first
// registration is serialised here; once all three are in, later calls only read it.
[[nodiscard]] bool RegisterHashes() {
  if (g_hashes_registered.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(g_setup_lock);
  if (g_hashes_registered.load(std::memory_order_relaxed)) return true;
  const int mixed = register_hash(&quillon::mixed_desc);
  const int sha256 = register_hash(&sha256_desc);
  const int keccak = register_hash(&quillon::sha3_256_desc);
  if (mixed == -1 || sha256 == -1 || keccak == -1) return false;
  g_hashes_registered.store(true, std::memory_order_release);
  return true;
}

[[nodiscard]] int MixedIndex() {
  return find_hash("mixed");
}

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

namespace quillon {

int sha3_256_init(hash_state* md) {
  QUILLON_ARGCHK(md != NULL, "src/hashes/sha3/sha3_256");
  KeccakInit(KeccakOf(md));
  return CRYPT_OK;
}

int sha3_256_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
  return KeccakAbsorb(KeccakOf(md), in, static_cast<uint64_t>(inlen) * 8) == 0 ? CRYPT_OK : -1;
}

int sha3_256_done(hash_state* md, unsigned char* out) {
  return KeccakFinish(KeccakOf(md), out, kKeccak256Size) == 0 ? CRYPT_OK : -1;
}

int mixed_init(hash_state* md) {
  QUILLON_ARGCHK(md != NULL, "src/hashes/mixedhash/mixed");
  if (int err = sha256_init(md); err != CRYPT_OK) return err;
  return quillon::sha3_256_init(md);
}

int mixed_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
  // LibTomCrypt's SHA-256 aborts on a null pointer even for no bytes; no bytes is a valid feed.
  static const unsigned char kNothing = 0;
  if (in == nullptr && inlen == 0) in = &kNothing;
  const int sha = sha256_process(md, in, inlen);
  const int keccak = quillon::sha3_256_process(md, in, inlen);
  return sha != CRYPT_OK ? sha : keccak;
}

// Both halves always run; a failure of either is reported (a finished state finished again
// would otherwise pass off stale bytes as a digest).
int mixed_done(hash_state* md, unsigned char* out) {
  const int sha = sha256_done(md, out);
  const int keccak = quillon::sha3_256_done(md, out + kSha256Size);
  return sha != CRYPT_OK ? sha : keccak;
}

// name, ID, digest size, block size, object identifier (6 arcs), functions, no self-test or HMAC.
const struct ltc_hash_descriptor mixed_desc = {
    "mixed",        20,          kMixedSize, 64,     {1, 3, 14, 3, 2, 52}, 6, &mixed_init,
    &mixed_process, &mixed_done, nullptr,    nullptr};

const struct ltc_hash_descriptor sha3_256_desc = {
    "sha3_256",           21,      kKeccak256Size, 64,
    {1, 3, 14, 3, 2, 53}, 6,       &sha3_256_init, &sha3_256_process,
    &sha3_256_done,       nullptr, nullptr};

}  // namespace quillon

namespace {

// The SHA-256 half of a stream digest: the system's when asked for and available, LibTomCrypt's
// otherwise. A failure sticks: finish then fails.
class Sha256Half {
 public:
  explicit Sha256Half(bool system) {
    if (system) system_ = platform::Sha256::Create();
    if (!system_) sha256_init(&portable_);
  }

  bool system() const { return system_ != nullptr; }

  void add(const unsigned char* bytes, size_t length) {
    if (!ok_ || length == 0) return;
    ok_ = system_
              ? system_->update(bytes, length)
              : sha256_process(&portable_, bytes, static_cast<unsigned long>(length)) == CRYPT_OK;
  }

  bool finish(unsigned char* out) {
    if (!ok_) return false;
    return system_ ? system_->finish(out) : sha256_done(&portable_, out) == CRYPT_OK;
  }

 private:
  std::unique_ptr<platform::Sha256> system_;
  hash_state portable_;
  bool ok_ = true;
};

// The Keccak-256 half of a stream digest.
class KeccakHalf {
 public:
  KeccakHalf() { KeccakInit(&state_); }

  void add(const unsigned char* bytes, size_t length) {
    if (ok_ && length > 0)
      ok_ = KeccakAbsorb(&state_, bytes, static_cast<uint64_t>(length) * 8) == 0;
  }

  bool finish(unsigned char* out) { return ok_ && KeccakFinish(&state_, out, kKeccak256Size) == 0; }

 private:
  KeccakState state_;
  bool ok_ = true;
};

}  // namespace

// The blocks in flight and both halves. Block number n (counted from 0 over the whole stream)
// lives in slot n % kStreamDigestBlocks. The feeder fills slot handed_ while blocks done_..handed_
// - 1 of each hash may still be read by its thread; it hands a block over by counting it in
// handed_, and fills the next slot only once both hashes are done with the block that used it
// before. The mutex orders every hand-over and every block done, so a slot is never written and
// read at once.
class StreamDigest::Work {
 public:
  explicit Work(Sha256Source source)
      : sha256_(source == Sha256Source::kSystem),
        storage_(new unsigned char[kStreamDigestBlocks * kStreamDigestBlockSize]) {}

  ~Work() { stopThreads(); }

  bool usesSystemSha256() const { return sha256_.system(); }

  bool update(const unsigned char* bytes, size_t length) {
    if (failed_ || finished_) return false;
    while (length > 0) {
      const size_t n = std::min(length, kStreamDigestBlockSize - filling_);
      std::memcpy(slot(handed_) + filling_, bytes, n);
      filling_ += n;
      bytes += n;
      length -= n;
      if (filling_ == kStreamDigestBlockSize) handOver();
    }
    return true;
  }

  std::unique_ptr<unsigned char[]> finish() {
    if (failed_ || finished_) return nullptr;
    finished_ = true;
    if (mode_ == Mode::kThreads) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (filling_ > 0) sizes_[handed_++ % kStreamDigestBlocks] = filling_;
        closing_ = true;
      }
      block_ready_.notify_all();
      threads_[0].join();
      threads_[1].join();
    } else {
      hashHere(slot(handed_), filling_);
    }
    filling_ = 0;
    auto digest = std::make_unique<unsigned char[]>(kMixedSize);
    const bool sha256 = sha256_.finish(digest.get());
    const bool keccak = keccak_.finish(digest.get() + kSha256Size);
    if (!sha256 || !keccak) return nullptr;
    return digest;
  }

  void fail() { failed_ = true; }

 private:
  enum class Mode { kIdle, kThreads, kHere };

  unsigned char* slot(uint64_t block) {
    return storage_.get() + (block % kStreamDigestBlocks) * kStreamDigestBlockSize;
  }

  void hashHere(const unsigned char* block, size_t size) {
    sha256_.add(block, size);
    keccak_.add(block, size);
  }

  // The block being filled is full: to the hash threads, started with the first one, or hashed
  // here when they could not be started.
  void handOver() {
    const size_t size = filling_;
    filling_ = 0;
    if (mode_ == Mode::kIdle) startThreads();
    if (mode_ == Mode::kHere) {
      hashHere(slot(handed_), size);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sizes_[handed_++ % kStreamDigestBlocks] = size;
    block_ready_.notify_all();
    // The next slot is the oldest block's: wait until both hashes are past it.
    slot_free_.wait(lock, [this] {
      return handed_ - std::min(done_[0], done_[1]) < static_cast<uint64_t>(kStreamDigestBlocks);
    });
  }

  void startThreads() {
    mode_ = Mode::kThreads;
    if (!threads_[0].start([this] { hashBlocks(0); })) {
      mode_ = Mode::kHere;
      return;
    }
    if (!threads_[1].start([this] { hashBlocks(1); })) {
      // Nothing was handed over yet: the first thread ends at once, and both halves are
      // untouched for the caller's thread to go on with.
      stopThreads();
      stop_ = false;
      mode_ = Mode::kHere;
    }
  }

  void stopThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    block_ready_.notify_all();
    threads_[0].join();
    threads_[1].join();
  }

  // Hash thread `half` (0 SHA-256, 1 Keccak-256): every block handed over, in order, until the
  // digest is finished and nothing is left, or stopped.
  void hashBlocks(int half) {
    uint64_t next = 0;
    for (;;) {
      const unsigned char* block;
      size_t size;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        block_ready_.wait(lock, [&] { return stop_ || closing_ || next < handed_; });
        if (stop_ || next == handed_) return;
        block = slot(next);
        size = sizes_[next % kStreamDigestBlocks];
      }
      if (half == 0) {
        sha256_.add(block, size);
      } else {
        keccak_.add(block, size);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[half] = ++next;
      }
      slot_free_.notify_one();
    }
  }

  Sha256Half sha256_;
  KeccakHalf keccak_;
  std::unique_ptr<unsigned char[]> storage_;
  size_t filling_ = 0;  // bytes in slot(handed_); the feeder's own
  Mode mode_ = Mode::kIdle;
  bool failed_ = false;
  bool finished_ = false;

  std::mutex mutex_;
  std::condition_variable block_ready_;  // a block was handed over, or the end
  std::condition_variable slot_free_;    // a hash is done with a block
  size_t sizes_[kStreamDigestBlocks] = {};
  uint64_t handed_ = 0;
  uint64_t done_[2] = {0, 0};
  bool closing_ = false;  // no block follows those handed over
  bool stop_ = false;     // end now, hashed or not
  StageThread threads_[2];
};

StreamDigest::StreamDigest(Sha256Source sha256) : work_(std::make_unique<Work>(sha256)) {
  if (!RegisterHashes()) {
    PrintLine("WARNING: Error registering mixed hash");
    work_->fail();
  }
}

StreamDigest::~StreamDigest() = default;

bool StreamDigest::update(const unsigned char* bytes, size_t length) {
  return work_->update(bytes, length);
}

std::unique_ptr<unsigned char[]> StreamDigest::finish() {
  return work_->finish();
}

bool StreamDigest::usesSystemSha256() const {
  return work_->usesSystemSha256();
}

bool DigestInit(hash_state* state) {
  if (!RegisterHashes()) {
    PrintLine("WARNING: Error registering mixed hash");
    return false;
  }
  return hash_descriptor[MixedIndex()].init(state) == CRYPT_OK;
}

bool DigestUpdate(hash_state* state, const unsigned char* bytes, unsigned long length) {
  const int index = MixedIndex();
  if (index < 0) return false;
  return hash_descriptor[index].process(state, bytes, length) == CRYPT_OK;
}

std::unique_ptr<unsigned char[]> DigestFinish(hash_state* state) {
  const int index = MixedIndex();
  if (index < 0) return nullptr;
  auto digest = std::make_unique<unsigned char[]>(kMixedSize);
  if (hash_descriptor[index].done(state, digest.get()) != CRYPT_OK) return nullptr;
  return digest;
}

void UseLibTomMath() {
  std::call_once(g_math_once, [] { ltc_mp = ltm_desc; });
}

rsa_key* ImportPublicKey(const unsigned char* der, unsigned long length) {
  UseLibTomMath();
  auto key = std::make_unique<rsa_key>();
  if (der == nullptr || length == 0 || rsa_import(der, length, key.get()) != CRYPT_OK) {
    PrintLine("ERROR - unable to import public key.\n");
    return nullptr;
  }
  return key.release();
}

void FreePublicKey(rsa_key* key) {
  if (key == nullptr) return;
  rsa_free(key);
  delete key;
}

int VerifyPssSteps(const unsigned char* signature, unsigned long signature_length,
                   const unsigned char* hash, unsigned long hash_length, int hash_index,
                   unsigned long salt_length, int* stat, rsa_key* key) {
  *stat = 0;
  int err = hash_is_valid(hash_index);
  if (err != CRYPT_OK) return err;
  const unsigned long modulus_bits = static_cast<unsigned long>(ltc_mp.count_bits(key->N));
  const unsigned long modulus_bytes = ltc_mp.unsigned_size(key->N);
  if (modulus_bytes != signature_length) return CRYPT_INVALID_PACKET;

  auto encoded = std::make_unique<unsigned char[]>(signature_length);
  unsigned long encoded_length = signature_length;
  err = rsa_exptmod(signature, signature_length, encoded.get(), &encoded_length, PK_PUBLIC, key);
  if (err != CRYPT_OK) {
    PrintLine("1) RSA Decode failed\n");
    return err;
  }
  if (encoded_length != signature_length) {
    PrintLine("2) RSA Decode failed\n");
    return CRYPT_INVALID_PACKET;
  }
  PrintLine("Doing PSS decode\n");
  // A modulus of 8k+1 bits leaves a leading zero byte that is not part of the encoded message.
  const unsigned long skip = modulus_bits % 8 == 1 ? 1 : 0;
  return pkcs_1_pss_decode(hash, hash_length, encoded.get() + skip, encoded_length - skip,
                           salt_length, hash_index, modulus_bits, stat);
}

bool VerifyDigestSignature(const unsigned char* signature, unsigned long signature_length,
                           const unsigned char* digest64, rsa_key* key) {
  if (key == nullptr) return false;
  UseLibTomMath();
  // Callers normally hashed first (DigestInit registered everything); when the registry cannot
  // take the hashes, the missing "mixed" slot fails the check below with its message.
  (void)RegisterHashes();
  int valid = 0;
  if (signature == nullptr || VerifyPssSteps(signature, signature_length, digest64, kMixedSize,
                                             MixedIndex(), kSaltLength, &valid, key) != CRYPT_OK) {
    PrintLine("ERROR - signature verification failed.\n");
    return false;
  }
  return valid == 1;
}

void SetArchivePublicKey(rsa_key* key) {
  g_archive_key.store(key, std::memory_order_release);
}

rsa_key* ArchivePublicKey() {
  return g_archive_key.load(std::memory_order_acquire);
}
