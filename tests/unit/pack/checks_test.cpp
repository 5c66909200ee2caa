// The packer's checks against the wrapper's rules: each refusal names the option and the value
// (exit status 2 in the commands), and what the checks let through reads back in the wrapper's
// own readers.
#include "pack/checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extractor/update_check.h"
#include "pack/cli.h"
#include "pack/keys.h"
#include "pack/launch_file.h"
#include "support/archive_fixtures.h"
#include "support/paths.h"
#include "support/png_fixture.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::TempDir;

template <typename Check>
std::string Refusal(Check check) {
  try {
    check();
  } catch (const pack::UsageError& error) {
    return error.what();
  }
  return "";
}

TEST(PackChecks, VersionsAreWholeNumbersTheWrapperReadsAsWritten) {
  for (const char* good : {"0", "1", "17", "170015", "999999999999999999"}) {
    EXPECT_EQ(Refusal([&] { pack::CheckVersion("--app-version", good); }), "") << good;
  }
  for (const char* bad : {"", "abc", "1.2", "1.10", "25.0.3", "-1", "+1", " 1", "1 ", "0x10",
                          "1234567890123456789"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(Refusal([&] { pack::CheckVersion("--app-version", bad); }),
                StartsWith(std::string("--app-version ") + (*bad ? bad : "\"\"") + ": "));
  }
}

TEST(PackChecks, NamesMustFindTheirFoldersAgain) {
  for (const char* good : {"MyApp", "Java17", "A_b.c"}) {
    EXPECT_EQ(Refusal([&] { pack::CheckAppName("--name", good); }), "") << good;
  }
  for (const char* bad : {"My-App", "a/b", ".", "..", "Quillon"}) {
    EXPECT_THAT(Refusal([&] { pack::CheckAppName("--name", bad); }),
                StartsWith(std::string("--name ") + bad + ": "));
  }
  EXPECT_THAT(Refusal([] { pack::CheckFolderName("--jre-name", ""); }),
              StartsWith("--jre-name \"\": "));
  EXPECT_EQ(Refusal([] { pack::CheckFolderName("--jre-name", "Quillon"); }), "");
}

TEST(PackChecks, InstallTypesAndSplashTimes) {
  for (const char* good : {"perm_user", "perm_all", "temporary", "temp"}) {
    EXPECT_EQ(Refusal([&] { pack::CheckInstallType("--install-type", good); }), "");
  }
  for (const char* bad : {"bogus", "", "perm-user", "PERM_USER"}) {
    EXPECT_THAT(Refusal([&] { pack::CheckInstallType("--install-type", bad); }),
                HasSubstr("must be perm_user, perm_all or temporary"));
  }
  EXPECT_EQ(Refusal([] { pack::CheckMinSplashMs("--min-splash-ms", ""); }), "");
  EXPECT_EQ(Refusal([] { pack::CheckMinSplashMs("--min-splash-ms", "1500"); }), "");
  EXPECT_THAT(Refusal([] { pack::CheckMinSplashMs("--min-splash-ms", "abc"); }),
              StartsWith("--min-splash-ms abc: "));
}

TEST(PackChecks, LaunchFilesAreReadWholeByTheWrappersReader) {
  TempDir dir("qlaunch");
  for (int version = pack::kLaunchFileMinVersion; version <= pack::kLaunchFileMaxVersion;
       ++version) {
    pack::LaunchFile launch;
    launch.version = version;
    launch.main_class = "pkg.Gu";
    launch.class_path = {"gu.jar", "lib/more.jar"};
    launch.extra_args = {"-x"};
    if (version >= 5) launch.jvm_options = {"-Xss2m"};
    std::string path = dir / ("v" + std::to_string(version));
    pack::WriteLaunchFile(path, launch);
    EXPECT_EQ(Refusal([&] { pack::CheckLaunchFile("--gu-launch", path); }), "") << version;
  }
  pack::LaunchFile launch;
  launch.main_class = "pkg.Gu";
  launch.class_path = {"gu.jar", "lib/more.jar"};
  const std::string whole = pack::LaunchFileBytes(launch);
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut inside its class path", whole.substr(0, whole.find("lib/more.jar"))},
      {"a version of 7", "7" + nul + "pkg.Gu" + whole.substr(whole.find(nul + "pkg.Gu") + 7)},
      {"a PNG", "\x89PNG\r\n\x1a\n" + std::string(40, 'x')},
      {"no class", "6" + nul + nul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(dir / "bad", c.bytes);
    EXPECT_THAT(Refusal([&] { pack::CheckLaunchFile("--gu-launch", dir / "bad"); }),
                StartsWith("--gu-launch " + dir / "bad" + ": "));
  }
}

TEST(PackChecks, SplashImagesAreThoseTheSplashLoads) {
  TempDir dir("qsplash");
  ASSERT_TRUE(testsupport::WriteTestPng(dir / "good.png", 16, 8, [](int x, int y) {
    return testsupport::PngPixel{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0, 255};
  }));
  EXPECT_EQ(Refusal([&] { pack::CheckSplashImage("--splash", dir / "good.png"); }), "");
  const std::string png = testsupport::ReadFile(dir / "good.png");
  testsupport::WriteFile(dir / "cut.png", png.substr(0, png.size() / 2));
  testsupport::WriteFile(dir / "gif.png", "GIF89a....");
  for (const char* bad : {"cut.png", "gif.png", "missing.png"}) {
    EXPECT_THAT(Refusal([&] { pack::CheckSplashImage("--splash", dir / bad); }),
                StartsWith("--splash " + dir / bad + ": "));
  }
  // A link is named for what it is, not for the file it fails to reach.
  ASSERT_EQ(symlink("gone.png", (dir / "dangling.png").c_str()), 0);
  EXPECT_EQ(Refusal([&] { pack::CheckSplashImage("--splash", dir / "dangling.png"); }),
            "--splash " + dir / "dangling.png" + ": is a link to gone.png, which does not exist");
}

TEST(PackChecks, WhatCannotBeReadSaysWhy) {
  TempDir dir("qunreadable");
  testsupport::WriteFile(dir / "file", "x");
  testsupport::WriteFile(dir / "locked", "x");
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
  struct Case {
    const char* name;
    std::string link_target;  // empty: no link, the path as it is
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"a file", "", dir / "file", ""},
      {"a folder", "", dir.path(), ""},
      {"a link to a file", "file", dir / "to-file", ""},
      {"nothing", "", dir / "missing", "No such file or directory"},
      {"a link to nothing", "missing", dir / "dangling",
       "is a link to missing, which does not exist"},
      {"a link through a file", "file/x", dir / "through",
       "is a link to file/x, which does not exist"},
      {"a link to itself", "loop", dir / "loop",
       "is a link to loop, which leads round in a loop of links"},
      // Root reads whatever its mode says.
      {"a file nobody may read", "", dir / "locked", geteuid() == 0 ? "" : "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.link_target.empty()) {
      ASSERT_EQ(symlink(c.link_target.c_str(), c.path.c_str()), 0);
    }
    EXPECT_EQ(pack::UnreadableReason(c.path), c.reason);
  }
}

TEST(PackChecks, JreFoldersHoldJavaAndItsClasses) {
  struct Case {
    const char* name;
    testsupport::Tree tree;
    bool good;
  };
  const Case cases[] = {
      {"JRE home", {{"bin/java", "j"}, {"lib/modules", "m"}}, true},
      {"JRE bundle", {{"Contents/Home/bin/java", "j"}, {"Contents/Home/lib/modules", "m"}}, true},
      {"no java", {{"lib/modules", "m"}}, false},
      {"no modules", {{"bin/java", "j"}, {"lib/rt.jar", "r"}}, false},
      {"bundle without modules", {{"Contents/Home/bin/java", "j"}, {"lib/modules", "m"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("qjre");
    testsupport::MakeTree(dir.path(), c.tree);
    std::string refusal = Refusal([&] { pack::CheckJreFolder("--jre-dir", dir.path()); });
    if (c.good) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_THAT(refusal, StartsWith("--jre-dir " + dir.path() + ": a JRE holds "));
    }
  }
}

TEST(PackChecks, ParamsMustFitTheLaunchPropertyList) {
  pack::TailFields fields;
  fields.appName = "App";
  EXPECT_EQ(Refusal([&] {
              pack::CheckLaunchPropertiesFit({{"big", std::string(190000, 'v')}}, fields);
            }),
            "");
  EXPECT_THAT(Refusal([&] {
                pack::CheckLaunchPropertiesFit(
                    {{"a", std::string(100000, 'v')}, {"b", std::string(100000, 'v')}}, fields);
              }),
              HasSubstr("launch property list of 200000 bytes"));
  // The wrapper's list grows for the tail's own fields, so a params file that fits alone still
  // fits beside the longest of them: nothing is refused that the wrapper would run.
  fields.updateUrl = std::string(4999, 'u');
  EXPECT_EQ(Refusal([&] {
              pack::CheckLaunchPropertiesFit({{"big", std::string(196000, 'v')}}, fields);
            }),
            "");
}

}  // namespace

namespace {

// The site's rules of a tail, each refused with the option it comes from; the rules a bundle
// states by default pass with its key.
TEST(PackChecks, SiteRulesNeedTheKeyTheyRestOn) {
  const std::string key = pack::HexEncode(testsupport::SharedTestKeys().der.public_der.data(),
                                          testsupport::SharedTestKeys().der.public_der.size());
  const std::string other = pack::HexEncode(testsupport::OtherTestKeys().der.public_der.data(),
                                            testsupport::OtherTestKeys().der.public_der.size());
  auto fields = [](const std::string& url, const std::string& public_key) {
    pack::TailFields f;
    f.appName = "Sited";
    f.updateUrl = url;
    f.signaturePublicKey = public_key;
    return f;
  };
  auto rules = [](std::vector<std::string> also, const std::string& floor) {
    pack::SiteRuleOptions r;
    r.also_trust = std::move(also);
    r.min_jre_version = floor;
    return r;
  };
  // The floors with what the tail embeds (a JRE version, an application version) and its URL;
  // site() completes the fields with them.
  pack::TailFields embedded;
  auto floors = [&embedded](const std::string& jre_floor, const std::string& app_floor,
                            const std::string& jre, const std::string& app,
                            const std::string& url) {
    embedded.jreVersion = jre;
    embedded.appVersion = app;
    embedded.updateUrl = url.empty() ? "http://h/" : url;
    pack::SiteRuleOptions r;
    r.min_jre_version = jre_floor;
    r.min_app_version = app_floor;
    return r;
  };
  auto site = [&embedded](const std::string& public_key) {
    pack::TailFields f = embedded;
    f.appName = "Sited";
    f.signaturePublicKey = public_key;
    return f;
  };
  struct Case {
    const char* name;
    pack::SiteRuleOptions rules;
    pack::TailFields fields;
    const char* refused;  // the option named, empty: passes
  } cases[] = {
      {"an update URL and its key", rules({other}, "170015"), fields("http://h/", key), ""},
      {"no update URL and no key", rules({}, ""), fields("", ""), ""},
      {"an update URL without a key", rules({}, ""), fields("http://h/", ""), "--update-url"},
      {"the dynamic update URL without a key", rules({}, ""), fields("D", ""), "--update-url"},
      {"a key also trusted without the key", rules({other}, ""), fields("", ""), "--also-trust"},
      {"a key also trusted that is none", rules({"30820122"}, ""), fields("", key), "--also-trust"},
      {"a floor that is no version", rules({}, "17.0"), fields("", key), "--min-jre-version"},
      {"a JRE floor at the JRE embedded", floors("170015", "", "170015", "", ""), site(key), ""},
      {"a JRE floor above the JRE embedded", floors("170016", "", "170015", "", ""), site(key),
       "--min-jre-version"},
      {"a JRE floor of an online bundle", floors("170016", "", "", "", ""), site(key), ""},
      {"an application floor that is no version", floors("", "2a", "", "1", ""), site(key),
       "--min-app-version"},
      {"an application floor above the one embedded, with a site", floors("", "3", "", "2", ""),
       site(key), ""},
      {"an application floor above the one embedded, offline",
       floors("", "3", "", "2", kPlaceholderUpdateUrl), site(key), "--min-app-version"},
      {"an application floor at the one embedded, offline",
       floors("", "2", "", "2", kPlaceholderUpdateUrl), site(key), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.refused == '\0') {
      EXPECT_NO_THROW(pack::CheckSiteRules(c.rules, c.fields));
    } else {
      try {
        pack::CheckSiteRules(c.rules, c.fields);
        ADD_FAILURE() << "accepted";
      } catch (const pack::UsageError& error) {
        EXPECT_THAT(error.what(), StartsWith(c.refused));
      }
    }
  }
}

TEST(PackChecks, TheStrictRulesAreStatedWithTheirKeysAndFloor) {
  pack::SiteRuleOptions strict;
  strict.also_trust = {"30aa", "30bb"};
  strict.min_jre_version = "170015";
  strict.min_app_version = "4";
  EXPECT_EQ(pack::SiteRuleProperties(strict), (pack::TailProperties{{"site_rules", "strict"},
                                                                    {"also_trust", "30aa"},
                                                                    {"also_trust", "30bb"},
                                                                    {"min_jre_version", "170015"},
                                                                    {"min_app_version", "4"}}));
  pack::SiteRuleOptions none;
  none.strict = false;
  none.also_trust = {"30aa"};
  EXPECT_TRUE(pack::SiteRuleProperties(none).empty()) << "a tail without rules states nothing";
}

}  // namespace
