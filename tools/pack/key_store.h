// Where the signing keys of `app` and `publish` come from, and where they must never go.
//
// An application's own key lives in the user's configuration folder, apart from everything the
// packager writes for others to get:
//
//   ConfigHome()/quillon/keys/NAME/private.der   the key (mode 0600; PKCS #1 DER)
//                                 /public.der    its public half, and public.hex (as a tail holds
//                                 it)
//
// The folder (0700) and the key are made on first use, each exclusively, and afterwards read
// only while they are the user's own and private: a link, another owner or any access for group
// or others is refused with the reason, since whoever can plant or swap the key gets their key
// into every later bundle. A key is read once into memory, and those bytes sign: nothing reads
// the file again after it was checked.
//
// Refusals throw UsageError (exit status 2); what fails on the way throws std::runtime_error.
// Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/keys.h"

namespace pack {

struct SigningKey {
  std::string path;   // the private.der it was read from, for messages
  Bytes private_der;  // PKCS #1 RSAPrivateKey
  bool made = false;  // made by this run
};

// The folder of NAME's default key: ConfigHome()/quillon/keys/NAME.
std::string DefaultKeyFolder(const std::string& app_name);

// NAME's default key, read from its folder or made there on first use (with public.der and
// public.hex beside it).
SigningKey DefaultSigningKey(const std::string& app_name);

// The private.der given with option, read once; refused when it cannot be read or is no RSA
// private key.
SigningKey GivenSigningKey(const std::string& option, const std::string& path);

// Whether bytes are a private key of any kind the packager could have been handed: RSA private
// key DER (PKCS #1 or #8) or a PEM block of a private key ("-----BEGIN ... PRIVATE KEY-----").
bool IsPrivateKey(const std::string& bytes);

// Private keys are small: a file larger than this is none.
constexpr size_t kMaxPrivateKeyFile = 64 << 10;

// Refuses (UsageError naming option and the key's path) a folder that whoever gets it would get
// a private key with: a private key file directly in dir or in a folder directly inside it
// (links are not followed), or the key at key_path (when given) anywhere below dir. This is how
// the destination of `app` and `publish`, which users publish or pass on whole, is looked at.
void CheckHoldsNoPrivateKey(const std::string& option, const std::string& dir,
                            const std::string& key_path);

// Refuses (UsageError naming option and the key's path) a tree to be packed, listed as entries
// (ListArchiveEntries of dir), that holds a private key among its files.
void CheckEntriesHoldNoPrivateKey(const std::string& option, const std::string& dir,
                                  const std::vector<ArchiveEntry>& entries);

}  // namespace pack
