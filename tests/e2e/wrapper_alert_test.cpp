// The failure alert through the real wrapper, on an X display of the test's own: a run that
// shows its UI and fails shows the alert (the splash hidden first), waits for OK and ends with
// the same status; runs that succeed, prepare only or are silent show none, even when they log
// alerts on the way. The person is the test: it reads the screen and clicks OK (XTest).
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "support/bundle_fixture.h"
#include "support/x_input.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::Bundle;
using testsupport::BundleSpec;
using testsupport::ProcessResult;
using testsupport::ScreenWindow;

constexpr char kDialog[] = "_NET_WM_WINDOW_TYPE_DIALOG";
constexpr char kSplash[] = "_NET_WM_WINDOW_TYPE_SPLASH";

class WrapperAlert : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = std::make_unique<testsupport::XvfbServer>(1024, 768); }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    if (!xvfb_->running()) GTEST_SKIP() << "no X server for this test: " << xvfb_->error();
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }

  BundleSpec FullSpec() const {
    BundleSpec spec = testsupport::FullSampleSpec(app_name_);
    spec.gu_jvm_options = {"-Dquillon.gu.returnAtOnce=true"};
    return spec;
  }

  // A bundle whose tail ends before the application's last record: the GU and the JRE are in
  // place and the splash is up when the run fails.
  static Bundle CutBundle(const BundleSpec& spec, const std::string& dir) {
    Bundle bundle = testsupport::WriteSampleBundle(spec, dir);
    EXPECT_EQ(bundle.record_offsets.size(), 7u);
    EXPECT_EQ(truncate(bundle.tail_file.c_str(), static_cast<off_t>(bundle.record_offsets[6])), 0);
    return bundle;
  }

  std::future<ProcessResult> Start(const Bundle& bundle, std::vector<std::string> args = {}) {
    testsupport::WrapperRunOptions options;
    options.keep_display = true;
    options.timeout_seconds = 150;
    options.args = std::move(args);
    return std::async(std::launch::async, [this, bundle, options] {
      return testsupport::RunWrapper(bundle, home_, options);
    });
  }

  static std::unique_ptr<testsupport::XvfbServer> xvfb_;
  std::string app_name_ = testsupport::UniqueAppName("Alert");
  testsupport::TempDir dir_{"qbundle"};
  testsupport::WrapperHome home_;
};

std::unique_ptr<testsupport::XvfbServer> WrapperAlert::xvfb_;

int DarkPixels(const testsupport::ScreenCapture& shot, const ScreenWindow& w) {
  int dark = 0;
  for (int y = w.y; y < w.y + w.height; ++y) {
    for (int x = w.x; x < w.x + w.width; ++x) {
      uint32_t p = shot.pixel(x, y);
      if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
    }
  }
  return dark;
}

TEST_F(WrapperAlert, AFailedRunShowsTheAlertAboveAHiddenSplashAndEndsWithOneAfterOk) {
  std::future<ProcessResult> run = Start(CutBundle(FullSpec(), dir_.path()));
  ScreenWindow alert;
  ASSERT_TRUE(testsupport::WaitForWindowOfType(xvfb_->display(), kDialog, 100s, &alert))
      << "no alert appeared";
  // Painted once its corners show the panel's grey.
  testsupport::ScreenCapture shot;
  for (int i = 0; i < 250; ++i) {
    shot = testsupport::CaptureScreen(xvfb_->display());
    if (shot.pixel(alert.x + 3, alert.y + 3) == 0xECECECu) break;
    std::this_thread::sleep_for(20ms);
  }
  if (const char* keep = getenv("QUILLON_SCREENSHOT_DIR")) {
    EXPECT_TRUE(platform::WritePngRgb(std::string(keep) + "/wrapper-alert.png", shot.width,
                                      shot.height, shot.rgb.data(), shot.width * 3))
        << "a screenshot was asked for";
  }
  EXPECT_GT(DarkPixels(shot, alert), 500) << "no text on the alert";
  for (const ScreenWindow& w : testsupport::ViewableWindows(xvfb_->display())) {
    EXPECT_NE(w.type, kSplash) << "the splash is still on screen under the alert";
  }
  EXPECT_EQ(run.wait_for(1s), std::future_status::timeout) << "the run did not wait for OK";
  // OK sits in the lower right corner, 20 pixels in.
  ASSERT_TRUE(testsupport::ClickAt(xvfb_->display(), alert.x + alert.width - 20 - 44,
                                   alert.y + alert.height - 20 - 14));
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "OK did not end the run";
  ProcessResult result = run.get();
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("[Alert] Showing the failure alert: This copy is damaged: "
                                    "its application cannot be installed (the bundle ends "
                                    "inside it).\n"));
  EXPECT_THAT(result.out, HasSubstr("[Alert] Title: " + app_name_ + "\n"));
  EXPECT_EQ(alert.name, app_name_) << "the alert's window is named after the application";
  EXPECT_THAT(result.out, HasSubstr("[Alert] The alert was answered\n"));
  EXPECT_THAT(result.err, HasSubstr("HideSplash"));
  // The log file the alert names holds the run's lines up to the alert.
  const std::string logs = home_.Master(app_name_) + "/logs";
  std::vector<std::string> files = testsupport::WrapperHome::Entries(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(testsupport::ReadFile(logs + "/" + files[0]),
              HasSubstr("[Alert] Showing the failure alert: This copy is damaged"));
}

// No alert where the run succeeds (and logs "JRE LSO file does not exist" on the way), prepares
// only, or is silent: each ends at once with its own status.
TEST_F(WrapperAlert, NoAlertWithoutAFailureOrWithoutUi) {
  struct Case {
    const char* what;
    bool cut;
    std::string silent_parameter;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"a first run that launches", false, "", {}, 0},
      {"a failed preparation", true, "", {"QNPREPARE_FOR_LAUNCH_ONLY"}, 1},
      {"a failed silent run", true, "--quiet", {"--quiet"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_name_ = testsupport::UniqueAppName("NoAlert");
    BundleSpec spec = FullSpec();
    spec.silent_parameter = c.silent_parameter;
    testsupport::TempDir dir("qbundle");
    Bundle bundle =
        c.cut ? CutBundle(spec, dir.path()) : testsupport::WriteSampleBundle(spec, dir.path());
    testsupport::WrapperRunOptions options;
    options.keep_display = true;
    options.args = c.args;
    options.timeout_seconds = 50;
    ProcessResult result = testsupport::RunWrapper(bundle, home_, options);
    EXPECT_EQ(result.exit_code, c.status) << result.out << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_THAT(result.out, Not(HasSubstr("[Alert]")));
    if (c.status == 0) {
      EXPECT_THAT(result.out, HasSubstr("JRE LSO file does not exist"));
    }
  }
}

}  // namespace
