// The wrapper's process shell end to end: the start-up lines, the diagnostic switches (each ends
// the run before the application object exists), the archive self-test with its built-in key,
// (the splash diagnostic of the runner thread has a file of its own: it takes 13 seconds).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/http_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::PathExists;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WrapperHome;

const std::string kEuidLine = "[Runner] Detected EUID " + std::to_string(geteuid()) + "\n";

ProcessResult RunBare(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv = {testsupport::WrapperBin()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.cwd = cwd;
  options.env_unset = {"DISPLAY"};
  options.timeout_seconds = 60;
  return RunProcess(argv, options);
}

// A wrapper that is only a launcher, with nothing installed: it starts, reads its tail and ends
// with exit code 1 after the decision.
class WrapperShell : public testing::Test {
 protected:
  Bundle LauncherBundle() {
    BundleSpec spec;
    spec.app_name = testsupport::UniqueAppName("Shell");
    return testsupport::WriteSampleBundle(spec, dir_.path());
  }
  TempDir dir_{"qshell"};
  WrapperHome home_;
};

TEST_F(WrapperShell, OrdinaryStartLogsTheArgumentsAndRunsTheExtractor) {
  Bundle bundle = LauncherBundle();
  testsupport::WrapperRunOptions options;
  options.args = {"first arg", "QNPREPARE_FOR_LAUNCH_ONLY"};
  ProcessResult run = testsupport::RunWrapper(bundle, home_, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out.rfind(kEuidLine, 0), 0u) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Default pthread stack is "));
  EXPECT_THAT(run.out, HasSubstr("Extracting wrapper tail...\n"));
  EXPECT_THAT(run.out, HasSubstr("purely to prepare an installation"));
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Unable to run (we are just a launcher)\n"));
  // The system log, in order.
  std::vector<std::string> lines = {
      "------------OSX Wrapper Start-------------",
      "main(0)=" + bundle.executable,
      "main(1)=first arg",
      "main(2)=QNPREPARE_FOR_LAUNCH_ONLY",
      "Starting up runner",
      "Created application",
      "Registered OS X Event Listener",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = run.err.find("] " + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.err;
    at = found;
  }
  size_t app_name_start = bundle.app.rfind('/') + 1;
  std::string app_name = bundle.app.substr(app_name_start, bundle.app.size() - app_name_start - 4);
  EXPECT_THAT(run.err, HasSubstr("] String is " + app_name + "\n"));
}

// Each switch needs a second argument; with it the run ends at once with 0, before the system
// log's start line; without it the wrapper starts normally.
TEST_F(WrapperShell, SwitchesEndTheRunOnlyWithTheirArgument) {
  ProcessResult jni = RunBare({"--lumenspire-jnilaunchtest", "x"});
  EXPECT_EQ(jni.exit_code, 0);
  EXPECT_EQ(jni.out, kEuidLine);
  EXPECT_THAT(jni.err, Not(HasSubstr("OSX Wrapper Start")));
  EXPECT_LT(jni.seconds, 5.0);

  Bundle bundle = LauncherBundle();
  for (const char* name : {"--lumenspire-downloadtest", "--lumenspire-jnilaunchtest",
                           "--lumenspire-extracttest", "--lumenspire-downloadtest2"}) {
    testsupport::WrapperRunOptions options;
    options.args = {name};
    ProcessResult run = testsupport::RunWrapper(bundle, home_, options);
    EXPECT_EQ(run.exit_code, 1) << name;
    EXPECT_THAT(run.err, HasSubstr("] main(1)=" + std::string(name) + "\n"));
    EXPECT_THAT(run.out, HasSubstr("[Extractor] Unable to run (we are just a launcher)\n")) << name;
  }
}

TEST_F(WrapperShell, DownloadTestSavesTheUrlInTheWorkingFolder) {
  TempDir www("qwww");
  testsupport::WriteFile(www / "payload.bin", std::string(300000, 'q') + "end");
  testsupport::HttpServer server(www.path());
  TempDir cwd("qcwd");
  ProcessResult run =
      RunBare({"--lumenspire-downloadtest", server.url("/payload.bin")}, cwd.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, Not(HasSubstr("Extracting wrapper tail")));
  EXPECT_EQ(testsupport::ReadFile(cwd / "deleteme.tmp"), std::string(300000, 'q') + "end");

  // Whether the download worked is not reported.
  ProcessResult missing = RunBare({"--lumenspire-downloadtest", server.url("/none")}, cwd.path());
  EXPECT_EQ(missing.exit_code, 0);
}

// The download self-test extracts into a folder of its own, made new and private under /tmp,
// and says which: an archive that fails there (a signed one, since the self-test sets no key)
// takes nothing else in /tmp with it.
TEST_F(WrapperShell, DownloadTest2ExtractsIntoAFreshPrivateFolderAndSaysWhere) {
  std::string top = testsupport::UniqueAppName("qdl");
  TempDir tree("qtree");
  testsupport::MakeDirs(tree / top);
  testsupport::WriteFile(tree / (top + "/hello.txt"), "downloaded and unpacked\n");
  pack::ArchiveOptions archive;
  archive.dir = tree.path();
  archive.release = {kComponentApp, top, "1"};
  TempDir www("qwww");
  testsupport::WriteFile(www / "a.p2.l2", pack::ArchiveBytes(archive));
  archive.private_key_path = testsupport::Artefacts().key_dir + "/private.der";
  testsupport::WriteFile(www / "signed.p2.l2", pack::ArchiveBytes(archive));
  testsupport::HttpServer server(www.path());
  TempDir neighbour("qneighbour");  // in /tmp, beside wherever the self-test extracts
  testsupport::WriteFile(neighbour / "mine", "stays");

  // The folder an output names in its "Extracting into" line, checked to be new and private.
  auto folder_of = [](const std::string& out) {
    const std::string line = "[DEBUG] Extracting into ";
    size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return std::string();
    size_t end = out.find('\n', at);
    std::string folder = out.substr(at + line.size(), end - at - line.size());
    EXPECT_EQ(folder.rfind("/tmp/quillon-downloadtest-", 0), 0u) << folder;
    struct stat st {};
    EXPECT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    return folder;
  };

  ProcessResult run = RunBare({"--lumenspire-downloadtest2", server.url("/a.p2.l2")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[DEBUG] Downloading " + server.url("/a.p2.l2") + "\n"));
  EXPECT_THAT(run.out, HasSubstr("[DEBUG] Download worked!\n"));
  std::string folder = folder_of(run.out);
  EXPECT_EQ(testsupport::ReadFile(folder + "/" + top + "/hello.txt"), "downloaded and unpacked\n");
  EXPECT_FALSE(PathExists("/tmp/" + top));
  if (!folder.empty()) testsupport::RemoveTree(folder);

  ProcessResult rejected = RunBare({"--lumenspire-downloadtest2", server.url("/signed.p2.l2")});
  EXPECT_EQ(rejected.exit_code, 1) << rejected.out;
  EXPECT_THAT(rejected.out, HasSubstr("[Unarchiver] ERROR - unable to verify signature"));
  folder = folder_of(rejected.out);
  EXPECT_EQ(testsupport::ReadFile(neighbour / "mine"), "stays");
  if (!folder.empty()) {
    EXPECT_TRUE(WrapperHome::Entries(folder).empty());
    testsupport::RemoveTree(folder);
  }

  ProcessResult missing = RunBare({"--lumenspire-downloadtest2", server.url("/none.p2.l2")});
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_THAT(missing.out, HasSubstr("[DEBUG] Download FALED!\n"));
  folder = folder_of(missing.out);
  if (!folder.empty()) testsupport::RemoveTree(folder);
}

// The self-test verifies test.p2.l2 of the working folder with the built-in key, whose private
// half is committed with the tests.
class WrapperSelfTest : public testing::Test {
 protected:
  void WriteTestArchive(const std::string& key) {
    testsupport::MakeDirs(tree_ / top_);
    testsupport::WriteFile(tree_ / (top_ + "/inside.txt"), "self-test content\n");
    pack::ArchiveOptions archive;
    archive.dir = tree_.path();
    archive.release = {kComponentApp, top_, "1"};
    archive.private_key_path = key;
    pack::WriteArchiveFile(archive, cwd_ / "test.p2.l2");
  }
  void TearDown() override { testsupport::RemoveTree("/tmp/test/" + top_); }

  std::string top_ = testsupport::UniqueAppName("qself");
  TempDir tree_{"qtree"};
  TempDir cwd_{"qcwd"};
};

TEST_F(WrapperSelfTest, ExtractsAnArchiveSignedWithTheSelfTestKey) {
  WriteTestArchive(testsupport::SourceDir() + "/tests/fixtures/selftest-key/private.der");
  ProcessResult run = RunBare({"--lumenspire-extracttest", "x"}, cwd_.path());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[Extractor] Processed public key of length 294\n"));
  EXPECT_THAT(run.out, HasSubstr("[Unarchiver] Archive signature verified.\n"));
  EXPECT_EQ(testsupport::ReadFile("/tmp/test/" + top_ + "/inside.txt"), "self-test content\n");
}

TEST_F(WrapperSelfTest, RefusesAnArchiveSignedWithAnotherKey) {
  WriteTestArchive(testsupport::Artefacts().key_dir + "/private.der");
  ProcessResult run = RunBare({"--lumenspire-extracttest", "x"}, cwd_.path());
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_THAT(run.out,
              HasSubstr("[Unarchiver] ERROR - unable to verify signature of hash of archive.\n"));
  EXPECT_FALSE(PathExists("/tmp/test/" + top_));
}

TEST_F(WrapperSelfTest, WithoutTestArchiveSaysSo) {
  ProcessResult run = RunBare({"--lumenspire-extracttest", "x"}, cwd_.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, HasSubstr("Could not open test.p2.l2\n"));
}

}  // namespace
