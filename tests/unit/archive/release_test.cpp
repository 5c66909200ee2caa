// The release record and the signed version file: what the packager writes reads back field for
// field, a version file verifies only over the bytes it was signed over and only with a key of
// the caller's, and every malformed file is refused with its reason.
#include "archive/release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/keys.h"
#include "pack/publish.h"
#include "support/archive_fixtures.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;
using testsupport::OtherTestKeys;
using testsupport::SharedTestKeys;

std::string SignatureLine(const std::string& body, rsa_key* key) {
  hash_state state;
  EXPECT_TRUE(DigestInit(&state));
  EXPECT_TRUE(
      DigestUpdate(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  std::unique_ptr<unsigned char[]> digest = DigestFinish(&state);
  pack::Bytes signature = pack::SignDigest(key, digest.get());
  return VersionFileSignatureLine(pack::HexEncode(signature.data(), signature.size()));
}

VersionFileFields SampleFields() {
  VersionFileFields fields;
  fields.release = {kComponentJre, "Java17", "170015"};
  fields.length = 48123456;
  fields.decoded_length = 131072000;
  fields.published = 1718000000;
  fields.expires = 1718600000;
  return fields;
}

TEST(ReleaseRecord, ReadsBackWhatIsWrittenAndNothingElse) {
  const Release release{kComponentApp, "Sample", "3"};
  std::optional<Release> read = ParseReleaseRecord(ReleaseRecordBytes(release));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, release);
  struct Case {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"two fields", std::string("JRE\0Java17\0", 11)},
      {"last field unended", std::string("JRE\0Java17\0"
                                         "17",
                                         13)},
      {"larger than a record", std::string(kMaxReleaseRecordBytes + 1, '\0')},
  };
  for (const Case& c : refused) EXPECT_FALSE(ParseReleaseRecord(c.bytes)) << c.name;
}

TEST(ReleaseRecord, ReadFromAFolderOnlyAsAFileOfItsOwn) {
  testsupport::TempDir dir;
  std::optional<Folder> folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder);
  Release found;
  EXPECT_EQ(ReadReleaseRecord(*folder, &found), ReleaseRead::kMissing);
  const Release release{kComponentGu, kGuName, "5"};
  testsupport::WriteFile(dir / "elsewhere", ReleaseRecordBytes(release));
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / kReleaseRecordName).c_str()), 0);
  EXPECT_EQ(ReadReleaseRecord(*folder, &found), ReleaseRead::kUnreadable) << "a link is no record";
  ASSERT_EQ(unlink((dir / kReleaseRecordName).c_str()), 0);
  testsupport::WriteFile(dir / kReleaseRecordName, ReleaseRecordBytes(release));
  ASSERT_EQ(ReadReleaseRecord(*folder, &found), ReleaseRead::kFound);
  EXPECT_EQ(found, release);
}

TEST(ReleaseRecord, MismatchSaysWhatTheArchiveIsAndWhatWasWanted) {
  const Release jre{kComponentJre, "Java17", "170015"};
  struct Case {
    Release found;
    std::string sentence;
  } cases[] = {
      {{kComponentApp, "Sample", "3"},
       "X is the signed application archive of Sample, not the JRE Java17"},
      {{kComponentJre, "Java21", "170015"},
       "X is the signed JRE archive of Java21, not the JRE Java17"},
      {{kComponentJre, "Java17", "170001"},
       "X is the signed JRE archive of Java17 version 170001, not version 170015"},
      {jre, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReleaseMismatch("X", c.found, jre), c.sentence);
}

TEST(VersionFile, WhatThePackagerSignsParsesAndVerifies) {
  const VersionFileFields fields = SampleFields();
  const std::string body = VersionFileBody(fields);
  EXPECT_EQ(body.substr(0, body.find('\n')), "170015") << "the first line is the version alone";
  const std::string text = body + SignatureLine(body, SharedTestKeys().private_key);
  std::string problem;
  std::optional<VersionFile> file = ParseVersionFile(text, &problem);
  ASSERT_TRUE(file) << problem;
  EXPECT_EQ(file->first_line, "170015");
  EXPECT_EQ(file->fields.release, fields.release);
  EXPECT_EQ(file->fields.length, fields.length);
  EXPECT_EQ(file->fields.decoded_length, fields.decoded_length);
  EXPECT_EQ(file->fields.published, fields.published);
  EXPECT_EQ(file->fields.expires, fields.expires);
  EXPECT_EQ(file->body, body);
  EXPECT_TRUE(VersionFileVerifies(*file, {SharedTestKeys().public_key}));
  EXPECT_FALSE(VersionFileVerifies(*file, {OtherTestKeys().public_key}));
  EXPECT_FALSE(VersionFileVerifies(*file, {}));
}

// Several signatures over one body: the file verifies when any of them does with any key given,
// in whatever order they come.
TEST(VersionFile, AnyOfSeveralSignaturesMayVerify) {
  const std::string body = VersionFileBody(SampleFields());
  const std::string ours = SignatureLine(body, SharedTestKeys().private_key);
  const std::string theirs = SignatureLine(body, OtherTestKeys().private_key);
  struct Case {
    const char* name;
    std::string signatures;
    std::vector<rsa_key*> keys;
    bool verifies;
  } cases[] = {
      {"ours after theirs", theirs + ours, {SharedTestKeys().public_key}, true},
      {"ours before theirs", ours + theirs, {SharedTestKeys().public_key}, true},
      {"theirs, with their key trusted too",
       theirs,
       {SharedTestKeys().public_key, OtherTestKeys().public_key},
       true},
      {"theirs only", theirs, {SharedTestKeys().public_key}, false},
      {"a signature that is not hex", "signature=zz\n", {SharedTestKeys().public_key}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    std::optional<VersionFile> file = ParseVersionFile(body + c.signatures, &problem);
    ASSERT_TRUE(file) << problem;
    EXPECT_EQ(VersionFileVerifies(*file, c.keys), c.verifies);
  }
}

// A change to any signed byte, the version line included, breaks the signature.
TEST(VersionFile, AnyChangedByteBeforeTheSignaturesBreaksIt) {
  const std::string body = VersionFileBody(SampleFields());
  const std::string signature = SignatureLine(body, SharedTestKeys().private_key);
  for (const char* from : {"170015\n", "name=Java17", "length=48123456", "expires=1718600000"}) {
    SCOPED_TRACE(from);
    std::string changed = body;
    size_t at = changed.find(from);
    ASSERT_NE(at, std::string::npos);
    changed[at + std::string(from).size() - 2] ^= 1;
    std::string problem;
    std::optional<VersionFile> file = ParseVersionFile(changed + signature, &problem);
    EXPECT_TRUE(!file || !VersionFileVerifies(*file, {SharedTestKeys().public_key}));
  }
}

TEST(VersionFile, MalformedFilesAreRefusedWithTheirReason) {
  const std::string body = VersionFileBody(SampleFields());
  const std::string signature = SignatureLine(body, SharedTestKeys().private_key);
  auto without = [&body](const std::string& line) {
    std::string text = body;
    text.erase(text.find(line), line.size());
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"the first line alone", "170015\n", "no signature"},
      {"no line end at all", "170015", "no signed lines"},
      {"no signature", body, "no signature"},
      {"a line that is no field", body + "just words\n" + signature, "is not key=value"},
      {"a field after the signature", body + signature + "name=Other\n", "after a signature"},
      {"a field twice", body + "name=Other\n" + signature, "given twice"},
      {"no name", without("name=Java17\n") + signature, "no field name"},
      {"a length that is no number", without("length=48123456\n") + "length=48M\n" + signature,
       "length is missing or not a whole number"},
      {"another format", without("format=1\n") + "format=2\n" + signature, "format is not 1"},
      {"cut inside its last line", body + signature.substr(0, 40), "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    EXPECT_FALSE(ParseVersionFile(c.text, &problem));
    EXPECT_THAT(problem, HasSubstr(c.reason));
  }
}

}  // namespace
