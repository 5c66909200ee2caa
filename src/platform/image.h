// Images: a size in points and the bitmap representation that draws it. Images come from PNG
// files (decoded with libpng's simplified reader, which checks the file as it reads) or are
// built in memory from a Bitmap.
//
// An Image is immutable once its representation is added; sharing one between threads for
// reading is safe. Drawing happens in the current graphics context (main thread, inside a view's
// drawRect).
#pragma once

#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/view_geometry.h"

namespace platform {

// Larger images are refused before they are decoded. An image's pixels cost 4 bytes each
// decoded, and a window that shows it another 3 in its framebuffer and 4 on the way to the
// screen: 4,194,304 pixels (2048 × 2048, or 2560 × 1600) take about 44 MiB in all, where an
// 8192 × 8192 image took 660 MB. No splash needs more than a screen shows.
constexpr int kMaxImageDimension = 8192;
constexpr long long kMaxImagePixels = 4LL * 1024 * 1024;

class Image {
 public:
  // An image of the given size in points without a representation yet (draws nothing).
  explicit Image(Size size) : size_(size) {}

  // Loads a PNG file. Null when the file cannot be opened, is not a valid PNG, is wider or
  // taller than kMaxImageDimension pixels or has more than kMaxImagePixels pixels; then
  // *failure (when given) says which, in words that follow the file's path in a log line. The
  // image's size in points is its size in pixels. Any thread.
  static std::shared_ptr<Image> FromFile(const std::string& path, std::string* failure = nullptr);

  // The image draws from its first representation; later ones are kept but not used.
  void addRepresentation(std::shared_ptr<const Bitmap> bitmap);
  const Bitmap* representation() const { return bitmap_.get(); }

  Size size() const { return size_; }

  // Draws the whole image at its size in points with its lower-left corner at the point (whole
  // pixels: the coordinates are truncated) in the current graphics context, compositing source
  // over destination at the given opacity (0 to 1). Nothing outside drawing.
  void drawAtPoint(Point point, double fraction) const;

 private:
  Size size_;
  std::shared_ptr<const Bitmap> bitmap_;
};

}  // namespace platform
