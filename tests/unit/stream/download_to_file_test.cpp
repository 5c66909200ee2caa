// ctest-labels: tsan
// DownloadToFile end to end: a real nginx on 127.0.0.1, the Downloader and FileSaver stage
// threads joined by buffer 4, and the file on disk. In the thread-sanitizer run because the two
// stages share the ring buffer while a real transfer runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "stream/pipeline.h"
#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/paths.h"

namespace {

using testsupport::HttpServer;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Byte-for-byte comparison that reports the first difference instead of megabytes of text.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  size_t common = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      return testing::AssertionFailure() << "first difference at byte " << i;
    }
  }
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected";
  }
  return testing::AssertionSuccess();
}

class DownloadToFileTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(www_ / "jre.bin", RandomBytes(5 * 1024 * 1024 + 17, 5));
    WriteFile(www_ / "empty.txt", "");
    WriteFile(www_ / "version.txt", "17\n");
  }
  TempDir www_{"qwww"};
  TempDir out_{"qout"};
};

TEST_F(DownloadToFileTest, TheFileHoldsExactlyTheBody) {
  HttpServer server(www_.path());
  struct Case {
    const char* name;
    std::string served;
    std::string already_there;  // contents of the target before the download
  } cases[] = {
      {"5 MB body, fifty times the buffer", "jre.bin", ""},
      {"empty body", "empty.txt", "stale contents"},
      {"shorter body over a longer old file", "version.txt", std::string(5000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = out_ / c.served;
    if (!c.already_there.empty()) WriteFile(target, c.already_there);
    testing::internal::CaptureStdout();
    bool ok = DownloadToFile(server.url("/" + c.served), target);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(SameBytes(ReadFile(target), ReadFile(www_ / c.served)));
    EXPECT_NE(log.find("[Streamer] Downloading from " + server.url("/" + c.served) + " into " +
                       target + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Streamer] [Downloader] Done (0).\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Streamer] [FileSaver] Done.\n"), std::string::npos) << log;
  }
}

TEST_F(DownloadToFileTest, UnreachableServerLeavesAnEmptyFile) {
  testsupport::RefusingPort refusing;
  std::string target = out_ / "version.txt";
  WriteFile(target, "old version file");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = DownloadToFile(refusing.url("/version.txt"), target);
  std::string log = testing::internal::GetCapturedStdout();
  std::string system_log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  ASSERT_TRUE(testsupport::PathExists(target));
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_NE(log.find("[Streamer] [Downloader] Done (-1).\n"), std::string::npos) << log;
  EXPECT_NE(system_log.find("Download failed! Error - "), std::string::npos) << system_log;
  // The system log carries the downloader's lines; the run's log does not.
  EXPECT_EQ(log.find("Download failed!"), std::string::npos) << log;
}

TEST_F(DownloadToFileTest, FileThatCannotBeCreatedMeansNoDownload) {
  HttpServer server(www_.path());
  std::string target = out_ / "no-such-folder/version.txt";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = DownloadToFile(server.url("/version.txt"), target);
  std::string log = testing::internal::GetCapturedStdout();
  std::string system_log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(testsupport::PathExists(target));
  EXPECT_EQ(log.find("[Downloader] Starting"), std::string::npos) << log;
  EXPECT_EQ(system_log.find("Starting download"), std::string::npos) << system_log;
}

// A disk that fills up must not pass for a saved file.
TEST_F(DownloadToFileTest, WriteFailureIsNotASuccess) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "/dev/full is not available here";
  HttpServer server(www_.path());
  testing::internal::CaptureStdout();
  bool ok = DownloadToFile(server.url("/jre.bin"), "/dev/full");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("[Streamer] [Downloader] Done (0).\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Streamer] [FileSaver] Write failed: "), std::string::npos) << log;
}

// The JRE version file lies in a folder open to every user, where a link can be planted under
// its name. A link, dangling or not, and a second name of someone's file are refused; nothing
// they lead to is written, truncated or created.
TEST_F(DownloadToFileTest, APlantedLinkOrSecondNameAtThePathIsRefusedNotWrittenThrough) {
  HttpServer server(www_.path());
  TempDir victims("qvictim");
  const std::string victim = victims / "file";
  const std::string absent = victims / "absent";
  WriteFile(victim, "someone's file");
  struct Case {
    const char* name;
    std::function<int(const std::string&)> plant;
  } cases[] = {
      {"link to a file",
       [&](const std::string& at) { return symlink(victim.c_str(), at.c_str()); }},
      {"dangling link", [&](const std::string& at) { return symlink(absent.c_str(), at.c_str()); }},
      {"hard link", [&](const std::string& at) { return link(victim.c_str(), at.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = out_ / "version.txt";
    unlink(target.c_str());
    ASSERT_EQ(c.plant(target), 0);
    testing::internal::CaptureStdout();
    bool ok = DownloadToFile(server.url("/version.txt"), target);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << log;
    EXPECT_EQ(ReadFile(victim), "someone's file");
    EXPECT_FALSE(testsupport::PathExists(absent));
  }
}

}  // namespace
