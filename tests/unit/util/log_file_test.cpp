// The creation of a run's log file: a new file of the user's own in the logs folder, never one
// that something else holds the name of. Two runs of the same millisecond computed the same name
// and the second truncated the first's log; a link planted at the coming name led the log into
// any file the user may write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/paths.h"
#include "util/logging.h"

namespace {

using testsupport::TempDir;

// The log file names of every millisecond of the next seconds (the first name each would take).
std::vector<std::string> ComingNames(const std::string& logs, int seconds) {
  std::vector<std::string> names;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const long long now = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  for (long long ms = now; ms < now + seconds * 1000; ++ms) {
    time_t whole = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&whole, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
    char name[128];
    snprintf(name, sizeof name, "Wrapper-%s-%03d", stamp, static_cast<int>(ms % 1000));
    names.push_back(logs + "/" + name);
  }
  return names;
}

TEST(OpenLogFile, ATakenNameIsNeverOpenedAndTheNextOneIsTaken) {
  TempDir master("qlog");
  const std::string logs = master / "logs";
  testsupport::MakeDirs(logs);
  TempDir victim("qvictim");
  testsupport::WriteFile(victim / "file", "the user's own");
  chmod((victim / "file").c_str(), 0600);
  // Every name of the next seconds is held: by a link to the victim, or by another run's log.
  std::vector<std::string> names = ComingNames(logs, 3);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i % 2 == 0) {
      ASSERT_EQ(symlink((victim / "file").c_str(), (names[i] + ".log").c_str()), 0);
    } else {
      testsupport::WriteFile(names[i] + ".log", "another run's log");
    }
  }

  testsupport::StdoutCapture capture;
  OpenLogFile(master.path());
  LogMessage("a line for this run's own log\n");
  CloseLogFile();
  std::string out = capture.Finish();

  EXPECT_EQ(testsupport::ReadFile(victim / "file"), "the user's own");
  struct stat st {};
  ASSERT_EQ(stat((victim / "file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (size_t i = 1; i < names.size(); i += 2) {
    EXPECT_EQ(testsupport::ReadFile(names[i] + ".log"), "another run's log") << names[i];
  }
  // The run's own file: the next name of its millisecond, announced as it is.
  const size_t at = out.find("[Extractor] Logging to ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string path = out.substr(at + 23, out.find('\n', at) - at - 23);
  EXPECT_EQ(path.substr(path.size() - 6), "-1.log") << path;
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string log = testsupport::ReadFile(path);
  EXPECT_NE(log.find("a line for this run's own log\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Logging to"), std::string::npos) << "announced before the file was open";
}

TEST(OpenLogFile, ALinkInPlaceOfTheLogsFolderOpensNoFile) {
  TempDir master("qlog");
  TempDir victim("qvictim");
  chmod(victim.path().c_str(), 0700);
  ASSERT_EQ(symlink(victim.path().c_str(), (master / "logs").c_str()), 0);
  testsupport::StdoutCapture capture;
  OpenLogFile(master.path());
  LogMessage("only on standard output\n");
  CloseLogFile();
  std::string out = capture.Finish();
  EXPECT_NE(out.find("only on standard output"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(victim.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(victim.path())) << "nothing was made through the link";
}

}  // namespace
