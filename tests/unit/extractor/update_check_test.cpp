// The update server's version file and archive names, against a real nginx on 127.0.0.1: the
// placeholder URL, the fresh time query, the local copy of the version file, and the reading of
// the version byte by byte with its length and character limits.
#include "extractor/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pack/keys.h"
#include "pack/publish.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/child.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/scripted_server.h"
#include "util/helpers.h"

namespace {

using testsupport::HttpServer;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

// The expected file names below spell this name out again, as in "Quillon-Mac64JRE-version.txt",
// so a change here needs the same change in those literals.
constexpr char kJreName[] = "Mac64JRE";

TEST(PlaceholderUpdateUrl, MatchesTheWholePlaceholderAsAPrefix) {
  const std::string placeholder = kPlaceholderUpdateUrl;
  struct Case {
    std::optional<std::string> url;
    bool placeholder;
  } cases[] = {
      {std::nullopt, false},
      {placeholder, true},
      {placeholder + "updates/", true},
      {placeholder.substr(0, placeholder.size() - 1), false},  // one character short
      {"http://192.0.2.10/", false},                           // another host of the range
      {"https://192.0.2.1/", false},
      {"", false},
      {"http://127.0.0.1:8080/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlaceholderUpdateUrl(c.url), c.placeholder) << c.url.value_or("(none)");
  }
}

TEST(UpdateServerNames, VersionRequestCarriesAFreshTimeAndTheArchiveNoQuery) {
  const std::string base = "http://127.0.0.1:1/u/";
  // The clock is read on both sides of the call, so the stamp in the URL can be checked as a range
  // without replacing the clock.
  uint64_t before = NowMillis();
  std::string first = JreVersionRequestUrl(base, kJreName);
  uint64_t after = NowMillis();
  const std::string stem = base + "Quillon-Mac64JRE-version.txt?time=";
  // This has to be an ASSERT: with a wrong or short URL, the substr and stoull below would throw
  // instead of reporting the URL that came back.
  ASSERT_EQ(first.compare(0, stem.size(), stem), 0) << first;
  uint64_t stamp = std::stoull(first.substr(stem.size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  // The stamp counts milliseconds, so two calls within the same one would give equal URLs. The
  // pause makes sure that the clock has moved on.
  SleepMillis(2);
  EXPECT_NE(JreVersionRequestUrl(base, kJreName), first);

  // The version goes between the JRE name and the fixed ending. Comparing the whole string also
  // shows that no time query is added.
  EXPECT_EQ(JreArchiveUrl(base, kJreName, "42"), base + "Quillon-Mac64JRE-42-archive.p2.l2");
  EXPECT_EQ(LocalJreVersionFilePath("/m/G", kJreName), "/m/G/Quillon-Mac64JRE-version.txt");
}

class VersionFileTest : public ::testing::Test {
 protected:
  // The server's root is this folder, so a test can publish or replace the file after the fixture
  // has already started the server.
  void Serve(const std::string& content) {
    WriteFile(www_ / "Quillon-Mac64JRE-version.txt", content);
  }
  std::string BaseUrl() const { return server_.url("/"); }
  // The same file name as on the server, but under gu_, so a check on the copy cannot be met by
  // the published file.
  std::string LocalCopy() const { return gu_ / "Quillon-Mac64JRE-version.txt"; }

  TempDir www_{"qwww"};
  TempDir gu_{"qgu"};
  // Declared after www_ because it is built from that folder's path. Members are destroyed in
  // reverse order, so the server also goes before the folder it serves.
  HttpServer server_{www_.path()};
};

TEST_F(VersionFileTest, FetchKeepsALocalCopyOfTheVersionFile) {
  Serve("17\n");
  testsupport::StdoutCapture capture;
  FetchJreVersionFile(gu_.path(), BaseUrl(), kJreName);
  capture.Finish();
  EXPECT_EQ(ReadFile(LocalCopy()), "17\n");
}

TEST_F(VersionFileTest, FetchSkipsThePlaceholderUrl) {
  Serve("17\n");
  // The second URL adds a path to the placeholder, so the skip has to work on a prefix and not
  // just on an equal string.
  for (const std::string& url :
       {std::string(kPlaceholderUpdateUrl), std::string(kPlaceholderUpdateUrl) + "jre/"}) {
    testsupport::StdoutCapture capture;
    FetchJreVersionFile(gu_.path(), url, kJreName);
    std::string out = capture.Finish();
    EXPECT_NE(out.find("[Extractor] Invalid Update URL. Skipping...\n"), std::string::npos) << url;
    // Nothing went out: no pipeline ran and no copy was made.
    EXPECT_EQ(out.find("[Streamer]"), std::string::npos) << out;
    // Both rounds share gu_, so a copy made in the first would show up in the second as well.
    EXPECT_FALSE(PathExists(LocalCopy()));
  }
}

TEST_F(VersionFileTest, FetchLetsTheRunGoOnWhenTheServerCannotBeReached) {
  testsupport::RefusingPort refusing;
  // The fetch runs in a child process, so if it ended the process instead of returning, the test
  // program would survive to report it.
  auto outcome = RunInChild(
      [&] {
        FetchJreVersionFile(gu_.path(), refusing.url("/"), kJreName);
        printf("RETURNED\n");
      },
      60);
  EXPECT_EQ(outcome.exit_code, 0);
  // Exit code 0 alone cannot tell a normal return from a call to exit(0) inside the fetch; the
  // line printed after the call can.
  EXPECT_NE(outcome.out.find("RETURNED\n"), std::string::npos) << outcome.out;
}

// One served file and what reading it must give. The entries of lines and absent are searched for
// as substrings of the captured output, so a row may quote just part of a message.
struct VersionCase {
  const char* name;
  std::string content;
  bool stops;                      // the run cannot learn its version and must end
  std::string version;             // expected when it does not stop
  std::vector<std::string> lines;  // must appear in the output
  std::vector<std::string> absent;
};

// GoogleTest finds this function through the parameter's type and uses it to print a case; without
// it, a failure would show the raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

// A space, a line feed or a carriage return ends the version, while a tab is refused like any
// other bad character. Messages give the character as its decimal code: 47 for a slash, 9 for a
// tab. A version that comes out empty is no refusal: " 17\n" and an empty file both give "", and
// only the first reports spaces.
std::vector<VersionCase> VersionCases() {
  // Exactly the longest version that is accepted. With "\n" after it the text is 51 bytes long but
  // still passes, because the line feed ends the version and is not counted; with a "1" after it,
  // the fifty-first character is refused as too long.
  const std::string fifty = "12345678901234567890123456789012345678901234567890";
  return {
      {"LineFeed", "17\n", 0, "17", {"[JREDownload] Spaces in version file, assuming EOF\n"}, {}},
      {"NoLineEnd", "17", 0, "17", {}, {"Spaces in version file"}},
      {"CarriageReturn", "17\r\n", 0, "17", {"Spaces in version file"}, {}},
      {"WordsAfterASpace", "1.8.0_151 is current\n", 0, "1.8.0_151", {}, {}},
      {"FiftyCharacters", fifty, 0, fifty, {}, {"too long"}},
      {"FiftyCharactersAndLineFeed", fifty + "\n", 0, fifty, {}, {"too long"}},
      {"FiftyOneCharacters",
       fifty + "1",
       1,
       "",
       {"\n[JREDownload] Version invalid (too long)\n"},
       {}},
      {"Slash", "17/../../x\n", 1, "", {"[JREDownload] Version invalid (character 47"}, {}},
      {"Percent", "17%2f\n", 1, "", {"Version invalid (character"}, {}},
      {"Tab", "17\t\n", 1, "", {"Version invalid (character 9"}, {}},
      // nginx answers a missing file with a 404 page, which is no version file.
      {"MissingFileOnServer",
       "",
       1,
       "",
       {"[JREDownload] Failed to download JRE version file\n"},
       {"Extracting version"}},
      {"SpaceFirst", " 17\n", 0, "", {"[JREDownload] JRE Version is \n"}, {}},
      {"EmptyFile", "", 0, "", {"[JREDownload] JRE Version is \n"}, {"Spaces in version file"}},
  };
}

// Deriving from the fixture gives each case its own server and folders, so no case can see a copy
// left by another.
class RemoteVersionTest : public VersionFileTest,
                          public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RemoteVersionTest, ReadsTheVersionUpToTheFirstBlank) {
  const VersionCase& c = GetParam();
  // The case is picked by name because its content is empty, like that of EmptyFile. Serving it
  // would publish an empty file, which is read as an empty version and not as a failed download.
  if (std::string(c.name) != "MissingFileOnServer") Serve(c.content);
  testsupport::StdoutCapture capture;
  std::optional<std::string> version =
      FetchRemoteJreVersion(gu_.path(), BaseUrl(), kJreName, true, false);
  const std::string out = capture.Finish();
  // Only a missing value means that the run must stop. An empty string is still a value, as in the
  // SpaceFirst case.
  EXPECT_EQ(!version.has_value(), c.stops) << out;
  if (version) {
    EXPECT_EQ(*version, c.version) << out;
    // The line feed right after the version pins its end: for "17\r\n", a carriage return left in
    // the version would break the match.
    EXPECT_NE(out.find("[JREDownload] JRE Version is " + c.version + "\n"), std::string::npos);
    // Reading stops at the first blank but the copy does not: "1.8.0_151 is current\n" gives the
    // version "1.8.0_151" and is stored whole.
    EXPECT_EQ(ReadFile(LocalCopy()), c.content) << "the fetched file is kept as it came";
  } else {
    EXPECT_EQ(out.find("[JREDownload] JRE Version is"), std::string::npos) << out;
  }
  // The match stops at "?time=" because the stamp differs from run to run. This line and the next
  // are expected in failing cases too, since both are logged whatever the outcome.
  EXPECT_NE(out.find("[JREDownload] Fetching JRE Version from " + BaseUrl() +
                     "Quillon-Mac64JRE-version.txt?time="),
            std::string::npos);
  EXPECT_NE(out.find("[JREDownload] Saving into " + LocalCopy() + "\n"), std::string::npos);
  for (const std::string& line : c.lines) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  for (const std::string& line : c.absent) {
    EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// The case name becomes the last part of the test name, so it must be unique among the cases and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(VersionFiles, RemoteVersionTest, ::testing::ValuesIn(VersionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike FetchJreVersionFile, which lets the run go on, this call reports the failure to its
// caller as a missing value.
TEST_F(VersionFileTest, RemoteVersionStopsTheRunWhenTheServerCannotBeReached) {
  testsupport::RefusingPort refusing;
  testsupport::StdoutCapture capture;
  std::optional<std::string> version =
      FetchRemoteJreVersion(gu_.path(), refusing.url("/"), kJreName, true, false);
  const std::string out = capture.Finish();
  // Reading *version is sound here because GoogleTest evaluates the streamed message only when the
  // check fails, which is when there is a value.
  EXPECT_FALSE(version.has_value()) << *version;
  EXPECT_NE(out.find("[JREDownload] Failed to download JRE version file\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Extracting version"), std::string::npos);
}

TEST_F(VersionFileTest, RemoteVersionLogsEveryByteAsItsOwnEntry) {
  Serve("4.2\n");
  testsupport::StdoutCapture capture;
  std::optional<std::string> version =
      FetchRemoteJreVersion(gu_.path(), BaseUrl(), kJreName, true, false);
  const std::string out = capture.Finish();
  ASSERT_EQ(version, std::optional<std::string>("4.2")) << out;
  // Each byte is one entry: it follows a "+<ms> " prefix of its own.
  size_t at = out.find("[JREDownload] Extracting version: ");
  ASSERT_NE(at, std::string::npos);
  // The search starts at this entry so that digits logged earlier, in the URL or its time stamp
  // for example, cannot match.
  std::string rest = out.substr(at);
  for (char c : std::string("4.2")) {
    // A byte is followed directly by the "+" of the next entry's prefix, as in "+12 4+12 .+13 2+13
    // ". Digits inside a prefix are followed by a space or another digit, so they do not match.
    // The text begins with "[", so pos is at least 1 and pos - 1 below stays in range.
    size_t pos = rest.find(std::string(1, c) + "+");
    ASSERT_NE(pos, std::string::npos) << c << "\n" << rest;
    EXPECT_EQ(rest[pos - 1], ' ') << "byte " << c << " follows a log prefix\n" << rest;
  }
}

// What a server that misbehaves can cost: an answer other than 2xx is no version file (and
// leaves the copy of the last good one as it was), and an endless one is read no further than
// kMaxVersionFileBytes, kept as far as it was read, and its transfer stopped.
TEST(VersionFileFromAMisbehavingServer, CostsNoMoreThanItsCap) {
  // Digits are valid version characters, so the stream made of nothing else can be refused for its
  // length but not for a bad character.
  const std::string garbage(65536, '7');
  testsupport::ScriptedServer server({
      {"/busy/Quillon-Mac64JRE-version.txt", testsupport::WholeBody("Unavailable", 503)},
      {"/endless/Quillon-Mac64JRE-version.txt", testsupport::Endless("17\n", garbage, 0)},
      {"/endless-digits/Quillon-Mac64JRE-version.txt", testsupport::Endless("", garbage, 0)},
  });
  struct Case {
    const char* name;
    std::string base;
    std::optional<std::string> version;
    std::string line;
  } cases[] = {
      {"503 Unavailable", server.url("/busy/"), std::nullopt,
       "[JREDownload] Failed to download JRE version file\n"},
      {"endless after a version", server.url("/endless/"), std::string("17"),
       "[JREDownload] JRE Version is 17\n"},
      {"endless version", server.url("/endless-digits/"), std::nullopt,
       "[JREDownload] Version invalid (too long)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the seeded copy below is the one thing in place before the
    // fetch.
    TempDir gu("qgu");
    const std::string copy = gu / "Quillon-Mac64JRE-version.txt";
    WriteFile(copy, "16\n");  // the copy of an earlier fetch
    testsupport::StdoutCapture capture;
    std::optional<std::string> version =
        FetchRemoteJreVersion(gu.path(), c.base, kJreName, true, false);
    const std::string out = capture.Finish();
    EXPECT_EQ(version, c.version) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    const std::string kept = ReadFile(copy);
    // Converting one side to std::string compares the text; two char pointers would be compared by
    // address.
    if (c.name == std::string("503 Unavailable")) {
      EXPECT_EQ(kept, "16\n") << "a failed fetch replaced the last good copy";
      EXPECT_EQ(out.find("Unavailable"), std::string::npos) << "the error page was read";
    } else {
      EXPECT_EQ(kept.size(), kMaxVersionFileBytes);
      // After "17\n" the next byte kept is the first of the garbage, hence "17\n7". The stream
      // without a version line begins with garbage, hence "7777".
      EXPECT_EQ(kept.substr(0, 4), c.version ? "17\n7" : "7777");
    }
  }
  // The endless transfers were stopped: the server sends nothing more.
  for (const char* path :
       {"/endless/Quillon-Mac64JRE-version.txt", "/endless-digits/Quillon-Mac64JRE-version.txt"}) {
    // The server may notice the closed connection a little later than the client closes it, so the
    // check allows up to ten seconds.
    EXPECT_TRUE(server.AnswersEnded(path, std::chrono::seconds(10)))
        << path << " is still being sent";
    // The bound is 64 MiB and not the cap itself, because the server can hand bytes to socket
    // buffers that the client does not read.
    EXPECT_LT(server.BytesSent(path), uint64_t{64} << 20) << path;
  }
}

// The copy goes in as a new file: a link planted at its name is removed, its target untouched.
TEST_F(VersionFileTest, CopyNeverGoesThroughALinkAtItsName) {
  Serve("17\n");
  TempDir elsewhere("qvictim");
  const std::string victim = elsewhere / "victim";
  // Opening the copy's name for writing with the link still there would overwrite this text, so
  // its survival shows that the link was not followed.
  WriteFile(victim, "victim's own");
  ASSERT_EQ(symlink(victim.c_str(), LocalCopy().c_str()), 0);
  testsupport::StdoutCapture capture;
  FetchJreVersionFile(gu_.path(), BaseUrl(), kJreName);
  capture.Finish();
  EXPECT_EQ(ReadFile(victim), "victim's own");
  struct stat st {};
  // lstat looks at the name itself. stat would follow a link to the victim, a regular file too,
  // and the check below would pass with the link still in place.
  ASSERT_EQ(lstat(LocalCopy().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(LocalCopy()), "17\n");
}

// --- The strict rules: signed version files ------------------------------------------------------

using testsupport::OtherTestKeys;
using testsupport::SharedTestKeys;

// The time is passed into the calls under test, so expiry does not depend on the day the tests
// run.
constexpr int64_t kNow = 1718000000;

// A valid set of fields, published 100 s before kNow and with expires left at its default. Cases
// change the one field they are about, so a refusal can be put down to that field.
VersionFileFields JreFields(const std::string& name, const std::string& version) {
  VersionFileFields fields;
  fields.release = {kComponentJre, name, version};
  fields.length = 1000;
  fields.decoded_length = 4000;
  fields.published = kNow - 100;
  return fields;
}

// The version file text: body, then a signature line for each key.
std::string Signed(const std::string& body, const std::vector<rsa_key*>& keys) {
  hash_state state;
  EXPECT_TRUE(DigestInit(&state));
  EXPECT_TRUE(
      DigestUpdate(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  // The digest is finished before any signature line is added, so each key signs the same body and
  // signatures can be added in any order without affecting one another.
  std::unique_ptr<unsigned char[]> digest = DigestFinish(&state);
  std::string text = body;
  for (rsa_key* key : keys) {
    pack::Bytes signature = pack::SignDigest(key, digest.get());
    text += VersionFileSignatureLine(pack::HexEncode(signature.data(), signature.size()));
  }
  return text;
}

// Most cases sign fields through this overload. The one above takes raw text, which lets a case
// sign a body that VersionFileBody would not write.
std::string Signed(const VersionFileFields& fields, const std::vector<rsa_key*>& keys) {
  return Signed(VersionFileBody(fields), keys);
}

// A strict bundle takes a version file only when it is signed with a key it trusts, offers the
// component and name the bundle wants under the version of its first line, and has not expired;
// each refusal says which test failed.
TEST(SignedVersionFile, AcceptedOnlyWhenSignedForWhatTheBundleWantsAndInTime) {
  rsa_key* ours = SharedTestKeys().private_key;
  rsa_key* theirs = OtherTestKeys().private_key;
  // The version is left empty because the bundle asks for a component and a name; the version is
  // what it learns from the file.
  const Release wanted{kComponentJre, "Java17", ""};
  // The two expiry cases lie one second on either side of kNow, which is also where the "expired 1
  // s ago" in the expected refusal comes from.
  VersionFileFields expired = JreFields("Java17", "170015");
  expired.expires = kNow - 1;
  VersionFileFields in_time = JreFields("Java17", "170015");
  in_time.expires = kNow + 1;
  VersionFileFields app = JreFields("Java17", "170015");
  app.release.component = kComponentApp;
  std::string relabelled = VersionFileBody(JreFields("Java17", "170015"));
  // Replaces six characters with six, "170015" with "999999", and leaves the version among the
  // signed fields alone. As the text is signed afterwards, its signature holds, and the refusal
  // has to come from the two versions disagreeing.
  relabelled.replace(0, 6, "999999");  // the first line alone changed, then signed again
  struct Case {
    const char* name;
    std::string text;
    // Public keys, where the texts are signed with private ones. One match is enough: a file
    // signed by theirs and then ours passes with ours alone trusted.
    std::vector<rsa_key*> trusted;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"signed with our key",
       Signed(JreFields("Java17", "170015"), {ours}),
       {SharedTestKeys().public_key},
       ""},
      {"signed with theirs, then ours",
       Signed(JreFields("Java17", "170015"), {theirs, ours}),
       {SharedTestKeys().public_key},
       ""},
      {"signed with a key also trusted",
       Signed(JreFields("Java17", "170015"), {theirs}),
       {SharedTestKeys().public_key, OtherTestKeys().public_key},
       ""},
      {"not expired yet", Signed(in_time, {ours}), {SharedTestKeys().public_key}, ""},
      {"an unsigned one-line file",
       "170015\n",
       {SharedTestKeys().public_key},
       "is not one this bundle can check: it carries no signature"},
      {"signed with a foreign key",
       Signed(JreFields("Java17", "170015"), {theirs}),
       {SharedTestKeys().public_key},
       "is not signed with a key this bundle trusts"},
      {"another JRE name",
       Signed(JreFields("Java21", "210003"), {ours}),
       {SharedTestKeys().public_key},
       "offers the JRE Java21 210003, not the JRE Java17"},
      {"another component",
       Signed(app, {ours}),
       {SharedTestKeys().public_key},
       "offers the application Java17 170015, not the JRE Java17"},
      {"a first line that is not the signed version",
       Signed(relabelled, {ours}),
       {SharedTestKeys().public_key},
       "signs the version 170015 under the version 999999"},
      {"expired", Signed(expired, {ours}), {SharedTestKeys().public_key}, "expired 1 s ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    std::optional<VersionFileFields> fields =
        AcceptVersionFile(c.text, "http://127.0.0.1/v.txt", wanted, c.trusted, kNow, &refusal);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(fields) << refusal;
      EXPECT_EQ(fields->release.version, "170015");
      EXPECT_EQ(fields->length, 1000);
      EXPECT_EQ(fields->decoded_length, 4000);
    } else {
      EXPECT_FALSE(fields);
      // The refusal must open with the address it was given, so a reader learns which file was
      // turned down before learning why.
      EXPECT_THAT(refusal,
                  testing::StartsWith("The update site's version file http://127.0.0.1/v.txt "));
      EXPECT_THAT(refusal, testing::HasSubstr(c.refusal));
    }
  }
}

// The offer stays at 170001 while the two bounds vary. An equal version is not a downgrade. In the
// last row the installation has had 99, which is lower as a number although it sorts higher as
// text, so the refusal must name the floor of 170015 instead.
TEST(SignedVersionFile, DowngradeIsRefusedBelowWhatWasHadAndBelowTheFloor) {
  const Release offered{kComponentJre, "Java17", "170001"};
  struct Case {
    std::optional<std::string> highest;
    std::string floor;
    std::string refusal;
  } cases[] = {
      {std::nullopt, "", ""},
      {std::string("170001"), "170001", ""},
      {std::string("170015"), "",
       "The update site offers Java17 170001; this installation has had 170015: refusing a "
       "downgrade"},
      {std::nullopt, "170015",
       "The update site offers Java17 170001; this bundle needs at least 170015: refusing a "
       "downgrade"},
      {std::string("99"), "170015",
       "The update site offers Java17 170001; this bundle needs at least 170015: refusing a "
       "downgrade"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DowngradeRefusal(offered, c.highest, c.floor), c.refusal)
        << c.highest.value_or("-") << " / " << c.floor;
  }
}

TEST(SiteRulesOfTheTail, StrictOnlyWhenStatedWithItsKeysAndFloor) {
  EXPECT_FALSE(SiteRulesOf({}).strict);
  EXPECT_FALSE(SiteRulesOf({{"console_log", "1"}}).strict);
  // A repeated also_trust adds a key and keeps the order given, so a later entry does not replace
  // an earlier one.
  SiteRules rules = SiteRulesOf({{"site_rules", "strict"},
                                 {"also_trust", "30aa"},
                                 {"also_trust", "30bb"},
                                 {"min_jre_version", "170015"},
                                 {"min_app_version", "3"}});
  EXPECT_TRUE(rules.strict);
  EXPECT_EQ(rules.also_trust, (std::vector<std::string>{"30aa", "30bb"}));
  EXPECT_EQ(rules.min_jre_version, "170015");
  EXPECT_EQ(rules.min_app_version, "3");
  // An unknown value still turns the strict rules on, so a misspelt setting cannot quietly switch
  // them off.
  EXPECT_TRUE(SiteRulesOf({{"site_rules", "stricter"}}).strict) << "a rule stated is never lost";
}

TEST(SignedArchiveLimits, TheSignedLengthSetsTheCapAndTheDeadline) {
  // The signed length is 1638400 bytes and becomes the cap. The deadline expected is 60 s plus one
  // second for each 16384 bytes, here 160 s in all.
  DownloadLimits limits = SignedArchiveLimits(16384 * 100);
  EXPECT_EQ(limits.max_bytes, 16384u * 100);
  EXPECT_DOUBLE_EQ(limits.total_seconds, 60 + 100);
  // The lowest speed and the idle time do not depend on the length, so they must match the general
  // archive limits.
  EXPECT_EQ(limits.least_bytes_per_second, kArchiveDownloadLimits.least_bytes_per_second);
  EXPECT_EQ(limits.idle_seconds, kArchiveDownloadLimits.idle_seconds);
}

// Fetched from a server: the copy is kept as it came, the run learns the signed fields, and a
// refusal is an alert; a reader of the first line alone takes the version, as every wrapper
// without these rules does.
TEST_F(VersionFileTest, SignedVersionFileIsKeptCheckedAndReadByTheFirstLineReaderToo) {
  // The signed name has to be the one in the served file's name, because the fetch uses it both to
  // build the URL and to check the offer.
  const std::string text = Signed(JreFields(kJreName, "170015"), {SharedTestKeys().private_key});
  Serve(text);
  const Release wanted{kComponentJre, kJreName, ""};
  {
    testsupport::StdoutCapture capture;
    std::optional<VersionFileFields> fields = FetchSignedVersion(
        gu_.path(), BaseUrl(), wanted, {SharedTestKeys().public_key}, kNow, true, false);
    const std::string out = capture.Finish();
    ASSERT_TRUE(fields) << out;
    EXPECT_EQ(fields->release.version, "170015");
    EXPECT_EQ(ReadFile(LocalCopy()), text);
  }
  {
    testsupport::StdoutCapture capture;
    // The same served file is now checked against a different key, so the changed outcome comes
    // from the trusted keys alone.
    std::optional<VersionFileFields> fields = FetchSignedVersion(
        gu_.path(), BaseUrl(), wanted, {OtherTestKeys().public_key}, kNow, true, false);
    const std::string out = capture.Finish();
    EXPECT_FALSE(fields);
    EXPECT_THAT(out, testing::HasSubstr("is not signed with a key this bundle trusts"));
    EXPECT_THAT(out, testing::HasSubstr("****")) << "the refusal is an alert";
  }
  {
    testsupport::StdoutCapture capture;
    // The plain reader stops at the line feed after the version, so it does not reach the fields
    // and signatures that follow and cannot refuse their characters or length.
    std::optional<std::string> version =
        FetchRemoteJreVersion(gu_.path(), BaseUrl(), kJreName, true, false);
    capture.Finish();
    EXPECT_EQ(version, std::optional<std::string>("170015"));
  }
}

// What a look at the site tells its caller apart, each with the sentence a person reads: a
// component the site does not publish, a site that cannot be reached (and how long it waited), an
// answer that is no version file, a refused version file, and an offer with the bounds it signs.
TEST(LookAtSite, TellsEachAnswerApartAndHoldsTheOfferToWhatItSigns) {
  const Release wanted{kComponentApp, "Notes", ""};
  // Starts from the JRE fields and then switches the component, since the offer must match the
  // application that is wanted.
  VersionFileFields fields = JreFields("Notes", "7");
  fields.release.component = kComponentApp;
  fields.length = 5000;
  fields.decoded_length = 20000;
  struct Case {
    const char* name;
    std::optional<std::string> served;  // none: no file; "loop": a redirect to itself
    SiteLook::Kind kind;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"NotPublished", std::nullopt, SiteLook::Kind::kNotPublished,
       "could not be fetched: the server answered with status 404"},
      {"RedirectLoop", std::string("loop"), SiteLook::Kind::kFailed, "could not be fetched: "},
      {"ForeignKey", Signed(fields, {OtherTestKeys().private_key}), SiteLook::Kind::kRefused,
       "is not signed with a key this bundle trusts"},
      {"Offered", Signed(fields, {SharedTestKeys().private_key}), SiteLook::Kind::kOffered, ""},
  };
  for (const Case& c : cases) {
    TempDir www("qwww");
    testsupport::HttpServerOptions options;
    options.root = www.path();
    // A redirect to its own address never leads to a file. The server does answer, though, so the
    // look is expected to be kFailed and not kUnreachable.
    if (c.served && *c.served == "loop") {
      options.redirects = {{"/Quillon-Notes-version.txt", "/Quillon-Notes-version.txt"}};
    } else if (c.served) {
      WriteFile(www / "Quillon-Notes-version.txt", *c.served);
    }
    // The options are complete before the server is built from them, and each case has its own
    // server and folder.
    HttpServer server(options);
    testsupport::StdoutCapture capture;
    SiteLook look = LookAtSite("", server.url("/"), wanted, {SharedTestKeys().public_key}, kNow);
    capture.Finish();
    EXPECT_EQ(look.kind, c.kind) << c.name << ": " << look.why;
    EXPECT_THAT(look.why, testing::HasSubstr(c.why)) << c.name;
    // The checks below apply to an offer. The exact comparison of why is needed there because the
    // empty substring expected above matches any text.
    if (c.kind != SiteLook::Kind::kOffered) continue;
    EXPECT_EQ(look.why, "") << c.name;
    EXPECT_EQ(look.offer.release, fields.release);
    // The signed length of 5000 limits the download, and the signed decoded length of 20000 limits
    // the unpacked stream.
    EXPECT_EQ(look.offer.limits.max_bytes, 5000u);
    EXPECT_EQ(look.offer.max_stream_bytes, 20000);
    EXPECT_EQ(look.fetch.status, 200);
  }

  testsupport::RefusingPort refusing;
  testsupport::StdoutCapture capture;
  SiteLook down = LookAtSite("", refusing.url("/"), wanted, {SharedTestKeys().public_key}, kNow);
  capture.Finish();
  EXPECT_EQ(down.kind, SiteLook::Kind::kUnreachable);
  // No HTTP answer arrived, so there is no status to report and 0 stands in its place.
  EXPECT_EQ(down.fetch.status, 0);
  // The wait varies from run to run, so the sentence is checked from both ends and the number of
  // seconds between them is left open. The address is expected without the time query.
  EXPECT_THAT(down.why,
              testing::StartsWith("the update site could not be reached at " +
                                  refusing.url("/Quillon-Notes-version.txt") + " (waited "));
  EXPECT_THAT(down.why, testing::EndsWith(" s): " + down.fetch.failure));
}

}  // namespace
