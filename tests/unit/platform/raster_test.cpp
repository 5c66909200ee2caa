#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "platform/view.h"
#include "platform/window.h"
#include "support/paths.h"
#include "support/png_fixture.h"

namespace {

using platform::Bitmap;
using platform::Color;
using platform::ColorSpace;
using platform::Framebuffer;
using platform::MakeRect;

const Color kGrey{100, 100, 100};

// A framebuffer's rows as text, top row first, one character per pixel from a small palette.
std::string Picture(const Framebuffer& fb) {
  std::string text;
  for (int row = 0; row < fb.height(); ++row) {
    for (int column = 0; column < fb.width(); ++column) {
      Color c = fb.pixel(column, row);
      text += c == Color::White() ? '.' : c == kGrey ? 'g' : c == Color{255, 0, 0} ? 'R' : '?';
    }
    text += '\n';
  }
  return text;
}

std::shared_ptr<Bitmap> SolidRgba(int width, int height, platform::Rgba colour) {
  auto bitmap =
      std::make_shared<Bitmap>(width, height, 8, 4, true, false, ColorSpace::kCalibratedRGB, 0, 32);
  for (int i = 0; i < width * height; ++i) {
    unsigned char* p = bitmap->bitmapData() + i * 4;
    p[0] = colour.red;
    p[1] = colour.green;
    p[2] = colour.blue;
    p[3] = colour.alpha;
  }
  return bitmap;
}

TEST(Framebuffer, FillsInDrawingCoordinatesClippedToTheBufferAndClip) {
  Framebuffer fb(5, 3, Color::White());
  const platform::Rect everything = MakeRect(-100, -100, 1000, 1000);
  fb.fillRect(MakeRect(1, 0, 2, 1), kGrey, everything);                    // bottom row
  fb.fillRect(MakeRect(3, 1, 10, 10), {255, 0, 0}, MakeRect(0, 0, 5, 2));  // clipped above row 1
  EXPECT_EQ(Picture(fb), ".....\n...RR\n.gg..\n");
}

// Fills copy their first row to the others: every row of a tall fill, and of a fresh buffer,
// must come out whole and in its place.
TEST(Framebuffer, FillsEveryRowOfATallRectangle) {
  Framebuffer fb(6, 4, kGrey);
  EXPECT_EQ(Picture(fb), "gggggg\ngggggg\ngggggg\ngggggg\n");
  fb.fillRect(MakeRect(1, 1, 3, 2), {255, 0, 0}, MakeRect(-100, -100, 1000, 1000));
  fb.fillRect(MakeRect(-5, 0, 7, 4), Color::White(), MakeRect(0, 0, 6, 3));  // clipped left, top
  EXPECT_EQ(Picture(fb), "gggggg\n..RRgg\n..RRgg\n..gggg\n");
}

TEST(Framebuffer, SourceOverBlendsStraightAlpha) {
  struct Case {
    uint8_t alpha;
    double opacity;
    Color want;  // red over the grey (100, 100, 100) background
  };
  const Case cases[] = {
      {255, 1.0, {255, 0, 0}},   {0, 1.0, {100, 100, 100}},   {128, 1.0, {178, 50, 50}},
      {255, 0.5, {178, 50, 50}}, {255, 0.0, {100, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.alpha) << " at " << c.opacity);
    Framebuffer fb(1, 1, kGrey);
    fb.drawBitmap(*SolidRgba(1, 1, {255, 0, 0, c.alpha}), 0, 0, 1, 1, c.opacity,
                  MakeRect(0, 0, 1, 1));
    EXPECT_EQ(fb.pixel(0, 0), c.want);
  }
}

TEST(Framebuffer, BitmapsHangOffEveryEdgeWithoutSpilling) {
  // Bitmap row 0 is its top row: a 2 × 2 bitmap, top row red, bottom row grey.
  auto bitmap =
      std::make_shared<Bitmap>(2, 2, 8, 3, false, false, ColorSpace::kCalibratedRGB, 8, 24);
  unsigned char* p = bitmap->bitmapData();
  const unsigned char rows[2][6] = {{255, 0, 0, 255, 0, 0}, {100, 100, 100, 100, 100, 100}};
  for (int row = 0; row < 2; ++row) std::copy(rows[row], rows[row] + 6, p + row * 8);
  Framebuffer fb(4, 3, Color::White());
  const platform::Rect clip = MakeRect(0, 0, 4, 3);
  fb.drawBitmap(*bitmap, -1, -1, 2, 2, 1.0, clip);  // only its top-right pixel lands
  fb.drawBitmap(*bitmap, 3, 2, 2, 2, 1.0, clip);    // only its bottom-left pixel lands
  EXPECT_EQ(Picture(fb), "...g\n....\nR...\n");
}

// Text is painted through glyph coverage: full coverage is the colour, half blends halfway, none
// leaves the pixel; rows are read top first across the pitch's padding; nothing lands outside.
TEST(Framebuffer, MasksBlendTheirCoverageAndStayInside) {
  // Two rows of three, padded to four bytes; the top row first.
  const uint8_t mask[] = {255, 128, 0, 77, 0, 255, 255, 77};
  Framebuffer fb(4, 3, Color::White());
  fb.drawMask(mask, 3, 2, 4, 0, 0, Color{255, 0, 0}, MakeRect(0, 0, 4, 3));
  EXPECT_EQ(fb.pixelAtPoint(0, 1), (Color{255, 0, 0}));      // top row, full
  EXPECT_EQ(fb.pixelAtPoint(1, 1), (Color{255, 127, 127}));  // top row, half
  EXPECT_EQ(fb.pixelAtPoint(2, 1), Color::White());          // none
  EXPECT_EQ(fb.pixelAtPoint(0, 0), Color::White());
  EXPECT_EQ(fb.pixelAtPoint(1, 0), (Color{255, 0, 0}));
  EXPECT_EQ(fb.pixelAtPoint(3, 0), Color::White()) << "the padding byte is not a pixel";
  // Hanging off the top-right corner, and clipped: only what lies inside both lands.
  Framebuffer clipped(4, 3, Color::White());
  const uint8_t solid[] = {255, 255, 255, 255};
  clipped.drawMask(solid, 2, 2, 2, 3, 2, kGrey, MakeRect(0, 0, 4, 3));
  clipped.drawMask(solid, 2, 2, 2, -1, -1, kGrey, MakeRect(0, 0, 4, 1));
  EXPECT_EQ(Picture(clipped), "...g\n....\ng...\n");
}

TEST(Bitmap, RefusesDescriptionsItCannotHold) {
  struct Case {
    const char* what;
    int bits, samples;
    bool alpha, planar;
    int row_bytes, bits_per_pixel;
  };
  const Case cases[] = {
      {"16-bit samples", 16, 3, false, false, 0, 48},     {"planar", 8, 3, false, true, 0, 24},
      {"alpha with 3 samples", 8, 3, true, false, 0, 24}, {"short rows", 8, 3, false, false, 8, 24},
      {"pixel size mismatch", 8, 3, false, false, 0, 32},
  };
  for (const Case& c : cases) {
    Bitmap bitmap(3, 2, c.bits, c.samples, c.alpha, c.planar, ColorSpace::kCalibratedRGB,
                  c.row_bytes, c.bits_per_pixel);
    EXPECT_FALSE(bitmap.isValid()) << c.what;
    EXPECT_EQ(bitmap.bitmapData(), nullptr) << c.what;
  }
  EXPECT_TRUE(Bitmap(3, 2, 8, 3, false, false, ColorSpace::kCalibratedRGB, 12, 24).isValid());
}

TEST(Png, FramebufferRoundTripsThroughTheWriterAndTheLoader) {
  testsupport::TempDir dir("raster");
  Framebuffer fb(7, 5, Color::White());
  const platform::Rect all = MakeRect(0, 0, 7, 5);
  fb.fillRect(MakeRect(0, 0, 3, 2), kGrey, all);
  fb.fillRect(MakeRect(5, 4, 2, 1), {255, 0, 0}, all);
  ASSERT_TRUE(fb.writePng(dir / "shot.png"));
  auto image = platform::Image::FromFile(dir / "shot.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size().width, 7);
  EXPECT_EQ(image->size().height, 5);
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 7; ++column) {
      platform::Rgba p = image->representation()->pixelAt(column, row);
      EXPECT_EQ((Color{p.red, p.green, p.blue}), fb.pixel(column, row));
      EXPECT_EQ(p.alpha, 255);
    }
  }
  EXPECT_FALSE(fb.writePng(dir / "no-such-folder/shot.png"));
}

class HeadlessWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    platform::Application::Shared().runPending();
  }
};

// Counts its draws and paints itself grey.
class GreyView : public platform::View {
 public:
  using View::View;
  void drawRect(const platform::Rect& dirty) override { platform::RectFill(dirty, kGrey); }
};

TEST_F(HeadlessWindow, RequestsBeforeOneLoopTurnGiveOneDraw) {
  auto window = platform::Window::Create(MakeRect(0, 0, 3, 2), platform::kWindowStyleMaskBorderless,
                                         platform::BackingStoreType::kBuffered, true);
  auto view = std::make_shared<GreyView>(MakeRect(0, 0, 1, 1));
  window->setContentView(view);
  view->setNeedsDisplay(true);
  view->setNeedsDisplay(true);
  platform::Application::Shared().runPending();
  EXPECT_EQ(view->drawCount(), 1u);
  EXPECT_EQ(Picture(window->framebuffer()), "ggg\nggg\n") << "the view covers the content";

  // A resize rebuilds the buffer in the background colour and, with display, draws at once.
  window->setBackgroundColor(Color{255, 0, 0});
  window->setFrame(MakeRect(0, 0, 4, 1), false, false);
  EXPECT_EQ(Picture(window->framebuffer()), "RRRR\n");
  window->contentView()->displayIfNeeded();
  EXPECT_EQ(Picture(window->framebuffer()), "gggg\n");
}

// Records the input it is given.
class InputView : public platform::View {
 public:
  using View::View;
  void mouseDown(platform::Point location) override { clicks.push_back(location); }
  void keyDown(platform::KeyCode key) override { keys.push_back(key); }
  std::vector<platform::Point> clicks;
  std::vector<platform::KeyCode> keys;
};

// Input that the screen delivers reaches the content view, in its own coordinates, while the
// window is on screen; a click outside the view, or any input to a window that is off screen or
// closed, reaches nobody.
TEST_F(HeadlessWindow, InputReachesTheContentViewWhileTheWindowShows) {
  auto window = platform::Window::Create(MakeRect(0, 0, 40, 30), 0,
                                         platform::BackingStoreType::kBuffered, true);
  auto view = std::make_shared<InputView>(MakeRect(0, 0, 1, 1));
  window->setContentView(view);
  window->sendMouseDown(platform::Point{5, 5});  // not on screen yet
  window->makeKeyAndOrderFront();
  window->sendMouseDown(platform::Point{10, 20});
  window->sendMouseDown(platform::Point{40, 5});  // just outside
  window->sendKeyDown(platform::KeyCode::kReturn);
  window->orderOut();
  window->sendKeyDown(platform::KeyCode::kEscape);
  window->makeKeyAndOrderFront();
  window->close();
  window->sendMouseDown(platform::Point{10, 10});
  ASSERT_EQ(view->clicks.size(), 1u);
  EXPECT_EQ(view->clicks[0].x, 10);
  EXPECT_EQ(view->clicks[0].y, 20);
  EXPECT_EQ(view->keys, std::vector<platform::KeyCode>{platform::KeyCode::kReturn});
}

TEST_F(HeadlessWindow, CentresOnTheScreenAndStaysDownOnceClosed) {
  auto window = platform::Window::Create(MakeRect(0, 0, 101, 50), 0,
                                         platform::BackingStoreType::kBuffered, true);
  auto view = std::make_shared<GreyView>(MakeRect(0, 0, 1, 1));
  window->setContentView(view);
  window->center();
  EXPECT_EQ(window->frame(), MakeRect(589.5, 375, 101, 50));
  window->makeKeyAndOrderFront();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->onDisplay());
  window->close();
  EXPECT_FALSE(window->isVisible());
  window->makeKeyAndOrderFront();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(view->window(), nullptr);
  uint64_t draws = view->drawCount();
  view->display();
  EXPECT_EQ(view->drawCount(), draws) << "a view outside any window is not drawn";
}

}  // namespace
