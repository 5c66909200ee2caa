// ctest-labels: tsan
// The unarchiver over a RingBuffer that a producer thread fills: what each entry makes, the
// digest over exactly the bytes read before the signature block, the verification decisions,
// refused paths, links in the target, pack200 entries with the stand-in unpack200, nested
// archives through the context's opener, and the failure path that empties the target and
// reports the outcome that ends the run.
#include "archive/unarchiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pack/records.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using pack::ArchiveStreamWriter;
using pack::kRecordFile;
using pack::kRecordFolder;
using pack::kRecordPack200;
using testsupport::ArchiveStream;
using testsupport::Feeder;
using testsupport::SharedTestKeys;
using testsupport::SnapshotTree;
using testsupport::TempDir;
using testsupport::TestArchiveContext;
using testsupport::Tree;

using Buffer = RingBufferPtr;

// The capacity of the middle buffer of an unpack pipeline.
constexpr int32_t kSourceCapacity = 102400;

// ExtractArchive on the test thread while a feeder writes stream in pieces of piece bytes.
ArchiveOutcome Extract(const std::string& stream, const std::string& target,
                       const ArchiveContext& context, size_t piece = 65536) {
  Buffer source(RingBuffer_create(2, kSourceCapacity));
  Feeder feeder(source.get(), stream, piece);
  ArchiveOutcome outcome = ExtractArchive(source.get(), target, context);
  RingBuffer_close(source.get());  // unblocks a feeder left with bytes after the signature
  feeder.Join();
  return outcome;
}

std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A small tree with the shapes that matter: nested folders, an empty folder, a file larger than
// both the source buffer and the 1 MiB chunk, a name with blanks, a zero-length file.
void WriteSampleEntries(ArchiveStreamWriter& w) {
  w.AddFolder("bin");
  w.AddFolder("lib");
  w.AddFolder("lib/empty");
  w.AddContent(kRecordFile, "bin/tool", "#!/bin/sh\necho tool\n");
  w.AddContent(kRecordFile, "lib/big.bin", Repeat("0123456789abcdef", 150000));
  w.AddContent(kRecordFile, "lib/with blanks.txt", "spaces");
  w.AddContent(kRecordFile, "deep/er/zero", "");
}

const Tree& SampleTree() {
  static const Tree tree = {
      {"bin", "<dir>"},
      {"bin/tool", "#!/bin/sh\necho tool\n"},
      {"lib", "<dir>"},
      {"lib/empty", "<dir>"},
      {"lib/big.bin", Repeat("0123456789abcdef", 150000)},
      {"lib/with blanks.txt", "spaces"},
      // The zero-length file itself is not created, its parent folders are.
      {"deep", "<dir>"},
      {"deep/er", "<dir>"},
  };
  return tree;
}

class Unarchiver : public ::testing::Test {
 protected:
  rsa_key* signer() const { return SharedTestKeys().private_key; }
  // The contexts of a run with the test key set, and of one without a key.
  static ArchiveContext Keyed() { return TestArchiveContext(SharedTestKeys().public_key); }
  static ArchiveContext Unkeyed() { return TestArchiveContext(nullptr); }
};

TEST_F(Unarchiver, SignedArchiveExtractsWholeWhetherFedAtOnceOrByteByByte) {
  std::string stream = ArchiveStream(WriteSampleEntries, signer());
  for (size_t piece : {size_t{kSourceCapacity}, size_t{1}, size_t{7777}}) {
    SCOPED_TRACE(piece);
    TempDir target;
    EXPECT_EQ(Extract(stream, target.path(), Keyed(), piece), ArchiveOutcome::kOk);
    EXPECT_EQ(SnapshotTree(target.path()), SampleTree());
  }
}

TEST_F(Unarchiver, UnsignedArchiveExtractsWhenNoKeyIsSet) {
  TempDir target;
  EXPECT_EQ(Extract(ArchiveStream(WriteSampleEntries, nullptr), target.path(), Unkeyed()),
            ArchiveOutcome::kOk);
  EXPECT_EQ(SnapshotTree(target.path()), SampleTree());
}

TEST_F(Unarchiver, ArchiveOfOnlyTheSignatureBlockVerifiesTheDigestOfNothing) {
  TempDir target;
  testsupport::StdoutCapture out;
  ArchiveOutcome outcome =
      Extract(ArchiveStream([](ArchiveStreamWriter&) {}, signer()), target.path(), Keyed());
  std::string log = out.Finish();
  EXPECT_EQ(outcome, ArchiveOutcome::kOk);
  EXPECT_NE(log.find("[Unarchiver] Archive signature verified.\n"), std::string::npos) << log;
  EXPECT_TRUE(SnapshotTree(target.path()).empty());
}

// An archive may carry several signature blocks over its one digest; it verifies when one of the
// first kMaxSignatureBlocks does with a key of the context (its key, then the keys it also
// trusts), in whatever order they come. Keys also trusted count only beside a key: a context
// without one takes no signed archive.
TEST_F(Unarchiver, AnyOfSeveralSignaturesVerifiesWithAnyTrustedKey) {
  rsa_key* ours = SharedTestKeys().private_key;
  rsa_key* theirs = testsupport::OtherTestKeys().private_key;
  auto signed_by = [](const std::vector<rsa_key*>& keys) {
    std::string stream;
    ArchiveStreamWriter w([&stream](const char* b, size_t n) { stream.append(b, n); });
    WriteSampleEntries(w);
    w.AddSignatures(keys);
    return stream;
  };
  auto context = [](rsa_key* key, std::vector<rsa_key*> also) {
    ArchiveContext c = TestArchiveContext(key);
    c.also_trusted = std::move(also);
    return c;
  };
  rsa_key* ours_public = SharedTestKeys().public_key;
  rsa_key* theirs_public = testsupport::OtherTestKeys().public_key;
  std::vector<rsa_key*> nine_then_ours(kMaxSignatureBlocks, theirs);
  nine_then_ours.push_back(ours);
  struct Case {
    const char* name;
    std::vector<rsa_key*> signers;
    ArchiveContext context;
    ArchiveOutcome outcome;
  } cases[] = {
      {"ours", {ours}, context(ours_public, {}), ArchiveOutcome::kOk},
      {"theirs, then ours", {theirs, ours}, context(ours_public, {}), ArchiveOutcome::kOk},
      {"ours, then theirs, for a bundle of theirs",
       {ours, theirs},
       context(theirs_public, {}),
       ArchiveOutcome::kOk},
      {"theirs, trusted beside ours",
       {theirs},
       context(ours_public, {theirs_public}),
       ArchiveOutcome::kOk},
      {"theirs only", {theirs}, context(ours_public, {}), ArchiveOutcome::kBadSignature},
      {"theirs, trusted without a key",
       {theirs},
       context(nullptr, {theirs_public}),
       ArchiveOutcome::kBadSignature},
      {"ours after as many blocks as are read", nine_then_ours, context(ours_public, {}),
       ArchiveOutcome::kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome = Extract(signed_by(c.signers), target.path(), c.context);
    out.Finish();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(SnapshotTree(target.path()),
              c.outcome == ArchiveOutcome::kOk ? SampleTree() : Tree{});
  }
}

// The log of a small signed archive, line for line.
TEST_F(Unarchiver, LogsEveryStepInItsOwnWords) {
  TempDir target;
  std::string stream = ArchiveStream(
      [](ArchiveStreamWriter& w) {
        w.AddFolder("d");
        w.AddContent(kRecordFile, "d/f", "abc");
        w.AddContent(kRecordFile, "e", "");
        w.AddContent(kRecordFile, "qnArcSpBlock_Other", "x");
      },
      signer());
  testsupport::StdoutCapture out;
  ASSERT_EQ(Extract(stream, target.path(), Keyed()), ArchiveOutcome::kOk);
  std::string log = testsupport::WithoutLogPrefixes(out.Finish());
  const std::string t = target.path();
  const std::string expected =
      "[Unarchiver] [START] Extracting archive " + t + "\n" +
      "[Unarchiver] Extracting d (::1 from 1)\n"
      "\t[Unarchiver] Created folder d\n"
      "[Unarchiver] Extracting d/f (::3 from 3)\n"
      "\t[Unarchiver] Extracting to file d/f (length:3)\n"
      "[Unarchiver] Extracted d/f length:3\n"
      "[Unarchiver] Extracting e (::3 from 3)\n"
      "\t[Unarchiver] Skipping empty file e\n"
      "[Unarchiver] Found special block qnArcSpBlock_Other\n"
      "[Unarchiver] Extracting qnArcSpBlock_Other (::3 from 3)\n"
      "\t[Unarchiver] Extracting to file qnArcSpBlock_Other (length:1)\n"
      "[Unarchiver] Extracted qnArcSpBlock_Other length:1\n"
      "[Unarchiver] Found special block qnArcSpBlock_DigitalSignature1\n"
      "[Unarchiver] Extracting qnArcSpBlock_DigitalSignature1 (::3 from 3)\n"
      "[Unarchiver] Verifying signature\n"
      "[Unarchiver] Produced a signature of length 256\n"
      "Doing PSS decode\n"
      "[Unarchiver] Archive signature verified.\n"
      "[Unarchiver] [END] Extracting archive " +
      t + "\n";
  EXPECT_EQ(log, expected);
  EXPECT_EQ(testsupport::ReadFile(t + "/qnArcSpBlock_Other"), "x");
}

// After the signature blocks nothing is made: an entry that follows them is looked at only as
// far as its path, which names no signature block, and the rest of it is never read.
TEST_F(Unarchiver, NothingAfterTheSignatureBlocksIsMade) {
  TempDir target;
  std::string stream = ArchiveStream(WriteSampleEntries, signer());
  const std::string trailer = pack::ArchiveRecordHeader(kRecordFile, "after", 3) + "bad";
  Buffer source(RingBuffer_create(2, kSourceCapacity));
  Feeder feeder(source.get(), stream + trailer, 1);
  ASSERT_EQ(ExtractArchive(source.get(), target.path(), Keyed()), ArchiveOutcome::kOk);
  feeder.Join();
  std::string left(trailer.size() + 1, '\0');
  int32_t got = 0;
  for (int32_t n; (n = RingBuffer_read(source.get(), &left[got], 64)) > 0;) got += n;
  EXPECT_EQ(left.substr(0, got), trailer.substr(std::string("3\0after\0", 8).size()));
  EXPECT_FALSE(testsupport::PathExists(target / "after"));
}

TEST_F(Unarchiver, SignatureBlockWithLengthZeroIsAnEmptyFileEntry) {
  TempDir target;
  std::string stream =
      ArchiveStream([](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "a", "1"); }, nullptr);
  stream += pack::ArchiveRecordHeader(kRecordFile, "qnArcSpBlock_DigitalSignature1", 0);
  stream += pack::ArchiveRecordHeader(kRecordFile, "b", 1) + "2";
  EXPECT_EQ(Extract(stream, target.path(), Unkeyed()), ArchiveOutcome::kOk);
  EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"a", "1"}, {"b", "2"}}));
}

// Every byte before the signature block counts: one changed byte anywhere, or a block that is
// gone, a signature that does not belong, or a stream cut inside an entry, and everything the
// archive made is removed (what was in the target before stays), the failure block is the last
// thing logged, and the outcome ends the run.
struct FailureCase {
  const char* name;
  bool key_set;
  std::function<std::string(const std::string& signed_stream, const std::string& unsigned_stream)>
      make;
};

std::string Flip(std::string stream, const std::string& near) {
  size_t at = stream.find(near);
  EXPECT_NE(at, std::string::npos) << near;
  stream[at] ^= 0x01;
  return stream;
}

TEST_F(Unarchiver, FailedVerificationRemovesWhatTheArchiveMadeAndEndsTheRun) {
  // The type text of "lib/with blanks.txt" goes from 3 to 4: still a file, extracted the same.
  const std::string type_of_blanks = "3" + std::string(1, '\0') + "lib/with";
  const FailureCase cases[] = {
      {"path byte", true,
       [](const std::string& s, const std::string&) { return Flip(s, "with blanks"); }},
      {"type text", true,
       [&](const std::string& s, const std::string&) {
         std::string t = s;
         t[t.find(type_of_blanks)] = '4';
         return t;
       }},
      {"content byte", true,
       [](const std::string& s, const std::string&) { return Flip(s, "spaces"); }},
      {"length text", true,
       [](const std::string& s, const std::string&) {
         return Flip(s, std::string("20") + std::string(1, '\0') + "#!");
       }},
      {"signature removed", true, [](const std::string&, const std::string& u) { return u; }},
      {"signature of another key", true,
       [](const std::string&, const std::string&) {
         return ArchiveStream(WriteSampleEntries, testsupport::OtherTestKeys().private_key);
       }},
      {"signature while no key is set", false,
       [](const std::string& s, const std::string&) { return s; }},
      {"content cut short", true,
       [](const std::string& s, const std::string&) { return s.substr(0, s.find("spaces") + 3); }},
  };
  const std::string signed_stream = ArchiveStream(WriteSampleEntries, signer());
  const std::string unsigned_stream = ArchiveStream(WriteSampleEntries, nullptr);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outer;
    const std::string target = outer / "target";
    testsupport::MakeDirs(target);
    testsupport::WriteFile(target + "/already-there", "old");
    testsupport::WriteFile(outer / "outside", "keep");
    const std::string stream = c.make(signed_stream, unsigned_stream);
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome = Extract(stream, target, c.key_set ? Keyed() : Unkeyed());
    const std::string text = testsupport::WithoutLogPrefixes(out.Finish());
    EXPECT_EQ(outcome, ArchiveOutcome::kBadSignature);
    EXPECT_TRUE(MustEndRun(outcome));
    EXPECT_EQ(SnapshotTree(target), (Tree{{"already-there", "old"}}))
        << "not exactly what the archive made was removed";
    EXPECT_EQ(testsupport::ReadFile(outer / "outside"), "keep");
    const std::string row = std::string(71, '*') + "\n";
    const std::string error =
        "[Unarchiver] ERROR - unable to verify signature of hash of archive.\n";
    const std::string disregard = "[Unarchiver] Quillon will disregard this update.\n";
    size_t block = text.find(row + error + disregard);
    EXPECT_NE(block, std::string::npos) << text;
    EXPECT_EQ(text.find(error, block + row.size() + 1), std::string::npos) << "reported twice";
    ASSERT_GE(text.size(), row.size());
    EXPECT_EQ(text.substr(text.size() - row.size()), row) << "logged after the failure block";
    EXPECT_EQ(text.find("[Unarchiver] [END]"), std::string::npos);
  }
}

// The failure path leaves nothing behind, not even the names of a dot and one character that
// emptying a folder keeps by rule.
TEST_F(Unarchiver, FailurePathAlsoRemovesShortDotNames) {
  TempDir outer;
  const std::string target = outer / "t";
  testsupport::MakeDirs(target);
  std::string stream = ArchiveStream(
      [](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, ".a", "hidden");
        w.AddContent(kRecordFile, ".b/inner", "hidden too");
        w.AddContent(kRecordFile, "lib/.c/inner", "hidden deeper");
      },
      nullptr);
  testsupport::StdoutCapture out;
  EXPECT_EQ(Extract(stream, target, Keyed()), ArchiveOutcome::kBadSignature);
  out.Finish();
  EXPECT_TRUE(SnapshotTree(target).empty());
}

TEST_F(Unarchiver, ContentCutShortWithoutAKeyIsReportedAndKeepsWhatArrived) {
  TempDir target;
  std::string stream = ArchiveStream(WriteSampleEntries, nullptr);
  stream = stream.substr(0, stream.find("spaces") + 3);
  testsupport::StdoutCapture out;
  ArchiveOutcome outcome = Extract(stream, target.path(), Unkeyed());
  std::string log = out.Finish();
  EXPECT_EQ(outcome, ArchiveOutcome::kDamaged);
  EXPECT_FALSE(MustEndRun(outcome));
  EXPECT_EQ(testsupport::ReadFile(target / "lib/with blanks.txt"), "spa");
  EXPECT_NE(log.find("[Unarchiver] WARNING. The archive ended inside an entry: it is damaged.\n"),
            std::string::npos);
}

// Refused paths: nothing is made for them, anywhere; their bytes still count toward the digest
// (the archive verifies), and the entries after them extract.
TEST_F(Unarchiver, PathsThatLeaveTheTargetAreRefusedButDigested) {
  TempDir outer;
  const std::string target = outer / "t";
  testsupport::MakeDirs(target);
  const std::string etc_name = "/etc/quillon-refused-" + std::to_string(getpid());
  const std::string absolute_elsewhere = outer / "abs-elsewhere";
  const std::vector<std::string> refused = {etc_name, absolute_elsewhere, "a/../../x", "../x", "..",
                                            "a/..",   "ok/../../y.p2.l2"};
  std::string stream = ArchiveStream(
      [&](ArchiveStreamWriter& w) {
        for (const std::string& path : refused) w.AddContent(kRecordFile, path, "evil");
        w.AddFolder("../folder");
        w.AddContent(kRecordPack200, "../packed", testsupport::FakePack200("evil"));
        w.AddContent(kRecordFile, "a/..b", "allowed: not a .. component");
        w.AddContent(kRecordFile, "after", "fine");
      },
      signer());
  testsupport::StdoutCapture out;
  ArchiveOutcome outcome = Extract(stream, target, Keyed());
  std::string log = out.Finish();
  EXPECT_EQ(outcome, ArchiveOutcome::kOk);
  EXPECT_FALSE(testsupport::PathExists(etc_name));
  unlink(etc_name.c_str());
  EXPECT_EQ(SnapshotTree(outer.path()), (Tree{{"t", "<dir>"},
                                              {"t/a", "<dir>"},
                                              {"t/a/..b", "allowed: not a .. component"},
                                              {"t/after", "fine"}}));
  EXPECT_NE(log.find("[Unarchiver] WARNING. Refusing entry a/../../x"), std::string::npos);
  EXPECT_NE(log.find("[Unarchiver] WARNING. Refusing entry ../packed.p2"), std::string::npos);
  EXPECT_NE(log.find("[Unarchiver] Archive signature verified."), std::string::npos);
}

// A link already standing where an entry goes is replaced; what it points to is not touched.
TEST_F(Unarchiver, LinksInTheTargetAreReplacedNeverWrittenThrough) {
  TempDir outer;
  const std::string target = outer / "t";
  const std::string elsewhere = outer / "elsewhere";
  testsupport::MakeDirs(target);
  testsupport::MakeDirs(elsewhere);
  testsupport::WriteFile(elsewhere + "/file", "outside");
  ASSERT_EQ(symlink((elsewhere + "/file").c_str(), (target + "/file").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (target + "/lib").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (target + "/folder").c_str()), 0);
  std::string stream = ArchiveStream(
      [](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, "file", "inside");
        w.AddContent(kRecordFile, "lib/x", "inside too");
        w.AddFolder("folder");
      },
      nullptr);
  EXPECT_EQ(Extract(stream, target, Unkeyed()), ArchiveOutcome::kOk);
  EXPECT_EQ(SnapshotTree(elsewhere), (Tree{{"file", "outside"}}));
  EXPECT_EQ(
      SnapshotTree(target),
      (Tree{{"file", "inside"}, {"folder", "<dir>"}, {"lib", "<dir>"}, {"lib/x", "inside too"}}));
}

// Nothing an archive brings is made executable before it verified, whatever its name: files
// and folders get the unarchiver's own modes.
TEST_F(Unarchiver, NoEntryIsMadeExecutableForItsName) {
  TempDir target;
  std::string stream = ArchiveStream(
      [](ArchiveStreamWriter& w) {
        w.AddFolder("unpack200-tools");
        w.AddContent(kRecordFile, "bin/unpack200", "#!/bin/sh\n");
        w.AddContent(kRecordFile, "bin/other", "#!/bin/sh\n");
      },
      nullptr);
  ASSERT_EQ(Extract(stream, target.path(), Unkeyed()), ArchiveOutcome::kOk);
  const struct {
    const char* path;
    mode_t mode;
  } expected[] = {{"bin", kExtractedFolderMode},
                  {"unpack200-tools", kExtractedFolderMode},
                  {"bin/unpack200", kExtractedFileMode},
                  {"bin/other", kExtractedFileMode}};
  for (const auto& e : expected) {
    struct stat st;
    ASSERT_EQ(lstat((target / e.path).c_str(), &st), 0) << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
  }
}

TEST_F(Unarchiver, Pack200EntriesAreUnpackedWithTheJresTool) {
  TempDir target;
  TempDir scratch;
  const std::string calls = scratch / "calls";
  setenv("FAKE_UNPACK200_LOG", calls.c_str(), 1);
  std::string stream = ArchiveStream(
      [](ArchiveStreamWriter& w) {
        w.AddContent(kRecordPack200, "lib/x.jar", testsupport::FakePack200("jar bytes"));
        w.AddContent(kRecordPack200, "lib/broken.jar", "not packed at all");
        w.AddContent(kRecordFile, "after", "still extracted");
      },
      signer());
  testsupport::StdoutCapture out;
  ArchiveOutcome outcome =
      Extract(stream, target.path(),
              TestArchiveContext(SharedTestKeys().public_key, testsupport::FakeUnpack200()));
  std::string log = out.Finish();
  unsetenv("FAKE_UNPACK200_LOG");
  EXPECT_EQ(outcome, ArchiveOutcome::kOk);
  EXPECT_EQ(SnapshotTree(target.path()),
            (Tree{{"after", "still extracted"}, {"lib", "<dir>"}, {"lib/x.jar", "jar bytes"}}));
  const std::string t = target.path();
  EXPECT_EQ(testsupport::ReadFile(calls), t + "/lib/x.jar.p2\n" + t + "/lib/x.jar\n" + t +
                                              "/lib/broken.jar.p2\n" + t + "/lib/broken.jar\n");
  // The tool runs only once the archive has verified, after every entry has arrived.
  EXPECT_NE(log.find("\t[Unarchiver] Unpacking lib/x.jar.p2 waits for the end of the archive and "
                     "its check.\n"),
            std::string::npos)
      << log;
  EXPECT_LT(log.find("[Unarchiver] Archive signature verified.\n"),
            log.find("\t[Unarchiver] Requires unpacking200...\n"))
      << log;
  EXPECT_LT(log.find("Extracting after"), log.find("\t[Unarchiver] Requires unpacking200...\n"));
  EXPECT_NE(
      log.find("\t[Unarchiver] ERROR: unpack200 (" + t + "/lib/broken.jar) does not exist!\n"),
      std::string::npos);

  // Without a program for them, packed entries leave nothing, and say so.
  TempDir bare;
  testsupport::StdoutCapture bare_out;
  EXPECT_EQ(Extract(stream, bare.path(), Keyed()), ArchiveOutcome::kOk);
  log = bare_out.Finish();
  EXPECT_EQ(SnapshotTree(bare.path()), (Tree{{"after", "still extracted"}, {"lib", "<dir>"}}));
  EXPECT_NE(
      log.find("\t[Unarchiver] ERROR: unpack200 (" + bare.path() + "/lib/x.jar) does not exist!\n"),
      std::string::npos);
}

// The tail's records are read one at a time, without digest or verification (a key in the
// context changes nothing).
TEST_F(Unarchiver, SingleEntriesComeOneAtATime) {
  const ArchiveContext context = Keyed();
  TempDir target;
  std::string stream;
  pack::WriteArchiveRecord(&stream, {kRecordFile, "nativesplash.png", "png"});
  pack::WriteArchiveRecord(&stream, {kRecordFolder, "f", ""});
  pack::WriteArchiveRecord(&stream, {kRecordFile, "QuillonVersion", "10"});
  stream += ArchiveStream([](ArchiveStreamWriter&) {}, signer());  // a lone signature block
  pack::WriteArchiveRecord(&stream, {kRecordFile, "late", "z"});
  Buffer source(RingBuffer_create(3, 204800));
  Feeder feeder(source.get(), stream, 5);
  auto next = [&] { return ExtractSingleEntry(source.get(), target.path(), context); };
  EXPECT_EQ(next(), EntryOutcome::kExtracted);
  EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"nativesplash.png", "png"}}));
  EXPECT_EQ(next(), EntryOutcome::kExtracted);
  EXPECT_EQ(next(), EntryOutcome::kExtracted);
  EXPECT_EQ(next(), EntryOutcome::kNoEntry);    // the signature block
  EXPECT_EQ(next(), EntryOutcome::kExtracted);  // read past it
  EXPECT_EQ(next(), EntryOutcome::kNoEntry);    // end of data
  EXPECT_EQ(
      SnapshotTree(target.path()),
      (Tree{{"QuillonVersion", "10"}, {"f", "<dir>"}, {"late", "z"}, {"nativesplash.png", "png"}}));
}

// A record whose content ends early is damage the Extractor must be able to refuse.
TEST_F(Unarchiver, SingleEntryCutShortIsRefused) {
  struct Case {
    const char* name;
    std::string stream;
    Tree expected;
  };
  std::string whole;
  pack::WriteArchiveRecord(&whole, {kRecordFile, "d/file", "0123456789"});
  const Case cases[] = {
      {"content", whole.substr(0, whole.size() - 4), {{"d", "<dir>"}, {"d/file", "012345"}}},
      // A missing length reads as -1: the entry makes an empty file, and is still refused.
      {"length", whole.substr(0, whole.find("10")), {{"d", "<dir>"}, {"d/file", ""}}},
      {"path", whole.substr(0, 4), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    Buffer source(RingBuffer_create(3, 204800));
    Feeder feeder(source.get(), c.stream);
    EXPECT_EQ(ExtractSingleEntry(source.get(), target.path(), Unkeyed()), EntryOutcome::kDamaged);
    EXPECT_EQ(SnapshotTree(target.path()), c.expected);
  }
}

// A file that cannot be opened (here a folder of the user's stands at its name) takes the
// failure path: nothing after it is read or made, what the archive made before it is removed,
// what was there before stays, and the outcome carries the cause and ends the run.
TEST_F(Unarchiver, FileThatCannotBeOpenedTakesTheFailurePath) {
  const std::string stream = ArchiveStream(
      [](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, "before", "1");
        w.AddContent(kRecordFile, "taken", "x");
        w.AddContent(kRecordFile, "after", "2");
      },
      signer());
  const std::string unable =
      "\t[Unarchiver] *************************** Unable to extract archive file. Unable to open "
      "file for writing.\n";
  const std::string row = std::string(71, '*') + "\n";
  {
    SCOPED_TRACE("archive");
    TempDir target;
    testsupport::MakeDirs(target / "taken/inside");  // a folder where the file should go
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome = Extract(stream, target.path(), Keyed());
    const std::string log = testsupport::WithoutLogPrefixes(out.Finish());
    EXPECT_EQ(outcome, ArchiveOutcome::kCannotWrite);
    EXPECT_EQ(outcome.error(), EISDIR);
    EXPECT_TRUE(MustEndRun(outcome));
    EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"taken", "<dir>"}, {"taken/inside", "<dir>"}}));
    EXPECT_NE(
        log.find(unable + row + "[Unarchiver] ERROR - unable to write taken: " + strerror(EISDIR) +
                 ".\n[Unarchiver] Quillon will disregard this update.\n" + row),
        std::string::npos)
        << log;
    ASSERT_GE(log.size(), row.size());
    EXPECT_EQ(log.substr(log.size() - row.size()), row) << log;
    EXPECT_EQ(log.find("Extracting after"), std::string::npos) << log;
  }
  {
    SCOPED_TRACE("single entry");
    TempDir target;
    std::string records;
    pack::WriteArchiveRecord(&records, {kRecordFile, "d/taken", "x"});
    pack::WriteArchiveRecord(&records, {kRecordFile, "after", "2"});
    testsupport::MakeDirs(target / "d/taken");
    Buffer source(RingBuffer_create(3, 204800));
    Feeder feeder(source.get(), records);
    testsupport::StdoutCapture out;
    EntryOutcome outcome = ExtractSingleEntry(source.get(), target.path(), Unkeyed());
    out.Finish();
    EXPECT_EQ(outcome, EntryOutcome::kCannotWrite);
    EXPECT_EQ(outcome.error(), EISDIR);
    EXPECT_TRUE(MustEndRun(outcome));
    EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"d", "<dir>"}, {"d/taken", "<dir>"}}));
  }
}

// A nested archive in its place: what the opener gets, and how its outcome becomes the entry's.
// One that ends the run ends the enclosing extraction at once, with nothing logged after it and
// no failure path of the enclosing archive's own (the nested one has reported it).
class StubNested : public NestedExtraction {
 public:
  StubNested(RingBuffer* input, ArchiveOutcome outcome, std::string* received)
      : input_(input), outcome_(outcome), received_(received) {}
  ArchiveOutcome Wait() override {
    *received_ = testsupport::Drain(input_, 4096);
    return outcome_;
  }

 private:
  RingBuffer* input_;
  ArchiveOutcome outcome_;
  std::string* received_;
};

TEST_F(Unarchiver, NestedArchiveOutcomeIsTheEntrysOutcome) {
  struct Case {
    const char* name;
    bool opener;
    ArchiveOutcome nested;
    ArchiveOutcome archive;  // of the enclosing archive
    EntryOutcome entry;      // of the same entry read on its own
    bool goes_on;            // the entries after it are still extracted
  };
  const Case cases[] = {
      {"ok", true, ArchiveOutcome::kOk, ArchiveOutcome::kOk, EntryOutcome::kExtracted, true},
      {"damaged", true, ArchiveOutcome::kDamaged, ArchiveOutcome::kDamaged, EntryOutcome::kDamaged,
       true},
      {"bad signature", true, ArchiveOutcome::kBadSignature, ArchiveOutcome::kBadSignature,
       EntryOutcome::kBadSignature, false},
      {"cannot write", true, ArchiveOutcome::kCannotWrite, ArchiveOutcome::kCannotWrite,
       EntryOutcome::kCannotWrite, false},
      {"no opener", false, ArchiveOutcome::kOk, ArchiveOutcome::kDamaged, EntryOutcome::kDamaged,
       true},
  };
  const std::string payload = "compressed bytes of the nested archive";
  const std::string complete = "\t[Unarchiver] .p2.l2 in sync unarchive complete.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    std::string opened_for;
    int opened_at_depth = 0;
    int64_t announced = -2;
    bool same_context = false;
    ArchiveContext context = Unkeyed();
    context.open_nested = nullptr;
    if (c.opener) {
      context.open_nested = [&](RingBuffer* input, const NestedArchivePlace& place,
                                const ArchiveContext& given) {
        opened_for = place.target->path();
        opened_at_depth = place.depth;
        announced = RingBuffer_readLimit(input);
        same_context = &given == &context;
        return std::make_unique<StubNested>(input, c.nested, &received);
      };
    }
    const std::string stream = ArchiveStream(
        [&](ArchiveStreamWriter& w) {
          w.AddContent(kRecordFile, "lib/inner.p2.l2", payload);
          w.AddContent(kRecordFile, "after", "a");
        },
        nullptr);
    TempDir target;
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome = Extract(stream, target.path(), context);
    const std::string log = testsupport::WithoutLogPrefixes(out.Finish());
    EXPECT_EQ(outcome, c.archive);
    EXPECT_EQ(testsupport::PathExists(target / "after"), c.goes_on);
    EXPECT_EQ(log.find(complete) != std::string::npos, c.goes_on) << log;
    EXPECT_EQ(log.find("[Unarchiver] [END]") != std::string::npos, c.goes_on) << log;
    EXPECT_EQ(log.find("unable to verify signature"), std::string::npos) << log;
    if (c.opener) {
      EXPECT_EQ(received, payload);
      EXPECT_EQ(opened_for, target.path());
      EXPECT_EQ(opened_at_depth, 2) << "an archive's nested archive is its second level";
      EXPECT_EQ(announced, static_cast<int64_t>(payload.size()))
          << "the entry's length bounds what the nested archive receives";
      EXPECT_TRUE(same_context) << "a nested archive is read with another context";
    }

    TempDir single;
    std::string record;
    pack::WriteArchiveRecord(&record, {kRecordFile, "inner.p2.l2", payload});
    Buffer source(RingBuffer_create(3, 204800));
    Feeder feeder(source.get(), record);
    testsupport::StdoutCapture single_out;
    EXPECT_EQ(ExtractSingleEntry(source.get(), single.path(), context), c.entry);
    single_out.Finish();
    if (c.opener) {
      EXPECT_EQ(opened_at_depth, 1) << "a tail record's archive is the first level";
    }
  }
}

// A packed entry of an archive that is not known good never starts the program: not for a
// missing or foreign signature, nor for a cut stream, with a key or without one.
TEST_F(Unarchiver, PackedEntriesOfAnArchiveNotKnownGoodNeverRunTheTool) {
  auto entries = [](ArchiveStreamWriter& w) {
    w.AddContent(kRecordFile, "first", "1");
    w.AddContent(kRecordPack200, "lib/x.jar", testsupport::FakePack200("jar bytes"));
  };
  const std::string signed_stream = ArchiveStream(entries, signer());
  const std::string unsigned_stream = ArchiveStream(entries, nullptr);
  // Cut inside the signature block: every entry, the packed one too, has arrived whole.
  const std::string cut = signed_stream.substr(0, signed_stream.find("qnArcSpBlock_") + 20);
  struct Case {
    const char* name;
    std::string stream;
    bool keyed;
    ArchiveOutcome outcome;
  } cases[] = {
      {"unsigned, key set", unsigned_stream, true, ArchiveOutcome::kBadSignature},
      {"foreign signature", ArchiveStream(entries, testsupport::OtherTestKeys().private_key), true,
       ArchiveOutcome::kBadSignature},
      {"cut, key set", cut, true, ArchiveOutcome::kBadSignature},
      {"signed, no key set", signed_stream, false, ArchiveOutcome::kBadSignature},
      {"packed entry cut, no key set", unsigned_stream.substr(0, unsigned_stream.size() - 3), false,
       ArchiveOutcome::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    TempDir scratch;
    const std::string calls = scratch / "calls";
    setenv("FAKE_UNPACK200_LOG", calls.c_str(), 1);
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome =
        Extract(c.stream, target.path(),
                TestArchiveContext(c.keyed ? SharedTestKeys().public_key : nullptr,
                                   testsupport::FakeUnpack200()));
    const std::string log = out.Finish();
    unsetenv("FAKE_UNPACK200_LOG");
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(testsupport::PathExists(calls)) << "the tool ran";
    EXPECT_EQ(log.find("Requires unpacking200"), std::string::npos) << log;
    EXPECT_FALSE(testsupport::PathExists(target / "lib/x.jar"));
  }
}

// The user's own files in the target survive an archive that fails, even where an entry has
// the same name (it was set aside, and is put back); an archive that verifies replaces them and
// leaves no trace of what it set aside; one that ends damaged gives the names back.
TEST_F(Unarchiver, FilesOfTheUsersInTheTargetSurviveAnArchiveThatFails) {
  const Tree users = {{"notes.txt", "mine"},
                      {"lib", "<dir>"},
                      {"lib/x", "my x"},
                      {"lib/keep", "keep"},
                      {"folder-or-file", "a file of mine"}};
  auto entries = [](ArchiveStreamWriter& w) {
    w.AddFolder("folder-or-file");  // where a file of the user's stands
    w.AddContent(kRecordFile, "folder-or-file/in", "archive's");
    w.AddContent(kRecordFile, "lib/x", "archive's x");
    w.AddContent(kRecordFile, "new/file", "archive's new");
  };
  const std::string signed_stream = ArchiveStream(entries, signer());
  const std::string unsigned_stream = ArchiveStream(entries, nullptr);
  const Tree replaced = {{"notes.txt", "mine"},
                         {"lib", "<dir>"},
                         {"lib/x", "archive's x"},
                         {"lib/keep", "keep"},
                         {"folder-or-file", "<dir>"},
                         {"folder-or-file/in", "archive's"},
                         {"new", "<dir>"},
                         {"new/file", "archive's new"}};
  Tree damaged = replaced;
  damaged.erase("folder-or-file/in");
  damaged["folder-or-file"] = "a file of mine";
  damaged["lib/x"] = "my x";
  damaged.erase("new/file");
  struct Case {
    const char* name;
    std::string stream;
    ArchiveOutcome outcome;
    Tree left;
  } cases[] = {
      {"wrong key", ArchiveStream(entries, testsupport::OtherTestKeys().private_key),
       ArchiveOutcome::kBadSignature, users},
      {"no signature", unsigned_stream, ArchiveOutcome::kBadSignature, users},
      {"verified", signed_stream, ArchiveOutcome::kOk, replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    testsupport::MakeTree(target.path(), users);
    testsupport::StdoutCapture out;
    EXPECT_EQ(Extract(c.stream, target.path(), Keyed()), c.outcome);
    out.Finish();
    EXPECT_EQ(SnapshotTree(target.path()), c.left);
  }
  {
    SCOPED_TRACE("damaged without a key");
    TempDir target;
    testsupport::MakeTree(target.path(), users);
    const std::string cut = unsigned_stream.substr(0, unsigned_stream.find("archive's new") + 3);
    testsupport::StdoutCapture out;
    EXPECT_EQ(Extract(cut, target.path(), Unkeyed()), ArchiveOutcome::kDamaged);
    out.Finish();
    Tree left = SnapshotTree(target.path());
    EXPECT_EQ(left["lib/x"], "my x");
    EXPECT_EQ(left["folder-or-file"], "a file of mine");
    EXPECT_EQ(left["new/file"], "arc") << "what arrived of a damaged archive stays";
    for (const auto& [path, content] : left) {
      EXPECT_EQ(path.find(".qnaside"), std::string::npos) << path;
    }
  }
}

// A write that fails, however it fails, is a failed archive: the failure path removes what the
// archive made, and the outcome names the cause, with a key or without, for a whole archive and
// for a single entry.
TEST_F(Unarchiver, WriteThatFailsTakesTheFailurePathWithItsCause) {
  const std::string long_name(300, 'n');  // over the 255 bytes a name may have
  const std::string big = testsupport::RandomBytes(1 << 20, 4);
  struct Case {
    const char* name;
    std::string path;
    std::string content;  // empty: a folder entry
    int error;
    bool limit_file_size;
  } cases[] = {
      {"file name too long", "lib/" + long_name, "x", ENAMETOOLONG, false},
      {"folder name too long", long_name + "/file", "x", ENAMETOOLONG, false},
      {"folder entry too long", "lib/" + long_name, "", ENAMETOOLONG, false},
      {"short write: file too large", "lib/big.bin", big, EFBIG, true},
  };
  // Past the limit a write returns what fitted, then fails with EFBIG (the signal it would
  // also raise is ignored here).
  signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    for (int how = 0; how < 3; ++how) {
      const char* hows[] = {"archive, key set", "archive, no key", "single entry"};
      SCOPED_TRACE(std::string(c.name) + ", " + hows[how]);
      auto entries = [&](ArchiveStreamWriter& w) {
        w.AddContent(kRecordFile, "before/one", "1");
        if (c.content.empty()) {
          w.AddFolder(c.path);
        } else {
          w.AddContent(kRecordFile, c.path, c.content);
        }
        w.AddContent(kRecordFile, "after", "2");
      };
      TempDir target;
      testsupport::WriteFile(target / "users-own", "mine");
      struct rlimit unlimited {};
      getrlimit(RLIMIT_FSIZE, &unlimited);
      if (c.limit_file_size) {
        struct rlimit small = unlimited;
        small.rlim_cur = 256 << 10;
        setrlimit(RLIMIT_FSIZE, &small);
      }
      testsupport::StdoutCapture out;
      int error = 0;
      bool ends_run = false;
      if (how < 2) {
        ArchiveOutcome outcome = Extract(ArchiveStream(entries, how == 0 ? signer() : nullptr),
                                         target.path(), how == 0 ? Keyed() : Unkeyed());
        EXPECT_EQ(outcome, ArchiveOutcome::kCannotWrite);
        error = outcome.error();
        ends_run = MustEndRun(outcome);
      } else {
        std::string record;
        if (c.content.empty()) {
          pack::WriteArchiveRecord(&record, {kRecordFolder, c.path, ""});
        } else {
          pack::WriteArchiveRecord(&record, {kRecordFile, c.path, c.content});
        }
        Buffer source(RingBuffer_create(3, 204800));
        Feeder feeder(source.get(), record);
        EntryOutcome outcome = ExtractSingleEntry(source.get(), target.path(), Unkeyed());
        RingBuffer_close(source.get());
        EXPECT_EQ(outcome, EntryOutcome::kCannotWrite);
        error = outcome.error();
        ends_run = MustEndRun(outcome);
      }
      const std::string log = out.Finish();
      setrlimit(RLIMIT_FSIZE, &unlimited);
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(ends_run);
      EXPECT_EQ(SnapshotTree(target.path()), (Tree{{"users-own", "mine"}}));
      EXPECT_NE(log.find(std::string(": ") + strerror(c.error) + ".\n"), std::string::npos) << log;
      EXPECT_NE(log.find("[Unarchiver] Quillon will disregard this update.\n"), std::string::npos);
    }
  }
  signal(SIGXFSZ, SIG_DFL);
}

// An entry that declares more than its source can still deliver is stopped at once: nothing is
// made for it, nothing after it is read, and its length is logged whole. Against what the source
// announced (a tail file's remaining bytes) it is damage; against the caller's bound (what a
// compressed archive may decode to) it is that bound's refusal, and says so.
TEST_F(Unarchiver, EntryLongerThanTheSourceCanDeliverIsStoppedAtOnce) {
  const int64_t declared = 1000000000000000;  // 10^15
  std::string head = ArchiveStream(
      [](ArchiveStreamWriter& w) { w.AddContent(kRecordFile, "first", "1"); }, nullptr);
  head = head.substr(0, head.find("qnArcSpBlock_") - 2);  // without the signature block
  const std::string entry = pack::ArchiveRecordHeader(kRecordFile, "huge", declared);
  const std::string tail = std::string(100000, 'z');
  const std::string stream = head + entry + tail;
  struct Case {
    const char* name;
    bool keyed;
    bool announce;  // the source announces its size
    int64_t bound;  // the caller's bound; -1: none
    ArchiveOutcome outcome;
  } cases[] = {
      {"announced, no key", false, true, -1, ArchiveOutcome::kDamaged},
      {"announced, key set", true, true, -1, ArchiveOutcome::kBadSignature},
      {"caller's bound, no key", false, false, 5000000, ArchiveOutcome::kOverBound},
      {"caller's bound, key set", true, false, 5000000, ArchiveOutcome::kOverBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    Buffer source(RingBuffer_create(2, kSourceCapacity));
    if (c.announce) RingBuffer_announce(source.get(), static_cast<int64_t>(stream.size()));
    Feeder feeder(source.get(), stream, 4096);
    SourceBound bound;
    if (c.bound >= 0) bound = [&c] { return c.bound; };
    testsupport::StdoutCapture out;
    ArchiveOutcome outcome =
        ExtractArchive(source.get(), target.path(), c.keyed ? Keyed() : Unkeyed(), bound);
    const std::string log = out.Finish();
    const int64_t read = RingBuffer_bytesRead(source.get());
    RingBuffer_close(source.get());
    feeder.Join();
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == ArchiveOutcome::kOverBound) {
      EXPECT_THAT(outcome.cause(), testing::HasSubstr("entry huge declares 1000000000000000 "
                                                      "bytes, more than the "));
      EXPECT_TRUE(SnapshotTree(target.path()).empty()) << "a refused archive leaves nothing";
    }
    EXPECT_FALSE(testsupport::PathExists(target / "huge"));
    EXPECT_LE(read, static_cast<int64_t>(head.size() + entry.size()))
        << "content of the refused entry was read";
    EXPECT_NE(
        log.find("[Unarchiver] WARNING. Entry huge declares 1000000000000000 bytes, more than "
                 "the "),
        std::string::npos)
        << log;
  }
  {
    SCOPED_TRACE("single entry of a tail file");
    TempDir target;
    Buffer source(RingBuffer_create(3, 204800));
    const std::string record = entry + tail;
    RingBuffer_announce(source.get(), static_cast<int64_t>(record.size()));
    Feeder feeder(source.get(), record);
    testsupport::StdoutCapture out;
    EXPECT_EQ(ExtractSingleEntry(source.get(), target.path(), Unkeyed()), EntryOutcome::kDamaged);
    const std::string log = out.Finish();
    RingBuffer_close(source.get());
    EXPECT_TRUE(SnapshotTree(target.path()).empty());
    EXPECT_NE(log.find("declares 1000000000000000 bytes, more than the 100000 that can still "
                       "arrive"),
              std::string::npos)
        << log;
  }
}

}  // namespace
