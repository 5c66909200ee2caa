// What the alert of a failed run tells a person, on an X display of the test's own, for failures
// of every kind: a site that is down, a damaged bundle, a main that throws, a JRE whose library
// does not load and a JVM that gives up while it is being created. Each alert's window carries
// the application's name, its message says in one plain sentence what failed and the system's
// reason for it (no log tags), and its informative text what to do and where this run's log is.
// The person is the test: it reads the log's record of the alert and clicks OK (XTest).
// ctest-labels: slow
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "extractor/launch_options.h"
#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "support/app_fixture.h"
#include "support/bundle_fixture.h"
#include "support/paths.h"
#include "support/x_input.h"
#include "support/xvfb.h"
#include "ui/failure_alert.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::ProcessResult;
using testsupport::TempDir;

constexpr char kDialog[] = "_NET_WM_WINDOW_TYPE_DIALOG";

// A port on 127.0.0.1 that nothing listens on: one the system just gave out and took back.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no port to be had");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The text after marker on its line in log; empty when it is not there.
std::string LineAfter(const std::string& log, const std::string& marker) {
  size_t at = log.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return log.substr(at, log.find('\n', at) - at);
}

struct AlertCase {
  const char* what;
  // Makes the bundle into dir (an application named name) and runs what must happen before the
  // failing run; returns it.
  std::function<Bundle(const std::string& name, const std::string& dir,
                       const testsupport::WrapperHome& home)>
      make;
  std::vector<std::string> args;
  std::vector<std::string> told;  // what the message must say
  FailureRemedy remedy;
};

void PrintTo(const AlertCase& c, std::ostream* os) {
  *os << c.what;
}

class FailureAlertText : public testing::TestWithParam<AlertCase> {
 protected:
  static void SetUpTestSuite() { xvfb_ = std::make_unique<testsupport::XvfbServer>(1024, 768); }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    if (!xvfb_->running()) GTEST_SKIP() << "no X server for this test: " << xvfb_->error();
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }

  static std::unique_ptr<testsupport::XvfbServer> xvfb_;
};

std::unique_ptr<testsupport::XvfbServer> FailureAlertText::xvfb_;

TEST_P(FailureAlertText, NamesTheApplicationTheFailureItsReasonAndWhatToDo) {
  const AlertCase& c = GetParam();
  const std::string name = testsupport::UniqueAppName("Told");
  TempDir dir("qalert");
  testsupport::WrapperHome home;
  Bundle bundle = c.make(name, dir.path(), home);
  ASSERT_FALSE(HasFailure());

  testsupport::WrapperRunOptions options;
  options.keep_display = true;
  options.timeout_seconds = 150;
  options.args = c.args;
  std::future<ProcessResult> run = std::async(
      std::launch::async, [&] { return testsupport::RunWrapper(bundle, home, options); });
  testsupport::ScreenWindow alert;
  const bool shown = testsupport::WaitForWindowOfType(xvfb_->display(), kDialog, 120s, &alert);
  if (shown) {
    EXPECT_EQ(alert.name, name) << "the alert's window is named after the application";
    // OK sits in the lower right corner, 20 pixels in.
    EXPECT_TRUE(testsupport::ClickAt(xvfb_->display(), alert.x + alert.width - 20 - 44,
                                     alert.y + alert.height - 20 - 14));
  }
  ProcessResult result = run.get();
  ASSERT_TRUE(shown) << "no alert appeared\n" << result.out << result.err;
  // A failure's status; a child java that failed to start gives its own.
  EXPECT_NE(result.exit_code, 0);

  const std::string logs = home.Master(name) + "/logs";
  std::vector<std::string> files = testsupport::WrapperHome::Entries(logs);
  ASSERT_FALSE(files.empty());
  const std::string log_path = logs + "/" + files.back();
  const std::string log = testsupport::ReadFile(log_path);
  const std::string message = LineAfter(log, "[Alert] Showing the failure alert: ");
  for (const std::string& part : c.told) EXPECT_THAT(message, HasSubstr(part));
  EXPECT_THAT(message, Not(HasSubstr("[")));
  EXPECT_THAT(message, Not(HasSubstr("LSO")));
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message.back(), '.');
  EXPECT_EQ(LineAfter(log, "[Alert] Title: "), name);
  EXPECT_THAT(log, HasSubstr("[Alert] Informative text: " + RemedyText(c.remedy, name) +
                             "\nLog file: " + log_path + "\n"));
  EXPECT_THAT(log, HasSubstr("[Alert] The alert was answered\n"));
}

// An application shipped with app: the test application of support/app_fixture, with the
// tests' JRE unless options say otherwise.
Bundle PackApp(const std::string& name, const std::string& dir,
               const std::vector<std::string>& options) {
  const std::string input = dir + "/input";
  testsupport::MakeTwoJarApp(input);
  std::vector<std::string> args = {"app",        "--name",   name,     "--input", input,
                                   "--main-jar", "main.jar", "--dest", dir,       "--quiet"};
  args.insert(args.end(), options.begin(), options.end());
  testsupport::ProcessOptions process;
  process.timeout_seconds = 300;
  ProcessResult packed = testsupport::RunPack(args, process);
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  Bundle bundle;
  bundle.app = dir + "/" + name + ".app";
  bundle.executable = bundle.app + "/Contents/MacOS/" + name;
  return bundle;
}

Bundle PackAppWithJre(const std::string& name, const std::string& dir) {
  return PackApp(name, dir, {"--runtime-image", testsupport::Artefacts().jre_home});
}

// The tests' JRE with a VM library that no loader takes, as a signed JRE archive.
std::string BrokenJreArchive(const std::string& dir) {
  const std::string jre = dir + "/broken-jre";
  EXPECT_EQ(
      testsupport::RunProcess({"/bin/cp", "-R", testsupport::Artefacts().jre_home, jre}).exit_code,
      0);
  testsupport::WriteFile(jre + "/lib/server/libjvm.so", "this is no library\n");
  std::string error;
  RsaKeyPtr key = pack::LoadPrivateKey(testsupport::Artefacts().key_dir + "/private.der", &error);
  if (!key) throw std::runtime_error(error);
  std::string bytes;
  pack::WriteArchiveEntries(
      pack::WithReleaseRecord(
          pack::JreBundleEntries(jre, {}),
          {kComponentJre, testsupport::kSampleJreName, testsupport::kSampleJreVersion}, true),
      key.get(), [&bytes](const char* data, size_t length) { bytes.append(data, length); });
  testsupport::WriteFile(dir + "/broken-jre.p2.l2", bytes);
  return dir + "/broken-jre.p2.l2";
}

testsupport::BundleSpec SampleSpec(const std::string& name) {
  testsupport::BundleSpec spec;
  spec.app_name = name;
  spec.gu_version = "5";
  spec.jre_version = testsupport::kSampleJreVersion;
  spec.app_version = "2";
  spec.gu_jvm_options = {"-Dquillon.gu.returnAtOnce=true"};
  return spec;
}

const int kPort = ClosedPort();

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureAlertText,
    testing::Values(
        AlertCase{
            "SiteDown",
            [](const std::string& name, const std::string& dir, const testsupport::WrapperHome&) {
              return PackApp(name, dir,
                             {"--no-jre", "--jre-name", "Java17", "--update-url",
                              "http://127.0.0.1:" + std::to_string(kPort) + "/"});
            },
            {},
            {"The Java runtime it needs could not be downloaded: the update site could not be "
             "reached at http://127.0.0.1:" +
                 std::to_string(kPort) + "/Quillon-Java17-version.txt (waited ",
             " s): ", "Couldn't connect to server"},
            FailureRemedy::kTryAgainOnline},
        AlertCase{
            "DamagedBundle",
            [](const std::string& name, const std::string& dir, const testsupport::WrapperHome&) {
              Bundle bundle = PackAppWithJre(name, dir);
              // The application's archive comes last in the tail: cut it short.
              const std::string resource = bundle.app + "/Contents/Resources/Tail";
              const std::string tail =
                  testsupport::PathExists(resource) ? resource : bundle.executable;
              const std::string bytes = testsupport::ReadFile(tail);
              EXPECT_EQ(truncate(tail.c_str(), static_cast<off_t>(bytes.size() - 200)), 0);
              return bundle;
            },
            {},
            {"This copy is damaged: its application cannot be installed"},
            FailureRemedy::kReinstall},
        AlertCase{"MainThrows",
                  [](const std::string& name, const std::string& dir,
                     const testsupport::WrapperHome&) { return PackAppWithJre(name, dir); },
                  {"--throw"},
                  {"It stopped because of an error: java.lang.RuntimeException: boom."},
                  FailureRemedy::kTryAgain},
        AlertCase{
            "JreLibraryDoesNotLoad",
            [](const std::string& name, const std::string& dir, const testsupport::WrapperHome&) {
              testsupport::BundleSpec spec = SampleSpec(name);
              spec.jre_archive = BrokenJreArchive(dir);
              return testsupport::WriteSampleBundle(spec, dir);
            },
            {},
            {"The Java runtime could not be loaded: ", "/lib/server/libjvm.so: "},
            FailureRemedy::kReinstall},
        // Options recorded as working that the JVM refuses while it is created (a record the
        // check cannot vouch for): the JVM ends the process there.
        AlertCase{"JvmEndsWhileItIsCreated",
                  [](const std::string& name, const std::string& dir,
                     const testsupport::WrapperHome& home) {
                    testsupport::BundleSpec spec = SampleSpec(name);
                    spec.gu_jvm_options = {"-Xmx999999g"};
                    Bundle bundle = testsupport::WriteSampleBundle(spec, dir);
                    ProcessResult installed = testsupport::RunWrapper(bundle, home);
                    EXPECT_EQ(installed.exit_code, 0) << installed.out;
                    for (const std::string& entry : home.VersionEntries(name)) {
                      if (entry.rfind("Quillon-" + std::string(testsupport::kSampleJreName), 0) ==
                              0 &&
                          entry.find(".plugin") == std::string::npos) {
                        RecordVerdict(home.Master(name), entry, {"-Xmx999999g"},
                                      OptionsVerdict::kStarted);
                      }
                    }
                    return bundle;
                  },
                  {},
                  {"The Java runtime refused to start: ", "heap"},
                  FailureRemedy::kTryAgain}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
