// The JRE's class-data archive at install, end to end on real bundles: a JRE that brings its
// archive keeps it and the install starts no dump; a JRE without one (or with an empty file in
// its place) gets one written by its own java -Xshare:dump. Either way the installed JRE, moved
// into the master folder and re-dated by its extraction, maps the archive and the application
// runs. Offline bundles carry the JRE in their tail, online builds download it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/jre_image.h"
#include "pack/keys.h"
#include "pack/records.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"
#include "support/jre_fixtures.h"
#include "support/site_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::TempDir;

// The shared JRE's archive in three forms, signed with the shared key.
struct ClassDataArchives {
  std::string with_archive;  // the packager's entries: the JRE with a dumped classes.jsa
  std::string dumped;        // that classes.jsa as packed
  std::string empty_file;    // an empty classes.jsa in its place
};

void WriteSigned(const std::vector<pack::ArchiveEntry>& entries, const std::string& key_path,
                 const std::string& out) {
  std::string error;
  RsaKeyPtr key = pack::LoadPrivateKey(key_path, &error);
  if (!key) throw std::runtime_error("private key: " + error);
  std::string bytes;
  pack::WriteArchiveEntries(entries, key.get(),
                            [&bytes](const char* data, size_t n) { bytes.append(data, n); });
  testsupport::WriteFile(out, bytes);
}

const ClassDataArchives& Archives() {
  static const ClassDataArchives archives = [] {
    const testsupport::SharedArtefacts& shared = testsupport::Artefacts();
    const std::string key = shared.key_dir + "/private.der";
    // Named for the key, so that shared artefacts made anew (a new key) get new archives.
    const std::string name =
        "jre-class-data-v2-" + std::to_string(std::hash<std::string>{}(ReadFile(key)));
    const Release release{kComponentJre, testsupport::kSampleJreName,
                          testsupport::kSampleJreVersion};
    const std::string folder = testsupport::CachedFixture(name, [&](const std::string& dir) {
      WriteSigned(pack::WithReleaseRecord(pack::JreEntriesWithClassData(shared.jre_home, {}, dir),
                                          release, true),
                  key, dir + "/with-archive.p2.l2");
      std::vector<pack::ArchiveEntry> entries = pack::JreBundleEntries(shared.jre_home, {});
      testsupport::WriteFile(dir + "/empty.jsa", "");
      const pack::ArchiveEntry empty{pack::kRecordFile,
                                     std::string("Contents/Home/") + pack::kClassDataArchive,
                                     dir + "/empty.jsa"};
      // Where the packager puts a file: after the folders, by path.
      auto at = std::find_if(entries.begin(), entries.end(), [&](const pack::ArchiveEntry& e) {
        return e.type != pack::kRecordFolder && e.path > empty.path;
      });
      entries.insert(at, empty);
      WriteSigned(pack::WithReleaseRecord(entries, release, true), key, dir + "/empty-file.p2.l2");
    });
    return ClassDataArchives{folder + "/with-archive.p2.l2", folder + "/classes.jsa",
                             folder + "/empty-file.p2.l2"};
  }();
  return archives;
}

enum class JreKind { kWithArchive, kWithout, kEmptyFile };

struct ClassDataCase {
  const char* name;
  JreKind jre;
  bool online;
  bool dumps;  // the install runs -Xshare:dump
};

void PrintTo(const ClassDataCase& c, std::ostream* os) {
  *os << c.name;
}

const ClassDataCase kCases[] = {
    {"OfflineWithArchive", JreKind::kWithArchive, false, false},
    {"OfflineWithout", JreKind::kWithout, false, true},
    {"OfflineEmptyFile", JreKind::kEmptyFile, false, true},
    {"OnlineWithArchive", JreKind::kWithArchive, true, false},
    {"OnlineWithout", JreKind::kWithout, true, true},
};

class WrapperClassData : public testing::TestWithParam<ClassDataCase> {};

TEST_P(WrapperClassData, DumpsOnlyForAJreWithoutItsArchive) {
  const ClassDataCase& c = GetParam();
  const std::string archive = c.jre == JreKind::kWithArchive ? Archives().with_archive
                              : c.jre == JreKind::kEmptyFile ? Archives().empty_file
                                                             : testsupport::Artefacts().jre_archive;
  testsupport::BundleSpec spec;
  spec.app_name = testsupport::UniqueAppName("ClassData");
  spec.gu_version = "5";
  spec.app_version = "2";
  TempDir www("qwww");
  testsupport::HttpServer server(www.path());
  std::string version = testsupport::kSampleJreVersion;
  if (c.online) {
    testsupport::WriteJreSite(www.path(), {kComponentJre, testsupport::kSampleJreName, version},
                              ReadFile(archive));
    spec.update_url = server.url("/");
  } else {
    spec.jre_version = version;
    spec.jre_archive = archive;
  }
  TempDir dir("qbundle");
  testsupport::Bundle bundle = testsupport::WriteSampleBundle(spec, dir.path());
  testsupport::WrapperHome home;
  ProcessResult run = testsupport::RunWrapper(bundle, home);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(testsupport::kSampleGreeting));

  const std::string tag = c.online ? "[JREDownload]" : "[Extractor]";
  const std::string skipped = tag +
                              " Skipping jsa regeneration: the JRE brings its class-data archive "
                              "(lib/server/classes.jsa)\n";
  if (c.dumps) {
    EXPECT_THAT(run.out, HasSubstr(tag + " Regenerating jsa...\n"));
    EXPECT_THAT(run.out, HasSubstr("[Spawner] Appended argument -Xshare:dump\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Skipping jsa regeneration")));
  } else {
    EXPECT_THAT(run.out, HasSubstr(skipped));
    EXPECT_THAT(run.out, Not(HasSubstr("Regenerating jsa")));
    EXPECT_THAT(run.out, Not(HasSubstr("-Xshare:dump")));
  }

  const std::string jre = home.Master(spec.app_name) + "/Quillon-TestJRE-" + version + "-complete";
  const std::string installed = jre + "/" + pack::kClassDataArchive;
  ASSERT_TRUE(testsupport::PathExists(installed));
  const std::string bytes = ReadFile(installed);
  EXPECT_FALSE(bytes.empty());
  if (!c.dumps) {
    EXPECT_TRUE(bytes == ReadFile(Archives().dumped));  // kept as packed
  }

  // -Xshare:on refuses to start when the archive does not map: the moved, re-dated JRE maps it.
  ProcessResult java = testsupport::RunProcess({jre + "/bin/java", "-Xshare:on", "-version"});
  EXPECT_EQ(java.exit_code, 0) << java.err;
  EXPECT_THAT(java.err, HasSubstr("sharing"));
}

INSTANTIATE_TEST_SUITE_P(Jres, WrapperClassData, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
