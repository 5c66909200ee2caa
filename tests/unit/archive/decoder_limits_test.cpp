// ctest-needs: quillon-pack
// What an unverified archive may cost the decoder, through the wrapper's own pipeline and check
// (`quillon-pack extract`), with the peak resident size of the whole run: a real JRE archive
// extracts; a small signed archive whose xz header asks for a 2 GiB dictionary (its signature
// still good: it covers the archive stream, not the container) is refused at once; a signed
// archive of zeros that decodes far beyond what its few compressed bytes allow (which the packager
// itself refuses to write) stops as damaged, its target emptied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pack/records.h"
#include "support/archive_fixtures.h"
#include "support/jre_fixtures.h"
#include "support/paths.h"
#include "support/xz_fixtures.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

struct Extraction {
  ProcessResult run;
  long peak_kb = -1;  // the largest resident size of the run in KiB, from GNU time
};

Extraction Extract(const std::string& archive, const std::string& dir, const std::string& keys) {
  const std::string rss = dir + ".rss";
  Extraction e;
  e.run = RunProcess({"/usr/bin/time", "-f", "%M", "-o", rss, testsupport::PackBin(), "extract",
                      "--archive", archive, "--dir", dir, "--pubkey", keys + "/public.der"});
  // The last line; a failed run has "Command exited with non-zero status" before it.
  std::string lines = testsupport::ReadFile(rss);
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  e.peak_kb = std::atol(lines.substr(lines.rfind('\n') + 1).c_str());
  return e;
}

void Archive(const std::string& tree, const std::string& out, const std::string& keys) {
  ProcessResult r =
      RunProcess({testsupport::PackBin(), "archive", "--release", "application:Test:1", "--dir",
                  tree, "--out", out, "--key", keys + "/private.der"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

bool IsEmptyFolder(const std::string& dir) {
  return RunProcess({"find", dir, "-mindepth", "1"}).out.empty();
}

class DecoderLimits : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProcess({testsupport::PackBin(), "keygen", "--out", keys()}).exit_code, 0);
  }
  std::string keys() const { return dir_ / "keys"; }
  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

TEST_F(DecoderLimits, ARealJreExtracts) {
  Archive(testsupport::JlinkJre(), path("jre.p2.l2"), keys());
  testsupport::MakeDirs(path("out"));
  Extraction e = Extract(path("jre.p2.l2"), path("out"), keys());
  // With a key, 0 means verified and whole.
  EXPECT_EQ(e.run.exit_code, 0) << e.run.out << e.run.err;
  EXPECT_EQ(testsupport::ReadFile(path("out/lib/modules")),
            testsupport::ReadFile(testsupport::JlinkJre() + "/lib/modules"));
}

TEST_F(DecoderLimits, ADictionaryBeyondTheCapIsRefusedWithLittleMemory) {
  testsupport::MakeDirs(path("tree/lib"));
  std::string payload(470000, '\0');
  uint32_t x = 3;
  for (char& c : payload) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  testsupport::WriteFile(path("tree/lib/payload"), payload);
  Archive(path("tree"), path("small.p2.l2"), keys());
  testsupport::WriteFile(
      path("patched.p2.l2"),
      testsupport::WithDictionaryProperty(testsupport::ReadFile(path("small.p2.l2")), 38));

  // The good archive first, for the memory that its decoding takes in this build.
  testsupport::MakeDirs(path("good"));
  Extraction good = Extract(path("small.p2.l2"), path("good"), keys());
  ASSERT_EQ(good.run.exit_code, 0) << good.run.err;
  testsupport::MakeDirs(path("out"));
  Extraction e = Extract(path("patched.p2.l2"), path("out"), keys());
  EXPECT_EQ(e.run.exit_code, 1);
  // The cap's own error, not a failed allocation: nothing was allocated for the dictionary.
  EXPECT_NE(e.run.err.find("lzma_code failed: 6"), std::string::npos) << e.run.err;
  EXPECT_TRUE(IsEmptyFolder(path("out")));
  EXPECT_GT(e.peak_kb, 0);
  EXPECT_LE(e.peak_kb, good.peak_kb) << "peak resident KiB, refused against extracted";
}

TEST_F(DecoderLimits, AStreamThatExpandsPastItsBoundIsDamage) {
  testsupport::MakeDirs(path("tree"));
  testsupport::WriteFile(path("tree/zeros"), "");
  ASSERT_EQ(truncate(path("tree/zeros").c_str(), 80 << 20), 0);  // sparse: cheap to make
  // quillon-pack archive refuses to write such an archive, so it is put together from the
  // writer's parts: the signed stream, then its xz.
  const testsupport::TestKeys& signer = testsupport::SharedTestKeys();
  const std::string stream = testsupport::ArchiveStream(
      [&](pack::ArchiveStreamWriter& w) {
        w.AddFile(pack::kRecordFile, "zeros", path("tree/zeros"));
      },
      signer.private_key);
  testsupport::WriteFile(path("zeros.p2.l2"), pack::CompressXz(stream));
  testsupport::MakeDirs(path("signer"));
  testsupport::WriteFile(path("signer/public.der"),
                         std::string(signer.der.public_der.begin(), signer.der.public_der.end()));

  testsupport::MakeDirs(path("out"));
  Extraction e = Extract(path("zeros.p2.l2"), path("out"), path("signer"));
  EXPECT_EQ(e.run.exit_code, 1);
  // Refused by whichever bound sees it first: the entry that declares more than can still arrive,
  // or the decoder's own (tested alone in the stage's tests).
  EXPECT_TRUE(e.run.err.find("The xz stream decodes to more than") != std::string::npos ||
              e.run.err.find("that can still arrive: the archive is refused") != std::string::npos)
      << e.run.err;
  EXPECT_TRUE(IsEmptyFolder(path("out")));
}

}  // namespace
