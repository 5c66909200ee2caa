// The splash on a real X display: Xvfb started by the test, the window shown from a runner
// thread while this thread serves the main-thread queue, and the screen read back from the X
// server (XGetImage on the root window) to see that what the framebuffer holds is what is on
// screen, where it should be. Set QUILLON_SCREENSHOT_DIR to keep the screenshots as PNG files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "support/paths.h"
#include "support/png_fixture.h"
#include "support/xvfb.h"
#include "ui/splash.h"

// Xlib last: its macros (None, Bool, True...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using platform::Application;
using testsupport::ScreenCapture;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kImageWidth = 240;
constexpr int kImageHeight = 120;
constexpr int kBuffer = 12;
constexpr int kWidth = kImageWidth + 2 * kBuffer;         // 264
constexpr int kHeight = kImageHeight + 2 * kBuffer + 18;  // 162, with the strip
// Centred on the screen: the growth by the strip keeps the centre.
constexpr int kLeft = (kScreenWidth - kWidth) / 2;
constexpr int kTop = (kScreenHeight - kHeight) / 2;

int32_t TestBuffer() {
  return kBuffer;
}

// Runs body on a runner thread, as the Extractor does, while this thread serves the queue.
void OnRunner(const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    body();
    done = true;
  });
  bool finished = Application::Shared().runUntil([&] { return done.load(); }, 10s);
  runner.join();
  ASSERT_TRUE(finished);
}

// Serves the queue for a while so that queued draws and X events are handled.
void Serve(std::chrono::milliseconds how_long) {
  (void)Application::Shared().runUntil([] { return false; }, how_long);  // never done
}

class SplashOnX11 : public ::testing::Test {
 protected:
  // One server for the whole program: the platform layer opens its X connection once per
  // process and keeps it.
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<testsupport::XvfbServer>(kScreenWidth, kScreenHeight);
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    if (!xvfb_->running()) GTEST_SKIP() << "no X server for this test: " << xvfb_->error();
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    Application::Shared().runPending();
    SetSplashBufferReader(&TestBuffer);
    image_ = dir_ / "splash.png";
    ASSERT_TRUE(testsupport::WriteTestPng(image_, kImageWidth, kImageHeight, [](int x, int y) {
      return testsupport::PngPixel{static_cast<uint8_t>(x), static_cast<uint8_t>(2 * y), 200, 255};
    }));
  }

  void TearDown() override {
    ResetSplashForTests();
    Application::Shared().runPending();
  }

  // The screen now, taken on this (the main) thread between two draws, after the display has
  // carried out every request for the splash window.
  ScreenCapture Capture(const std::string& name) {
    Splash().window->syncWithScreen();
    ScreenCapture shot = testsupport::CaptureScreen(xvfb_->display());
    if (const char* keep = getenv("QUILLON_SCREENSHOT_DIR")) {
      EXPECT_TRUE(platform::WritePngRgb(std::string(keep) + "/" + name + ".png", shot.width,
                                        shot.height, shot.rgb.data(), shot.width * 3))
          << "a screenshot was asked for";
    }
    return shot;
  }

  // Every pixel of the window's framebuffer at its place on screen.
  void ExpectScreenShowsFramebuffer(const ScreenCapture& shot) {
    const platform::Framebuffer& fb = Splash().window->framebuffer();
    int wrong = 0;
    for (int row = 0; row < fb.height(); ++row) {
      for (int column = 0; column < fb.width(); ++column) {
        if (shot.pixel(kLeft + column, kTop + row) != fb.pixel(column, row).rgb() && wrong++ < 5) {
          ADD_FAILURE() << "screen differs from framebuffer at " << column << "," << row;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  static std::unique_ptr<testsupport::XvfbServer> xvfb_;
  testsupport::TempDir dir_{"splash-x11"};
  std::string image_;
};

std::unique_ptr<testsupport::XvfbServer> SplashOnX11::xvfb_;

TEST_F(SplashOnX11, ImageAndMovingStripesAreOnScreenWhereTheFramebufferHasThem) {
  OnRunner([&] {
    InitSplash();
    configureSplash(image_);
    ShowSplash();
    SetProgress(-1);
  });
  ASSERT_TRUE(Splash().window->onDisplay());
  ASSERT_EQ(Splash().window->framebuffer().width(), kWidth);
  ASSERT_EQ(Splash().window->framebuffer().height(), kHeight);

  // What the X server thinks of the window: borderless, unmanaged, viewable, at its place.
  {
    Display* display = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display, nullptr);
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, Splash().window->nativeHandle(), &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.border_width, 0);
    EXPECT_EQ(attributes.x, kLeft);
    EXPECT_EQ(attributes.y, kTop);
    EXPECT_EQ(attributes.width, kWidth);
    EXPECT_EQ(attributes.height, kHeight);
    XCloseDisplay(display);
  }

  uint64_t draws = Splash().view->drawCount();
  ASSERT_TRUE(
      Application::Shared().runUntil([&] { return Splash().view->drawCount() >= draws + 3; }, 5s))
      << "the redraw thread keeps the stripes moving";

  const platform::Bitmap* stripe = Splash().stripeTile->representation();
  auto stripe_rgb = [&](int column, int row) {
    platform::Rgba p = stripe->pixelAt(column, row);
    return (uint32_t{p.red} << 16) | (uint32_t{p.green} << 8) | p.blue;
  };
  int first_phase = -1;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ScreenCapture shot = Capture("splash-x11-" + std::to_string(round));
    ASSERT_EQ(shot.width, kScreenWidth);
    ExpectScreenShowsFramebuffer(shot);
    // The image, one buffer in from the top-left corner, pixel for pixel.
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        ASSERT_EQ(shot.pixel(kLeft + kBuffer + x, kTop + kBuffer + y),
                  (uint32_t(x) << 16) | (uint32_t(2 * y) << 8) | 200)
            << x << "," << y;
      }
    }
    EXPECT_EQ(shot.pixel(kLeft + kBuffer - 1, kTop + kBuffer), 0xFFFFFFu);
    // The stripes along the bottom 18 rows, shifted by the phase of the last draw.
    int phase = Splash().animationPhase;
    for (int row = 0; row < 18; ++row) {
      for (int x = 0; x < kWidth; ++x) {
        ASSERT_EQ(shot.pixel(kLeft + x, kTop + kHeight - 18 + row),
                  stripe_rgb(((x - phase) % 10 + 10) % 10, row))
            << "x " << x << " row " << row << " phase " << phase;
      }
    }
    // Around the window the black root shows.
    EXPECT_EQ(shot.pixel(kLeft - 1, kTop), 0u);
    EXPECT_EQ(shot.pixel(kLeft + kWidth, kTop + kHeight - 1), 0u);
    if (round == 0) {
      first_phase = phase;
      uint64_t now = Splash().view->drawCount();
      ASSERT_TRUE(Application::Shared().runUntil(
          [&] {
            return Splash().animationPhase != first_phase && Splash().view->drawCount() >= now + 2;
          },
          5s));
    } else {
      EXPECT_NE(phase, first_phase) << "the stripes moved between the two screenshots";
    }
  }
}

TEST_F(SplashOnX11, StaysAboveAnotherWindowAndRepaintsWhatWasCovered) {
  OnRunner([&] {
    InitSplash();
    configureSplash(image_);
    ShowSplash();
    SetProgress(40);  // a still picture: only Expose can repaint it now
  });
  Serve(100ms);

  // Another client maps a red window right over the splash.
  Display* other = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(other, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0xFF0000;
  ::Window cover = XCreateWindow(other, DefaultRootWindow(other), kLeft + 20, kTop + 20, 100, 60, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(other, cover);
  XSync(other, False);
  // Nothing has served the splash's events yet: the cover is on top for now.
  ASSERT_EQ(testsupport::CaptureScreen(xvfb_->display()).pixel(kLeft + 50, kTop + 50), 0xFF0000u);
  uint64_t draws = Splash().view->drawCount();
  Serve(300ms);
  ScreenCapture shot = Capture("splash-x11-covered");
  EXPECT_EQ(Splash().view->drawCount(), draws) << "nothing redrew the view itself";
  // The splash is back on top, the covered part repainted from the framebuffer.
  ExpectScreenShowsFramebuffer(shot);
  XDestroyWindow(other, cover);
  XCloseDisplay(other);

  // After cleanup the window is gone from the screen.
  OnRunner([] { cleanup(); });
  ScreenCapture after = testsupport::CaptureScreen(xvfb_->display());
  EXPECT_EQ(after.pixel(kLeft + kWidth / 2, kTop + kHeight / 2), 0u);
}

}  // namespace
