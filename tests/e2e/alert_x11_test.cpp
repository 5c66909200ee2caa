// The alert panel on a real X display: Xvfb started by the test, the alert run from this (the
// main) thread, which serves the loop while it waits, and a second thread acting as the person:
// it reads the screen back from the X server, compares it with the alert's framebuffer, looks
// for the text's pixels where the message is, and answers with a real click or key press
// (XTest). Set QUILLON_SCREENSHOT_DIR to keep the screenshots as PNG files.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/alert.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/window.h"
#include "support/x_input.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Bool, True...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::Alert;
using platform::AlertLayout;
using platform::AlertResponse;
using platform::Rect;
using testsupport::ScreenCapture;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// A rectangle of window coordinates (origin bottom-left) on the screen (origin top-left).
struct ScreenRect {
  int left, top, width, height;
};
ScreenRect OnScreen(const AlertLayout& layout, const Rect& r) {
  const int window_top = kScreenHeight - static_cast<int>(layout.frame.origin.y) -
                         static_cast<int>(layout.frame.size.height);
  return ScreenRect{
      static_cast<int>(layout.frame.origin.x + r.origin.x),
      window_top + static_cast<int>(layout.frame.size.height - r.origin.y - r.size.height),
      static_cast<int>(r.size.width), static_cast<int>(r.size.height)};
}

// Dark pixels (text) on the screen inside r.
int DarkPixels(const ScreenCapture& shot, const ScreenRect& r) {
  int dark = 0;
  for (int y = r.top; y < r.top + r.height; ++y) {
    for (int x = r.left; x < r.left + r.width; ++x) {
      uint32_t p = shot.pixel(x, y);
      if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
    }
  }
  return dark;
}

// What the person saw, handed from their thread to the test's.
struct Seen {
  std::mutex lock;
  AlertLayout layout;
  std::atomic<bool> shown{false};
  ScreenCapture shot;
  bool still_there_after_a_miss = false;
};

class AlertOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<testsupport::XvfbServer>(kScreenWidth, kScreenHeight);
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    if (!xvfb_->running()) GTEST_SKIP() << "no X server for this test: " << xvfb_->error();
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    platform::Application::Shared().runPending();
    alert_.setMessageText(
        "Damaged tail: record 2 of 4 of the GU is missing or incomplete. Cannot run!");
    alert_.setInformativeText(
        "Log file: /tmp/Quillon-Test/logs/Wrapper-2026-01-01-00-00-00-000.log");
    alert_.addButtonWithTitle("OK");
    alert_.setShownHandler([this](const AlertLayout& layout) {
      std::lock_guard<std::mutex> hold(seen_.lock);
      seen_.layout = layout;
      seen_.shown = true;
    });
  }

  // Runs the alert here while person() acts on the screen from its own thread.
  AlertResponse RunWithPerson(std::chrono::milliseconds limit,
                              const std::function<void(const AlertLayout&)>& person) {
    std::thread actor([&] {
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!seen_.shown && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      if (!seen_.shown) return;
      AlertLayout layout;
      {
        std::lock_guard<std::mutex> hold(seen_.lock);
        layout = seen_.layout;
      }
      person(layout);
    });
    AlertResponse response = alert_.runModal(limit);
    actor.join();
    return response;
  }

  // The screen once the alert's corners show the panel (it is mapped and painted) and, given a
  // point of the alert (its own coordinates) where another window lay, once the screen shows the
  // alert's own pixel there.
  ScreenCapture CaptureWhenPainted(const AlertLayout& layout, const std::string& name,
                                   std::optional<std::pair<int, int>> covered = std::nullopt) {
    auto shows_alert = [&](const ScreenCapture& shot, const ScreenRect& whole) {
      return !covered ||
             shot.pixel(whole.left + covered->first, whole.top + covered->second) ==
                 alert_.window()->framebuffer().pixel(covered->first, covered->second).rgb();
    };
    ScreenRect whole = OnScreen(layout, Rect{platform::Point{}, layout.frame.size});
    ScreenCapture shot;
    for (int i = 0; i < 250; ++i) {
      shot = testsupport::CaptureScreen(xvfb_->display());
      if (shot.pixel(whole.left + 5, whole.top + 5) == 0xECECECu &&
          shot.pixel(whole.left + whole.width - 5, whole.top + whole.height - 5) == 0xECECECu &&
          shows_alert(shot, whole)) {
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (const char* keep = getenv("QUILLON_SCREENSHOT_DIR")) {
      EXPECT_TRUE(platform::WritePngRgb(std::string(keep) + "/" + name + ".png", shot.width,
                                        shot.height, shot.rgb.data(), shot.width * 3))
          << "a screenshot was asked for";
    }
    return shot;
  }

  // Every pixel of the alert's framebuffer at its place in the capture.
  void ExpectScreenShowsFramebuffer(const ScreenCapture& shot, const AlertLayout& layout) {
    const platform::Framebuffer& fb = alert_.window()->framebuffer();
    ScreenRect whole = OnScreen(layout, Rect{platform::Point{}, layout.frame.size});
    ASSERT_EQ(fb.width(), whole.width);
    ASSERT_EQ(fb.height(), whole.height);
    int wrong = 0;
    for (int row = 0; row < fb.height(); ++row) {
      for (int column = 0; column < fb.width(); ++column) {
        if (shot.pixel(whole.left + column, whole.top + row) != fb.pixel(column, row).rgb() &&
            wrong++ < 5) {
          ADD_FAILURE() << "screen differs from framebuffer at " << column << "," << row;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  static std::unique_ptr<testsupport::XvfbServer> xvfb_;
  Alert alert_;
  Seen seen_;
};

std::unique_ptr<testsupport::XvfbServer> AlertOnX11::xvfb_;

// Another window raised over the alert does not hide it; the text is on screen where the message
// is; a click beside the button changes nothing, a click on OK ends the wait.
TEST_F(AlertOnX11, ShowsItsTextAboveOtherWindowsAndAClickOnOkEndsTheWait) {
  auto start = std::chrono::steady_clock::now();
  AlertResponse response = RunWithPerson(30s, [&](const AlertLayout& layout) {
    // Another client maps a red window over the middle of the alert.
    Display* other = XOpenDisplay(xvfb_->display().c_str());
    if (other == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF0000;
    ScreenRect whole = OnScreen(layout, Rect{platform::Point{}, layout.frame.size});
    ::Window cover = XCreateWindow(other, DefaultRootWindow(other), whole.left + 40, whole.top + 10,
                                   200, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(other, cover);
    XSync(other, False);
    // The alert raises itself back over the red window (every pixel is compared below).
    ScreenCapture shot = CaptureWhenPainted(layout, "alert-x11", std::make_pair(140, 40));
    XDestroyWindow(other, cover);
    XCloseDisplay(other);

    ScreenRect button = OnScreen(layout, layout.button);
    ScreenRect message = OnScreen(layout, layout.message);
    // A miss: beside the button, on the message.
    testsupport::ClickAt(xvfb_->display(), message.left + 10, message.top + 5);
    std::this_thread::sleep_for(300ms);
    bool still_there = false;
    for (const testsupport::ScreenWindow& w : testsupport::ViewableWindows(xvfb_->display())) {
      if (w.id == layout.nativeHandle) still_there = true;
    }
    {
      std::lock_guard<std::mutex> hold(seen_.lock);
      seen_.shot = std::move(shot);
      seen_.still_there_after_a_miss = still_there;
    }
    testsupport::ClickAt(xvfb_->display(), button.left + button.width / 2,
                         button.top + button.height / 2);
  });
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(seen_.shown);
  EXPECT_EQ(response, AlertResponse::kFirstButton);
  EXPECT_LT(waited, 20s);
  EXPECT_TRUE(seen_.still_there_after_a_miss) << "a click beside the button answered the alert";

  const AlertLayout layout = alert_.layout();
  ASSERT_EQ(seen_.shot.width, kScreenWidth);
  ExpectScreenShowsFramebuffer(seen_.shot, layout);
  EXPECT_GT(DarkPixels(seen_.shot, OnScreen(layout, layout.message)), 400);
  EXPECT_GT(DarkPixels(seen_.shot, OnScreen(layout, layout.informative)), 200);
  // Centred on the screen.
  ScreenRect whole = OnScreen(layout, Rect{platform::Point{}, layout.frame.size});
  EXPECT_EQ(whole.left, (kScreenWidth - whole.width) / 2);
  EXPECT_EQ(whole.top, (kScreenHeight - whole.height) / 2);

  // Answered, the alert is gone from the screen.
  EXPECT_TRUE(testsupport::ViewableWindows(xvfb_->display()).empty());
}

// The alert has the keyboard: Return answers it.
TEST_F(AlertOnX11, ReturnAnswersIt) {
  AlertResponse response = RunWithPerson(30s, [&](const AlertLayout& layout) {
    CaptureWhenPainted(layout, "alert-x11-return");
    testsupport::PressKey(xvfb_->display(), XK_Return);
  });
  EXPECT_EQ(response, AlertResponse::kFirstButton);
}

// As the wrapper ends a run: the alert waits on a thread of its own while the main thread serves
// the loop that delivers the answer.
TEST_F(AlertOnX11, FromAnotherThreadTheMainLoopDeliversTheAnswer) {
  std::atomic<bool> done{false};
  AlertResponse response = AlertResponse::kNoScreen;
  std::thread runner([&] {
    response = alert_.runModal(30s);
    done = true;
  });
  std::thread actor([&] {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!seen_.shown && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    AlertLayout layout;
    {
      std::lock_guard<std::mutex> hold(seen_.lock);
      layout = seen_.layout;
    }
    if (!seen_.shown) return;
    CaptureWhenPainted(layout, "alert-x11-runner");
    ScreenRect button = OnScreen(layout, layout.button);
    testsupport::ClickAt(xvfb_->display(), button.left + 5, button.top + 5);
  });
  bool finished = platform::Application::Shared().runUntil([&] { return done.load(); }, 30s);
  actor.join();
  runner.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(response, AlertResponse::kFirstButton);
}

// Nobody answers: the wait ends at the time limit, and the alert leaves the screen.
TEST_F(AlertOnX11, TheTimeLimitEndsAnUnansweredWait) {
  auto start = std::chrono::steady_clock::now();
  AlertResponse response = RunWithPerson(700ms, [](const AlertLayout&) {});
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(response, AlertResponse::kTimedOut);
  EXPECT_GE(waited, 700ms);
  EXPECT_LT(waited, 10s);
  EXPECT_TRUE(testsupport::ViewableWindows(xvfb_->display()).empty());
}

}  // namespace
