// ctest-needs: quillon-pack
// The system's SHA-256 (libcrypto, opened on first use) against published values and the
// system's sha256sum, fed in any pieces; and the fallback: with a libcrypto that cannot be loaded,
// the packager's digest and extraction, which take the wrapper's own digest code, give the same
// results and say once why the built-in SHA-256 is used.
#include "platform/sha256_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/paths.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

using testsupport::Hex;

// SHA-256 through the backend, fed in pieces of the given sizes (cycled).
std::string Sha256InPieces(const std::string& input, const std::vector<size_t>& pieces) {
  std::unique_ptr<platform::Sha256> sha = platform::Sha256::Create();
  if (!sha) return "no system SHA-256";
  size_t offset = 0;
  for (size_t i = 0; offset < input.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], input.size() - offset);
    if (!sha->update(input.data() + offset, n)) return "update failed";
    offset += n;
  }
  unsigned char out[platform::Sha256::kDigestSize];
  return sha->finish(out) ? Hex(out, sizeof out) : "finish failed";
}

TEST(SystemSha256, PublishedValues) {
  struct Case {
    std::string input;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256InPieces(c.input, {c.input.size() + 1}), c.sha256) << c.input.size();
    EXPECT_EQ(Sha256InPieces(c.input, {7, 64, 1}), c.sha256) << c.input.size() << " in pieces";
  }
}

TEST(SystemSha256, EqualsSha256sumOverManyBlocks) {
  TempDir dir;
  std::string input(3 << 20, '\0');
  uint32_t x = 1;
  for (char& c : input) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  testsupport::WriteFile(dir / "data", input);
  ProcessResult sum = RunProcess({"sha256sum", dir / "data"});
  ASSERT_EQ(sum.exit_code, 0) << sum.err;
  const std::string expected = sum.out.substr(0, 64);
  for (const auto& pieces : std::vector<std::vector<size_t>>{{1 << 20}, {65536}, {63, 65, 4097}}) {
    EXPECT_EQ(Sha256InPieces(input, pieces), expected) << "first piece " << pieces[0];
  }
}

TEST(SystemSha256, FinishedComputationRefusesMoreWork) {
  std::unique_ptr<platform::Sha256> sha = platform::Sha256::Create();
  ASSERT_TRUE(sha);
  unsigned char out[platform::Sha256::kDigestSize];
  ASSERT_TRUE(sha->update("x", 1));
  ASSERT_TRUE(sha->finish(out));
  EXPECT_FALSE(sha->update("x", 1));
  EXPECT_FALSE(sha->finish(out));
}

// The packager's digest and extract run the wrapper's StreamDigest. With an empty file named
// libcrypto.so.3 first on the loader's path, libcrypto cannot be loaded: the results must not
// change, and the one system-log line must say so.
TEST(SystemSha256, WithoutLibcryptoTheBuiltInSha256GivesTheSameResults) {
  TempDir dir;
  const std::string pack = testsupport::PackBin();
  testsupport::MakeDirs(dir / "stand-ins");
  testsupport::WriteFile(dir / "stand-ins/libcrypto.so.3", "");
  testsupport::MakeDirs(dir / "tree/lib");
  std::string payload(700000, '\0');
  uint32_t x = 7;
  for (char& c : payload) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  testsupport::WriteFile(dir / "tree/lib/payload", payload);
  ASSERT_EQ(RunProcess({pack, "keygen", "--out", dir / "keys"}).exit_code, 0);
  ProcessResult archived =
      RunProcess({pack, "archive", "--release", "application:Test:1", "--dir", dir / "tree",
                  "--out", dir / "tree.p2.l2", "--key", dir / "keys/private.der"});
  ASSERT_EQ(archived.exit_code, 0) << archived.err;

  ProcessOptions without;
  without.env_set = {"LD_LIBRARY_PATH=" + dir / "stand-ins"};
  const std::string line = "Cannot load libcrypto.so.3: ";
  ProcessResult with_digest = RunProcess({pack, "digest", dir / "tree.p2.l2"});
  ProcessResult without_digest = RunProcess({pack, "digest", dir / "tree.p2.l2"}, without);
  ASSERT_EQ(with_digest.exit_code, 0) << with_digest.err;
  EXPECT_EQ(without_digest.exit_code, 0) << without_digest.err;
  EXPECT_EQ(without_digest.out, with_digest.out);
  EXPECT_EQ(with_digest.err.find(line), std::string::npos) << with_digest.err;
  const size_t at = without_digest.err.find(line);
  ASSERT_NE(at, std::string::npos) << without_digest.err;
  EXPECT_EQ(without_digest.err.find(line, at + 1), std::string::npos) << "said twice";
  EXPECT_NE(without_digest.err.find("; archives are digested with the built-in SHA-256"),
            std::string::npos)
      << without_digest.err;

  testsupport::MakeDirs(dir / "out");
  ProcessResult extracted = RunProcess({pack, "extract", "--archive", dir / "tree.p2.l2", "--dir",
                                        dir / "out", "--pubkey", dir / "keys/public.der"},
                                       without);
  // With a key, 0 means the signature verified over the built-in SHA-256's digest.
  EXPECT_EQ(extracted.exit_code, 0) << extracted.out << extracted.err;
  EXPECT_NE(extracted.err.find(line), std::string::npos) << extracted.err;
  EXPECT_TRUE(testsupport::ReadFile(dir / "out/lib/payload") == payload);
}

}  // namespace
