// The default splash image: a PNG the splash loads, of the fixed size, the name drawn in the
// middle on a plain field, whatever the name's length.
#include "pack/default_splash.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/image.h"
#include "support/paths.h"

namespace {

using testsupport::TempDir;

std::shared_ptr<platform::Image> Drawn(const TempDir& dir, const std::string& name) {
  std::string path = dir / (std::to_string(name.size()) + "-" + std::to_string(name[0]) + ".png");
  pack::WriteDefaultSplash(name, path);
  return platform::Image::FromFile(path);
}

// Pixels of the ink colour in the rows between the band and the top.
int InkPixels(const platform::Bitmap& bitmap) {
  int ink = 0;
  for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
    for (int x = 0; x < bitmap.pixelsWide(); ++x) {
      platform::Rgba p = bitmap.pixelAt(x, y);
      if (p.red > 0xe0 && p.green > 0xe0 && p.blue > 0xe0) ++ink;
    }
  }
  return ink;
}

TEST(DefaultSplash, TheNameIsDrawnOnAPlainFieldThatTheSplashLoads) {
  TempDir dir("qdsplash");
  std::shared_ptr<platform::Image> image = Drawn(dir, "Editor");
  ASSERT_NE(image, nullptr);
  const platform::Bitmap& bitmap = *image->representation();
  EXPECT_EQ(bitmap.pixelsWide(), pack::kDefaultSplashWidth);
  EXPECT_EQ(bitmap.pixelsHigh(), pack::kDefaultSplashHeight);
  // Corners are the field, the middle holds letters.
  platform::Rgba corner = bitmap.pixelAt(0, 0);
  EXPECT_EQ(corner.red, 0x24);
  EXPECT_EQ(corner.blue, 0x55);
  EXPECT_GT(InkPixels(bitmap), 500);
}

TEST(DefaultSplash, EveryNameFitsAndDifferentNamesDiffer) {
  TempDir dir("qdsplash");
  auto one = Drawn(dir, "A");
  auto other = Drawn(dir, "B");
  auto lower = Drawn(dir, "a");
  auto long_name = Drawn(dir, std::string(60, 'W'));
  auto odd = Drawn(dir, "\xc3\xa9t\xc3\xa9");  // no glyphs: boxes
  for (const auto& image : {one, other, lower, long_name, odd}) {
    ASSERT_NE(image, nullptr);
    EXPECT_GT(InkPixels(*image->representation()), 0);
  }
  auto pixels = [](const std::shared_ptr<platform::Image>& image) {
    const platform::Bitmap& b = *image->representation();
    return std::string(reinterpret_cast<const char*>(b.bitmapData()),
                       static_cast<size_t>(b.bytesPerRow()) * b.pixelsHigh());
  };
  EXPECT_NE(pixels(one), pixels(other));
  EXPECT_EQ(pixels(one), pixels(Drawn(dir, "A")));
  // A lower-case letter is drawn as its capital.
  EXPECT_EQ(InkPixels(*lower->representation()), InkPixels(*one->representation()));
}

}  // namespace
