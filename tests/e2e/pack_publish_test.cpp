// quillon-pack publish end to end: the update site it writes, served by nginx, is where an
// online bundle made with app --no-jre finds and installs its JRE.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/app_fixture.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;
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

TEST(PackPublish, AnOnlineBundleInstallsItsJreFromThePublishedSite) {
  TempDir site("qsite"), input("qnetin"), dest("qnetout");
  ProcessResult published =
      Pack({"publish", "--dest", site.path(), "--jre-name", "NetJRE", "--jre-version", "5",
            "--runtime-image", testsupport::Artefacts().jre_home, "--key", Key(), "--quiet"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_EQ(published.out, site / "Quillon-NetJRE-version.txt\n");
  EXPECT_EQ(testsupport::ReadFile(site / "Quillon-NetJRE-version.txt"), "5\n");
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

}  // namespace
