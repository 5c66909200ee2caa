// quillon-pack publish end to end: the update site it writes, served by nginx, is where an
// online bundle made with app --no-jre finds and installs its JRE.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "archive/release.h"
#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "support/app_fixture.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/site_fixture.h"
#include "support/tree_snapshot.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::TempDir;

// Building a JRE with jlink and packing it can take minutes on a busy machine.
ProcessResult Pack(const std::vector<std::string>& args) {
  testsupport::ProcessOptions options;
  options.timeout_seconds = 300;
  return testsupport::RunPack(args, options);
}

std::string Key() {
  return testsupport::Artefacts().key_dir + "/private.der";
}

RsaKeyPtr PublicKey(const std::string& dir = testsupport::Artefacts().key_dir) {
  std::string error;
  RsaKeyPtr key = pack::LoadPublicKey(dir + "/public.der", &error);
  EXPECT_TRUE(key) << error;
  return key;
}

// The archive stream's signature blocks: the hex of each, in order.
std::vector<std::string> ArchiveSignatures(const std::string& archive) {
  const std::string stream = pack::DecompressXz(testsupport::ReadFile(archive));
  std::vector<std::string> signatures;
  const std::string block = std::string("qnArcSpBlock_DigitalSignature1") + '\0';
  for (size_t at = stream.find(block); at != std::string::npos; at = stream.find(block, at + 1)) {
    size_t length_end = stream.find('\0', at + block.size());
    size_t count_end = stream.find('\0', length_end + 1);
    size_t hex_end = stream.find('\0', count_end + 1);
    signatures.push_back(stream.substr(count_end + 1, hex_end - count_end - 1));
  }
  return signatures;
}

TEST(PackPublish, AnOnlineBundleInstallsItsJreFromThePublishedSite) {
  TempDir site("qsite"), input("qnetin"), dest("qnetout");
  ProcessResult published =
      Pack({"publish", "--dest", site.path(), "--jre-name", "NetJRE", "--jre-version", "5",
            "--runtime-image", testsupport::Artefacts().jre_home, "--key", Key(), "--quiet"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_EQ(published.out, site / "Quillon-NetJRE-version.txt\n");
  // The version on its first line, as every wrapper reads it, then the lines signed for it.
  const std::string text = testsupport::ReadFile(site / "Quillon-NetJRE-version.txt");
  EXPECT_EQ(text.substr(0, 2), "5\n");
  std::string problem;
  std::optional<VersionFile> file = ParseVersionFile(text, &problem);
  ASSERT_TRUE(file) << problem;
  EXPECT_EQ(file->fields.release, (Release{kComponentJre, "NetJRE", "5"}));
  const std::string archive = testsupport::ReadFile(site / "Quillon-NetJRE-5-archive.p2.l2");
  EXPECT_EQ(file->fields.length, static_cast<int64_t>(archive.size()));
  EXPECT_EQ(file->fields.decoded_length, static_cast<int64_t>(pack::DecompressXz(archive).size()));
  EXPECT_FALSE(file->fields.expires);
  EXPECT_EQ(file->signatures.size(), 1u);
  EXPECT_TRUE(VersionFileVerifies(*file, {PublicKey().get()}));
  EXPECT_EQ(
      testsupport::WrapperHome::Entries(site.path()),
      (std::vector<std::string>{"Quillon-NetJRE-5-archive.p2.l2", "Quillon-NetJRE-version.txt"}));

  // The same version again is refused: installed copies would never take a changed archive.
  ProcessResult again =
      Pack({"publish", "--dest", site.path(), "--jre-name", "NetJRE", "--jre-version", "5",
            "--jre-archive", site / "Quillon-NetJRE-5-archive.p2.l2", "--key", Key()});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_THAT(again.err, HasSubstr("--jre-version 5: "));

  testsupport::HttpServer server(site.path());
  testsupport::MakeTwoJarApp(input.path());
  const std::string name = testsupport::UniqueAppName("NetApp");
  ProcessResult packed =
      Pack({"app", "--name", name, "--input", input.path(), "--main-jar", "main.jar", "--no-jre",
            "--update-url", server.url("/"), "--jre-name", "NetJRE", "--key", Key(), "--dest",
            dest.path(), "--quiet"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;

  testsupport::Bundle bundle;
  bundle.app = dest / (name + ".app");
  bundle.executable = bundle.app + "/Contents/MacOS/" + name;
  testsupport::WrapperHome home;
  ProcessResult run = testsupport::RunWrapper(bundle, home);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(testsupport::kTestAppGreeting));
  const std::string jre = home.Master(name) + "/Quillon-NetJRE-5-complete";
  EXPECT_TRUE(testsupport::PathExists(jre + "/bin/java"));
  // Published with its class-data archive, dumped at pack time.
  EXPECT_TRUE(testsupport::PathExists(jre + "/lib/server/classes.jsa"));
}

TEST(PackPublish, AnArchiveOfAnotherKeyIsNotPublished) {
  TempDir site("qsite"), other("qother");
  ASSERT_EQ(Pack({"keygen", "--out", other / "key"}).exit_code, 0);
  ASSERT_EQ(Pack({"publish", "--dest", other / "site", "--jre-name", "J", "--jre-version", "1",
                  "--runtime-image", testsupport::Artefacts().jre_home, "--key",
                  other / "key/private.der", "--quiet"})
                .exit_code,
            0);
  ProcessResult r =
      Pack({"publish", "--dest", site.path(), "--jre-name", "J", "--jre-version", "1",
            "--jre-archive", other / "site/Quillon-J-1-archive.p2.l2", "--key", Key()});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("--jre-archive " + other / "site/Quillon-J-1-archive.p2.l2: "));
  EXPECT_EQ(testsupport::WrapperHome::Entries(site.path()), std::vector<std::string>{});
}

// Rotating the key: a site published with the bundles' key and a further one carries both
// signatures in both files, the bundles' own first (what a wrapper that reads one block takes);
// each verifies on its own. A site valid for some days says when it expires.
TEST(PackPublish, FurtherKeysSignBothFilesAndTheSiteMayExpire) {
  TempDir site("qsite"), other("qother");
  ASSERT_EQ(Pack({"keygen", "--out", other / "key"}).exit_code, 0);
  ProcessResult published =
      Pack({"publish", "--dest", site.path(), "--jre-name", "TestJRE", "--jre-version", "17",
            "--jre-archive", testsupport::Artefacts().jre_archive, "--key", Key(), "--also-key",
            other / "key/private.der", "--valid-days", "7", "--quiet"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  std::string problem;
  std::optional<VersionFile> file =
      ParseVersionFile(testsupport::ReadFile(site / "Quillon-TestJRE-version.txt"), &problem);
  ASSERT_TRUE(file) << problem;
  ASSERT_EQ(file->signatures.size(), 2u);
  ASSERT_TRUE(file->fields.expires);
  EXPECT_EQ(*file->fields.expires - file->fields.published, 7 * 86400);
  RsaKeyPtr ours = PublicKey();
  RsaKeyPtr theirs = PublicKey(other / "key");
  for (rsa_key* key : {ours.get(), theirs.get()}) {
    VersionFile one = *file;
    one.signatures = {key == ours.get() ? file->signatures[0] : file->signatures[1]};
    EXPECT_TRUE(VersionFileVerifies(one, {key}));
  }
  const std::string archive = site / "Quillon-TestJRE-17-archive.p2.l2";
  EXPECT_EQ(ArchiveSignatures(archive).size(), 2u);
  // Each key alone verifies the archive: a bundle of either takes it.
  for (const std::string& dir : {testsupport::Artefacts().key_dir, other / "key"}) {
    ProcessResult extracted =
        Pack({"extract", "--archive", archive, "--dir",
              site / ("out-" + std::to_string(dir.size())), "--pubkey", dir + "/public.der"});
    EXPECT_EQ(extracted.exit_code, 0) << dir << extracted.err;
  }
}

// A ready archive without a release record (as an earlier packager wrote it) is published with one
// naming the JRE and version given; one whose record names another release is refused.
TEST(PackPublish, AReadyArchiveGetsItsReleaseRecordOrIsRefusedForAnother) {
  TempDir site("qsite"), work("qwork");
  testsupport::MakeTree(work / "jre", {{"Contents/Home/bin/java", "#!/bin/sh\n"},
                                       {"Contents/Home/lib/modules", "m"},
                                       {"Contents/MacOS/libjli.so", "jli"}});
  std::string bytes;
  {
    std::string error;
    RsaKeyPtr key = pack::LoadPrivateKey(Key(), &error);
    ASSERT_TRUE(key) << error;
    pack::WriteArchiveEntries(pack::JreBundleEntries(work / "jre", {}), key.get(),
                              [&bytes](const char* b, size_t n) { bytes.append(b, n); });
  }
  testsupport::WriteFile(work / "old.p2.l2", bytes);
  ASSERT_EQ(Pack({"publish", "--dest", site.path(), "--jre-name", "OldJRE", "--jre-version", "4",
                  "--jre-archive", work / "old.p2.l2", "--key", Key(), "--quiet"})
                .exit_code,
            0);
  const std::string stream =
      pack::DecompressXz(testsupport::ReadFile(site / "Quillon-OldJRE-4-archive.p2.l2"));
  pack::ArchiveStreamParts parts = pack::SplitArchiveStream(stream, true);
  ASSERT_TRUE(parts.release);
  EXPECT_EQ(*parts.release, (Release{kComponentJre, "OldJRE", "4"}));
  EXPECT_EQ(parts.release_path, "Contents/Home/QuillonRelease");

  ProcessResult refused =
      Pack({"publish", "--dest", site.path(), "--jre-name", "OldJRE", "--jre-version", "5",
            "--jre-archive", site / "Quillon-OldJRE-4-archive.p2.l2", "--key", Key()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(
      refused.err,
      HasSubstr("the archive is the signed JRE archive of OldJRE version 4, not version 5"));
  EXPECT_FALSE(testsupport::PathExists(site / "Quillon-OldJRE-5-archive.p2.l2"));
}

// --help describes every option, and says nothing of what no wrapper does.
TEST(PackPublish, HelpDescribesEveryOption) {
  ProcessResult help = Pack({"publish", "--help"});
  ASSERT_EQ(help.exit_code, 0) << help.err;
  for (const char* option :
       {"--dest", "--jre-name", "--jre-version", "--runtime-image", "--jre-archive", "--bundle",
        "--key", "--also-key", "--valid-days", "--force", "--quiet"}) {
    SCOPED_TRACE(option);
    size_t at = help.out.find(std::string(option) + " ");
    ASSERT_NE(at, std::string::npos) << help.out;
    // After the option and its value's kind, a sentence of its own.
    const size_t next = help.out.find("\n  --", at + 1);
    std::string rest = help.out.substr(at + strlen(option), next - at - strlen(option));
    // Its words, beside other options' names and CLI11's own (TEXT, REQUIRED, Excludes...).
    rest = std::regex_replace(rest, std::regex("--[a-z-]+|TEXT|INT|FILE|REQUIRED|Excludes"), "");
    const std::regex word("[A-Za-z]{3,}");
    const std::ptrdiff_t words =
        std::distance(std::sregex_iterator(rest.begin(), rest.end(), word), std::sregex_iterator());
    EXPECT_GE(words, 4) << rest;
  }
  EXPECT_THAT(help.out, Not(HasSubstr("replaced")));
}

// What the site serves everybody: a private key in its folder or in the JRE packed into it stops
// the publish before anything is written.
TEST(PackPublish, NoPrivateKeyIsPublished) {
  const std::string key = testsupport::ReadFile(Key());
  struct Case {
    const char* name;
    std::function<void(const std::string& site, const std::string& jre)> plant;
    std::string key_option;  // relative to the site; empty: the bundles' key
    std::string refusal;     // with SITE and JRE for the folders
  };
  const Case cases[] = {
      {"a key in the site's folder",
       [&](const std::string& site, const std::string&) {
         testsupport::WriteFile(site + "/backup/private.der", key);
       },
       "", "--dest SITE: holds the private key SITE/backup/private.der"},
      {"the signing key in the site's folder",
       [&](const std::string& site, const std::string&) {
         testsupport::WriteFile(site + "/deep/er/still/private.der", key);
       },
       "deep/er/still/private.der",
       "--dest SITE: holds the signing key SITE/deep/er/still/private.der"},
      {"a key in the JRE",
       [&](const std::string&, const std::string& jre) {
         testsupport::WriteFile(jre + "/conf/mine.der", key);
       },
       "", "--runtime-image JRE: holds the private key JRE/conf/mine.der"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site("qsite"), copy("qjrecopy");
    const std::string jre = copy / "jre";
    ASSERT_EQ(
        testsupport::RunProcess({"cp", "-a", testsupport::Artefacts().jre_home, jre}).exit_code, 0);
    testsupport::MakeDirs(site / "backup");
    testsupport::MakeDirs(site / "deep/er/still");
    testsupport::MakeDirs(jre + "/conf");
    c.plant(site.path(), jre);
    const std::string key_path = c.key_option.empty() ? Key() : site / c.key_option;
    ProcessResult r = Pack({"publish", "--dest", site.path(), "--jre-name", "J", "--jre-version",
                            "1", "--runtime-image", jre, "--key", key_path, "--quiet"});
    std::string refusal = c.refusal;
    for (const auto& folder : {std::make_pair("SITE", site.path()), std::make_pair("JRE", jre)}) {
      for (size_t at; (at = refusal.find(folder.first)) != std::string::npos;) {
        refusal.replace(at, std::string(folder.first).size(), folder.second);
      }
    }
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(refusal));
    EXPECT_FALSE(testsupport::PathExists(site / "Quillon-J-version.txt"));
    EXPECT_FALSE(testsupport::PathExists(site / "Quillon-J-1-archive.p2.l2"));
  }
}

// A bundle's GU and application, published, install from the site as they install from its tail:
// each archive, extracted as the wrapper extracts it, holds file for file what the tail's records
// make of the version folder (what the install adds itself left aside). The same GU again is
// left as it is with a note, the same application version is refused, and so is a key that the
// bundle does not trust.
TEST(PackPublish, ABundlesGuAndApplicationInstallFromTheSiteAsFromItsTail) {
  TempDir site("qsite"), input("qpubin"), dest("qpubout"), extracted("qpubx");
  testsupport::MakeTwoJarApp(input.path());
  const std::string name = testsupport::UniqueAppName("PubApp");
  ProcessResult packed = Pack({"app", "--name", name, "--input", input.path(), "--main-jar",
                               "main.jar", "--runtime-image", testsupport::Artefacts().jre_home,
                               "--key", Key(), "--dest", dest.path(), "--quiet"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const std::string app = dest / (name + ".app");
  ProcessResult published =
      Pack({"publish", "--bundle", app, "--dest", site.path(), "--key", Key(), "--quiet"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_EQ(published.out,
            site / "Quillon-Quillon-version.txt\n" + site / "Quillon-" + name + "-version.txt\n");

  testsupport::Bundle bundle;
  bundle.app = app;
  bundle.executable = app + "/Contents/MacOS/" + name;
  testsupport::WrapperHome home;
  testsupport::WrapperRunOptions prepare;
  prepare.args = {"QNPREPARE_FOR_LAUNCH_ONLY"};
  ProcessResult installed = testsupport::RunWrapper(bundle, home, prepare);
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  // The install's own additions, and the modes it gives the application's files, aside.
  testsupport::SnapshotOptions options;
  options.skip = [](const std::string& path) {
    return path == "unrestricted" || path == "QuillonManifest";
  };
  options.modes = false;
  const struct {
    Release release;
    std::string folder;
  } components[] = {{{kComponentGu, kGuName, "3"}, "Quillon-Quillon-3-complete"},
                    {{kComponentApp, name, "1"}, "Quillon-" + name + "-1-complete"}};
  for (const auto& c : components) {
    SCOPED_TRACE(c.folder);
    const std::string archive =
        site / ("Quillon-" + c.release.name + "-" + c.release.version + "-archive.p2.l2");
    const std::string into = extracted / c.release.name;
    ProcessResult extract = Pack({"extract", "--archive", archive, "--dir", into, "--pubkey",
                                  testsupport::Artefacts().key_dir + "/public.der", "--quiet"});
    ASSERT_EQ(extract.exit_code, 0) << extract.out << extract.err;
    EXPECT_EQ(testsupport::TreeDifferences(
                  testsupport::SnapshotTree(home.Master(name) + "/" + c.folder, options),
                  testsupport::SnapshotTree(into, options)),
              "");
    std::string problem;
    std::optional<VersionFile> file = ParseVersionFile(
        testsupport::ReadFile(site / ("Quillon-" + c.release.name + "-version.txt")), &problem);
    ASSERT_TRUE(file) << problem;
    EXPECT_EQ(file->fields.release, c.release);
    EXPECT_TRUE(VersionFileVerifies(*file, {PublicKey().get()}));
  }

  // The next release of the application with the same GU: only the application is written.
  const std::string gu_version_file = testsupport::ReadFile(site / "Quillon-Quillon-version.txt");
  ProcessResult next =
      Pack({"app", "--name", name, "--input", input.path(), "--main-jar", "main.jar",
            "--runtime-image", testsupport::Artefacts().jre_home, "--app-version", "2", "--key",
            Key(), "--dest", dest.path(), "--force", "--quiet"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  ProcessResult second =
      Pack({"publish", "--bundle", app, "--dest", site.path(), "--key", Key(), "--quiet"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, site / "Quillon-" + name + "-version.txt\n");
  EXPECT_THAT(second.err, HasSubstr("note: the site has this GU 3 already"));
  EXPECT_TRUE(testsupport::PathExists(site / "Quillon-" + name + "-2-archive.p2.l2"));
  ProcessResult again =
      Pack({"publish", "--bundle", app, "--dest", site.path(), "--key", Key(), "--quiet"});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_THAT(again.err, HasSubstr("--app-version 2: " + site / "Quillon-" + name +
                                   "-2-archive.p2.l2 exists already"));
  EXPECT_EQ(testsupport::ReadFile(site / "Quillon-Quillon-version.txt"), gu_version_file);
  TempDir other("qsite");
  ProcessResult foreign = Pack({"publish", "--bundle", app, "--dest", other.path(), "--key",
                                testsupport::OtherKeyFile(), "--quiet"});
  EXPECT_EQ(foreign.exit_code, 2);
  EXPECT_THAT(foreign.err, HasSubstr("is not the key of " + app));
  EXPECT_EQ(testsupport::WrapperHome::Entries(other.path()), std::vector<std::string>{});
}

}  // namespace
