#include "platform/sha256_backend.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <mutex>
#include <utility>

#include "platform/lazy_library.h"

namespace platform {
namespace {

// The file name names the ABI of the header we are compiled against.
static_assert(OPENSSL_VERSION_MAJOR == 3, "libcrypto's ABI changed: update the library file name");

// The digest interface of libcrypto, which picks the processor's SHA instructions itself.
struct Libcrypto {
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
};

const Libcrypto* LoadLibcrypto() {
  static Libcrypto crypto;
  static bool usable = false;
  static std::once_flag once;
  std::call_once(once, [] {
    LazyLibrary library("libcrypto.so.3");
    library.bind(&crypto.md_ctx_new, "EVP_MD_CTX_new");
    library.bind(&crypto.md_ctx_free, "EVP_MD_CTX_free");
    library.bind(&crypto.sha256, "EVP_sha256");
    library.bind(&crypto.digest_init, "EVP_DigestInit_ex");
    library.bind(&crypto.digest_update, "EVP_DigestUpdate");
    library.bind(&crypto.digest_final, "EVP_DigestFinal_ex");
    usable = library.finish("archives are digested with the built-in SHA-256");
  });
  return usable ? &crypto : nullptr;
}

}  // namespace

struct Sha256::State {
  const Libcrypto* crypto = nullptr;
  EVP_MD_CTX* context = nullptr;
  bool usable = false;  // false after a failure or the finish

  ~State() {
    if (context != nullptr) crypto->md_ctx_free(context);
  }
};

std::unique_ptr<Sha256> Sha256::Create() {
  const Libcrypto* crypto = LoadLibcrypto();
  if (crypto == nullptr) return nullptr;
  auto state = std::make_unique<State>();
  state->crypto = crypto;
  state->context = crypto->md_ctx_new();
  if (state->context == nullptr ||
      crypto->digest_init(state->context, crypto->sha256(), nullptr) != 1) {
    return nullptr;
  }
  state->usable = true;
  return std::unique_ptr<Sha256>(new Sha256(std::move(state)));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}

Sha256::~Sha256() = default;

bool Sha256::update(const void* bytes, size_t length) {
  if (!state_->usable) return false;
  if (length == 0) return true;
  if (state_->crypto->digest_update(state_->context, bytes, length) != 1) state_->usable = false;
  return state_->usable;
}

bool Sha256::finish(unsigned char* out) {
  if (!state_->usable) return false;
  state_->usable = false;
  unsigned int length = 0;
  return state_->crypto->digest_final(state_->context, out, &length) == 1 && length == kDigestSize;
}

}  // namespace platform
