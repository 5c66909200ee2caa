// The packager's command line as a user meets it: what the wrapper would refuse on the user's
// machine is refused at pack time with exit status 2 and one line naming the option, the value
// and the rule; unknown commands and options name themselves; every option is described; errors
// carry the system's reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/paths.h"
#include "support/png_fixture.h"

namespace {

using testing::HasSubstr;
using testsupport::ProcessResult;
using testsupport::RunPack;
using testsupport::TempDir;

// Takes the option and its value joined by a space and adds the colon and space itself, so a
// message that goes on with a longer value does not match. Counting exactly one newline holds the
// whole of stderr to a single finished line, so usage text printed after the refusal would fail
// here.
void ExpectRefused(const ProcessResult& r, const std::string& option_and_value) {
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr(option_and_value + ": "));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

struct FieldCase {
  const char* option;
  const char* value;
};

// Each row breaks one value of an otherwise plain tail command. The row --jre-version 3a, for
// example, runs as tail --out <dir>/Tail --app-name Good --jre-version 3a.
TEST(PackRefusals, TailFieldsTheWrapperWouldMisreadAreRefused) {
  TempDir dir("qrefuse");
  const FieldCase cases[] = {
      {"--install-type", "bogus"}, {"--min-splash-ms", "abc"}, {"--app-version", "abc"},
      {"--app-version", "25.0.3"}, {"--app-version", "1.2"},   {"--gu-version", "1.10"},
      {"--jre-version", "3a"},     {"--app-name", "My-App"},   {"--app-name", "App/x"},
      {"--app-name", "Quillon"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    std::vector<std::string> args = {"tail", "--out", dir / "Tail"};
    // The rows that test --app-name bring their own, so the good name is added just to the others
    // and the option is given once in every run.
    if (std::string(c.option) != "--app-name") args.insert(args.end(), {"--app-name", "Good"});
    args.insert(args.end(), {c.option, c.value});
    ExpectRefused(RunPack(args), std::string(c.option) + " " + c.value);
    // A refusal must come before the output is written. All rows share this path, so a tail left
    // by one would fail the rows after it too.
    EXPECT_FALSE(testsupport::PathExists(dir / "Tail"));
  }
  // The counterpart of the refusals: several of the same options with good values must pack, which
  // shows that the values were refused and not the options.
  ProcessResult good =
      RunPack({"tail", "--out", dir / "Tail", "--app-name", "Good", "--app-version", "12",
               "--install-type", "temporary", "--min-splash-ms", "1500"});
  EXPECT_EQ(good.exit_code, 0) << good.err;
}

// A bundle whose parts are all good, so that each case breaks exactly one.
class PackBundleRefusals : public ::testing::Test {
 protected:
  // Runs anew before each test of the fixture and builds the parts with the packager itself. A
  // failed ASSERT here ends the setup, and googletest then skips the test body, so no case runs on
  // half-made parts.
  void SetUp() override {
    testsupport::MakeTree(gu_.path(), {{"gu.jar", "gu jar"}});
    ASSERT_TRUE(testsupport::WriteTestPng(work_ / "splash.png", 8, 8, [](int, int) {
      return testsupport::PngPixel{10, 20, 30, 255};
    }));
    // A file that exists and can be read, so a refusal has to come from its content. It stands in
    // both for a splash and for a JRE archive.
    testsupport::WriteFile(work_ / "not.png", "GIF89a not a png at all");
    ASSERT_EQ(
        RunPack({"launchfile", "--out", work_ / "QuillonLaunch", "--class", "pkg.GU"}).exit_code,
        0);
    // A second key pair, which signs other.p2.l2 alone; the bundle is packed with Key().
    ASSERT_EQ(RunPack({"keygen", "--out", work_ / "other-key"}).exit_code, 0);
    testsupport::MakeTree(work_ / "tree", {{"a.txt", "a"}});
    ASSERT_EQ(
        RunPack({"archive", "--release", "application:Test:1", "--dir", work_ / "tree", "--out",
                 work_ / "other.p2.l2", "--key", work_ / "other-key/private.der", "--quiet"})
            .exit_code,
        0);
    // Signed with the bundle's own key for Refused version 1. It is the good archive of the last
    // run and also the wrong one when the bundle asks for version 2.
    ASSERT_EQ(RunPack({"archive", "--release", "application:Refused:1", "--dir", work_ / "tree",
                       "--out", work_ / "ours.p2.l2", "--key", Key(), "--quiet"})
                  .exit_code,
              0);
    // The key and the version match the bundle, so the application's name is all that is left to
    // refuse.
    ASSERT_EQ(RunPack({"archive", "--release", "application:Other:1", "--dir", work_ / "tree",
                       "--out", work_ / "another-app.p2.l2", "--key", Key(), "--quiet"})
                  .exit_code,
              0);
    // Each of these two JRE folders holds exactly the file that the other lacks, so each case
    // misses one.
    testsupport::MakeTree(work_ / "no-java", {{"lib/modules", "m"}});
    testsupport::MakeTree(work_ / "no-modules", {{"bin/java", "#!/bin/sh\n"}});
  }

  static std::string Key() { return testsupport::Artefacts().key_dir + "/private.der"; }

  // Returns a fresh list each time, so a case can alter its copy freely. Every option is followed
  // directly by its value, apart from the closing --quiet; the replacing of values in the test
  // below depends on that.
  std::vector<std::string> Args() {
    return {"bundle",
            "--out",
            out_.path(),
            "--wrapper",
            testsupport::WrapperBin(),
            "--app-name",
            "Refused",
            "--key",
            Key(),
            "--gu-version",
            "1",
            "--gu-dir",
            gu_.path(),
            "--gu-splash",
            work_ / "splash.png",
            "--gu-launch",
            work_ / "QuillonLaunch",
            "--quiet"};
  }

  TempDir gu_{"qrgu"}, work_{"qrwork"}, out_{"qrout"};
};

TEST_F(PackBundleRefusals, PartsTheWrapperWouldRefuseAreRefused) {
  // Four values of 60000 bytes make 240000; the message expected below counts 240040, which is ten
  // bytes more for each property.
  const std::string big(60000, 'v');  // four overflow the list; one fits an argument
  // The first entry of extra decides how a case is applied: an option already in Args() gets its
  // value replaced, any other is appended with all that follows it.
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string named;  // the option and value the message names
  };
  const std::vector<Case> cases = {
      {"splash that is no PNG",
       {"--gu-splash", work_ / "not.png"},
       "--gu-splash " + work_ / "not.png"},
      {"launch file that is none",
       {"--gu-launch", work_ / "splash.png"},
       "--gu-launch " + work_ / "splash.png"},
      {"JRE archive that is no archive",
       {"--jre-version", "1", "--jre-archive", work_ / "not.png"},
       "--jre-archive " + work_ / "not.png"},
      {"archive signed with another key",
       {"--app-version", "1", "--app-archive", work_ / "other.p2.l2"},
       "--app-archive " + work_ / "other.p2.l2"},
      {"floor that is no version", {"--min-jre-version", "17.0"}, "--min-jre-version 17.0"},
      {"JRE folder without bin/java",
       {"--jre-version", "1", "--jre-dir", work_ / "no-java"},
       "--jre-dir " + work_ / "no-java"},
      {"JRE folder without lib/modules",
       {"--jre-version", "1", "--jre-dir", work_ / "no-modules"},
       "--jre-dir " + work_ / "no-modules"},
      {"JRE name with a dash", {"--param", "jre_name=Java-17"}, "--param jre_name Java-17"},
      {"params over the launch property list",
       {"--param", "a=" + big, "--param", "b=" + big, "--param", "c=" + big, "--param", "d=" + big},
       "--param 4 properties of 240040 bytes"},
      {"version that is no integer",
       {"--app-version", "2.0", "--app-archive", work_ / "ours.p2.l2"},
       "--app-version 2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = Args();
    auto given = std::find(args.begin(), args.end(), c.extra[0]);
    // --gu-splash is found in Args(), so its value is overwritten and the option is still given
    // once. --jre-version is not found, so the whole of extra is appended. The replacing branch
    // reads extra[1] alone, so a case that starts with an option of Args() must hold just that
    // option and its value. --param may be repeated and is therefore appended.
    if (given != args.end() && c.extra[0] != "--param") {
      given[1] = c.extra[1];
    } else {
      args.insert(args.end(), c.extra.begin(), c.extra.end());
    }
    ExpectRefused(RunPack(args), c.named);
    // The output folder is shared by all cases and must stay empty after each refusal, with no
    // partly made bundle in it.
    EXPECT_EQ(testsupport::WrapperHome::Entries(out_.path()), std::vector<std::string>{});
  }
  // A ready archive must say it is the release the bundle installs.
  const struct {
    const char* name;
    std::string version;
    std::string archive;
    std::string rule;
  } releases[] = {
      {"archive of another application", "1", work_ / "another-app.p2.l2",
       "the archive is the signed application archive of Other, not the application Refused"},
      {"archive of another version", "2", work_ / "ours.p2.l2",
       "the archive is the signed application archive of Refused version 1, not version 2"},
  };
  for (const auto& c : releases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"--app-version", c.version, "--app-archive", c.archive});
    ProcessResult refused = RunPack(args);
    ExpectRefused(refused, "--app-archive " + c.archive);
    // ExpectRefused checks the option and the path but not the reason; without this line a refusal
    // on some other ground would pass for a release mismatch.
    EXPECT_THAT(refused.err, HasSubstr(c.rule));
  }
  // The same bundle with an archive of our own key packs.
  std::vector<std::string> args = Args();
  // The archive refused above as version 2 is accepted as version 1, which also shows that the
  // parts in Args() are good. This run fills the output folder, so it has to follow the checks
  // that the folder is empty.
  args.insert(args.end(), {"--app-version", "1", "--app-archive", work_ / "ours.p2.l2"});
  ProcessResult good = RunPack(args);
  EXPECT_EQ(good.exit_code, 0) << good.err;
}

// A bundle without a key installs nothing it downloads, so no command writes a tail that names
// an update site but no key: the tail, a whole bundle, an application (whose key is always
// there: its refusal is for a key also trusted that is no key).
TEST(PackSiteRules, EveryCommandThatWritesATailRefusesAnUpdateUrlWithoutItsKey) {
  TempDir work("qsiterules");
  testsupport::WriteFile(work / "not-a-key", "no key at all");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Matched as it stands, without the colon that ExpectRefused would add, so a case can give the
    // rule as well or, like the last one, the option alone.
    std::string named;
  } cases[] = {
      {"tail",
       {"tail", "--out", work / "Tail", "--app-name", "Sited", "--update-url",
        "http://127.0.0.1:9/"},
       "--update-url http://127.0.0.1:9/: an update URL needs the bundle's public key"},
      {"tail, the dynamic update URL",
       {"tail", "--out", work / "Tail", "--app-name", "Sited", "--update-url", "D"},
       "--update-url D: an update URL needs the bundle's public key"},
      {"bundle",
       {"bundle", "--out", work / "out", "--wrapper", testsupport::WrapperBin(), "--app-name",
        "Sited", "--update-url", "http://127.0.0.1:9/"},
       "--update-url http://127.0.0.1:9/: an update URL needs the bundle's public key"},
      {"tail, a key also trusted that is none",
       {"tail", "--out", work / "Tail", "--app-name", "Sited", "--public-key-file",
        testsupport::Artefacts().key_dir + "/public.hex", "--also-trust", work / "not-a-key"},
       "--also-trust "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RunPack(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.named));
    // Both outputs are checked after every case, whichever command ran: the tail file and the
    // application the bundle command would make.
    EXPECT_FALSE(testsupport::PathExists(work / "Tail"));
    EXPECT_FALSE(testsupport::PathExists(work / "out/Sited.app"));
  }
}

TEST(PackCommandLine, UnknownCommandsAndOptionsNameThemselves) {
  ProcessResult command = RunPack({"bundel", "--out", "x"});
  EXPECT_EQ(command.exit_code, 2);
  // Only the start of the command list and one later name are checked, so a command added between
  // them does not break the test.
  EXPECT_THAT(command.err, HasSubstr("unknown command bundel; the commands are app, "));
  EXPECT_THAT(command.err, HasSubstr("publish"));

  ProcessResult option = RunPack({"app", "--nmae", "X"});
  EXPECT_EQ(option.exit_code, 2);
  EXPECT_THAT(option.err, HasSubstr("quillon-pack app: unknown option or argument --nmae"));

  ProcessResult version = RunPack({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_THAT(version.out, testing::StartsWith("quillon-pack "));
}

TEST(PackCommandLine, EveryOptionOfEveryCommandIsDescribed) {
  // The list is kept by hand: a new command is covered once it is added here.
  const char* commands[] = {"app",        "archive", "bundle",      "extract",
                            "keygen",     "digest",  "sign-digest", "verify-digest",
                            "launchfile", "params",  "publish",     "tail"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ProcessResult help = RunPack({command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    std::vector<std::string> lines;
    std::stringstream in(help.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t options = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Option lines start with two spaces and a dash; headings, usage and wrapped descriptions
      // are passed over.
      if (lines[i].rfind("  -", 0) != 0) continue;
      ++options;
      // What CLI11 puts ahead of the description: the names, the type, REQUIRED, the default,
      // the excluded options. Anything else on the line, or an indented line below, describes.
      std::stringstream words(lines[i]);
      std::string word;
      words >> word;
      bool described = false;
      bool excludes = false;
      while (words >> word) {
        // In a line such as "  --key TEXT REQUIRED Private key" the names are already dropped,
        // TEXT and REQUIRED count as type words, and Private has small letters, so the option is
        // described.
        bool type = std::all_of(word.begin(), word.end(),
                                [](char ch) { return (ch >= 'A' && ch <= 'Z') || ch == '.'; });
        // Covers a type with its default attached, a word like INT=5, which the equals sign and
        // the digit keep out of the test above.
        bool with_default = word.find('=') != std::string::npos && word[0] >= 'A' && word[0] <= 'Z';
        if (word == "Excludes:") excludes = true;
        if (type || with_default || word == "Excludes:" || (excludes && word[0] == '-')) continue;
        described = true;
        break;
      }
      // Long option names push the description to the next line. An option line has its dash after
      // two spaces, so it can't be taken for such a description.
      bool next_line = i + 1 < lines.size() && lines[i + 1].rfind("          ", 0) == 0;
      EXPECT_TRUE(described || next_line) << "undescribed: " << lines[i];
    }
    // Without this, a changed help layout in which no line looks like an option would pass with
    // nothing checked.
    EXPECT_GE(options, 1u) << help.out;
  }
}

TEST(PackCommandLine, FailuresNameTheFileAndTheSystemsReason) {
  TempDir dir("qreason");
  testsupport::MakeTree(dir.path(), {{"a.txt", "a"}});
  ProcessResult r = RunPack({"archive", "--release", "application:Test:1", "--dir", dir.path(),
                             "--out", "/nonexist/a.p2.l2"});
  // The command line itself is sound and the failure comes from the system, hence status 1 and not
  // the 2 of a refusal. The whole of stderr is compared, so the test needs a machine without a
  // /nonexist folder.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "quillon-pack archive: cannot write /nonexist/a.p2.l2: No such file or directory\n");
}

}  // namespace
