// quillon-pack's key commands as packagers and scripts use them: make a key folder, digest a
// file, sign the digest, verify it; and the exit status of each kind of failure.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/paths.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunPack;

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string LastLine(const std::string& text) {
  const std::string trimmed = Trimmed(text);
  const size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

class PackKeys : public testing::Test {
 protected:
  void SetUp() override {
    const ProcessResult made = RunPack({"keygen", "--out", keys_});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    testsupport::WriteFile(dir_ / "abc", "abc");
  }

  testsupport::TempDir dir_{"qpackkeys"};
  const std::string keys_ = dir_ / "keys";
};

TEST_F(PackKeys, DigestSignAndVerifyRoundTrip) {
  const ProcessResult digest = RunPack({"digest", dir_ / "abc"});
  ASSERT_EQ(digest.exit_code, 0) << digest.err;
  EXPECT_EQ(digest.out,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n");
  const std::string hex = Trimmed(digest.out);

  const ProcessResult signature =
      RunPack({"sign-digest", "--key", keys_ + "/private.der", "--digest", hex});
  ASSERT_EQ(signature.exit_code, 0) << signature.err;
  const std::string sig = Trimmed(signature.out);
  EXPECT_EQ(sig.size(), 512u) << "2048-bit key, two hex digits a byte";

  const ProcessResult verified =
      RunPack({"verify-digest", "--pubkey", keys_ + "/public.der", "--digest", hex, "--sig", sig});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(verified.out, "Doing PSS decode\nverified\n");

  // Upper-case hex is the same signature.
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(
      RunPack({"verify-digest", "--pubkey", keys_ + "/public.der", "--digest", hex, "--sig", upper})
          .exit_code,
      0);

  std::string other = hex;
  other[0] = other[0] == '0' ? '1' : '0';
  const ProcessResult invalid = RunPack(
      {"verify-digest", "--pubkey", keys_ + "/public.der", "--digest", other, "--sig", sig});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_EQ(LastLine(invalid.out), "invalid");

  const ProcessResult short_sig = RunPack({"verify-digest", "--pubkey", keys_ + "/public.der",
                                           "--digest", hex, "--sig", sig.substr(2)});
  EXPECT_EQ(short_sig.exit_code, 1);
  EXPECT_EQ(short_sig.out, "ERROR - signature verification failed.\ninvalid\n");
}

TEST_F(PackKeys, UnusableInputExitsWithTwo) {
  const std::string digest(128, 'a');
  const std::string priv = keys_ + "/private.der";
  const std::string pub = keys_ + "/public.der";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"keygen over an existing key", {"keygen", "--out", keys_}},
      {"digest of a missing file", {"digest", dir_ / "missing"}},
      {"digest too short", {"sign-digest", "--key", priv, "--digest", digest.substr(2)}},
      {"digest not hex", {"sign-digest", "--key", priv, "--digest", std::string(128, 'g')}},
      {"public key to sign with", {"sign-digest", "--key", pub, "--digest", digest}},
      {"missing key", {"sign-digest", "--key", dir_ / "none.der", "--digest", digest}},
      {"signature not hex", {"verify-digest", "--pubkey", pub, "--digest", digest, "--sig", "xyz"}},
      {"not a key", {"verify-digest", "--pubkey", dir_ / "abc", "--digest", digest, "--sig", "00"}},
  };
  for (const Case& c : cases) {
    const ProcessResult result = RunPack(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.name << ": " << result.out << result.err;
    EXPECT_NE(result.err.find("quillon-pack: "), std::string::npos) << c.name;
  }
  EXPECT_EQ(RunPack({"keygen", "--out", keys_, "--force"}).exit_code, 0);
}

}  // namespace
