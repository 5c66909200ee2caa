// SHA-256 from the system's own crypto library, which uses the processor's SHA instructions where
// it has them: OpenSSL's libcrypto on Linux, CommonCrypto on macOS. Every archive byte is hashed
// with SHA-256 (half of the `mixed` digest) while it is being installed, and the portable SHA-256
// of the archive code is several times slower than these (measured here: about 200 against
// 1600 MiB/s), so the archive digest takes this one whenever the system has it and falls back to
// the portable one otherwise. The values are the same either way.
//
// On Linux libcrypto is opened on first use (lazy_library.h), never linked: a run that only
// launches what is installed never maps it. One that cannot be loaded is named in one system-log
// line ("Cannot load libcrypto.so.3: ...") and Create then gives null for the rest of the process.
#pragma once

#include <cstddef>
#include <memory>

namespace platform {

// One SHA-256 computation. Any thread may create one; each is used by one thread at a time.
class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;

  // A new computation, or null when the system's library is not available.
  [[nodiscard]] static std::unique_ptr<Sha256> Create();

  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds length bytes. False when the library reports a failure, or after finish; the
  // computation is of no further use then.
  [[nodiscard]] bool update(const void* bytes, size_t length);

  // Writes the 32-byte digest of everything added to out. False when the library fails, or on a
  // second call.
  [[nodiscard]] bool finish(unsigned char* out);

  // The system's state of the computation, defined by each platform's part.
  struct State;

 private:
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
