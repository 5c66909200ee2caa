// Bitmap image representations and the RGB framebuffer they are drawn into.
//
// `Bitmap` holds pixel samples in memory the way the product's platform describes a bitmap: a
// width and height in pixels, samples per pixel, an optional alpha sample, and a row length in
// bytes that may carry padding; rows are stored top row first. Only what the front end draws is
// supported: 8 bits per sample, 3 (RGB) or 4 (RGBA, alpha last, not premultiplied) samples per
// pixel, interleaved. Any other description gives a bitmap that is not valid and holds no pixels.
//
// `Framebuffer` is a window's backing store: packed 8-bit RGB, top row first, with the drawing
// operations the views use (opaque fills, source-over compositing of bitmaps) and a PNG writer.
//
// Neither class locks anything: each object belongs to one thread at a time (windows and their
// framebuffers to the main thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/view_geometry.h"

namespace platform {

enum class ColorSpace { kCalibratedRGB, kDeviceRGB };

struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;
};

class Bitmap {
 public:
  // bytesPerRow 0 means packed rows (width × samples). bitsPerPixel must be bitsPerSample ×
  // samplesPerPixel; a non-zero bytesPerRow must hold at least one row. The samples start zeroed.
  Bitmap(int pixelsWide, int pixelsHigh, int bitsPerSample, int samplesPerPixel, bool hasAlpha,
         bool isPlanar, ColorSpace colorSpace, int bytesPerRow, int bitsPerPixel);

  bool isValid() const { return valid_; }
  int pixelsWide() const { return width_; }
  int pixelsHigh() const { return height_; }
  int samplesPerPixel() const { return samples_; }
  bool hasAlpha() const { return has_alpha_; }
  int bytesPerRow() const { return bytes_per_row_; }
  ColorSpace colorSpace() const { return color_space_; }

  // The samples, bytesPerRow() × pixelsHigh() bytes, top row first; null when not valid.
  unsigned char* bitmapData() { return valid_ ? data_.data() : nullptr; }
  const unsigned char* bitmapData() const { return valid_ ? data_.data() : nullptr; }

  // The pixel in column x of row y (row 0 is the top row). Alpha is 255 without an alpha
  // sample. Outside the bitmap (or when not valid): all zero.
  Rgba pixelAt(int x, int y) const;

 private:
  bool valid_ = false;
  int width_ = 0;
  int height_ = 0;
  int samples_ = 0;
  bool has_alpha_ = false;
  int bytes_per_row_ = 0;
  ColorSpace color_space_ = ColorSpace::kCalibratedRGB;
  std::vector<unsigned char> data_;
};

class Framebuffer {
 public:
  Framebuffer() = default;
  Framebuffer(int width, int height, Color fill);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<uint8_t>& rgb() const { return rgb_; }  // width × height × 3, top row first

  // Pixel addressed from the top-left corner (column, row), as on screen. Outside: black.
  Color pixel(int column, int row) const;
  // Pixel addressed in drawing coordinates: origin bottom-left, y upwards.
  Color pixelAtPoint(int x, int y) const { return pixel(x, height_ - 1 - y); }

  // Fills the pixels of the rectangle (drawing coordinates, clipped to the framebuffer and to
  // clip) with an opaque colour. Pixel (x, y) is covered when its lower-left corner lies in
  // [origin, origin + size).
  void fillRect(const Rect& rect, Color color, const Rect& clip);

  // Draws the bitmap with its lower-left corner at (x, y) (drawing coordinates, whole pixels),
  // scaled to width × height pixels by nearest sample, with source-over compositing at the
  // given opacity (0 to 1), clipped to the framebuffer and to clip. A bitmap that is not valid
  // draws nothing.
  void drawBitmap(const Bitmap& bitmap, int x, int y, int width, int height, double opacity,
                  const Rect& clip);

  // Paints colour through a coverage mask (one byte a pixel, 0 transparent to 255 opaque, rows
  // top first, pitch bytes apart): width × height pixels with the lower-left corner at (x, y)
  // (drawing coordinates), clipped to the framebuffer and to clip. This is how text is drawn:
  // a glyph's rendering is such a mask.
  void drawMask(const uint8_t* coverage, int width, int height, int pitch, int x, int y,
                Color color, const Rect& clip);

  // Writes the framebuffer as an 8-bit RGB PNG. False (and no file left behind) on failure.
  [[nodiscard]] bool writePng(const std::string& path) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgb_;
};

// The drawing target while a view draws: a framebuffer, the view's origin inside it (drawing
// coordinates) and the view's visible rectangle as clip. Constructing one makes it the current
// context of the calling thread until it is destroyed (the previous one is restored), the way the
// product's platform focuses a view before its drawRect runs. Main thread in practice; the
// current context is per thread.
class GraphicsContext {
 public:
  GraphicsContext(Framebuffer& target, Point origin, Rect clip);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // The calling thread's current context, or null outside drawing.
  static GraphicsContext* Current();

  // In the view's own coordinates (origin bottom-left of the view).
  void fillRect(const Rect& rect, Color color);
  void drawBitmap(const Bitmap& bitmap, int x, int y, int width, int height, double opacity);
  void drawMask(const uint8_t* coverage, int width, int height, int pitch, int x, int y,
                Color color);

 private:
  Framebuffer& target_;
  Point origin_;
  Rect clip_;
  GraphicsContext* previous_;
};

// Fills the rectangle with an opaque colour in the current context; nothing outside drawing.
void RectFill(const Rect& rect, Color color);

// Writes width × height 8-bit RGB pixels (rows top first, bytesPerRow apart) as a PNG file.
// False on any failure; a partly written file is removed.
[[nodiscard]] bool WritePngRgb(const std::string& path, int width, int height, const uint8_t* rgb,
                               int bytesPerRow);

}  // namespace platform
