// The params file and the tail as a bundle holds them: written by the packager (its library and
// its command line), found by their markers, read through the FileReader stage, and the run
// stopped when they are missing or damaged.
// ctest-needs: quillon-pack quillon-wrapper
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/record_stream.h"
#include "extractor/tail.h"
#include "extractor/tail_format.h"
#include "pack/tail_writer.h"
#include "stream/file_reader.h"
#include "support/capture.h"
#include "support/paths.h"
#include "util/helpers.h"

namespace {

using namespace std::string_literals;
using testsupport::StdoutCapture;

// <root>/Sample.app/Contents/{MacOS,Resources}, removed afterwards.
struct FakeBundle {
  // Declared first because the paths below are built from it while the members are initialised in
  // order.
  testsupport::TempDir root{"qbundle"};
  std::string macos = root / "Sample.app/Contents/MacOS";
  std::string resources = root / "Sample.app/Contents/Resources";
  std::string exe = macos + "/Sample";
  // Makes only the two folders. The executable, the params file and the tail are left to the test,
  // so a test that writes none of them has the missing-file case.
  FakeBundle() {
    testsupport::MakeDirs(macos);
    testsupport::MakeDirs(resources);
  }
  // Read in preference to LocVersion(), which counts only while this file is absent.
  std::string AppParams() const { return resources + "/AppParams.excludefromsigning"; }
  std::string LocVersion() const { return resources + "/params.lproj/locversion.plist"; }
  std::string TailFile() const { return resources + "/Tail"; }
};

// Lets the stage finish and releases its buffer; the reader must have closed it or read it out.
void Release(RingBuffer* buffer) {
  // The close comes first so that a stage still holding unread data can end, and the join comes
  // before the free because the stage may use the buffer until it has ended.
  RingBuffer_close(buffer);
  JoinFileReader(buffer);
  RingBuffer_free(buffer);
}

// Gives the flat list of strings that ApplyDynamicProperties should leave in the launch
// properties: name and value in turn, in the packager's order. Names gain the prefix "qndyna_",
// and an empty value becomes the single byte 4, so {"empty", ""} turns into "qndyna_empty",
// "\x04".
std::vector<std::string> Flatten(const std::vector<pack::Param>& params) {
  std::vector<std::string> strings;
  for (const auto& [name, value] : params) {
    strings.push_back("qndyna_" + name);
    strings.push_back(value.empty() ? "\x04" : value);
  }
  return strings;
}

// What one reading of a bundle's params leaves: the list handed on to the launch, the settings
// picked out of the same params, and the text printed meanwhile.
struct ReadParams {
  LaunchProps list = LaunchPropsCreate();
  DynamicSettings settings;
  std::string out;
};

// Opens, applies and releases the params stream of a bundle. A stream that does not open is
// recorded as a failure but does not end the test: the caller gets the list and settings as they
// were created, and its own comparisons go on from there.
ReadParams ReadBundleParams(const FakeBundle& bundle) {
  ReadParams read;
  // Started before the open, because the open itself prints lines that a test looks for.
  StdoutCapture capture;
  RingBuffer* stream = OpenParamsStream(bundle.macos, ParamsMarker());
  EXPECT_NE(stream, nullptr);
  if (stream) {
    EXPECT_TRUE(ApplyDynamicProperties(stream, &read.list, &read.settings));
    Release(stream);
  }
  // Finished only after Release has joined the stage, so that anything the stage prints is caught
  // as well.
  read.out = capture.Finish();
  return read;
}

// Round trip through the packager's library and the reader, once for each prefix that may stand
// before the marker. The values cover an empty one, one that is base64 of bytes including a NUL,
// and one far larger than its neighbours.
TEST(ParamsFile, ReadsBackWhatThePackagerWrote) {
  const std::vector<pack::Param> params = {
      {"update_url", "http://127.0.0.1:9/u/"},
      {"jre_name", "Java17"},
      {"empty", ""},
      {"splash_image", pack::Base64Encode("\x89PNG\0\1"s)},
      {"big", std::string(150000, 'v')},  // several FileReader blocks
  };
  // Prefixes that end in a partial marker need the packager's padding to be found at all.
  const std::string marker = pack::ParamsMarkerBytes();
  // The prefixes are none at all, ordinary text, a partial marker after other text, and a partial
  // marker from the first byte on. The size serves as the trace because it differs between them:
  // the first three give 0, 30 and 24.
  for (const std::string& prefix : {""s, "<?xml version=\"1.0\"?><plist/>\n"s,
                                    "junk" + marker.substr(0, 20), marker.substr(0, 63)}) {
    SCOPED_TRACE(prefix.size());
    FakeBundle bundle;
    pack::WriteParamsFile(bundle.AppParams(), params, prefix);
    ReadParams read = ReadBundleParams(bundle);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the value of 150000 characters.
    EXPECT_TRUE(LaunchPropsStrings(read.list) == Flatten(params));
    EXPECT_EQ(read.settings.dynamicUpdateUrl, "http://127.0.0.1:9/u/");
    EXPECT_EQ(read.settings.jreName, "Java17");
    // The list keeps the splash image as base64 text, while the settings hold the decoded bytes.
    // This is an ASSERT because the next check dereferences the optional.
    ASSERT_TRUE(read.settings.splashImage);
    EXPECT_EQ(std::string(read.settings.splashImage->begin(), read.settings.splashImage->end()),
              "\x89PNG\0\1"s);
  }
}

// Padding is added only if the prefix ends in the beginning of a marker: "plain" gets none, the
// marker's first 5 bytes get one byte. A prefix that holds the whole marker is refused with an
// exception, since that marker would come before the real one and no padding changes that.
TEST(ParamsFile, MarkerPaddingOnlyWhereTheSearchWouldMissTheMarker) {
  const std::string marker = pack::ParamsMarkerBytes();
  EXPECT_EQ(pack::MarkerPadding("plain", marker), "");
  EXPECT_EQ(pack::MarkerPadding(marker.substr(0, 5), marker).size(), 1u);
  EXPECT_THROW(pack::MarkerPadding("x" + marker + "y", marker), std::invalid_argument);
}

// Reads the same bundle twice, first with locversion.plist alone and then with both files present.
// The value of "from" tells which file was read.
TEST(ParamsFile, LocversionPlistIsTheFallback) {
  FakeBundle bundle;
  testsupport::MakeDirs(bundle.resources + "/params.lproj");
  pack::WriteParamsFile(bundle.LocVersion(), {{"from", "locversion"}});
  EXPECT_EQ(LaunchPropsStrings(ReadBundleParams(bundle).list),
            (std::vector<std::string>{"qndyna_from", "locversion"}));

  // locversion.plist stays in place, so this second reading shows that AppParams wins and not
  // merely that it can be read.
  pack::WriteParamsFile(bundle.AppParams(), {{"from", "appparams"}});
  ReadParams read = ReadBundleParams(bundle);
  EXPECT_EQ(LaunchPropsStrings(read.list), (std::vector<std::string>{"qndyna_from", "appparams"}));
  EXPECT_NE(read.out.find("[Extractor] The executable dir is " + bundle.macos + "\n"),
            std::string::npos)
      << read.out;
}

// The values all differ, so two fields swapped by the writer or the reader show up in
// ExpectFields. The last one is empty, which checks that an empty field keeps its place. The case
// "appended tail cut short" counts bytes from the end of these fields, so changing updateUrl or
// skipSystemJre means changing that count too.
pack::TailFields SampleFields() {
  pack::TailFields f;
  f.appName = "Sample";
  f.appVersion = "7";
  f.jreVersion = "17";
  f.guVersion = "12";
  f.minSplashMs = "1500";
  f.signaturePublicKey = "00ff";
  f.canOverrideSplash = "1";
  f.installType = "perm_user";
  f.silentParameter = "-quiet";
  f.requiredJavaVersion = "1.8+";
  f.updateUrl = "D";
  f.skipSystemJre = "";
  return f;
}

// Uses EXPECT throughout, so one run reports each field that differs. A field added to
// SampleFields is checked only once it has a line here.
void ExpectFields(const TailInfo& info, const pack::TailFields& f) {
  EXPECT_EQ(info.appName, f.appName);
  EXPECT_EQ(info.appVersion, f.appVersion);
  EXPECT_EQ(info.jreVersion, f.jreVersion);
  EXPECT_EQ(info.guVersion, f.guVersion);
  EXPECT_EQ(info.minSplashMs, f.minSplashMs);
  EXPECT_EQ(info.signaturePublicKey, f.signaturePublicKey);
  EXPECT_EQ(info.canOverrideSplash, f.canOverrideSplash);
  EXPECT_EQ(info.installType, f.installType);
  EXPECT_EQ(info.silentParameter, f.silentParameter);
  EXPECT_EQ(info.requiredJavaVersion, f.requiredJavaVersion);
  EXPECT_EQ(info.updateUrl, f.updateUrl);
  EXPECT_EQ(info.skipSystemJre, f.skipSystemJre);
}

// Reads one archive record the way the unarchiver will: type, path, length, raw content.
pack::ArchiveRecord ReadRecord(RingBuffer* stream) {
  pack::ArchiveRecord record;
  // The type travels as decimal text, not as a binary number.
  record.type =
      static_cast<int>(TextToLong(RbReadString(stream, "Archive File Type", nullptr)->c_str()));
  record.path = *RbReadString(stream, "Archive File Path", nullptr);
  // A folder record ends after its path. Reading on would take the type of the next record for
  // this one's length.
  if (record.type == pack::kRecordFolder) return record;
  int64_t length = RbReadLong(stream, "Archive File Length", nullptr);
  record.content.resize(static_cast<size_t>(length));
  // One read may bring less than was asked for, so the loop goes on until the length is reached.
  // It asks for at most 65536 bytes at a time, so 300000 bytes need at least five reads, and an
  // empty file needs none. If the stream ends early, the rest of the content stays zero bytes from
  // the resize and the comparison with the expected record shows it.
  for (int64_t got = 0; got < length;) {
    int32_t n = RingBuffer_read(stream, &record.content[got],
                                static_cast<int32_t>(std::min<int64_t>(length - got, 65536)));
    if (n == -1) break;
    got += n;
  }
  return record;
}

// A folder, a small file, an empty file and one larger than a single read in ReadRecord, in the
// order they are written. The test of the appended tail reads exactly four records, so a record
// added here must be counted there as well.
std::vector<pack::ArchiveRecord> SampleRecords() {
  std::string large(300000, '\0');
  // The pattern repeats after 253 bytes, which does not divide a block of a power of two. Content
  // shifted by 65536 bytes is off by 9 in the pattern (65536 = 259 * 253 + 9), so a block lost,
  // repeated or swapped does not compare equal.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 253);
  return {{pack::kRecordFolder, "gu", ""},
          {pack::kRecordFile, "gu/nativesplash.png", "png bytes"},
          {pack::kRecordFile, "gu/empty", ""},
          {pack::kRecordFile, "gu/large.p2.l2", large}};
}

TEST(Tail, AppendedToTheExecutableReadsBackFieldForField) {
  FakeBundle bundle;
  // The real wrapper program: the search must pass all of it and stop at the appended marker.
  pack::WriteExecutableWithTail(testsupport::WrapperBin(), bundle.exe, SampleFields(),
                                SampleRecords());
  // The packager has to leave a program that can be run, so its permissions are checked along with
  // its bytes.
  struct stat info;
  ASSERT_EQ(stat(bundle.exe.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  StdoutCapture capture;
  RingBuffer* stream = OpenTailStream(bundle.exe, bundle.macos, TailMarker());
  ASSERT_NE(stream, nullptr);
  // The fields must be read before the records: both come from the same stream, one behind the
  // other.
  std::optional<TailInfo> tail = ReadTail(stream);
  ASSERT_TRUE(tail.has_value());
  std::vector<pack::ArchiveRecord> records;
  for (int i = 0; i < 4; ++i) records.push_back(ReadRecord(stream));
  // A fifth read after the four records has to report the end, which RingBuffer_read does with -1.
  // A record read too short would leave bytes here.
  char byte;
  EXPECT_EQ(RingBuffer_read(stream, &byte, 1), -1) << "nothing after the last record";
  Release(stream);
  std::string out = capture.Finish();

  ExpectFields(*tail, SampleFields());
  std::vector<pack::ArchiveRecord> expected = SampleRecords();
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(records[i].type, expected[i].type);
    EXPECT_EQ(records[i].path, expected[i].path);
    EXPECT_TRUE(records[i].content == expected[i].content);
  }
  EXPECT_NE(out.find("[Extractor] Found tail marker\n"), std::string::npos) << out;
}

// The executable exists but holds no marker, so the search runs to its end and the reader turns to
// Resources/Tail. That file is read from its first byte and needs no marker.
TEST(Tail, WithoutAMarkerTheResourcesTailIsReadFromItsStart) {
  FakeBundle bundle;
  testsupport::WriteFile(bundle.exe, "an executable without a tail");
  pack::TailFields fields = SampleFields();
  // A name that differs from the sample's shows that the fields come from this file.
  fields.appName = "FromResources";
  pack::WriteTailFile(bundle.TailFile(), fields, {});

  StdoutCapture capture;
  RingBuffer* stream = OpenTailStream(bundle.exe, bundle.macos, TailMarker());
  ASSERT_NE(stream, nullptr);
  std::optional<TailInfo> tail = ReadTail(stream);
  Release(stream);
  std::string out = capture.Finish();

  ASSERT_TRUE(tail.has_value()) << out;
  ExpectFields(*tail, fields);
  // The three lines tell the path taken: the marker was missed, the folder was worked out, the
  // second file was tried. The path is printed as it was put together, with "/../" left in, so the
  // expected text must spell it that way.
  EXPECT_NE(out.find("Could not find marker: Tail\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Extractor] The executable dir is " + bundle.macos + "\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[Extractor] No tail found. Trying " + bundle.macos + "/../Resources/Tail\n"),
            std::string::npos)
      << out;
}

// Each case must stop the run, with its last words.
struct StopCase {
  // Names the case in the trace of a failure.
  const char* what;
  // Puts the bundle into its damaged state before the reader starts.
  std::function<void(const FakeBundle&)> prepare;
  std::function<bool(const FakeBundle&)> read;  // false: the reader stopped the run
  // A function and not a string, because several of the lines hold paths that are known only once
  // the bundle's temporary folder exists.
  std::function<std::string(const FakeBundle&)> line;
};

// Reads the params as a run would and reports a stop as false, whether the file did not open, the
// marker was not found or the params broke off. Only an opened stream is released.
bool ReadParamsOf(const FakeBundle& bundle) {
  RingBuffer* stream = OpenParamsStream(bundle.macos, ParamsMarker());
  if (stream == nullptr) return false;
  LaunchProps list = LaunchPropsCreate();
  DynamicSettings settings;
  const bool read = ApplyDynamicProperties(stream, &list, &settings);
  Release(stream);
  return read;
}

// Counterpart of ReadParamsOf for the tail. It asks for the tail properties too, so that a damaged
// properties block counts as a stop. Only the fields are read from the stream, not the records.
bool ReadTailOf(const FakeBundle& bundle) {
  TailProperties properties;
  RingBuffer* stream = OpenTailStream(bundle.exe, bundle.macos, TailMarker(), &properties);
  if (stream == nullptr) return false;
  const bool read = ReadTail(stream).has_value();
  Release(stream);
  return read;
}

// The tail properties come after the last record, where a wrapper that reads only the records
// the fields announce never looks: the fields and records read as before, and the properties
// come back from the file's end, in order, a name given twice twice. A tail without them has
// none.
TEST(TailProperties, ReadBackFromBehindTheRecordsThatAnEarlierReaderTakes) {
  const pack::TailProperties properties = {{"site_rules", "strict"},
                                           {"also_trust", "30820122"},
                                           {"also_trust", "3082010a"},
                                           {"console_log", ""}};
  // The block has to be found at the end of either file: behind a tail that starts in the middle
  // of an executable, and in a tail that is the whole file.
  for (bool appended : {true, false}) {
    SCOPED_TRACE(appended ? "appended to the executable" : "Resources/Tail");
    FakeBundle bundle;
    if (appended) {
      pack::WriteExecutableWithTail(testsupport::WrapperBin(), bundle.exe, SampleFields(),
                                    SampleRecords(), properties);
    } else {
      testsupport::WriteFile(bundle.exe, "an executable without a tail");
      pack::WriteTailFile(bundle.TailFile(), SampleFields(), SampleRecords(), properties);
    }
    StdoutCapture capture;
    TailProperties read;
    RingBuffer* stream = OpenTailStream(bundle.exe, bundle.macos, TailMarker(), &read);
    ASSERT_NE(stream, nullptr);
    std::optional<TailInfo> tail = ReadTail(stream);
    ASSERT_TRUE(tail.has_value());
    // Takes just the records that were written and reads nothing further, as a reader that knows
    // nothing of properties would. The properties arrive through the argument of OpenTailStream
    // instead.
    for (const pack::ArchiveRecord& expected : SampleRecords()) {
      pack::ArchiveRecord record = ReadRecord(stream);
      EXPECT_EQ(record.path, expected.path);
      EXPECT_TRUE(record.content == expected.content);
    }
    Release(stream);
    capture.Finish();
    ExpectFields(*tail, SampleFields());
    EXPECT_EQ(read, properties);
  }
  FakeBundle plain;
  pack::WriteExecutableWithTail(testsupport::WrapperBin(), plain.exe, SampleFields(),
                                SampleRecords());
  StdoutCapture capture;
  // Starts with an entry in it, so the check below shows that opening a tail without properties
  // empties the list and does not just leave it alone.
  TailProperties read = {{"left", "over"}};
  RingBuffer* stream = OpenTailStream(plain.exe, plain.macos, TailMarker(), &read);
  ASSERT_NE(stream, nullptr);
  Release(stream);
  EXPECT_TRUE(read.empty());
}

// A properties block must lie whole within the tail and hold exactly what its count says.
TEST(TailProperties, ABlockThatDoesNotReadBackWholeIsRefused) {
  // A block is its body, then the body's length as 20 digits, then a fixed ending. The last 36
  // bytes are therefore the digits and 16 bytes of ending, which the damaged blocks below reuse.
  const std::string block = TailPropertiesBlock({{"site_rules", "strict"}});
  const std::string footer = block.substr(block.size() - 36);
  // Puts a correct length and the real ending behind a body, so that only the body is at fault.
  // The body "2\0a\0b\0" has 6 bytes, so its length is written as nineteen zeros and a 6. The
  // length counts neither the digits nor the ending.
  auto with_block = [&footer](const std::string& body) {
    std::string length = std::to_string(body.size());
    return body + std::string(20 - length.size(), '0') + length + footer.substr(20);
  };
  // The count in a body is of properties, each a name and a value. "2\0a\0b\0" promises two but
  // holds only one, and "1\0a\0b\0c\0" promises one and has a string left over. In the first two
  // cases "head" puts the block at offset 4: a tail starting at 4 holds it whole, and one starting
  // at 5 misses its first byte.
  struct Case {
    const char* name;
    std::string file;
    size_t tail_start;
    const char* problem;  // empty: read
  } cases[] = {
      {"whole", "head" + block, 4, ""},
      {"beginning before the tail", "head" + block, 5, "does not lie whole within the tail"},
      {"count above what it holds", with_block("2\0a\0b\0"s), 0, "ends before property 2 of 2"},
      {"more than its count", with_block("1\0a\0b\0c\0"s), 0, "holds more than its properties"},
      {"no count", with_block("x\0"s), 0, "has no count"},
      {"length that is no number",
       "head" + block.substr(0, block.size() - 36) + "0000000000000000001x" + footer.substr(20), 0,
       "does not lie whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "tail", c.file);
    FilePtr file(fopen((dir / "tail").c_str(), "rb"));
    ASSERT_TRUE(file);
    TailProperties properties;
    std::string problem;
    const bool read =
        ReadTailProperties(file.get(), static_cast<int64_t>(c.tail_start), &properties, &problem);
    // An empty problem text marks the case that must be read; the others must be refused.
    EXPECT_EQ(read, *c.problem == '\0') << problem;
    if (read) {
      EXPECT_EQ(properties, (TailProperties{{"site_rules", "strict"}}));
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      // A refused block hands out nothing, not even the properties that were read before the fault
      // was met.
      EXPECT_TRUE(properties.empty());
    }
  }
}

TEST(MissingOrDamaged, StopTheRun) {
  // Shared beginning of the line for a missing executable and for a missing Resources/Tail. Each
  // of those two cases adds the path that could not be opened.
  const std::string tail_open_failed =
      "[Extractor] ************************* Failed to extract wrapper tail - couldn't open file ";
  const StopCase cases[] = {
      {"no params file", [](const FakeBundle&) {}, ReadParamsOf,
       [](const FakeBundle&) {
         return "[Extractor] *********************** Failed to extract wrapper params - couldn't "
                "open params file\n"s;
       }},
      {"params file without its marker",
       [](const FakeBundle& b) { testsupport::WriteFile(b.AppParams(), "1\0a\0b\0"s); },
       ReadParamsOf, [](const FakeBundle&) { return "Could not find marker: Params\n"s; }},
      {"params file shorter than its count",
       [](const FakeBundle& b) {
         // The last two bytes are the value "2" and its NUL. The count still says two params, so
         // the reader finds the second name and then no value for it.
         std::string bytes = pack::ParamsFileBytes({{"a", "1"}, {"b", "2"}});
         testsupport::WriteFile(b.AppParams(), bytes.substr(0, bytes.size() - 2));
       },
       ReadParamsOf,
       [](const FakeBundle& b) {
         return "Damaged params file " + b.macos +
                "/../Resources/AppParams.excludefromsigning: it ends before its field \"Param "
                "Value\"";
       }},
      {"no executable", [](const FakeBundle&) {}, ReadTailOf,
       [&](const FakeBundle& b) { return tail_open_failed + b.exe + "\n"; }},
      {"no marker and no Resources/Tail",
       [](const FakeBundle& b) { testsupport::WriteFile(b.exe, "no tail"); }, ReadTailOf,
       [&](const FakeBundle& b) { return tail_open_failed + b.macos + "/../Resources/Tail\n"; }},
      {"appended tail cut short",
       [](const FakeBundle& b) {
         // Without records the file ends in the last two fields, the update URL "D" and an empty
         // one. With their NULs these make up the three bytes cut off below.
         pack::WriteExecutableWithTail(testsupport::WrapperBin(), b.exe, SampleFields(), {});
         std::string bytes = testsupport::ReadFile(b.exe);
         // Ends right after "Required Java Version".
         testsupport::WriteFile(b.exe, bytes.substr(0, bytes.size() - 3));
       },
       ReadTailOf,
       [](const FakeBundle& b) {
         return "Damaged tail " + b.exe + ": it ends before its field \"Update URL\"";
       }},
      {"properties block longer than the tail",
       [](const FakeBundle& b) {
         // An executable without a marker sends the reader on to Resources/Tail, where the damaged
         // block lies.
         testsupport::WriteFile(b.exe, "no tail");
         pack::WriteTailFile(b.TailFile(), SampleFields(), {}, {{"site_rules", "strict"}});
         std::string bytes = testsupport::ReadFile(b.TailFile());
         // The 20 digits of the length stand right before the trailer. They are replaced by as
         // many others, so the file keeps its size and only the length is wrong: 99999 bytes is
         // more than this small tail has.
         const size_t digits = bytes.size() - kTailPropertiesTrailerLength - 20;
         bytes.replace(digits, 20, "00000000000000099999");
         testsupport::WriteFile(b.TailFile(), bytes);
       },
       ReadTailOf,
       [](const FakeBundle& b) {
         return "Damaged tail " + b.macos +
                "/../Resources/Tail: its properties block does not lie whole within the tail";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBundle bundle;
    c.prepare(bundle);
    // Started after the bundle is prepared, so that only the reader's output is searched. Each
    // case has a bundle of its own and leaves nothing to the next.
    StdoutCapture capture;
    const bool read = c.read(bundle);
    const std::string out = capture.Finish();
    EXPECT_FALSE(read);
    EXPECT_NE(out.find(c.line(bundle)), std::string::npos) << out;
  }
}

// Goes through the packager's command line instead of its library, then reads both files back and
// applies the tail together with the params.
TEST(PackCommands, WriteFilesTheReadersTakeBack) {
  FakeBundle bundle;
  testsupport::TempDir work("qpackcli");
  testsupport::WriteFile(work / "splash.png", "\x89PNG image\0bytes"s);
  auto params = testsupport::RunProcess(
      {testsupport::PackBin(), "params", "--out", bundle.AppParams(), "--prefix", "<plist/>",
       "--param", "update_url=http://127.0.0.1:1/a=b", "--param-base64-file",
       "splash_image=" + (work / "splash.png"), "--param", "empty=", "--param", "jre_name=Java8"});
  ASSERT_EQ(params.exit_code, 0) << params.err;

  auto keygen = testsupport::RunProcess(
      {testsupport::PackBin(), "keygen", "--bits", "1024", "--out", work / "keys"});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  testsupport::WriteFile(work / "record.bin", "record content");
  // A record is given as type, path and source file with colons between them. The folder has no
  // source. The path "gu/a:b.txt" contains a colon itself and must not be cut there. No app
  // version is given, which must read back as an empty field.
  auto tail = testsupport::RunProcess({testsupport::PackBin(),
                                       "tail",
                                       "--exe",
                                       testsupport::WrapperBin(),
                                       "--out",
                                       bundle.exe,
                                       "--app-name",
                                       "CliApp",
                                       "--gu-version",
                                       "3",
                                       "--install-type",
                                       "temp",
                                       "--update-url",
                                       "D",
                                       "--public-key-file",
                                       work / "keys/public.hex",
                                       "--skip-system-jre",
                                       "1",
                                       "--record",
                                       "1:gu:",
                                       "--record",
                                       "3:gu/a:b.txt:" + (work / "record.bin")});
  ASSERT_EQ(tail.exit_code, 0) << tail.err;

  ReadParams read = ReadBundleParams(bundle);
  EXPECT_EQ(
      LaunchPropsStrings(read.list),
      (std::vector<std::string>{"qndyna_update_url", "http://127.0.0.1:1/a=b",
                                "qndyna_splash_image", pack::Base64Encode("\x89PNG image\0bytes"s),
                                "qndyna_empty", "\x04", "qndyna_jre_name", "Java8"}));

  // The key is shared by the whole process. It is cleared first so that the key found at the end
  // can only have come from ApplyTail.
  SetArchivePublicKey(nullptr);
  StdoutCapture capture;
  RingBuffer* stream = OpenTailStream(bundle.exe, bundle.macos, TailMarker());
  ASSERT_NE(stream, nullptr);
  std::optional<TailInfo> read_tail = ReadTail(stream);
  ASSERT_TRUE(read_tail.has_value());
  const TailInfo& info = *read_tail;
  pack::ArchiveRecord folder = ReadRecord(stream);
  pack::ArchiveRecord file = ReadRecord(stream);
  Release(stream);
  // Needs both readings: the fields from the tail and the settings from the params file. Besides
  // its outcome it leaves the tail's public key as the archive key.
  TailOutcome outcome = ApplyTail(info, read.settings, {}, &read.list);
  capture.Finish();

  EXPECT_EQ(info.appName, "CliApp");
  EXPECT_EQ(info.guVersion, "3");
  EXPECT_EQ(info.appVersion, "");
  EXPECT_EQ(info.skipSystemJre, "1");
  EXPECT_EQ(info.signaturePublicKey, testsupport::ReadFile(work / "keys/public.hex"));
  // The tail itself says only "D"; the address comes from update_url in the params file, by way of
  // the settings.
  EXPECT_EQ(outcome.updateUrl, "http://127.0.0.1:1/a=b");
  EXPECT_EQ(folder.type, pack::kRecordFolder);
  EXPECT_EQ(folder.path, "gu");
  EXPECT_EQ(file.path, "gu/a:b.txt");
  EXPECT_EQ(file.content, "record content");
  rsa_key* key = ArchivePublicKey();
  EXPECT_NE(key, nullptr);
  // The shared pointer is cleared before the key is freed, so that nothing later in the process
  // finds a key that is gone.
  SetArchivePublicKey(nullptr);
  FreePublicKey(key);
}

// Bad input must fail in the packager, before a bundle is made with it. The value "yes" is refused
// with a message that names the field, and a param without an equals sign leaves no output file
// behind.
TEST(PackCommands, RefuseFieldsTheWrapperWouldCut) {
  testsupport::TempDir work("qpackcli");
  auto tail = testsupport::RunProcess({testsupport::PackBin(), "tail", "--out", work / "Tail",
                                       "--app-name", "A", "--skip-system-jre", "yes"});
  EXPECT_NE(tail.exit_code, 0);
  EXPECT_NE(tail.err.find("Skip System JRE"), std::string::npos) << tail.err;
  auto params = testsupport::RunProcess(
      {testsupport::PackBin(), "params", "--out", work / "p", "--param", "no-equals-sign"});
  EXPECT_NE(params.exit_code, 0);
  EXPECT_FALSE(testsupport::PathExists(work / "p"));
}

}  // namespace
