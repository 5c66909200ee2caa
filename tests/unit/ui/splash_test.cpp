// ctest-labels: tsan
#include "ui/splash.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "support/capture.h"
#include "support/paths.h"
#include "support/png_fixture.h"

namespace {

using namespace std::chrono_literals;
using platform::Application;
using platform::Color;
using platform::Rect;
using testsupport::PngPixel;

// The tiles' colours as RGB, top row first: the reference the built-in blue-green-red data must
// turn into.
const uint32_t kFillRgb[18][4] = {
    {0xBECDF5, 0xBECDF5, 0xBDCDF5, 0xBCCBF5}, {0x83A0EB, 0x83A0EB, 0x83A0EC, 0x5179E4},
    {0x7F9DEA, 0x7F9DEA, 0x7F9DEA, 0x4F77E1}, {0x7A99E9, 0x7A99E9, 0x7899E8, 0x4B73DD},
    {0x7293E9, 0x7293E9, 0x7294E8, 0x456EDA}, {0x6C8FE8, 0x6C8FE8, 0x6B8EE7, 0x4069D7},
    {0x668AE6, 0x668AE6, 0x668AE7, 0x3965D3}, {0x6185E5, 0x6185E5, 0x6086E6, 0x3561D1},
    {0x5B83E4, 0x5B83E4, 0x5C81E5, 0x315DCE}, {0x5A7FE5, 0x5A7FE5, 0x5A7FE6, 0x2F5ACB},
    {0x557CE5, 0x557CE5, 0x547CE3, 0x2B59CA}, {0x5077E3, 0x5077E3, 0x5077E3, 0x2954C6},
    {0x4A74E3, 0x4A74E3, 0x4974E1, 0x2450C3}, {0x426FE1, 0x426FE1, 0x426FE1, 0x1E4BC1},
    {0x3D6AE1, 0x3D6AE1, 0x3D6BE0, 0x1A47BC}, {0x3965E0, 0x3965E0, 0x3865DF, 0x1443B9},
    {0x3362DF, 0x3362DF, 0x3561DF, 0x1140B7}, {0x0C3BB4, 0x0C3BB4, 0x103DB4, 0x0D3BB4},
};
const uint32_t kTrackRgb[18][4] = {
    {0xDADADA, 0xDADADA, 0xDADADA, 0xD9D9D9}, {0x929292, 0x929292, 0x929292, 0x767676},
    {0x949494, 0x949494, 0x949494, 0x777777}, {0x959595, 0x959595, 0x959595, 0x7A7A7A},
    {0x9C9C9C, 0x9C9C9C, 0x9C9C9C, 0x7D7D7D}, {0x9F9F9F, 0x9F9F9F, 0x9F9F9F, 0x808080},
    {0xA2A2A2, 0xA2A2A2, 0xA2A2A2, 0x848484}, {0xA0A0A0, 0xA0A0A0, 0xA0A0A0, 0x898989},
    {0xA4A4A4, 0xA4A4A4, 0xA4A4A4, 0x8C8C8C}, {0xA6A6A6, 0xA6A6A6, 0xA6A6A6, 0x909090},
    {0xA8A8A8, 0xA8A8A8, 0xA8A8A8, 0x939393}, {0xABABAB, 0xABABAB, 0xABABAB, 0x979797},
    {0xAFAFAF, 0xAFAFAF, 0xAFAFAF, 0x9A9A9A}, {0xB1B1B1, 0xB1B1B1, 0xB1B1B1, 0x9E9E9E},
    {0xB1B1B1, 0xB1B1B1, 0xB1B1B1, 0xA1A1A1}, {0xB2B2B2, 0xB2B2B2, 0xB2B2B2, 0xA4A4A4},
    {0xB1B1B1, 0xB1B1B1, 0xB1B1B1, 0xA5A5A5}, {0x737373, 0x737373, 0x737373, 0x747474},
};
const uint32_t kStripeRgb[18][10] = {
    {0xBECDF5, 0xAABEF2, 0x96AEEF, 0x97AFEF, 0x95AEEE, 0x95AEEE, 0xA9BDF2, 0xBECDF5, 0xBDCDF5,
     0xBCCBF5},
    {0x7696EA, 0x587FE5, 0x5079E4, 0x537BE4, 0x537BE4, 0x5B81E5, 0x7D9CEB, 0x84A1EC, 0x829FEB,
     0x7F9DEB},
    {0x678AE7, 0x567EE5, 0x5B81E5, 0x577EE5, 0x5980E5, 0x7494E9, 0x809EEB, 0x809EEB, 0x829FEC,
     0x84A1EC},
    {0x557DE5, 0x567EE5, 0x557DE4, 0x557DE5, 0x5F84E6, 0x7E9CEB, 0x829FEB, 0x809EEB, 0x84A1EC,
     0x7394E9},
    {0x557DE4, 0x537BE4, 0x537BE4, 0x557DE5, 0x7595E9, 0x809EEB, 0x7D9BEB, 0x829FEB, 0x7F9DEB,
     0x6387E7},
    {0x4E77E3, 0x517AE4, 0x4E77E3, 0x6388E7, 0x7A99EA, 0x7A99EA, 0x7B9AEA, 0x7F9DEB, 0x6A8DE8,
     0x537BE4},
    {0x5079E4, 0x4C76E3, 0x5179E4, 0x7193E9, 0x7B9AEA, 0x7696EA, 0x7998EA, 0x7595E9, 0x5980E5,
     0x4D77E3},
    {0x4C76E3, 0x4A74E3, 0x6186E6, 0x7595E9, 0x7394E9, 0x7998EA, 0x7A99EA, 0x6287E7, 0x4873E2,
     0x4A74E3},
    {0x426EE1, 0x4E77E3, 0x6D8FE8, 0x7494E9, 0x6D8FE8, 0x7595E9, 0x6B8EE8, 0x4C76E3, 0x4A74E3,
     0x4873E2},
    {0x436FE2, 0x5F84E6, 0x7091E9, 0x7192E9, 0x6F91E9, 0x6C8EE8, 0x577EE5, 0x406DE1, 0x4571E2,
     0x4671E2},
    {0x4E77E3, 0x678AE7, 0x6A8DE8, 0x698CE8, 0x688BE7, 0x6186E6, 0x426EE1, 0x436FE2, 0x436FE2,
     0x436FE2},
    {0x5C82E6, 0x6388E7, 0x668AE7, 0x6488E7, 0x6186E6, 0x4A74E3, 0x3C69E0, 0x3E6BE1, 0x3E6BE1,
     0x3D6AE1},
    {0x6387E7, 0x6387E7, 0x6387E7, 0x6287E7, 0x557DE4, 0x3E6BE1, 0x3B69E0, 0x3C6AE1, 0x3665E0,
     0x4470E2},
    {0x5F84E6, 0x6287E7, 0x5F84E6, 0x5A81E5, 0x3E6BE1, 0x3967E0, 0x3A68E0, 0x3564DF, 0x3967E0,
     0x577EE5},
    {0x577EE5, 0x5C82E6, 0x5F84E6, 0x4470E2, 0x3363DF, 0x3262DF, 0x3564E0, 0x3262DF, 0x4772E2,
     0x5D83E6},
    {0x537BE4, 0x5980E5, 0x4E77E3, 0x3564E0, 0x3060DF, 0x3262DF, 0x3161DF, 0x3262DF, 0x4F78E4,
     0x587FE5},
    {0x6085E6, 0x5F84E6, 0x4671E2, 0x3665E0, 0x3B69E0, 0x3C69E0, 0x3867E0, 0x527AE4, 0x668AE7,
     0x5F84E6},
    {0x3C69E0, 0x3C69E0, 0x2F60DF, 0x2457DD, 0x295BDE, 0x2D5EDE, 0x285ADD, 0x3867E0, 0x3C69E0,
     0x3967E0},
};

std::atomic<int32_t> g_buffer{0};
int32_t ReadBuffer() {
  return g_buffer;
}

// Every message the system log received in err (the text after "name[pid] ").
std::vector<std::string> SystemLogMessages(const std::string& err) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    size_t mark = line.find("] ");
    if (mark != std::string::npos) messages.push_back(line.substr(mark + 2));
    start = end + 1;
  }
  return messages;
}

// A test image that names each pixel by its colour: red = column, green = 2 × row.
PngPixel Coded(int x, int y) {
  return PngPixel{static_cast<uint8_t>(x), static_cast<uint8_t>(2 * y), 77, 255};
}

class SplashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Pixel tests read the framebuffer; no window should appear on a developer's screen.
    unsetenv("DISPLAY");
  }

  void SetUp() override {
    // The test thread is the main thread: splash calls made here run at once.
    Application::Shared().runPending();
    ResetSplashForTests();
    g_buffer = 0;
    SetSplashBufferReader(&ReadBuffer);
  }

  void TearDown() override {
    ResetSplashForTests();
    Application::Shared().runPending();
  }

  std::string MakeImage(int width, int height) {
    std::string path =
        dir_ / ("image-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    testsupport::WriteTestPng(path, width, height, Coded);
    return path;
  }

  // The 200 × 100 image with buffer 10 configured into a fresh splash.
  void ConfigureCodedImage() {
    g_buffer = 10;
    InitSplash();
    configureSplash(MakeImage(200, 100));
  }

  const platform::Framebuffer& Pixels() { return Splash().window->framebuffer(); }
  Color At(int x, int y) { return Pixels().pixelAtPoint(x, y); }
  void Redraw() { Splash().view->display(); }

  // The colour a strip row shows: row 0 of a tile is the strip's top row, y = 17.
  static int TileRow(int y) { return 17 - y; }

  testsupport::TempDir dir_{"splash"};
};

TEST_F(SplashTest, TilesCarryTheirColoursAfterTheByteSwap) {
  InitSplash();
  struct Case {
    const char* name;
    const std::shared_ptr<platform::Image>& tile;
    int width;
    const uint32_t* rgb;
  };
  const Case cases[] = {
      {"fill", Splash().fillTile, 4, &kFillRgb[0][0]},
      {"track", Splash().trackTile, 4, &kTrackRgb[0][0]},
      {"stripe", Splash().stripeTile, 10, &kStripeRgb[0][0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.tile);
    EXPECT_EQ(c.tile->size().width, c.width);
    EXPECT_EQ(c.tile->size().height, 18);
    const platform::Bitmap* bitmap = c.tile->representation();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_FALSE(bitmap->hasAlpha());
    for (int row = 0; row < 18; ++row) {
      for (int x = 0; x < c.width; ++x) {
        platform::Rgba p = bitmap->pixelAt(x, row);
        uint32_t got = (uint32_t{p.red} << 16) | (uint32_t{p.green} << 8) | p.blue;
        ASSERT_EQ(got, c.rgb[row * c.width + x]) << "row " << row << " x " << x;
      }
    }
  }
  EXPECT_EQ(Splash().animationCycle, 10);
}

TEST(MakeTileImage, SwapsBlueAndRedAndSkipsRowPadding) {
  // Widths whose rows need 0, 1, 2 and 3 padding bytes (and a width without any).
  for (int width : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(width);
    const int height = 3;
    const int row_bytes = (width * 3 + 3) / 4 * 4;
    std::vector<unsigned char> data(static_cast<size_t>(row_bytes) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned char* p = &data[static_cast<size_t>(y) * row_bytes + x * 3];
        p[0] = static_cast<unsigned char>(0x10 + x);          // blue
        p[1] = static_cast<unsigned char>(0x40 + y);          // green
        p[2] = static_cast<unsigned char>(0x80 + x + 8 * y);  // red
      }
    }
    auto image = MakeTileImage(data.data(), width, height);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, width);
    EXPECT_EQ(image->size().height, height);
    const platform::Bitmap* bitmap = image->representation();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->bytesPerRow(), row_bytes);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        platform::Rgba p = bitmap->pixelAt(x, y);
        EXPECT_EQ(p.red, 0x80 + x + 8 * y);
        EXPECT_EQ(p.green, 0x40 + y);
        EXPECT_EQ(p.blue, 0x10 + x);
        EXPECT_EQ(p.alpha, 255);
      }
    }
  }
}

TEST_F(SplashTest, ImageSitsOneBufferBelowTheTopAboveTheStrip) {
  ConfigureCodedImage();
  EXPECT_EQ(Splash().window->frame().size.width, 220);
  EXPECT_EQ(Splash().window->frame().size.height, 120);
  Redraw();
  // Without the strip the image is inset by the buffer on every side.
  EXPECT_EQ(At(10, 10), Color::FromRgb(0x00C64D)) << "bottom-left pixel: column 0, row 99";
  EXPECT_EQ(At(9, 10), Color::White());
  EXPECT_EQ(At(10, 9), Color::White());

  SetProgress(-1);
  ASSERT_EQ(Splash().window->frame().size.width, 220);
  ASSERT_EQ(Splash().window->frame().size.height, 138);
  Redraw();
  // Lower-left corner at (10, 28): image row r (from its top) is at y = 127 - r.
  for (int y = 18; y < 138; ++y) {
    for (int x = 0; x < 220; ++x) {
      bool inside = x >= 10 && x < 210 && y >= 28 && y < 128;
      Color want =
          inside ? Color{static_cast<uint8_t>(x - 10), static_cast<uint8_t>(2 * (127 - y)), 77}
                 : Color::White();
      ASSERT_EQ(At(x, y), want) << "x " << x << " y " << y;
    }
  }
  // The strip fills the bottom 18 rows edge to edge.
  for (int y = 0; y < 18; ++y) {
    EXPECT_NE(At(0, y), Color::White());
    EXPECT_NE(At(219, y), Color::White());
  }
}

TEST_F(SplashTest, ImageCentringTruncatesTowardsZero) {
  struct Case {
    int32_t width;
    int image_left;  // (view width - 200) / 2 in integer division
  };
  const Case cases[] = {{223, 11}, {195, -2}, {200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ResetSplashForTests();
    ConfigureCodedImage();
    ResizeSplash(c.width, 120);
    Redraw();
    for (int x = 0; x < c.width; ++x) {
      int column = x - c.image_left;
      Color want =
          column >= 0 && column < 200 ? Color{static_cast<uint8_t>(column), 0, 77} : Color::White();
      ASSERT_EQ(Pixels().pixel(x, 10), want) << "x " << x;
    }
  }
}

TEST_F(SplashTest, BufferChangeShowsAtTheNextRedraw) {
  ConfigureCodedImage();
  g_buffer = 4;
  Redraw();
  // Same 220 × 120 window, but the image's top edge is now 4 pixels below the view's top.
  EXPECT_EQ(Pixels().pixel(10, 4), Color::FromRgb(0x00004D));
  EXPECT_EQ(Pixels().pixel(10, 3), Color::White());
}

TEST_F(SplashTest, DeterminateBarTilesOverlapByOnePixel) {
  struct Case {
    int32_t progress;
    int fill_end;
  };
  // 220 pixels wide: 30 % ends at 66; -150 counts as 0, 250 as 100.
  const Case cases[] = {{30, 66}, {0, 0}, {100, 220}, {-150, 0}, {250, 220}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    ResetSplashForTests();
    ConfigureCodedImage();
    SetProgress(c.progress);
    ASSERT_EQ(Splash().window->frame().size.height, 138) << "the strip needs 18 more pixels";
    Redraw();
    for (int y = 0; y < 18; ++y) {
      for (int x = 0; x < 220; ++x) {
        // Fill tiles at 0, 3, 6...: column x % 3 of the last one covering x; the track starts
        // afresh at the fill end.
        uint32_t want = x < c.fill_end ? kFillRgb[TileRow(y)][x % 3]
                                       : kTrackRgb[TileRow(y)][(x - c.fill_end) % 3];
        ASSERT_EQ(At(x, y).rgb(), want) << "x " << x << " y " << y;
      }
    }
  }
}

TEST_F(SplashTest, ThirtyPercentEndsFillAtSixtyThreeAndTrackAtSixtySix) {
  ConfigureCodedImage();
  SetProgress(30);
  Redraw();
  // The last fill tile starts at 63 (its columns 0-2 at 63-65); the track's first column at 66.
  for (int y = 0; y < 18; ++y) {
    EXPECT_EQ(At(63, y).rgb(), kFillRgb[TileRow(y)][0]);
    EXPECT_EQ(At(65, y).rgb(), kFillRgb[TileRow(y)][2]);
    EXPECT_EQ(At(66, y).rgb(), kTrackRgb[TileRow(y)][0]);
  }
  // Neither tile's darker right column is visible anywhere along the bar's top row.
  for (int x = 0; x < 220; ++x) {
    EXPECT_NE(At(x, 17).rgb(), kFillRgb[0][3]);
    EXPECT_NE(At(x, 16).rgb(), kTrackRgb[1][3]) << x;
  }
}

TEST_F(SplashTest, StripesCycleThroughElevenPhasesMovingRight) {
  ConfigureCodedImage();
  SetProgress(-1);
  std::vector<std::vector<uint32_t>> strips;
  std::vector<int> phases;
  for (int frame = 0; frame < 11; ++frame) {
    Redraw();
    phases.push_back(Splash().animationPhase);
    std::vector<uint32_t> strip;
    for (int y = 0; y < 18; ++y) {
      for (int x = 0; x < 220; ++x) strip.push_back(At(x, y).rgb());
    }
    strips.push_back(strip);
  }
  EXPECT_EQ(phases, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
  for (int frame = 0; frame < 11; ++frame) {
    SCOPED_TRACE(frame);
    int phase = phases[frame];
    for (int y = 0; y < 18; ++y) {
      for (int x = 0; x < 220; ++x) {
        // Tiles start at phase - 10, so x shows column (x - phase) mod 10.
        uint32_t want = kStripeRgb[TileRow(y)][((x - phase) % 10 + 10) % 10];
        ASSERT_EQ(strips[frame][y * 220 + x], want) << "x " << x << " y " << y;
      }
    }
  }
  EXPECT_EQ(strips[9], strips[10]) << "phases 10 and 0 draw the same picture";
  EXPECT_NE(strips[0], strips[1]);
}

TEST_F(SplashTest, StripSpaceStaysWhiteForOtherNegativeValues) {
  ConfigureCodedImage();
  SetProgress(-50);
  EXPECT_EQ(Splash().window->frame().size.height, 138);
  EXPECT_FALSE(Splash().redrawThread);
  Redraw();
  for (int y = 0; y < 28; ++y) {
    for (int x = 0; x < 220; ++x) ASSERT_EQ(At(x, y), Color::White()) << x << "," << y;
  }
  EXPECT_EQ(At(10, 28), Color::FromRgb(0x00C64D));
}

TEST_F(SplashTest, ResizesKeepTheCentre) {
  testing::internal::CaptureStdout();
  InitSplash();
  EXPECT_EQ(Splash().window->frame(), platform::MakeRect(0, 0, 300, 300));
  ConfigureCodedImage();  // a second InitSplash: a new window at (0, 0), 300 × 300
  struct Step {
    const char* what;
    std::function<void()> run;
    Rect frame;
  };
  const Step steps[] = {
      {"configured", [] {}, platform::MakeRect(40, 90, 220, 120)},
      {"stripes", [] { SetProgress(-1); }, platform::MakeRect(40, 81, 220, 138)},
      {"bar keeps the size", [] { SetProgress(50); }, platform::MakeRect(40, 81, 220, 138)},
      {"same value again", [] { SetProgress(50); }, platform::MakeRect(40, 81, 220, 138)},
      {"strip hidden", [] { SetProgress(-100); }, platform::MakeRect(40, 90, 220, 120)},
      {"shown: centred on the 1280 x 800 screen", [] { ShowSplash(); },
       platform::MakeRect(530, 340, 220, 120)},
      {"odd growth", [] { ResizeSplash(221, 125); }, platform::MakeRect(529.5, 337.5, 221, 125)},
      {"back", [] { ResizeSplash(220, 120); }, platform::MakeRect(530, 340, 220, 120)},
  };
  for (const Step& step : steps) {
    step.run();
    Rect f = Splash().window->frame();
    EXPECT_EQ(f, step.frame) << step.what << ": got " << f.origin.x << "," << f.origin.y << " "
                             << f.size.width << "x" << f.size.height;
    EXPECT_EQ(Pixels().width(), static_cast<int>(step.frame.size.width)) << step.what;
    EXPECT_EQ(Pixels().height(), static_cast<int>(step.frame.size.height)) << step.what;
  }
  std::string out = testing::internal::GetCapturedStdout();
  // The repeated 50 resizes nothing: exactly one line per size change.
  EXPECT_NE(out.find("[Splash] Resizing to 220 120\n[Splash] Resizing to 220 138\n"
                     "[Splash] Resizing to 220 120\n[Splash] Resizing to 221 125\n"
                     "[Splash] Resizing to 220 120\n"),
            std::string::npos)
      << out;
}

TEST_F(SplashTest, SameProgressTwiceRequestsNoRedraw) {
  ConfigureCodedImage();
  SetProgress(50);
  Redraw();
  ASSERT_FALSE(Splash().view->needsDisplay());
  uint64_t draws = Splash().view->drawCount();
  SetProgress(50);
  EXPECT_FALSE(Splash().view->needsDisplay());
  Application::Shared().runPending();
  EXPECT_EQ(Splash().view->drawCount(), draws);
  SetProgress(51);
  EXPECT_TRUE(Splash().view->needsDisplay());
}

TEST_F(SplashTest, LinesPrintedAndLogged) {
  std::string image = MakeImage(200, 100);
  g_buffer = 10;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  InitSplash();
  configureSplash(image);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "[Splash] Initing splash...\n[Splash] Loading images...\n"
            "[Splash] configureSplash with URL " +
                image +
                "\n"
                "[Splash] Resizing to 220 120\n");
  EXPECT_EQ(SystemLogMessages(err), (std::vector<std::string>{"Image Size: 200 : 100"}));
}

TEST_F(SplashTest, UnloadableImageLeavesAnEmptyBufferedWindow) {
  std::string text = dir_ / "not-a-png.png";
  testsupport::WriteFile(text, "GIF89a, or rather not an image at all\n");
  std::string truncated = dir_ / "truncated.png";
  {
    std::string whole = testsupport::ReadFile(MakeImage(64, 64));
    testsupport::WriteFile(truncated, whole.substr(0, whole.size() / 2));
  }
  const std::string cases[] = {dir_ / "missing.png", text, truncated, MakeImage(8193, 1),
                               MakeImage(1, 8193)};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ResetSplashForTests();
    g_buffer = 7;
    InitSplash();
    testing::internal::CaptureStderr();
    configureSplash(path);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Splash().splashImage);
    EXPECT_EQ(Splash().baseWidth, 0);
    EXPECT_EQ(Splash().baseHeight, 0);
    EXPECT_EQ(Splash().window->frame().size.width, 14);
    EXPECT_EQ(Splash().window->frame().size.height, 14);
    EXPECT_EQ(SystemLogMessages(err), (std::vector<std::string>{"Image Size: 0 : 0"}));
    SetProgress(-100 - 1);  // counts as 0: a bar with nothing above it
    Redraw();
    for (int y = 18; y < 32; ++y) {
      for (int x = 0; x < 14; ++x) ASSERT_EQ(At(x, y), Color::White());
    }
  }
}

// The pixel count is looked at before the image is decoded: 4194304 pixels load, one row more is
// refused with a line that gives the size.
TEST_F(SplashTest, ImagesUpToTheLargestPixelCountLoad) {
  const struct {
    int width, height;
    bool loads;
  } cases[] = {
      {8192, 1, true},    {2048, 2048, true},  {8192, 512, true},
      {8192, 513, false}, {2049, 2048, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ResetSplashForTests();
    InitSplash();
    const std::string path = MakeImage(c.width, c.height);
    testsupport::StdoutCapture out;
    configureSplash(path);
    const std::string printed = out.Finish();
    EXPECT_EQ(static_cast<bool>(Splash().splashImage), c.loads);
    EXPECT_EQ(Splash().baseWidth, c.loads ? c.width : 0);
    EXPECT_EQ(Splash().baseHeight, c.loads ? c.height : 0);
    const std::string refused = "[Splash] The splash image " + path + " is " +
                                std::to_string(c.width) + " x " + std::to_string(c.height) +
                                " pixels; images of more than 4194304 pixels";
    EXPECT_EQ(printed.find(refused) != std::string::npos, !c.loads) << printed;
  }
}

// The params file is not signed: whatever buffer it asks for, the window fits the screen (1280 ×
// 800 headless), with the strip, and each clamp is logged once.
TEST_F(SplashTest, BufferIsClampedSoTheWindowFitsTheScreen) {
  const struct {
    int32_t asked;
    int image_width, image_height;
    int32_t used;
  } cases[] = {
      {10, 200, 100, 10},
      // Room: (800 - 100 - 18) / 2 = 341 rows above and below the image and the strip.
      {341, 200, 100, 341},
      {342, 200, 100, 341},
      {100000, 200, 100, 341},
      {INT32_MAX, 200, 100, 341},
      {-5, 200, 100, 0},
      {INT32_MIN, 200, 100, 0},
      // A wide image leaves less room at the sides: (1280 - 1200) / 2.
      {100000, 1200, 100, 40},
      // An image that fills the screen with the strip leaves none.
      {1, 1280, 782, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " around " + std::to_string(c.image_width) + " x " +
                 std::to_string(c.image_height));
    ResetSplashForTests();
    g_buffer = c.asked;
    testsupport::StdoutCapture out;
    InitSplash();
    configureSplash(MakeImage(c.image_width, c.image_height));
    SetProgress(-1);
    for (int i = 0; i < 3; ++i) Redraw();
    SetProgress(-100);
    Redraw();
    const std::string printed = out.Finish();
    EXPECT_EQ(EffectiveSplashBuffer(), c.used);
    const platform::Size window = Splash().window->frame().size;
    EXPECT_EQ(window.width, c.image_width + 2 * c.used);
    EXPECT_EQ(window.height, c.image_height + 2 * c.used);
    EXPECT_LE(window.width, 1280);
    EXPECT_LE(window.height + 18, 800);
    // The image still sits one (clamped) buffer below the top.
    EXPECT_EQ(Pixels().pixel(c.used, c.used), Color::FromRgb(0x00004D));
    const std::string line =
        "[Splash] Splash buffer " + std::to_string(c.asked) + " is out of range";
    size_t count = 0;
    for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.used == c.asked ? 0u : 1u) << printed;
    if (c.used != c.asked) {
      EXPECT_NE(printed.find("; using " + std::to_string(c.used) + "\n"), std::string::npos)
          << printed;
    }
  }
}

TEST_F(SplashTest, TranslucentImagePixelsBlendOverWhite) {
  std::string path = dir_ / "translucent.png";
  testsupport::WriteTestPng(path, 3, 1, [](int x, int) {
    const PngPixel pixels[] = {{255, 0, 0, 128}, {0, 0, 255, 0}, {0, 200, 0, 255}};
    return pixels[x];
  });
  InitSplash();
  configureSplash(path);
  Redraw();
  EXPECT_EQ(At(0, 0), (Color{255, 127, 127}));
  EXPECT_EQ(At(1, 0), Color::White());
  EXPECT_EQ(At(2, 0), (Color{0, 200, 0}));
}

// The redraw thread, with this thread serving the main-thread queue as the program's loop would.
TEST_F(SplashTest, RedrawThreadAnimatesUntilCancelled) {
  ConfigureCodedImage();
  ShowSplash();
  SetProgress(-1);
  std::shared_ptr<RedrawThread> thread = Splash().redrawThread;
  ASSERT_TRUE(thread);
  uint64_t start = Splash().view->drawCount();
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      Application::Shared().runUntil([&] { return Splash().view->drawCount() >= start + 10; }, 3s))
      << "the stripes should move about 33 times a second";
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(seconds, 0.25) << "ten frames at 0.03 s take at least 0.27 s";

  // -1 to 50: the thread ends within one period and the window keeps its size.
  SetProgress(50);
  EXPECT_TRUE(thread->isCancelled());
  EXPECT_FALSE(Splash().redrawThread);
  EXPECT_TRUE(Application::Shared().runUntil([&] { return thread->isFinished(); }, 1s));
  EXPECT_EQ(Splash().window->frame().size.height, 138);
  // Both serve the loop for their whole time: nothing is awaited, only redraws counted.
  (void)Application::Shared().runUntil([] { return false; }, 100ms);
  uint64_t settled = Splash().view->drawCount();
  (void)Application::Shared().runUntil([] { return false; }, 150ms);
  EXPECT_EQ(Splash().view->drawCount(), settled) << "no redraws once the bar is shown";

  // 50 to -100: back to the size without the strip, and the strip area is gone.
  SetProgress(-100);
  EXPECT_EQ(Splash().window->frame().size.height, 120);
  Redraw();
  EXPECT_EQ(At(0, 0), Color::White());
}

TEST_F(SplashTest, RestartingStripesReplacesTheRedrawThread) {
  ConfigureCodedImage();
  ShowSplash();
  SetProgress(-1);
  std::shared_ptr<RedrawThread> first = Splash().redrawThread;
  SetProgress(-50);
  SetProgress(-1);
  std::shared_ptr<RedrawThread> second = Splash().redrawThread;
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->isCancelled());
  EXPECT_FALSE(second->isCancelled());
  EXPECT_TRUE(Application::Shared().runUntil([&] { return first->isFinished(); }, 1s));
}

// Stripes on a window that is not on screen (a preparation, a silent run) cost a thread and a
// redraw every 30 ms for nothing: they move only while the window is shown.
TEST_F(SplashTest, StripesMoveOnlyWhileTheWindowIsOnScreen) {
  ConfigureCodedImage();
  SetProgress(-1);
  EXPECT_FALSE(Splash().redrawThread) << "never shown";
  EXPECT_EQ(Splash().progress, -1);
  EXPECT_EQ(Splash().window->frame().size.height, 138) << "sized for the strip all the same";

  ShowSplash();
  std::shared_ptr<RedrawThread> shown = Splash().redrawThread;
  ASSERT_TRUE(shown) << "the stripes start when the window comes on screen";
  HideSplash();
  EXPECT_TRUE(shown->isCancelled());
  EXPECT_FALSE(Splash().redrawThread);
  EXPECT_TRUE(Application::Shared().runUntil([&] { return shown->isFinished(); }, 1s));

  ShowSplash();
  ASSERT_TRUE(Splash().redrawThread) << "and again when it is shown again";
  SetProgress(50);
  HideSplash();
  ShowSplash();
  EXPECT_FALSE(Splash().redrawThread) << "a bar needs no redraw thread";
}

// The wrapper's splash diagnostic, with the calls made from a runner thread.
TEST_F(SplashTest, HideThriceCleanupThenShowShowsNothing) {
  std::string image = MakeImage(200, 100);
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<RedrawThread> thread;
  std::atomic<bool> done{false};
  testing::internal::CaptureStderr();
  std::thread runner([&] {
    InitSplash();
    configureSplash(image);
    ShowSplash();
    SetProgress(-1);
    platform::RunOnMainThreadSync([&] {
      window = Splash().window;
      thread = Splash().redrawThread;
    });
    std::this_thread::sleep_for(100ms);
    HideSplash();
    HideSplash();
    HideSplash();
    cleanup();
    ShowSplash();
    for (int p = 0; p <= 100; p += 10) SetProgress(p);
    done = true;
  });
  bool finished = Application::Shared().runUntil([&] { return done.load(); }, 10s);
  runner.join();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);

  EXPECT_EQ(
      SystemLogMessages(err),
      (std::vector<std::string>{"Image Size: 200 : 100", "ShowSplash", "Redrawer running!",
                                "HideSplash", "HideSplash", "HideSplash", "Called splash.cleanup",
                                "Synced call to splash.cleanup", "ShowSplash"}));
  EXPECT_FALSE(Splash().window);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isClosed());
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->isCancelled());
  EXPECT_EQ(Splash().progress, 100) << "SetProgress still keeps its state after cleanup";
}

}  // namespace
