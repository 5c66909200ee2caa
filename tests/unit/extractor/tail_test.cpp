#include "extractor/tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/record_stream.h"
#include "pack/keys.h"
#include "pack/tail_writer.h"
#include "support/capture.h"
#include "support/paths.h"
#include "util/helpers.h"

namespace {

using namespace std::string_literals;
using testsupport::StdoutCapture;

// Built from iterators, so NUL bytes inside the data are kept.
std::string AsString(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

using File = FilePtr;

File FileWith(const std::string& bytes) {
  File file(tmpfile());
  fwrite(bytes.data(), 1, bytes.size(), file.get());
  // Writing left the position at the end; the search starts from the current position, so it has
  // to be set back.
  rewind(file.get());
  return file;
}

using Buffer = RingBufferPtr;

// A closed stream holding the bytes, as a FileReader stage leaves it at the end of its file.
Buffer StreamWith(const std::string& bytes) {
  // The whole text is written before anything reads it, so it must fit into the buffer; a larger
  // test stream would need a larger buffer here.
  Buffer buffer(RingBuffer_create(3, 204800));
  EXPECT_EQ(RingBuffer_write(buffer.get(), bytes.data(), static_cast<int32_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
  // A reader that runs past the bytes then gets the end of the stream. On an open buffer it would
  // wait for more, and the tests of cut streams would hang.
  RingBuffer_close(buffer.get());
  return buffer;
}

// The params stream after its marker, as the packager writes it.
std::string ParamsStream(const std::vector<pack::Param>& params) {
  // With no prefix given, the file starts with its marker, so cutting the marker's length leaves
  // the count and the pairs, as FindMarker would leave them.
  return pack::ParamsFileBytes(params).substr(kParamsMarkerLength);
}

TEST(Markers, AreTheBytesThePackagerWrites) {
  EXPECT_EQ(AsString(ParamsMarker()), pack::ParamsMarkerBytes());
  EXPECT_EQ(AsString(TailMarker()), pack::TailMarkerBytes());
  // The expected counts below are written with these lengths, 64 and 128, as plain numbers.
  EXPECT_EQ(ParamsMarker().size(), 64u);
  EXPECT_EQ(TailMarker().size(), 128u);
}

TEST(FindMarker, CountsTheBytesThroughTheFirstMarker) {
  const std::string tail = AsString(TailMarker());
  const std::string params = AsString(ParamsMarker());
  // The search keeps one count of matched bytes and, when a byte does not fit, starts again with
  // the next byte. For "abc" in "aabcZ" the second "a" breaks the match and is dropped, so "bc"
  // finds no start. In "abxabcZ" the "x" is dropped instead and the match ends at byte 6. With
  // NUL, NUL, 1 the third NUL is the dropped one and the fourth starts a match that the 1 breaks.
  // The packager's MarkerPadding exists for this rule.
  struct Case {
    const char* what;
    std::string marker;
    std::string file;
    int64_t consumed;   // -1: not found
    std::string after;  // what the file holds right after the marker
  } cases[] = {
      {"at offset 0", tail, tail + "NEXT", 128, "NEXT"},
      {"after other bytes", params, "plist bytes" + params + "\x01"s, 11 + 64, "\x01"},
      {"after a false start sharing a prefix", tail, tail.substr(0, 77) + "x" + tail + "R",
       77 + 1 + 128, "R"},
      {"twice: the first one", params, "ab" + params + "first" + params + "second", 2 + 64,
       "first"},
      {"the byte that breaks a partial match is not tried as a new start", "abc", "aabcZ", -1, ""},
      {"... so the marker needs a fresh byte after a broken start", "abc", "abxabcZ", 6, "Z"},
      {"NUL bytes are marker bytes", "\0\0\1"s, "\0\0\0\0\1T"s, -1, ""},
      {"NUL bytes found after a fresh start", "\0\0\1"s, "\0\0x\0\0\1T"s, 6, "T"},
      {"a cut marker is no marker", tail, tail.substr(0, 127), -1, ""},
      {"empty file", tail, "", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File file = FileWith(c.file);
    // The marker is passed with its length because it may hold NUL bytes, as two of the cases do.
    int64_t consumed =
        FindMarker(file.get(), reinterpret_cast<const unsigned char*>(c.marker.data()),
                   static_cast<int>(c.marker.size()), "Tail");
    EXPECT_EQ(consumed, c.consumed);
    if (c.consumed != -1) {
      std::string rest;
      // What is left is read from the same position the search stopped at; only its beginning is
      // compared, since a second marker may follow.
      for (int ch = fgetc(file.get()); ch != EOF; ch = fgetc(file.get())) rest.push_back(ch);
      EXPECT_EQ(rest.substr(0, c.after.size()), c.after);
    }
  }
}

// The search reads the file in blocks; a match, or a broken start, that spans the edge between
// two blocks counts exactly as it would inside one, and the file is left right after the marker.
TEST(FindMarker, MatchesAcrossReadBlocks) {
  const std::string tail = AsString(TailMarker());
  // Each case is laid out from this constant, so the edges stay where they are meant to be if the
  // block size changes.
  const size_t block = kMarkerSearchBlockSize;
  const char kFiller = '\xff';  // starts no match
  // The cases count on the filler neither starting nor continuing a match. This holds only as long
  // as the marker has no such byte.
  ASSERT_EQ(tail.find(kFiller), std::string::npos);
  // One case puts a whole marker right after its own first 77 bytes. The search then expects
  // tail[77] and meets tail[0]; if the two were equal, the match would go on and the case would
  // test something else.
  ASSERT_NE(tail[0], tail[77]);
  auto filler = [&](size_t n) { return std::string(n, kFiller); };
  // With the marker split 50 bytes before the edge, the count is block - 50 + 128 = block + 78.
  // The false start of 77 bytes begins 40 before the edge and so goes on for 37 in the next block.
  // When those 77 bytes end exactly at the edge, the byte that breaks the match is the first one
  // of the new block, and it is dropped there as well.
  struct Case {
    const char* what;
    std::string file;
    size_t skip;  // bytes read before the search, which counts from there
    int64_t consumed;
    std::string after;
  } cases[] = {
      {"ends on the last byte of a block", filler(block - 128) + tail + "A", 0,
       static_cast<int64_t>(block), "A"},
      {"starts on the first byte of a block", filler(block) + tail + "B", 0,
       static_cast<int64_t>(block + 128), "B"},
      {"split by the edge", filler(block - 50) + tail + "C", 0, static_cast<int64_t>(block + 78),
       "C"},
      {"in the third block", filler(2 * block + 3) + tail + "D", 0,
       static_cast<int64_t>(2 * block + 3 + 128), "D"},
      {"after a false start split by the edge",
       filler(block - 40) + tail.substr(0, 77) + "x" + tail + "E", 0,
       static_cast<int64_t>(block - 40 + 77 + 1 + 128), "E"},
      {"the byte that breaks a match at the edge is not tried as a new start",
       filler(block - 77) + tail.substr(0, 77) + tail + "F", 0, -1, ""},
      {"counted from where the file stood", "skip" + filler(block) + tail + "G", 4,
       static_cast<int64_t>(block + 128), "G"},
      {"cut at the end of a block", filler(block - 127) + tail.substr(0, 127), 0, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File file = FileWith(c.file);
    // Bytes passed over here are not part of the count: with "skip" in front, the result is still
    // block + 128, not block + 132.
    ASSERT_EQ(fseek(file.get(), static_cast<long>(c.skip), SEEK_SET), 0);
    EXPECT_EQ(FindMarker(file.get(), reinterpret_cast<const unsigned char*>(tail.data()),
                         kTailMarkerLength, "Tail"),
              c.consumed);
    if (c.consumed != -1) {
      // Zero-filled with room for two, so the one byte read below is already a terminated string.
      char next[2] = {};
      EXPECT_EQ(fread(next, 1, 1, file.get()), 1u);
      EXPECT_EQ(std::string(next), c.after);
    }
  }
}

// A pipe cannot be set back: the search must not take any byte after the marker from it.
TEST(FindMarker, LeavesAPipeRightAfterTheMarker) {
  const std::string params = AsString(ParamsMarker());
  const std::string rest = "the stream that follows";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string bytes = "lead" + params + rest;
  // These 91 bytes fit into the pipe, so the write returns although nobody is reading yet.
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Without closing the writing end, the loop at the end of the test would wait for more bytes and
  // never see the end of the file.
  close(fds[1]);
  // The file takes over the reading end and closes it, so the descriptor must not be closed
  // separately.
  File file(fdopen(fds[0], "rb"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FindMarker(file.get(), reinterpret_cast<const unsigned char*>(params.data()),
                       kParamsMarkerLength, "Params"),
            4 + 64);
  // Anything the search had taken beyond the marker would be missing from the start of this text.
  std::string read_after;
  for (int ch = fgetc(file.get()); ch != EOF; ch = fgetc(file.get())) read_after.push_back(ch);
  EXPECT_EQ(read_after, rest);
}

TEST(FindMarker, NamesTheMissingMarker) {
  File file = FileWith("no marker here");
  StdoutCapture capture;
  std::vector<unsigned char> marker = ParamsMarker();
  // The name given as the last argument is the one that appears in the message; it plays no part
  // in the search.
  EXPECT_EQ(FindMarker(file.get(), marker.data(), 64, "Params"), -1);
  std::string out = capture.Finish();
  EXPECT_NE(out.find("Could not find marker: Params\n"), std::string::npos) << out;
}

class DynamicProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both values belong to the process and not to the settings object, so an earlier test could
    // leave them set.
    SetForceSpawnFlag(false);
    SetSplashBufferValue(0);
  }
  // May be called more than once in a test. The list and the settings go on from the call before,
  // which several tests use to see what a later value changes; out holds only the text of the last
  // call.
  void Apply(const std::vector<pack::Param>& params) {
    Buffer buffer = StreamWith(ParamsStream(params));
    StdoutCapture capture;
    EXPECT_TRUE(ApplyDynamicProperties(buffer.get(), &list, &settings));
    out = capture.Finish();
    closed = buffer->closed != 0;
  }
  LaunchProps list = LaunchPropsCreate();
  DynamicSettings settings;
  std::string out;
  bool closed = false;
};

TEST_F(DynamicProperties, NoneLeaveEverythingAtItsDefault) {
  Apply({});
  EXPECT_EQ(LaunchPropsLength(list), 0u);
  EXPECT_FALSE(settings.dynamicUpdateUrl);
  EXPECT_FALSE(settings.wrapperAutotest);
  EXPECT_FALSE(settings.showNoUi);
  EXPECT_EQ(settings.jreName, "Mac64JRE");
  EXPECT_FALSE(settings.splashImage);
  EXPECT_TRUE(settings.consoleLog) << "the wrapper's lines stay on the console";
  EXPECT_FALSE(settings.launchApp) << "the GU's class is started";
  EXPECT_FALSE(ForceSpawnFlag());
  EXPECT_EQ(SplashBufferValue(), 0);
  EXPECT_TRUE(closed);
  EXPECT_NE(out.find("+++ Processing 0 dynamic properties\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--- End: Processing dynamic properties\n"), std::string::npos) << out;
}

TEST_F(DynamicProperties, EveryOneGoesIntoTheListInFileOrder) {
  // The same name twice keeps both entries in the list, while the setting ends up with the last
  // value. The empty value goes into the list as the byte 4 but is logged as empty brackets, and
  // the log counts the parameters from 0.
  Apply({{"update_url", "http://a/"}, {"custom", ""}, {"update_url", "http://b/"}});
  EXPECT_EQ(LaunchPropsStrings(list),
            (std::vector<std::string>{"qndyna_update_url", "http://a/", "qndyna_custom", "\x04",
                                      "qndyna_update_url", "http://b/"}));
  EXPECT_EQ(settings.dynamicUpdateUrl, "http://b/");
  EXPECT_NE(out.find("[DynProps] Dynamic Update URL: http://a/\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DynProps] Dynamic Param 1: custom=[]\n"), std::string::npos) << out;
}

TEST_F(DynamicProperties, KnownNamesChangeTheirSettings) {
  // The rules differ by name. wrapper_autotest is switched on by being there, even with "false".
  // show_no_ui and force_spawn need exactly "true". splash_buffer takes the number at the start,
  // so "42px" gives 42, and the empty value after it leaves that 42 alone.
  Apply({{"wrapper_autotest", "false"},
         {"show_no_ui", "yes"},
         {"force_spawn", "true"},
         {"splash_buffer", "42px"},
         {"splash_buffer", ""},
         {"jre_name", "Java17"}});
  EXPECT_TRUE(settings.wrapperAutotest);
  EXPECT_FALSE(settings.showNoUi);
  EXPECT_TRUE(ForceSpawnFlag());
  EXPECT_EQ(SplashBufferValue(), 42);
  EXPECT_EQ(settings.jreName, "Java17");
  EXPECT_NE(out.find("[DynProps] JRE name from dynamic launch properties is Java17\n"),
            std::string::npos)
      << out;

  // Runs on the state left by the first call: "TRUE" is not "true", so the flag set before is
  // cleared again.
  Apply({{"show_no_ui", "true"}, {"force_spawn", "TRUE"}, {"splash_buffer", "-7"}});
  EXPECT_TRUE(settings.showNoUi);
  EXPECT_FALSE(ForceSpawnFlag()) << "a value other than true clears the flag";
  EXPECT_EQ(SplashBufferValue(), -7);

  Apply({{"splash_buffer", "99999999999"}});
  // The value does not fit into 32 bits and ends at the largest one that does, 2147483647, instead
  // of wrapping.
  EXPECT_EQ(SplashBufferValue(), INT32_MAX);
}

// What an application shipped with app asks of its start: exactly "false" gives the console to
// the application, exactly "true" has the wrapper start the named class itself.
TEST_F(DynamicProperties, TheHostedApplicationsProperties) {
  const struct {
    const char* console_log;
    const char* launch_app;
    bool console;
    bool launch;
  } cases[] = {
      {"false", "true", false, true},
      {"true", "false", true, false},
      {"no", "yes", true, false},
      {"FALSE", "TRUE", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.console_log) + " " + c.launch_app);
    settings = DynamicSettings();
    Apply({{"console_log", c.console_log},
           {"launch_app", c.launch_app},
           {"main_jar", "lib/app.jar"},
           {"main_class", "a.Main"}});
    EXPECT_EQ(settings.consoleLog, c.console);
    EXPECT_EQ(settings.launchApp, c.launch);
    EXPECT_EQ(settings.mainJar, "lib/app.jar");
    EXPECT_EQ(settings.mainClass, "a.Main");
  }
}

TEST_F(DynamicProperties, UnsafeJreNamesAreRefused) {
  // Names that could lead out of a folder are refused, and so are the empty name and one with a
  // hyphen.
  for (const std::string& name : {"../x"s, "a/b"s, "Java-8"s, ""s, "."s, ".."s}) {
    SCOPED_TRACE(name);
    // Back to the default name each time, so Java8 has to be accepted anew before the second entry
    // is refused. The refusal must keep the last good name and not fall back to the default.
    settings = DynamicSettings();
    Apply({{"jre_name", "Java8"}, {"jre_name", name}});
    EXPECT_EQ(settings.jreName, "Java8");
    EXPECT_NE(out.find("[DynProps] Refusing JRE name [" + name +
                       "] from dynamic launch properties, keeping Java8\n"),
              std::string::npos)
        << out;
  }
}

TEST_F(DynamicProperties, SplashImageIsDecodedAndABadOneLeavesNone) {
  // Eleven bytes with a NUL among them, which is the size the log line has to show.
  const std::string image = "\x89PNG\r\n\x1a\n\0\1\2"s;
  Apply({{"splash_image", pack::Base64Encode(image)}});
  ASSERT_TRUE(settings.splashImage);
  EXPECT_EQ(AsString(*settings.splashImage), image);
  EXPECT_NE(out.find("[DynProps] Base64 decoding image...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DynProps] Decode complete [image size is 11]\n"), std::string::npos) << out;

  // Three characters are not a full base64 group. The image decoded by the call before is dropped,
  // not kept in place of the bad one.
  Apply({{"splash_image", "abc"}});
  EXPECT_FALSE(settings.splashImage);
}

// A value of exactly 100 characters is shown whole, one of 101 as its first 99 and "...". The
// splash image line cuts one character earlier.
TEST_F(DynamicProperties, LongValuesAreCutInTheLog) {
  const std::string v100(100, 'a'), v101 = std::string(99, 'b') + "cd";
  Apply({{"p", v100}, {"q", v101}});
  EXPECT_NE(out.find("[DynProps] Dynamic Param 0: p=[" + v100 + "]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DynProps] Dynamic Param 1: q=[" + std::string(99, 'b') + "...]\n"),
            std::string::npos)
      << out;
  // The list holds name and value in turn, so index 3 is the value of the second parameter.
  EXPECT_EQ(LaunchPropsStrings(list)[3], v101) << "the list keeps the whole value";

  // The same length of 100 that was shown whole as a plain value is cut here to 99 characters and
  // the dots.
  const std::string b100(100, 'A'), b99(99, 'A');
  Apply({{"splash_image", b100}});
  EXPECT_NE(out.find("[DynProps] Splash Image is " + b99 + "...\n"), std::string::npos) << out;
  Apply({{"splash_image", b99 + "="}});
  EXPECT_NE(out.find("[DynProps] Splash Image is " + b99 + "...\n"), std::string::npos) << out;
  Apply({{"splash_image", "QUFB"}});
  EXPECT_NE(out.find("[DynProps] Splash Image is QUFB\n"), std::string::npos) << out;
}

TEST(DamagedParams, StopTheRunWithAnAlert) {
  // In "a pair short" the count is changed from 1 to 3 while one pair follows: that pair is
  // stored, and the name of the second is the first thing missing. A name whose value is missing
  // or lacks its closing NUL is not stored at all.
  struct Case {
    const char* what;
    std::string stream;
    const char* field;
    size_t properties_before;  // what was read before the damage stays in the list
  } cases[] = {
      {"no count", "", "Params Count", 0},
      {"a pair short", ParamsStream({{"a", "1"}}).replace(0, 1, "3"), "Param Name", 1},
      {"a value short", "1\0name\0"s, "Param Value", 0},
      {"a value cut off", "1\0name\0unterminated"s, "Param Value", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer = StreamWith(c.stream);
    LaunchProps list = LaunchPropsCreate();
    DynamicSettings settings;
    StdoutCapture capture;
    const bool read = ApplyDynamicProperties(buffer.get(), &list, &settings);
    const std::string out = capture.Finish();
    EXPECT_FALSE(read);
    EXPECT_NE(out.find("Damaged params file"), std::string::npos) << out;
    EXPECT_NE(out.find("\"" + std::string(c.field) + "\""), std::string::npos) << out;
    // Checks that the closing line was not printed. The opening line has the count between its
    // words ("Processing 3 dynamic properties"), so this search does not meet it.
    EXPECT_EQ(out.find("Processing dynamic properties"), std::string::npos) << out;
    // A property takes two entries, its name and its value.
    EXPECT_EQ(LaunchPropsStrings(list).size(), 2 * c.properties_before);
  }
}

// A count beyond 32 bits is logged as the file says it, not wrapped to a negative number.
TEST(DamagedParams, ACountBeyond32BitsIsLoggedWhole) {
  // As a signed 32-bit number this count would come out as -727379969.
  Buffer buffer = StreamWith("3567587327\0"s);
  LaunchProps list = LaunchPropsCreate();
  DynamicSettings settings;
  StdoutCapture capture;
  // The read still fails, since no pair follows the count; the count is logged before the first
  // pair is read.
  EXPECT_FALSE(ApplyDynamicProperties(buffer.get(), &list, &settings));
  const std::string out = capture.Finish();
  EXPECT_NE(out.find("+++ Processing 3567587327 dynamic properties\n"), std::string::npos) << out;
}

// The last field is not empty here, so a stream without records ends in "1" and a NUL. DamagedTail
// cuts off that NUL to damage the last field.
pack::TailFields SampleFields() {
  pack::TailFields f;
  f.appName = "Sample";
  f.appVersion = "7";
  f.jreVersion = "17.0.9";
  f.guVersion = "12";
  f.minSplashMs = "1500";
  f.signaturePublicKey = "";
  f.canOverrideSplash = "1";
  f.installType = "perm_user";
  f.silentParameter = "-quiet";
  f.requiredJavaVersion = "1.8+";
  f.updateUrl = "http://127.0.0.1:8080/updates";
  f.skipSystemJre = "1";
  return f;
}

TEST(ReadTail, ReadsTheTwelveFieldsAndLeavesTheRecords) {
  pack::TailFields fields = SampleFields();
  // This key and the URL of 4999 characters below check that long fields come back whole.
  fields.signaturePublicKey = std::string(8191, 'f');
  fields.updateUrl = "http://x/" + std::string(4990, 'u');
  std::string stream = pack::TailStreamBytes(fields, {{pack::kRecordFile, "a.txt", "hello"}});
  Buffer buffer = StreamWith(stream);
  std::optional<TailInfo> read = ReadTail(buffer.get());
  ASSERT_TRUE(read.has_value());
  const TailInfo& info = *read;
  EXPECT_EQ(info.appName, "Sample");
  EXPECT_EQ(info.appVersion, "7");
  EXPECT_EQ(info.jreVersion, "17.0.9");
  EXPECT_EQ(info.guVersion, "12");
  EXPECT_EQ(info.minSplashMs, "1500");
  EXPECT_EQ(info.signaturePublicKey, fields.signaturePublicKey);
  EXPECT_EQ(info.canOverrideSplash, "1");
  EXPECT_EQ(info.installType, "perm_user");
  EXPECT_EQ(info.silentParameter, "-quiet");
  EXPECT_EQ(info.requiredJavaVersion, "1.8+");
  EXPECT_EQ(info.updateUrl, fields.updateUrl);
  EXPECT_EQ(info.skipSystemJre, "1");
  // Reading on from the same buffer proves that ReadTail stopped right behind the NUL of the
  // twelfth field: one byte more or less would spoil the type of the record.
  EXPECT_EQ(RbReadString(buffer.get(), "Archive File Type", nullptr), "3");
  EXPECT_EQ(RbReadString(buffer.get(), "Archive File Path", nullptr), "a.txt");
  EXPECT_EQ(RbReadLong(buffer.get(), "Archive File Length", nullptr), 5);
}

TEST(DamagedTail, StopsTheRunWithAnAlert) {
  std::string whole = pack::TailStreamBytes(SampleFields(), {});
  // Cut after the fifth field's NUL and inside the last field.
  size_t fifth = 0;
  // Each round steps just past the next NUL. With the sample values the offset goes 7, 9, 16, 19,
  // 24, so the stream cut there ends after the minimum splash time and the sixth field, the public
  // key, is the first one missing.
  for (int i = 0; i < 5; ++i) fifth = whole.find('\0', fifth) + 1;
  struct Case {
    std::string stream;
    const char* field;
  } cases[] = {{whole.substr(0, fifth), "Signature Public Key"},
               {whole.substr(0, whole.size() - 1), "Skip System JRE"},
               {"", "App Name"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Buffer buffer = StreamWith(c.stream);
    StdoutCapture capture;
    const std::optional<TailInfo> read = ReadTail(buffer.get());
    const std::string out = capture.Finish();
    EXPECT_FALSE(read.has_value());
    EXPECT_NE(out.find("Damaged tail"), std::string::npos) << out;
    EXPECT_NE(out.find("\"" + std::string(c.field) + "\""), std::string::npos) << out;
  }
}

// A tail as ReadTail would return it, with a static update URL, no public key, and neither a
// required Java version nor the skipping of the system JRE. The tests change the single field they
// are about.
TailInfo SampleTail() {
  TailInfo t;
  t.appName = "Sample";
  t.appVersion = "7";
  t.jreVersion = "";
  t.guVersion = "12";
  t.minSplashMs = "1500";
  t.signaturePublicKey = "";
  t.canOverrideSplash = "0";
  t.installType = "temp";
  t.silentParameter = "-quiet";
  t.requiredJavaVersion = "";
  t.updateUrl = "http://static/";
  t.skipSystemJre = "";
  return t;
}

class ApplyTailTest : public ::testing::Test {
 protected:
  // ApplyTail stores the key for the whole process. It is cleared on both sides of a test, so no
  // test finds a key that another one imported.
  void SetUp() override { SetArchivePublicKey(nullptr); }
  void TearDown() override { SetArchivePublicKey(nullptr); }
  TailOutcome Apply(const TailInfo& tail, const DynamicSettings& settings,
                    const std::vector<std::string>& args) {
    // Unlike the fixture above, each call starts with a new list, so the strings checked
    // afterwards belong to the last call alone.
    list = LaunchPropsCreate();
    StdoutCapture capture;
    TailOutcome outcome = ApplyTail(tail, settings, args, &list);
    out = capture.Finish();
    return outcome;
  }
  bool Logged(const std::string& line) const { return out.find(line) != std::string::npos; }
  LaunchProps list;
  std::string out;
};

TEST_F(ApplyTailTest, AddsTheStaticPropertiesInTheirOrder) {
  TailInfo tail = SampleTail();
  tail.requiredJavaVersion = "11";
  tail.skipSystemJre = "y";
  // The list it fills is what this case looks at.
  (void)Apply(tail, DynamicSettings(), {});
  EXPECT_EQ(LaunchPropsStrings(list), (std::vector<std::string>{"qnstat_update_url",
                                                                "http://static/",
                                                                "qnstat_install_type",
                                                                "temp",
                                                                "qnstat_min_splash_ms",
                                                                "1500",
                                                                "qnstat_qnsig_public_key",
                                                                "\x04",
                                                                "qnstat_can_override_splash",
                                                                "0",
                                                                "qnstat_app_name",
                                                                "Sample",
                                                                "qnstat_wrapper_app_version",
                                                                "7",
                                                                "qnstat_wrapper_gu_version",
                                                                "12",
                                                                "qnstat_silent_parameter",
                                                                "-quiet",
                                                                "qnstat_java_version",
                                                                "11",
                                                                "qnstat_skip_system_jre",
                                                                "y"}));
  EXPECT_TRUE(Logged("[Extractor] Required Java version 11\n")) << out;
  EXPECT_TRUE(Logged("[Extractor] Skipping System JRE\n")) << out;
  EXPECT_TRUE(Logged("--- End: Extracting tail\n")) << out;
  EXPECT_TRUE(Logged("[Extractor] Setting up static properties\n")) << out;

  // The list it fills is what this case looks at.
  (void)Apply(SampleTail(), DynamicSettings(), {});
  EXPECT_FALSE(Logged("Required Java version")) << out;
  EXPECT_FALSE(Logged("Skipping System JRE")) << out;
}

TEST_F(ApplyTailTest, SilentOnlyForTheWholeSilentParameterOrShowNoUi) {
  // An argument has to equal the parameter in full and in the same case. An empty or absent
  // parameter matches nothing, not even an empty argument, or else any tail without one could turn
  // the run silent. showNoUi is enough without arguments.
  struct Case {
    std::optional<std::string> parameter;
    std::vector<std::string> args;
    bool show_no_ui;
    bool silent;
  } cases[] = {
      {"-quiet", {"a", "-quiet"}, false, true},
      {"-quiet", {"-QUIET"}, false, false},
      {"-quiet", {"-quiet2", "quiet"}, false, false},
      {"", {""}, false, false},
      {"", {}, true, true},
      {std::nullopt, {""}, false, false},
      {"-quiet", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter.value_or("(absent)"));
    TailInfo tail = SampleTail();
    tail.silentParameter = c.parameter;
    DynamicSettings settings;
    settings.showNoUi = c.show_no_ui;
    EXPECT_EQ(Apply(tail, settings, c.args).silent, c.silent);
    EXPECT_TRUE(Logged("[Extractor] Is silent install is "s + (c.silent ? "1" : "0") + "\n"))
        << out;
    std::vector<std::string> strings = LaunchPropsStrings(list);
    // The property is added last, so its name is the second string from the end. The size is
    // checked first because the subtraction would wrap on a shorter list.
    bool has_show_no_ui = strings.size() >= 2 && strings[strings.size() - 2] == "qnstat_show_no_ui";
    EXPECT_EQ(has_show_no_ui, c.silent);
    if (has_show_no_ui) {
      EXPECT_EQ(strings.back(), "true");
    }
  }
}

TEST_F(ApplyTailTest, UpdateUrlDMeansTheDynamicOne) {
  TailInfo tail = SampleTail();
  tail.updateUrl = "D";
  DynamicSettings settings;
  settings.dynamicUpdateUrl = "http://dynamic/";
  TailOutcome outcome = Apply(tail, settings, {});
  EXPECT_EQ(outcome.updateUrl, "http://dynamic/");
  EXPECT_TRUE(outcome.updateUrlIsDynamic);
  EXPECT_TRUE(Logged("[Extractor] Will use Dynamic Update URL: http://dynamic/\n")) << out;
  std::vector<std::string> strings = LaunchPropsStrings(list);
  EXPECT_EQ(strings[0], "qnstat_update_url");
  EXPECT_EQ(strings[1], "D") << "the static property keeps the letter";

  // Without a dynamic URL the result is empty and still marked as dynamic, so a caller can tell
  // this from a static URL.
  outcome = Apply(tail, DynamicSettings(), {});
  EXPECT_EQ(outcome.updateUrl, "");
  EXPECT_TRUE(outcome.updateUrlIsDynamic);
  EXPECT_TRUE(Logged("no update_url")) << out;

  // A URL in the tail itself wins here although the settings hold a dynamic one; only the letter D
  // asks for that.
  outcome = Apply(SampleTail(), settings, {});
  EXPECT_EQ(outcome.updateUrl, "http://static/");
  EXPECT_FALSE(outcome.updateUrlIsDynamic);
  EXPECT_TRUE(Logged("[Extractor] Will use Static Update URL: http://static/\n")) << out;
}

TEST_F(ApplyTailTest, ImportsThePublicKeyAsTheArchiveKey) {
  pack::KeyPairDer keys;
  std::string error;
  ASSERT_TRUE(pack::GenerateKeyPair(1024, &keys, &error)) << error;
  TailInfo tail = SampleTail();
  tail.signaturePublicKey = pack::HexEncode(keys.public_der.data(), keys.public_der.size());
  // The list it fills is what this case looks at.
  (void)Apply(tail, DynamicSettings(), {});
  rsa_key* key = ArchivePublicKey();
  ASSERT_NE(key, nullptr);
  char handle[32];
  snprintf(handle, sizeof handle, "%08X",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(key) & 0xffffffffu));
  EXPECT_TRUE(Logged("[Extractor] Processed public key of length " +
                     std::to_string(keys.public_der.size()) + "\n"))
      << out;
  EXPECT_TRUE(Logged("[Extractor] Hex: " + *tail.signaturePublicKey + "\n")) << out;
  EXPECT_TRUE(Logged("[Extractor] Public Key: "s + handle + "\n")) << out;
  FreePublicKey(key);
}

TEST_F(ApplyTailTest, WithoutAUsableKeyTheArchiveKeyStaysUnset) {
  struct Case {
    std::optional<std::string> hex;
    const char* line;
  } cases[] = {
      {std::nullopt, "[Extractor] Public key empty (no public key)\n"},
      {"", "[Extractor] Public key length 0 (no public key)\n"},
      {"3003020100", "ERROR - unable to import public key.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TailInfo tail = SampleTail();
    tail.signaturePublicKey = c.hex;
    // The list it fills is what this case looks at.
    (void)Apply(tail, DynamicSettings(), {});
    EXPECT_EQ(ArchivePublicKey(), nullptr);
    EXPECT_TRUE(Logged(c.line)) << out;
  }
}

TEST(OverrideSplashImage, ReplacesTheNativeImageOnlyWhenAllowed) {
  const std::string native = "native image", dynamic = "dynamic image";
  const std::vector<unsigned char> bytes(dynamic.begin(), dynamic.end());
  // Only the exact text "1" allows the replacement; "11" and " 1" do not. An image without any
  // bytes counts as none, so it cannot wipe out the native one.
  struct Case {
    std::optional<std::string> allowed;
    std::optional<std::vector<unsigned char>> image;
    bool replaced;
  } cases[] = {
      {"1", bytes, true},
      {"0", bytes, false},
      {"11", bytes, false},
      {" 1", bytes, false},
      {std::nullopt, bytes, false},
      {"1", std::nullopt, false},
      {"1", std::vector<unsigned char>{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed.value_or("(absent)") + (c.image ? " with image" : " without image"));
    testsupport::TempDir dir("qsplash");
    std::string target = dir / "nativesplash.png";
    testsupport::WriteFile(target, native);
    // Sets a known mode, so the check below shows that the file has it both when it was replaced
    // and when it was left alone.
    chmod(target.c_str(), 0644);
    OverrideSplashImage(c.allowed, c.image, target);
    EXPECT_EQ(testsupport::ReadFile(target), c.replaced ? dynamic : native);
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    size_t entries = 0;
    // The new image may pass through a file under another name on its way; this finds one that was
    // not moved or removed.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename(), "nativesplash.png") << "nothing else is left behind";
      ++entries;
    }
    EXPECT_EQ(entries, 1u);
  }
}

// A link planted under the image's partial name (in the extraction folder, open to every user)
// or at its own name is never written through, nor is the linked file's mode changed: the new
// image takes the name as a file of its own.
TEST(OverrideSplashImage, APlantedLinkIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    const char* link;   // appended to the image's name
    bool native_first;  // the native image is in place beside the link
  } cases[] = {
      {"at the partial name", ".partial", true},
      {"at the image's name", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir("qsplash");
    const std::string victim = dir / "victim";
    testsupport::WriteFile(victim, "someone's file");
    chmod(victim.c_str(), 0600);
    const std::string target = dir / "nativesplash.png";
    if (c.native_first) testsupport::WriteFile(target, "native image");
    ASSERT_EQ(symlink(victim.c_str(), (target + c.link).c_str()), 0);
    const std::string dynamic = "dynamic image";
    StdoutCapture capture;
    OverrideSplashImage("1"s, std::vector<unsigned char>(dynamic.begin(), dynamic.end()), target);
    capture.Finish();
    EXPECT_EQ(testsupport::ReadFile(victim), "someone's file");
    struct stat info;
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(testsupport::ReadFile(target), dynamic);
  }
}

TEST(OverrideSplashImage, AnUnwritableTargetKeepsTheNativeImage) {
  testsupport::TempDir dir("qsplash");
  StdoutCapture capture;
  // The folder "missing" does not exist, so no file can be created there. The call has to return
  // normally and say that the native image stays, since a splash image is no reason to end the
  // run.
  OverrideSplashImage("1"s, std::vector<unsigned char>{1, 2, 3}, dir / "missing/nativesplash.png");
  std::string out = capture.Finish();
  EXPECT_NE(out.find("[Extractor] DynamicSplash is 1, size is 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("keeping the native one"), std::string::npos) << out;
}

}  // namespace
