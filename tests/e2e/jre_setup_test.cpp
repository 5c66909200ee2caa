// ctest-labels: slow
// JRE provisioning with a real JRE (jlink of java.base from the installed JDK), packed as a signed
// archive by quillon-pack, against nginx on 127.0.0.1: the offline branch extracting the tail's
// JRE record, the online branch downloading the version file and the archive, a system JRE found
// through PATH and accepted or refused by the GU's real compatibility class, and the runs that
// must end with status 1. Each SetUpJre runs in a forked child, since a failed archive signature
// ends the process and a stop ends the child as it ends the run; the installed folders are
// checked from the parent.
#include "extractor/jre_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "extractor/jre_search.h"
#include "extractor/run_context.h"
#include "extractor/run_end.h"
#include "extractor/update_check.h"
#include "extractor/version_folders.h"
#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "pack/records.h"
#include "platform/bundle.h"
#include "platform/shared_library.h"
#include "stream/pipeline.h"
#include "support/archive_fixtures.h"
#include "support/child.h"
#include "support/http_server.h"
#include "support/jre_fixtures.h"
#include "support/paths.h"

namespace {

using testsupport::IsDirectory;
using testsupport::IsSymlink;
using testsupport::LinkTarget;
using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::PermissionsOf;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr char kJreName[] = "Mac64JRE";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Made once per build tree (the tests run as processes of their own): the JRE bundle, a key
// pair, the bundle's archive signed by the packager with that key, and a copy whose content was
// changed after signing. Made again whenever the packager is rebuilt.
struct Archives {
  std::string bundle;
  std::string good;      // written by quillon-pack archive --key
  std::string tampered;  // the same signature over other bytes
  RsaKeyPtr public_key;
};

void MakeArchives(const std::string& folder) {
  const std::string bundle = folder + "/bundle";
  testsupport::MakeJreBundle(testsupport::JlinkJre(), bundle);
  auto keys = RunProcess({testsupport::PackBin(), "keygen", "--out", folder + "/keys"});
  if (keys.exit_code != 0) throw std::runtime_error("quillon-pack keygen: " + keys.err);
  auto packed =
      RunProcess({testsupport::PackBin(), "archive", "--release", "JRE:Mac64JRE:42", "--dir",
                  bundle, "--out", folder + "/jre.p2.l2", "--key", folder + "/keys/private.der"});
  if (packed.exit_code != 0) throw std::runtime_error("quillon-pack archive: " + packed.err);

  // The same entries and a valid signature, then one byte of a file changed: only the signature
  // check can tell.
  std::string error;
  RsaKeyPtr private_key = pack::LoadPrivateKey(folder + "/keys/private.der", &error);
  if (!private_key) throw std::runtime_error(error);
  std::vector<pack::ArchiveEntry> entries = pack::ListArchiveEntries(bundle, {});
  std::string stream = testsupport::ArchiveStream(
      [&](pack::ArchiveStreamWriter& writer) {
        for (const pack::ArchiveEntry& entry : entries) {
          if (entry.type == pack::kRecordFolder) {
            writer.AddFolder(entry.path);
          } else {
            writer.AddFile(entry.type, entry.path, entry.source);
          }
        }
      },
      private_key.get());
  size_t at = stream.find("JAVA_VERSION=\"");
  if (at == std::string::npos) throw std::runtime_error("no release file in the stream");
  stream[at + 14] = stream[at + 14] == '1' ? '2' : '1';
  std::string xz;
  pack::XzWriter writer([&xz](const char* bytes, size_t n) { xz.append(bytes, n); }, 0);
  writer.Write(stream.data(), stream.size());
  writer.Finish();
  WriteFile(folder + "/tampered.p2.l2", xz);
}

const Archives& SharedArchives() {
  static Archives* archives = [] {
    struct stat pack_binary;
    if (stat(testsupport::PackBin().c_str(), &pack_binary) != 0) {
      throw std::runtime_error("no quillon-pack");
    }
    std::string folder =
        testsupport::CachedFixture("jre-archives-" + std::to_string(pack_binary.st_mtim.tv_sec) +
                                       "." + std::to_string(pack_binary.st_mtim.tv_nsec),
                                   MakeArchives);
    auto* a = new Archives;
    a->bundle = folder + "/bundle";
    a->good = folder + "/jre.p2.l2";
    a->tampered = folder + "/tampered.p2.l2";
    std::string error;
    a->public_key = pack::LoadPublicKey(folder + "/keys/public.der", &error);
    if (!a->public_key) throw std::runtime_error(error);
    return a;
  }();
  return *archives;
}

class JreSetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SharedArchives(); }

  void SetUp() override {
    MakeDirs(master_);
    MakeDirs(path_dir_);
    ASSERT_EQ(symlink("/usr/bin/which", (path_dir_ + "/which").c_str()), 0);
    gu_ = testsupport::MakeGuFolder(master_, "5", "quillon.compat.JreCheck");
    run_.master = master_;
    run_.gu_folder = gu_;
    run_.jre_name = kJreName;
    run_.tail_info.requiredJavaVersion = "";
    run_.tail_info.updateUrl = "D";
    run_.wrapper_path = "/Applications/Sample.app/Contents/MacOS/Sample";
    run_.update_url = server_.url("/");
    run_.silent = true;
  }

  // The version file and an archive named for version on the update server.
  void Serve(const std::string& version_file, const std::string& version,
             const std::string& archive) {
    WriteFile(www_ / "Quillon-Mac64JRE-version.txt", version_file);
    if (!version.empty()) {
      // A copy: the cache may lie on another file system, out of the server's reach.
      WriteFile(www_ / ("Quillon-Mac64JRE-" + version + "-archive.p2.l2"), ReadFile(archive));
    }
  }

  // SetUpJre in a child with the tail's key set; offline runs get the JRE archive as the next
  // record of a tail stream. A stop ends the child with its status, as the wrapper's driver
  // ends the run.
  // gu_finishing, when given, runs as the GU's folder going into place beside the JRE's
  // extraction (RunContext::gu_finishing), started in the child.
  testsupport::ChildOutcome RunSetUpJre(const std::string& offline_archive = "",
                                        bool with_key = true,
                                        std::function<bool()> gu_finishing = nullptr) {
    testsupport::ScopedPath path(path_dir_);
    return testsupport::RunInChild(
        [&] {
          if (with_key) SetArchivePublicKey(SharedArchives().public_key.get());
          if (gu_finishing) {
            run_.gu_finishing = std::make_shared<BackgroundStep>();
            run_.gu_finishing->Start(gu_finishing);
          }
          RingBufferPtr tail;
          std::unique_ptr<testsupport::Feeder> feeder;
          if (!offline_archive.empty()) {
            std::string record;
            pack::WriteArchiveRecord(&record,
                                     {pack::kRecordFile, "jre.p2.l2", ReadFile(offline_archive)});
            tail.reset(RingBuffer_create(3, 1 << 20));
            feeder = std::make_unique<testsupport::Feeder>(tail.get(), std::move(record));
            run_.tail = tail.get();
          }
          StepResult<std::string> bundle = SetUpJre(run_);
          if (bundle.stopped()) EndRun(bundle.stop().status);
          printf("\nBUNDLE[%s]\n", bundle.value().c_str());
          fflush(stdout);
          // The tail's reader is done with the record; the feeder has closed the buffer.
          if (feeder) feeder->Join();
        },
        180);
  }

  std::string VersionFolder(const std::string& version) const {
    return VersionFolderPath(master_, kJreName, version);
  }

  bool HasTempFolder() const {
    return Contains(RunProcess({"/bin/ls", master_}).out, "QuillonTemp-");
  }

  // The installed layout of version, as a real JRE: the alias folder runs java, the bundle's
  // home and executable lead into it, bin is writable by the user and the bundle loads.
  void ExpectInstalled(const std::string& version, const testsupport::ChildOutcome& outcome) {
    const std::string alias = VersionFolder(version);
    const std::string bundle = alias + kJreBundleSuffix;
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_TRUE(Contains(outcome.out, "\nBUNDLE[" + bundle + "]\n"));
    EXPECT_EQ(PickFolder(master_, kJreName).value_or("(none)"),
              "Quillon-Mac64JRE-" + version + "-complete");
    EXPECT_TRUE(IsDirectory(alias));
    EXPECT_FALSE(IsSymlink(alias));
    EXPECT_EQ(LinkTarget(bundle + "/Contents/Home"), alias);
    EXPECT_EQ(LinkTarget(bundle + "/Contents/MacOS/libjli.so"),
              alias + "/lib/libjli" + platform::kSharedLibrarySuffix);
    EXPECT_EQ(PermissionsOf(alias + "/bin"), 0755u);  // writable by the user alone
    EXPECT_EQ(PermissionsOf(alias + "/lib/jspawnhelper") & 0111, 0111u);
    EXPECT_FALSE(HasTempFolder()) << RunProcess({"/bin/ls", master_}).out;

    auto java = RunProcess({bundle + "/Contents/Home/bin/java", "-version"});
    EXPECT_EQ(java.exit_code, 0) << java.err;
    EXPECT_TRUE(Contains(java.err, "version \"17")) << java.err;

    std::unique_ptr<platform::Bundle> loaded = platform::Bundle::Create(bundle);
    ASSERT_TRUE(loaded);
    std::string error;
    EXPECT_TRUE(loaded->LoadExecutable(&error)) << error;
  }

  TempDir dir_{"qjre"};
  std::string master_ = dir_ / "master";
  std::string path_dir_ = dir_ / "path";
  std::string gu_;
  TempDir www_{"qjrewww"};
  testsupport::HttpServer server_{www_.path()};
  RunContext run_;
};

TEST_F(JreSetupTest, OfflineExtractsTheTailsJreAndInstallsIt) {
  WriteFile(gu_ + "/cacerts", "the GU's own certificate store");
  Serve("77\n", "", "");
  run_.tail_info.jreVersion = "123";
  auto outcome = RunSetUpJre(SharedArchives().good);
  ExpectInstalled("123", outcome);

  const std::string alias = VersionFolder("123");
  EXPECT_TRUE(Contains(outcome.out,
                       "[Extractor] Offline installer - no need to download JRE, will extract\n"));
  EXPECT_TRUE(Contains(outcome.out, "[Extractor] Extracted JRE Mac64JRE\n"));
  // -Xshare:dump wrote the class-data archive, which the packed JRE did not have.
  EXPECT_FALSE(PathExists(SharedArchives().bundle + "/Contents/Home/lib/server/classes.jsa"));
  EXPECT_TRUE(PathExists(alias + "/lib/server/classes.jsa"));
  EXPECT_TRUE(Contains(outcome.out, "[Spawner] Appended argument -Xshare:dump\n"));
  EXPECT_EQ(ReadFile(alias + "/lib/security/cacerts"), "the GU's own certificate store");
  // The version query went out for proxy detection and its answer was kept, unread.
  EXPECT_EQ(ReadFile(gu_ + "/Quillon-Mac64JRE-version.txt"), "77\n");
  EXPECT_TRUE(Contains(outcome.out, "[Extractor] Renamed JRE folder to " + alias + ".plugin\n"));
}

// The GU's folder may still be going into place while the JRE is extracted: the JRE's setup waits
// for it before it takes the GU's cacerts, and ends the run when it did not get there, leaving
// the JRE whole and in place. The GU here comes a while after the JRE got its name.
TEST_F(JreSetupTest, OfflineSetupWaitsForTheGuGoingIntoPlaceBesideIt) {
  struct Case {
    const char* name;
    bool gu_installed;
  };
  for (const Case c : {Case{"the GU gets there", true}, Case{"the GU fails", false}}) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(master_);
    MakeDirs(master_);
    gu_ = testsupport::MakeGuFolder(master_, "5", "quillon.compat.JreCheck");
    run_.gu_folder = gu_;
    // As InstallGu finishes the GU beside the JRE only then: no version file to keep in it.
    run_.update_url = std::string(kPlaceholderUpdateUrl) + "jre/";
    run_.tail_info.jreVersion = "123";
    const std::string bundle = VersionFolder("123") + kJreBundleSuffix;
    auto outcome = RunSetUpJre(SharedArchives().good, true, [&] {
      for (int i = 0; i < 60000 && !IsDirectory(bundle); i += 5) usleep(5000);
      usleep(300000);
      if (c.gu_installed) WriteFile(gu_ + "/cacerts", "the GU's own certificate store");
      return c.gu_installed;
    });
    if (c.gu_installed) {
      ExpectInstalled("123", outcome);
      EXPECT_EQ(ReadFile(VersionFolder("123") + "/lib/security/cacerts"),
                "the GU's own certificate store");
    } else {
      EXPECT_EQ(outcome.exit_code, 1) << outcome.out;
      EXPECT_FALSE(Contains(outcome.out, "\nBUNDLE[")) << outcome.out;
      EXPECT_EQ(PickFolder(master_, kJreName).value_or("(none)"), "Quillon-Mac64JRE-123-complete");
      EXPECT_FALSE(HasTempFolder()) << RunProcess({"/bin/ls", master_}).out;
    }
  }
}

TEST_F(JreSetupTest, OfflineKeepsTheJresStoreAndSkipsThePlaceholderUrl) {
  run_.tail_info.jreVersion = "123";
  run_.update_url = std::string(kPlaceholderUpdateUrl) + "jre/";
  auto outcome = RunSetUpJre(SharedArchives().good);
  ExpectInstalled("123", outcome);
  EXPECT_EQ(ReadFile(VersionFolder("123") + "/lib/security/cacerts"),
            ReadFile(testsupport::JlinkJre() + "/lib/security/cacerts"));
  EXPECT_TRUE(Contains(outcome.out, "[Extractor] Override CACerts does not exist.\n"));
  EXPECT_TRUE(Contains(outcome.out, "[Extractor] Invalid Update URL. Skipping...\n"));
  EXPECT_FALSE(PathExists(gu_ + "/Quillon-Mac64JRE-version.txt"));
}

TEST_F(JreSetupTest, OnlineDownloadsTheVersionAndTheArchive) {
  Serve("42\n", "42", SharedArchives().good);
  // With Skip System JRE set, `which java` must never run: this `which` would leave a mark.
  testsupport::RemoveTree(path_dir_ + "/which");
  testsupport::WriteScript(path_dir_ + "/which", "touch '" + dir_ / "which-ran" + "'\n");
  run_.tail_info.skipSystemJre = "1";
  auto outcome = RunSetUpJre();
  ExpectInstalled("42", outcome);
  EXPECT_FALSE(PathExists(dir_ / "which-ran"));
  EXPECT_TRUE(Contains(outcome.out,
                       "[Extractor] Online installer - no stored JRE. Skipping system JRE.\n"));
  EXPECT_TRUE(Contains(outcome.out, "[JREDownload] JRE Version is 42\n"));
  EXPECT_TRUE(Contains(outcome.out, "[JREDownload] Downloaded JRE is now ready.\n"));
  EXPECT_TRUE(Contains(outcome.out, "[JREDownload] Finalising setup of new JRE 42\n"));
  EXPECT_TRUE(PathExists(VersionFolder("42") + "/lib/server/classes.jsa"));
  EXPECT_EQ(ReadFile(gu_ + "/Quillon-Mac64JRE-version.txt"), "42\n");
}

TEST_F(JreSetupTest, OnlineTakesAFiftyCharacterVersion) {
  const std::string fifty = "1234567890.1234567890_1234567890.1234567890_123456";
  ASSERT_EQ(fifty.size(), kMaxJreVersionLength);
  Serve(fifty, fifty, SharedArchives().good);
  auto outcome = RunSetUpJre();
  ExpectInstalled(fifty, outcome);
  EXPECT_TRUE(Contains(outcome.out,
                       "[JREDownload] Failed to pick up any existing system JRE, will download\n"));
}

struct FailureCase {
  const char* name;
  std::string version_file;
  std::string served_version;  // the archive is served under this version ("" none)
  bool tampered;
  std::string last_line;
  bool key = true;  // the tail carries a public key
};

const char kUnverified[] = "[Unarchiver] ERROR - unable to verify signature of hash of archive.\n";

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class JreSetupFailureTest : public JreSetupTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JreSetupFailureTest, EndsTheRunWithStatusOneAndInstallsNothing) {
  const FailureCase& c = GetParam();
  Serve(c.version_file, c.served_version,
        c.tampered ? SharedArchives().tampered : SharedArchives().good);
  auto outcome = RunSetUpJre("", c.key);
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 1) << outcome.out;
  EXPECT_TRUE(Contains(outcome.out, c.last_line)) << outcome.out;
  EXPECT_FALSE(Contains(outcome.out, "BUNDLE["));
  EXPECT_FALSE(PickFolder(master_, kJreName).has_value());
  // Nor a temporary folder, empty or holding part of the JRE.
  EXPECT_FALSE(HasTempFolder()) << RunProcess({"/bin/ls", master_}).out;
  std::string listing = RunProcess({"/bin/sh", "-c", "ls -R \"$0\"", master_}).out;
  EXPECT_FALSE(Contains(listing, "libjvm")) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Online, JreSetupFailureTest,
    ::testing::Values(FailureCase{"FiftyOneCharacters", std::string(51, '7'), "", false,
                                  "\n[JREDownload] Version invalid (too long)\n"},
                      FailureCase{"Slash", "42/../../42\n", "", false,
                                  "[JREDownload] Version invalid (character 47"},
                      // An empty version asks for Quillon-Mac64JRE--archive.p2.l2, which is not
                      // there: the run ends for the failed download, and its alert says so.
                      // Without a key nothing is downloaded at all.
                      FailureCase{"SpaceFirst", " 42\n", "42", false,
                                  ": the server answered with status 404\n"},
                      FailureCase{"ArchiveMissing", "43\n", "42", false,
                                  ": the server answered with status 404\n"},
                      FailureCase{"ArchiveMissingWithoutKey", "43\n", "42", false,
                                  "This bundle has no public key: nothing from ", false},
                      FailureCase{"TamperedArchive", "42\n", "42", true, kUnverified}),
    [](const auto& info) { return std::string(info.param.name); });

// A JRE home on PATH made from the real JRE, with the unpack200 the search asks for.
class SystemJreSetupTest : public JreSetupTest {
 protected:
  void SetUp() override {
    JreSetupTest::SetUp();
    system_jre_ = dir_ / "system/jre";
    MakeDirs(dir_ / "system");
    ASSERT_EQ(RunProcess({"/bin/cp", "-R", testsupport::JlinkJre(), system_jre_}).exit_code, 0);
    testsupport::WriteScript(system_jre_ + "/bin/unpack200", "exit 0\n");
    ASSERT_EQ(symlink((system_jre_ + "/bin/java").c_str(), (path_dir_ + "/java").c_str()), 0);
  }
  std::string system_jre_;
};

TEST_F(SystemJreSetupTest, AcceptedSystemJreIsCopiedUnderVersionZero) {
  Serve("42\n", "", "");  // no archive: a download would fail the run
  auto outcome = RunSetUpJre();
  ExpectInstalled(kCopiedSystemJreVersion, outcome);
  EXPECT_TRUE(Contains(outcome.out, "[JRESearch] JRE is valid, copying...\n"));
  EXPECT_TRUE(Contains(outcome.out,
                       "[Extractor] We are copying the JRE. We want to query the JRE "
                       "version to enable proxy detection.\n"));
  EXPECT_FALSE(Contains(outcome.out, "Regenerating jsa"));
  EXPECT_EQ(ReadFile(gu_ + "/Quillon-Mac64JRE-version.txt"), "42\n");
  const std::string alias = VersionFolder(kCopiedSystemJreVersion);
  EXPECT_EQ(alias, master_ + "/Quillon-Mac64JRE-00000000000-complete");
  EXPECT_TRUE(testsupport::LinksBelow(alias).empty());
  EXPECT_TRUE(PathExists(alias + "/bin/unpack200"));
}

TEST_F(SystemJreSetupTest, RefusedSystemJreLeadsToADownload) {
  testsupport::MakeGuFolder(master_, "5", "quillon.compat.NoSuchCheck");
  Serve("42\n", "42", SharedArchives().good);
  auto outcome = RunSetUpJre();
  ExpectInstalled("42", outcome);
  EXPECT_TRUE(Contains(outcome.out, "[JRESearch] JRE failed compatibility test\n"));
  EXPECT_FALSE(PathExists(VersionFolder(kCopiedSystemJreVersion)));
}

}  // namespace
