// The update site tried as an attacker who serves the update URL (or sits on a plain-HTTP path to
// it) would: real online bundles, nginx on 127.0.0.1 serving files that the packager's own code
// signed, one row per attack, each with the status the run ends with, the JRE it leaves installed
// and the words of its alert. Rows where a bundle that states no rules, or files of an earlier
// packager, still install as before; and a wrapper built from earlier sources, installing
// everything this packager writes.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/release.h"
#include "extractor/install_state.h"
#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "pack/records.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
#include "support/install_check.h"
#include "support/jre_fixtures.h"
#include "support/scripted_server.h"
#include "support/site_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::PathExists;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WrapperHome;

const std::string kJreName = testsupport::kSampleJreName;
const Release kJre17{kComponentJre, kJreName, "17"};
const Release kJre20{kComponentJre, kJreName, "20"};
const std::string kVersionFile = "Quillon-" + kJreName + "-version.txt";

std::string ArchiveName(const std::string& version) {
  return "Quillon-" + kJreName + "-" + version + "-archive.p2.l2";
}
std::string JreFolder(const std::string& version) {
  return "Quillon-" + kJreName + "-" + version + "-complete";
}

// The JRE archives of the rows, made once per build tree from the shared jlink JRE: the same
// JRE under other releases and keys, as an earlier packager wrote it (no release record), one too
// large to come at 5 KiB/s in time, and one whose stream decodes to far more than a JRE.
struct SiteArchives {
  std::string jre17;             // release 17, the bundles' key (the shared archive)
  std::string jre20;             // release 20, the bundles' key
  std::string jre17_both_keys;   // release 17, the bundles' key and then the other key
  std::string jre17_other_key;   // release 17, the other key alone
  std::string jre17_old_format;  // no release record, the bundles' key
  std::string slow;              // release 17: 600 KiB that do not compress, the bundles' key
  std::string zeros;             // unsigned: release 17 and 256 MiB of zeros in 4 MiB entries
};

void WriteArchive(const std::string& path, const std::vector<pack::ArchiveEntry>& entries,
                  const std::vector<std::string>& key_files) {
  std::vector<RsaKeyPtr> keys = pack::LoadSigningKeys(key_files);
  std::string bytes;
  pack::WriteArchiveEntries(entries, pack::KeyPointers(keys),
                            [&bytes](const char* b, size_t n) { bytes.append(b, n); });
  testsupport::WriteFile(path, bytes);
}

const SiteArchives& Archives() {
  static const SiteArchives archives = [] {
    const std::string folder =
        testsupport::CachedFixture("site-archives-v2", [](const std::string& dir) {
          const std::string home = testsupport::Artefacts().jre_home;
          const std::vector<pack::ArchiveEntry> jre = pack::JreBundleEntries(home, {});
          const std::string ours = testsupport::BundleKeyFile();
          const std::string theirs = testsupport::OtherKeyFile();
          WriteArchive(dir + "/jre20.p2.l2", pack::WithReleaseRecord(jre, kJre20, true), {ours});
          WriteArchive(dir + "/jre17-both.p2.l2", pack::WithReleaseRecord(jre, kJre17, true),
                       {ours, theirs});
          WriteArchive(dir + "/jre17-other.p2.l2", pack::WithReleaseRecord(jre, kJre17, true),
                       {theirs});
          WriteArchive(dir + "/jre17-old.p2.l2", jre, {ours});
          testsupport::WriteFile(dir + "/noise", testsupport::RandomBytes(600 << 10, 3));
          std::vector<pack::ArchiveEntry> slow = {
              {pack::kRecordFile, "Contents/Home/noise", dir + "/noise"}};
          WriteArchive(dir + "/slow.p2.l2", pack::WithReleaseRecord(slow, kJre17, true), {ours});
          // Written by hand: the packager refuses to write an archive that decodes this far.
          std::string zeros;
          pack::ArchiveStreamWriter stream(
              [&zeros](const char* b, size_t n) { zeros.append(b, n); });
          for (const pack::ArchiveEntry& entry : pack::WithReleaseRecord({}, kJre17, true)) {
            stream.AddContent(entry.type, entry.path, *entry.content);
          }
          for (int i = 0; i < 64; ++i) {
            stream.AddContent(pack::kRecordFile, "Contents/Home/lib/zeros" + std::to_string(i),
                              std::string(4u << 20, '\0'));
          }
          testsupport::WriteFile(dir + "/zeros.p2.l2", pack::CompressXz(zeros));
        });
    SiteArchives a;
    a.jre17 = testsupport::Artefacts().jre_archive;
    a.jre20 = folder + "/jre20.p2.l2";
    a.jre17_both_keys = folder + "/jre17-both.p2.l2";
    a.jre17_other_key = folder + "/jre17-other.p2.l2";
    a.jre17_old_format = folder + "/jre17-old.p2.l2";
    a.slow = folder + "/slow.p2.l2";
    a.zeros = folder + "/zeros.p2.l2";
    return a;
  }();
  return archives;
}

// The other key's public.der, as a bundle that also trusts it names it.
std::string OtherPublicKey() {
  return testsupport::OtherKeyFile().substr(0, testsupport::OtherKeyFile().rfind('/')) +
         "/public.der";
}

// A signed version file for the archive at path.
std::string VersionFileFor(const Release& release, const std::string& path,
                           const std::vector<std::string>& keys) {
  return testsupport::SignedVersionFile(testsupport::FieldsFor(release, ReadFile(path)), keys);
}

using Files = std::map<std::string, std::string>;  // name on the site → content

// A site of a JRE: its version file and its archive (named for the release, or the version the
// version file's first line gives).
Files JreSite(const std::string& version_file, const std::string& version,
              const std::string& archive_path) {
  return {{kVersionFile, version_file}, {ArchiveName(version), ReadFile(archive_path)}};
}

// The honest site: release 17, signed with the bundles' key.
Files HonestSite() {
  const std::string& jre = Archives().jre17;
  return JreSite(VersionFileFor(kJre17, jre, {testsupport::BundleKeyFile()}), "17", jre);
}

// An archive of the bundle's own application (or GU), signed with the bundles' key.
std::string ComponentArchive(const std::string& dir, const Release& release,
                             const std::string& jar) {
  testsupport::MakeDirs(dir + "/tree");
  testsupport::WriteFile(dir + "/tree/" + jar + ".jar",
                         ReadFile(testsupport::JavaJarDir() + "/" + jar + ".jar"));
  const std::string path = dir + "/" + jar + ".p2.l2";
  WriteArchive(path,
               pack::WithReleaseRecord(pack::ListArchiveEntries(dir + "/tree", {}), release, false),
               {testsupport::BundleKeyFile()});
  return path;
}

struct SiteRow {
  const char* name;
  // The site (the scratch folder of the row given) and the bundle's changes.
  std::function<Files(const std::string& scratch)> site;
  std::function<void(BundleSpec&)> bundle;
  int status;
  std::string installed;  // the JRE version the master folder ends with, "" for none
  std::vector<std::string> words;
  // A first run of the bundle (with its own changes and site), after which the installed JRE is
  // removed, as a damaged one would be moved aside; none when first_site is unset.
  std::function<Files(const std::string& scratch)> first_site = nullptr;
  std::function<void(BundleSpec&)> first_bundle = nullptr;
  bool paced = false;  // the archive comes at 5 KiB/s
};

// An online bundle (GU and application embedded, the JRE from url).
BundleSpec OnlineSpec(const std::string& app_name, const std::string& url) {
  BundleSpec spec;
  spec.app_name = app_name;
  spec.gu_version = "5";
  spec.app_version = "2";
  spec.update_url = url;
  return spec;
}

void PrintTo(const SiteRow& row, std::ostream* os) {
  *os << row.name;
}

void NoChange(BundleSpec&) {}

const std::string kNeverSignature = "its signature does not verify";

std::vector<SiteRow> SiteRows() {
  const std::string ours = testsupport::BundleKeyFile();
  const std::string theirs = testsupport::OtherKeyFile();
  return {
      {"Honest",
       [](const std::string&) { return HonestSite(); },
       NoChange,
       0,
       "17",
       {"[JREDownload] The signed version file offers JRE " + kJreName + " 17"}},
      {"Rollback",
       [](const std::string&) { return HonestSite(); },
       NoChange,
       1,
       "",
       {"The update site offers " + kJreName +
        " 17; this installation has had 20: refusing a "
        "downgrade"},
       [ours](const std::string&) {
         const std::string& jre = Archives().jre20;
         return JreSite(VersionFileFor(kJre20, jre, {ours}), "20", jre);
       },
       NoChange},
      {"RollbackBelowTheFloor",
       [](const std::string&) { return HonestSite(); },
       [](BundleSpec& spec) { spec.min_jre_version = "20"; },
       1,
       "",
       {"The update site offers " + kJreName +
        " 17; this bundle needs at least 20: refusing a "
        "downgrade"}},
      {"FastForward",
       [](const std::string&) { return JreSite("99999999999\n", "99999999999", Archives().jre17); },
       NoChange,
       1,
       "",
       {"The update site's version file ", "is not one this bundle can check"}},
      // What the fast-forward left on a machine before: a folder named for a version no release
      // record backs. It is never taken for installed, the honest JRE is, and only 17 is
      // remembered.
      {"FastForwardLeftFromBefore",
       [](const std::string&) { return HonestSite(); },
       NoChange,
       0,
       "17",
       {"Quillon-" + kJreName +
            "-99999999999-complete has no release record of a JRE of version 99999999999: not "
            "taken as installed",
        "[Extractor] Remembered JRE " + kJreName + " 17 as installed"},
       [](const std::string&) { return JreSite("99999999999\n", "99999999999", Archives().jre17); },
       [](BundleSpec& spec) { spec.states_site_rules = false; }},
      {"WrongComponentApplication",
       [ours](const std::string& scratch) {
         return JreSite(VersionFileFor(kJre17, Archives().jre17, {ours}), "17",
                        ComponentArchive(scratch, {kComponentApp, "Someone", "2"}, "sampleapp"));
       },
       NoChange,
       1,
       "",
       {"is the signed application archive of Someone, not the JRE " + kJreName}},
      {"WrongComponentGu",
       [ours](const std::string& scratch) {
         return JreSite(VersionFileFor(kJre17, Archives().jre17, {ours}), "17",
                        ComponentArchive(scratch, {kComponentGu, kGuName, "5"}, "samplegu"));
       },
       NoChange,
       1,
       "",
       {"is the signed GU archive of Quillon, not the JRE " + kJreName}},
      {"NoKey",
       [](const std::string&) { return HonestSite(); },
       [](BundleSpec& spec) { spec.no_key = true; },
       1,
       "",
       {"This bundle has no public key: nothing from "}},
      {"BadKey",
       [](const std::string&) { return HonestSite(); },
       [](BundleSpec& spec) { spec.tail_key_hex = "30820122deadbeef"; },
       1,
       "",
       {"The bundle's public key cannot be imported"}},
      {"BadKeyOffline",
       [](const std::string&) { return Files{}; },
       [](BundleSpec& spec) {
         spec.tail_key_hex = "30820122deadbeef";
         spec.jre_version = testsupport::kSampleJreVersion;
       },
       1,
       "",
       {"The bundle's public key cannot be imported"}},
      {"EndlessArchive",
       [ours](const std::string&) {
         return JreSite(VersionFileFor(kJre17, Archives().jre17, {ours}), "17", Archives().zeros);
       },
       NoChange,
       1,
       "",
       {"[Unarchiver] ERROR - the archive is refused: ", "Unable to install the JRE from "}},
      {"SlowArchive",
       [ours](const std::string&) {
         return JreSite(VersionFileFor(kJre17, Archives().slow, {ours}), "17", Archives().slow);
       },
       NoChange,
       1,
       "",
       {"Unable to install the JRE from ", ": The download stopped: it took longer than "},
       nullptr,
       nullptr,
       true},
      {"UnsignedVersionFile",
       [](const std::string&) { return JreSite("17\n", "17", Archives().jre17); },
       NoChange,
       1,
       "",
       {"is not one this bundle can check: it carries no signature"}},
      {"ForeignSignedVersionFile",
       [theirs](const std::string&) {
         return JreSite(VersionFileFor(kJre17, Archives().jre17, {theirs}), "17", Archives().jre17);
       },
       NoChange,
       1,
       "",
       {"is not signed with a key this bundle trusts"}},
      {"ExpiredVersionFile",
       [ours](const std::string&) {
         VersionFileFields fields = testsupport::FieldsFor(kJre17, ReadFile(Archives().jre17));
         fields.published -= 7200;
         fields.expires = fields.published + 3600;
         return JreSite(testsupport::SignedVersionFile(fields, {ours}), "17", Archives().jre17);
       },
       NoChange,
       1,
       "",
       {" expired ", " s ago: the site has not been signed again since"}},
      {"ArchiveOfAnEarlierPackager",
       [ours](const std::string&) {
         const std::string& jre = Archives().jre17_old_format;
         return JreSite(VersionFileFor(kJre17, jre, {ours}), "17", jre);
       },
       NoChange,
       1,
       "",
       {"has no release record: this bundle installs only archives that say"}},
      {"RotationSiteOfBothKeysBundleOfTheOld",
       [ours, theirs](const std::string&) {
         const std::string& jre = Archives().jre17_both_keys;
         return JreSite(VersionFileFor(kJre17, jre, {ours, theirs}), "17", jre);
       },
       NoChange,
       0,
       "17",
       {}},
      {"RotationSiteOfBothKeysBundleOfTheNew",
       [ours, theirs](const std::string&) {
         const std::string& jre = Archives().jre17_both_keys;
         return JreSite(VersionFileFor(kJre17, jre, {ours, theirs}), "17", jre);
       },
       [theirs](BundleSpec& spec) { spec.key = theirs; },
       0,
       "17",
       {}},
      {"RotationOldKeyDroppedBundleTrustsBoth",
       [theirs](const std::string&) {
         const std::string& jre = Archives().jre17_other_key;
         return JreSite(VersionFileFor(kJre17, jre, {theirs}), "17", jre);
       },
       [](BundleSpec& spec) { spec.also_trust = {OtherPublicKey()}; },
       0,
       "17",
       {"[Extractor] Also trusting 1 more keys"}},
      {"RotationOldKeyDroppedBundleOfTheOldKey",
       [theirs](const std::string&) {
         const std::string& jre = Archives().jre17_other_key;
         return JreSite(VersionFileFor(kJre17, jre, {theirs}), "17", jre);
       },
       NoChange,
       1,
       "",
       {"is not signed with a key this bundle trusts"}},
      // A bundle that states no rules reads the site as it always did.
      {"EarlierFilesForABundleWithoutRules",
       [](const std::string&) { return JreSite("17\n", "17", Archives().jre17_old_format); },
       [](BundleSpec& spec) { spec.states_site_rules = false; },
       0,
       "17",
       {"[JREDownload] JRE Version is 17\n"}},
      {"NewFilesForABundleWithoutRules",
       [](const std::string&) { return HonestSite(); },
       [](BundleSpec& spec) { spec.states_site_rules = false; },
       0,
       "17",
       {"[JREDownload] JRE Version is 17\n"}},
  };
}

class UpdateSiteAttack : public testing::TestWithParam<SiteRow> {
 protected:
  BundleSpec Online(const std::string& update_url) const {
    return OnlineSpec(app_name_, update_url);
  }
  Bundle Write(const BundleSpec& spec) {
    TempDir* dir = &dirs_.emplace_back("qsitebundle");
    return testsupport::WriteSampleBundle(spec, dir->path());
  }
  std::string Master() const { return home_.Master(app_name_); }
  // The JRE version folders the master folder holds.
  std::vector<std::string> JreFolders() const {
    std::vector<std::string> folders;
    for (const std::string& name : WrapperHome::Entries(Master())) {
      if (name.rfind("Quillon-" + kJreName + "-", 0) == 0) folders.push_back(name);
    }
    return folders;
  }
  void Serve(const Files& files) {
    for (const auto& [name, content] : files) testsupport::WriteFile(www_ / name, content);
  }
  ProcessResult Run(const Bundle& bundle) {
    testsupport::WrapperRunOptions options;
    options.timeout_seconds = 240;
    return testsupport::RunWrapper(bundle, home_, options);
  }

  std::string app_name_ = testsupport::UniqueAppName("Site");
  WrapperHome home_;
  std::list<TempDir> dirs_;
  TempDir www_{"qsitewww"};
  TempDir scratch_{"qsitescratch"};
};

TEST_P(UpdateSiteAttack, EndsAsTheRulesSayAndSaysWhy) {
  const SiteRow& row = GetParam();
  testsupport::HttpServer nginx(www_.path());
  std::unique_ptr<testsupport::ScriptedServer> paced;
  std::string url = nginx.url("/");
  if (row.first_site) {
    Serve(row.first_site(scratch_.path()));
    BundleSpec first = Online(url);
    if (row.first_bundle) row.first_bundle(first);
    ProcessResult run = Run(Write(first));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The JRE is gone, as a damaged one is moved aside; what the tree remembers stays.
    if (!row.installed.empty() || row.status != 0) {
      for (const std::string& folder : JreFolders()) {
        if (folder.find("99999999999") == std::string::npos) {
          testsupport::RemoveTree(Master() + "/" + folder);
        }
      }
    }
    testsupport::RemoveTree(www_.path());
    testsupport::MakeDirs(www_.path());
  }
  Files site = row.site(scratch_.path());
  if (row.paced) {
    std::map<std::string, testsupport::ScriptedAnswer> answers;
    for (const auto& [name, content] : site) {
      testsupport::ScriptedAnswer answer = testsupport::WholeBody(content);
      if (name != kVersionFile) {
        answer.pieces.clear();
        for (size_t at = 0; at < content.size(); at += 5120) {
          answer.pieces.push_back({content.substr(at, 5120), 1000});
        }
      }
      answers["/" + name] = answer;
    }
    paced = std::make_unique<testsupport::ScriptedServer>(answers);
    url = paced->url("/");
  } else {
    Serve(site);
  }
  BundleSpec spec = Online(url);
  row.bundle(spec);
  ProcessResult run = Run(Write(spec));
  std::printf("[site] %s: status %d after %.1f s\n", row.name, run.exit_code, run.seconds);
  const std::string out = testsupport::WithoutLogPrefixes(run.out) + run.err;
  EXPECT_EQ(run.exit_code, row.status) << out;
  for (const std::string& words : row.words) EXPECT_THAT(out, HasSubstr(words));
  EXPECT_THAT(out, Not(HasSubstr(kNeverSignature)));
  std::vector<std::string> jres;
  for (const std::string& folder : JreFolders()) {
    if (folder.find(".plugin") == std::string::npos &&
        folder.find("99999999999") == std::string::npos) {
      jres.push_back(folder);
    }
  }
  EXPECT_EQ(jres, row.installed.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{JreFolder(row.installed)});
  if (row.status == 0) {
    EXPECT_THAT(out, HasSubstr(testsupport::kSampleGreeting));
  }
  EXPECT_EQ(testsupport::TempFolders(Master()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateSiteAttack, testing::ValuesIn(SiteRows()),
                         [](const testing::TestParamInfo<SiteRow>& info) {
                           return std::string(info.param.name);
                         });

// Over https, with the test server's certificate added to the system's store for the wrapper
// alone (a private mount namespace): the site installs, and an archive redirected to plain http
// is refused and says so.
TEST(UpdateSiteOverHttps, NeverFollowsARedirectToPlainHttp) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root, as in CI";
  TempDir www("qsitehttps"), plain_www("qsiteplain"), scratch("qsitecerts");
  for (const auto& [name, content] : HonestSite()) {
    testsupport::WriteFile(www / name, content);
    testsupport::WriteFile(plain_www / name, content);
  }
  testsupport::HttpServer plain(plain_www.path());
  struct Case {
    const char* name;
    bool redirected;
    int status;
    std::string words;
  } cases[] = {
      {"the site over https", false, 0, "[JREDownload] Downloaded JRE is now ready."},
      {"its archive redirected to plain http", true, 1,
       "The server redirects from https to plain http (" + plain.url("/" + ArchiveName("17")) +
           "); refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpServerOptions options;
    options.root = www.path();
    options.https = true;
    if (c.redirected) {
      options.redirects = {{"/" + ArchiveName("17"), plain.url("/" + ArchiveName("17")), 302}};
    }
    testsupport::HttpServer secure(options);
    const std::string store = scratch / "ca-certificates.crt";
    testsupport::WriteFile(store, ReadFile("/etc/ssl/certs/ca-certificates.crt") +
                                      ReadFile(secure.certificate_path()));
    TempDir bundles("qsitebundle");
    BundleSpec spec = OnlineSpec(testsupport::UniqueAppName("Https"), secure.url("/"));
    Bundle bundle = testsupport::WriteSampleBundle(spec, bundles.path());
    WrapperHome home;
    testsupport::WrapperRunOptions run_options;
    run_options.through = {"/usr/bin/unshare",
                           "-m",
                           "/bin/sh",
                           "-c",
                           "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"",
                           store};
    ProcessResult run = testsupport::RunWrapper(bundle, home, run_options);
    const std::string out = testsupport::WithoutLogPrefixes(run.out) + run.err;
    if (out.find("mount:") != std::string::npos) GTEST_SKIP() << "no bind mount here: " << out;
    EXPECT_EQ(run.exit_code, c.status) << out;
    EXPECT_THAT(out, HasSubstr(c.words));
    EXPECT_EQ(PathExists(home.Master(spec.app_name) + "/" + JreFolder("17")), c.status == 0);
  }
}

// A wrapper of earlier sources, which knows none of these formats, installs everything this
// packager writes: a tail
// that ends in its properties, archives with release records, an archive and a version file
// signed with two keys (the bundles' own first) and the version file's signed lines.
TEST(EarlierWrapper, InstallsWhatThisPackagerWrites) {
  std::string why_not;
  const std::string wrapper =
      testsupport::WrapperBuiltFrom(testsupport::kWrapperWithoutSiteRules, &why_not);
  if (wrapper.empty()) GTEST_SKIP() << "the earlier wrapper cannot be built here: " << why_not;
  TempDir www("qsiteearlier"), bundles("qsitebundle");
  const std::string& jre = Archives().jre17_both_keys;
  for (const auto& [name, content] : JreSite(
           VersionFileFor(kJre17, jre, {testsupport::BundleKeyFile(), testsupport::OtherKeyFile()}),
           "17", jre)) {
    testsupport::WriteFile(www / name, content);
  }
  testsupport::HttpServer server(www.path());
  BundleSpec spec = OnlineSpec(testsupport::UniqueAppName("Earlier"), server.url("/"));
  spec.also_trust = {OtherPublicKey()};
  spec.min_jre_version = "17";
  spec.wrapper = wrapper;
  Bundle bundle = testsupport::WriteSampleBundle(spec, bundles.path());
  WrapperHome home;
  ProcessResult run = testsupport::RunWrapper(bundle, home);
  const std::string out = testsupport::WithoutLogPrefixes(run.out) + run.err;
  EXPECT_EQ(run.exit_code, 0) << out;
  EXPECT_THAT(out, HasSubstr("[JREDownload] JRE Version is 17\n"));
  EXPECT_THAT(out, HasSubstr(testsupport::kSampleGreeting));
  EXPECT_TRUE(PathExists(home.Master(spec.app_name) + "/" + JreFolder("17") + "/bin/java"));
}

}  // namespace
