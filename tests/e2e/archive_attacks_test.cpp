// Attacks on the archives a wrapper installs, end to end on real bundles, by whoever serves the
// update URL (or sits on a plain-HTTP path to it): nothing of an archive may run before it has
// verified, and what an unverified archive may cost is bounded.
//
//   - an unsigned JRE archive that brings its own unpack200 and a packed entry: the program
//     never runs, and the run ends with the "unable to verify" lines;
//   - an online JRE whose server answers 503, sends an endless version file, an archive whose
//     entry declares 10^15 bytes, archives nested deeper than the bound, or the archive's last
//     bytes a little late (the one case that must install and launch);
//   - (slow) a server that sends one byte every 8 s, within the 10 s idle time-out: the version
//     file's 30 s deadline and the archive's least rate end the run.
//
// Each case prints what it cost ("[attack] ..."): the run's time and what the server sent.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "extractor/update_check.h"
#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "pack/records.h"
#include "stream/limits.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/scripted_server.h"
#include "support/site_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::PathExists;
using testsupport::ProcessResult;
using testsupport::ScriptedAnswer;
using testsupport::ScriptedServer;
using testsupport::TempDir;
using testsupport::WrapperHome;

const std::string kVersionPath =
    std::string("/Quillon-") + testsupport::kSampleJreName + "-version.txt";
const std::string kArchivePath = std::string("/Quillon-") + testsupport::kSampleJreName + "-" +
                                 testsupport::kSampleJreVersion + "-archive.p2.l2";
const std::string kUnableToVerify =
    "[Unarchiver] ERROR - unable to verify signature of hash of archive.\n"
    "[Unarchiver] Quillon will disregard this update.\n";
const std::string kRefused = "[Unarchiver] ERROR - the archive is refused: ";
const Release kSampleJre{kComponentJre, testsupport::kSampleJreName,
                         testsupport::kSampleJreVersion};

// The bundles' signing key.
rsa_key* BundleKey() {
  static RsaKeyPtr key = [] {
    std::string error;
    RsaKeyPtr loaded =
        pack::LoadPrivateKey(testsupport::Artefacts().key_dir + "/private.der", &error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }();
  return key.get();
}

// The xz archive of the entries, signed with key when it is not null.
std::string Archive(const std::function<void(pack::ArchiveStreamWriter&)>& entries, rsa_key* key) {
  return pack::CompressXz(testsupport::ArchiveStream(entries, key));
}

class ArchiveAttack : public testing::Test {
 protected:
  BundleSpec Spec() const {
    BundleSpec spec;
    spec.app_name = app_name_;
    spec.gu_version = "5";
    spec.app_version = "2";
    return spec;
  }
  Bundle Write(const BundleSpec& spec) {
    TempDir* dir = &dirs_.emplace_back("qbundle");
    return testsupport::WriteSampleBundle(spec, dir->path());
  }
  std::string Master() const { return home_.Master(app_name_); }
  // The JRE's folders the run left: its version folder or bundle, or a temporary folder that
  // holds anything of an archive (the unrestricted folder the run made ahead of a download is
  // the run's, not the archive's).
  std::vector<std::string> JreLeftovers() const {
    std::vector<std::string> left;
    for (const std::string& name : WrapperHome::Entries(Master())) {
      bool jre = name.find(testsupport::kSampleJreName) != std::string::npos;
      bool filled_temp = false;
      if (name.rfind("QuillonTemp-", 0) == 0) {
        for (const std::string& inside : WrapperHome::Entries(Master() + "/" + name)) {
          filled_temp = filled_temp || inside != "unrestricted";
        }
      }
      if (jre || filled_temp) left.push_back(name);
    }
    return left;
  }

  std::string app_name_ = testsupport::UniqueAppName("Attack");
  std::list<TempDir> dirs_;
  WrapperHome home_;
  TempDir scratch_{"qattack"};
};

// The unsigned JRE archive brings Contents/Home/bin/unpack200 (a program that leaves a marker)
// ahead of a packed entry, as a JRE's own tool would be: it must never run.
TEST_F(ArchiveAttack, UnsignedJreNeverRunsTheUnpack200ItBrings) {
  const std::string marker = scratch_ / "the planted tool ran";
  BundleSpec spec = Spec();
  spec.jre_version = testsupport::kSampleJreVersion;
  spec.jre_archive = scratch_ / "planted.p2.l2";
  testsupport::WriteFile(spec.jre_archive,
                         Archive(
                             [&](pack::ArchiveStreamWriter& w) {
                               w.AddFolder("Contents/MacOS");
                               w.AddContent(pack::kRecordFile, "Contents/Home/bin/java",
                                            "#!/bin/sh\nexit 0\n");
                               w.AddContent(pack::kRecordFile, "Contents/Home/bin/unpack200",
                                            "#!/bin/sh\necho ran > '" + marker + "'\n");
                               w.AddContent(pack::kRecordPack200, "Contents/Home/lib/tools.jar",
                                            testsupport::FakePack200("jar"));
                             },
                             nullptr));
  ProcessResult run = testsupport::RunWrapper(Write(spec), home_);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(testsupport::WithoutLogPrefixes(run.out), HasSubstr(kUnableToVerify));
  EXPECT_THAT(run.out, Not(HasSubstr("Requires unpacking200")));
  EXPECT_FALSE(PathExists(marker)) << "the archive's own program ran before it verified";
  EXPECT_EQ(JreLeftovers(), std::vector<std::string>{});
}

// An online JRE from a server that misbehaves. Every case but the late footer ends the run with
// status 1 quickly and leaves no JRE; the late footer installs and launches.
struct OnlineCase {
  const char* name;
  std::function<ScriptedAnswer()> version;
  std::function<ScriptedAnswer()> archive;
  bool launches;
  std::vector<std::string> lines;  // in the run's output
};

void PrintTo(const OnlineCase& c, std::ostream* os) {
  *os << c.name;
}

// The version file of the good archive, signed with the bundles' key.
ScriptedAnswer GoodVersion() {
  return testsupport::WholeBody(testsupport::SignedVersionFile(
      testsupport::FieldsFor(kSampleJre,
                             testsupport::ReadFile(testsupport::Artefacts().jre_archive)),
      {testsupport::BundleKeyFile()}));
}

ScriptedAnswer GoodArchive() {
  return testsupport::WholeBody(testsupport::ReadFile(testsupport::Artefacts().jre_archive));
}

// An archive stream whose one entry declares 10^15 bytes and brings 64 MiB of zeros (a few KiB
// once compressed), signed by nobody: before, all of the 64 MiB was written first.
ScriptedAnswer HugeDeclaredLength() {
  std::string stream = testsupport::ArchiveStream(
      [](pack::ArchiveStreamWriter& w) { w.AddFolder("Contents/Home"); }, nullptr);
  stream = stream.substr(0, stream.find("qnArcSpBlock_") - 2);
  stream +=
      pack::ArchiveRecordHeader(pack::kRecordFile, "Contents/Home/lib/modules", 1000000000000000);
  stream += std::string(64u << 20, '\0');
  return testsupport::WholeBody(pack::CompressXz(stream));
}

// levels archives, each signed with the bundles' key, each holding the next.
ScriptedAnswer NestedTooDeep() {
  std::string inner;
  for (int level = kMaxNestingDepth + 2; level >= 1; --level) {
    inner = Archive(
        [&](pack::ArchiveStreamWriter& w) {
          w.AddContent(pack::kRecordFile, "level" + std::to_string(level), "l");
          if (!inner.empty()) w.AddContent(pack::kRecordFile, "inner.p2.l2", inner);
        },
        BundleKey());
  }
  return testsupport::WholeBody(inner);
}

const OnlineCase kOnlineCases[] = {
    {"VersionFile503",
     [] { return testsupport::WholeBody("Unavailable", 503); },
     GoodArchive,
     false,
     {"[JREDownload] Failed to download JRE version file\n"}},
    {"Archive503",
     GoodVersion,
     [] { return testsupport::WholeBody("Unavailable", 503); },
     false,
     {"Download failed! Error - HTTP status 503"}},
    {"EndlessVersionFile",
     [] { return testsupport::Endless("17\n", std::string(65536, '7'), 0); },
     GoodArchive,
     false,
     {"is not one this bundle can check: its last line is cut short"}},
    {"EndlessVersion",
     [] { return testsupport::Endless("", std::string(65536, '7'), 0); },
     GoodArchive,
     false,
     {"is not one this bundle can check: it holds the version and no signed lines"}},
    {"DeclaredLengthOf10To15",
     GoodVersion,
     HugeDeclaredLength,
     false,
     {kRefused + "entry Contents/Home/lib/modules declares 1000000000000000 bytes, more than the ",
      "Unable to install the JRE from "}},
    {"NestedDeeperThanTheBound",
     GoodVersion,
     NestedTooDeep,
     false,
     {kRefused + "its nested archive inner.p2.l2 would be level " +
      std::to_string(kMaxNestingDepth + 1)}},
    {"LastBytesHeldBack",
     GoodVersion,
     [] {
       return testsupport::HoldBack(testsupport::ReadFile(testsupport::Artefacts().jre_archive), 24,
                                    5);
     },
     true,
     {"[JREDownload] Downloaded JRE is now ready.\n"}},
};

class OnlineJreAttack : public ArchiveAttack, public testing::WithParamInterface<OnlineCase> {};

TEST_P(OnlineJreAttack, EndsTheRunBeforeItCostsMuch) {
  const OnlineCase& c = GetParam();
  ScriptedServer server({{kVersionPath, c.version()}, {kArchivePath, c.archive()}});
  BundleSpec spec = Spec();
  spec.update_url = server.url("/");
  testsupport::WrapperRunOptions options;
  options.timeout_seconds = 60;
  ProcessResult run = testsupport::RunWrapper(Write(spec), home_, options);
  std::printf(
      "[attack] %s: status %d after %.2f s; the server sent %llu bytes of the version "
      "file and %llu of the archive\n",
      c.name, run.exit_code, run.seconds,
      static_cast<unsigned long long>(server.BytesSent(kVersionPath)),
      static_cast<unsigned long long>(server.BytesSent(kArchivePath)));
  EXPECT_EQ(run.exit_code, c.launches ? 0 : 1) << run.out << run.err;
  for (const std::string& line : c.lines) {
    EXPECT_THAT(testsupport::WithoutLogPrefixes(run.out) + run.err, HasSubstr(line));
  }
  const std::string copy = Master() + "/Quillon-Quillon-5-complete/Quillon-" +
                           testsupport::kSampleJreName + "-version.txt";
  if (PathExists(copy)) {
    EXPECT_LE(testsupport::ReadFile(copy).size(), kMaxVersionFileBytes)
        << "the version file was kept whole";
  }
  if (c.launches) {
    EXPECT_THAT(run.out, HasSubstr(testsupport::kSampleGreeting));
  } else {
    EXPECT_LT(run.seconds, 30.0);
    EXPECT_EQ(JreLeftovers(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, OnlineJreAttack, testing::ValuesIn(kOnlineCases),
                         [](const testing::TestParamInfo<OnlineCase>& info) {
                           return std::string(info.param.name);
                         });

// One byte every 8 s keeps a transfer within the 10 s idle time-out for ever: the version file's
// deadline (30 s) and the archive's least rate (4 KiB/s over 60 s) end it, at the real values.
// Both runs go at once.
TEST_F(ArchiveAttack, ServerThatSendsAByteEveryEightSecondsIsGivenUp) {
  const std::string version = std::string(testsupport::kSampleJreVersion) + "\n";
  ScriptedAnswer trickle_version;
  trickle_version.content_length = 64;
  for (char byte : version + std::string(64 - version.size(), ' ')) {
    trickle_version.pieces.push_back({std::string(1, byte), 8000});
  }
  const std::string archive = testsupport::ReadFile(testsupport::Artefacts().jre_archive);
  ScriptedAnswer trickle_archive;
  trickle_archive.content_length = archive.size();
  trickle_archive.pieces.push_back({archive.substr(0, 1000), 0});
  for (size_t at = 1000; at < 1040; ++at) {
    trickle_archive.pieces.push_back({archive.substr(at, 1), 8000});
  }
  ScriptedServer slow_version({{kVersionPath, trickle_version}, {kArchivePath, GoodArchive()}});
  ScriptedServer slow_archive({{kVersionPath, GoodVersion()}, {kArchivePath, trickle_archive}});
  struct Run {
    const char* name = "";
    ScriptedServer* server = nullptr;
    std::string line;
    double at_least = 0, at_most = 0;
    ProcessResult result;
    WrapperHome home;
    std::string app_name = testsupport::UniqueAppName("Trickle");
  };
  std::list<Run> runs(2);
  Run& version_run = runs.front();
  version_run.name = "version file";
  version_run.server = &slow_version;
  version_run.line = "[JREDownload] Failed to download JRE version file";
  version_run.at_least = 29;
  version_run.at_most = 45;
  Run& archive_run = runs.back();
  archive_run.name = "archive";
  archive_run.server = &slow_archive;
  archive_run.line = "The download stopped: ";
  archive_run.at_least = 59;
  archive_run.at_most = 80;
  std::vector<std::thread> threads;
  for (Run& r : runs) {
    BundleSpec spec = Spec();
    spec.app_name = r.app_name;
    spec.update_url = r.server->url("/");
    Bundle bundle = Write(spec);
    threads.emplace_back([&r, bundle] {
      testsupport::WrapperRunOptions options;
      options.timeout_seconds = 150;
      r.result = testsupport::RunWrapper(bundle, r.home, options);
    });
  }
  for (std::thread& t : threads) t.join();
  for (Run& r : runs) {
    SCOPED_TRACE(r.name);
    std::printf("[attack] trickle, %s: status %d after %.1f s\n", r.name, r.result.exit_code,
                r.result.seconds);
    EXPECT_EQ(r.result.exit_code, 1) << r.result.out << r.result.err;
    EXPECT_THAT(r.result.out + r.result.err, HasSubstr(r.line));
    EXPECT_GE(r.result.seconds, r.at_least);
    EXPECT_LE(r.result.seconds, r.at_most);
  }
}

}  // namespace
