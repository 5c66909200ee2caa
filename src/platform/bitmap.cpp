#include "platform/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace platform {

Bitmap::Bitmap(int pixelsWide, int pixelsHigh, int bitsPerSample, int samplesPerPixel,
               bool hasAlpha, bool isPlanar, ColorSpace colorSpace, int bytesPerRow,
               int bitsPerPixel)
    : width_(pixelsWide),
      height_(pixelsHigh),
      samples_(samplesPerPixel),
      has_alpha_(hasAlpha),
      color_space_(colorSpace) {
  bool supported = bitsPerSample == 8 && !isPlanar && pixelsWide > 0 && pixelsHigh > 0 &&
                   ((samplesPerPixel == 3 && !hasAlpha) || (samplesPerPixel == 4 && hasAlpha)) &&
                   bitsPerPixel == bitsPerSample * samplesPerPixel;
  if (!supported) return;
  // Sizes beyond what a row length in an int can describe are refused, not wrapped.
  long long packed = static_cast<long long>(pixelsWide) * samplesPerPixel;
  if (packed > (1LL << 30)) return;
  long long row = bytesPerRow == 0 ? packed : bytesPerRow;
  if (row < packed || row * pixelsHigh > (1LL << 31)) return;
  bytes_per_row_ = static_cast<int>(row);
  data_.assign(static_cast<size_t>(row * pixelsHigh), 0);
  valid_ = true;
}

Rgba Bitmap::pixelAt(int x, int y) const {
  if (!valid_ || x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{};
  const unsigned char* p =
      data_.data() + static_cast<size_t>(y) * bytes_per_row_ + static_cast<size_t>(x) * samples_;
  return Rgba{p[0], p[1], p[2], has_alpha_ ? p[3] : uint8_t{255}};
}

namespace {

// Sets count pixels from p onwards to the colour.
void FillPixels(uint8_t* p, int count, Color color) {
  for (int i = 0; i < count; ++i, p += 3) {
    p[0] = color.red;
    p[1] = color.green;
    p[2] = color.blue;
  }
}

}  // namespace

Framebuffer::Framebuffer(int width, int height, Color fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  // One row is coloured and then repeated: a window is made on every start, the splash's on
  // runs that never show it too.
  std::vector<uint8_t> row(static_cast<size_t>(width_) * 3);
  FillPixels(row.data(), width_, fill);
  rgb_.reserve(row.size() * height_);
  for (int y = 0; y < height_; ++y) rgb_.insert(rgb_.end(), row.begin(), row.end());
}

Color Framebuffer::pixel(int column, int row) const {
  if (column < 0 || row < 0 || column >= width_ || row >= height_) return Color{};
  const uint8_t* p = rgb_.data() + (static_cast<size_t>(row) * width_ + column) * 3;
  return Color{p[0], p[1], p[2]};
}

namespace {

// The whole pixels [x0, x1) × [y0, y1) covered by a rectangle, in drawing coordinates.
struct PixelSpan {
  int x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

int ClampToInt(double v) {
  if (v < -1e9) return -1000000000;
  if (v > 1e9) return 1000000000;
  return static_cast<int>(v);
}

PixelSpan Covered(const Rect& r) {
  return PixelSpan{ClampToInt(std::ceil(r.origin.x)), ClampToInt(std::ceil(r.origin.y)),
                   ClampToInt(std::ceil(r.origin.x + r.size.width)),
                   ClampToInt(std::ceil(r.origin.y + r.size.height))};
}

PixelSpan Intersect(PixelSpan a, PixelSpan b) {
  return PixelSpan{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                   std::min(a.y1, b.y1)};
}

uint8_t Blend(uint8_t src, uint8_t dst, int alpha) {
  return static_cast<uint8_t>((src * alpha + dst * (255 - alpha) + 127) / 255);
}

}  // namespace

void Framebuffer::fillRect(const Rect& rect, Color color, const Rect& clip) {
  PixelSpan span =
      Intersect(Intersect(Covered(rect), Covered(clip)), PixelSpan{0, 0, width_, height_});
  if (span.empty()) return;
  // The first row is coloured pixel by pixel, the others are copies of it.
  const size_t row_bytes = static_cast<size_t>(span.x1 - span.x0) * 3;
  auto row_start = [&](int y) {
    return rgb_.data() + (static_cast<size_t>(height_ - 1 - y) * width_ + span.x0) * 3;
  };
  const uint8_t* first = row_start(span.y0);
  FillPixels(row_start(span.y0), span.x1 - span.x0, color);
  for (int y = span.y0 + 1; y < span.y1; ++y) std::memcpy(row_start(y), first, row_bytes);
}

void Framebuffer::drawBitmap(const Bitmap& bitmap, int x, int y, int width, int height,
                             double opacity, const Rect& clip) {
  if (!bitmap.isValid() || width <= 0 || height <= 0 || opacity <= 0) return;
  int fraction = static_cast<int>(std::lround(std::min(opacity, 1.0) * 255));
  PixelSpan target{x, y, x + width, y + height};
  PixelSpan span = Intersect(Intersect(target, Covered(clip)), PixelSpan{0, 0, width_, height_});
  int pw = bitmap.pixelsWide();
  int ph = bitmap.pixelsHigh();
  for (int dy = span.y0; dy < span.y1; ++dy) {
    // Row 0 of the bitmap is its top row, which lands on the highest y of the target.
    int from_top = (y + height - 1) - dy;
    int sy = static_cast<int>(static_cast<long long>(from_top) * ph / height);
    uint8_t* p = rgb_.data() + (static_cast<size_t>(height_ - 1 - dy) * width_ + span.x0) * 3;
    for (int dx = span.x0; dx < span.x1; ++dx, p += 3) {
      int sx = static_cast<int>(static_cast<long long>(dx - x) * pw / width);
      Rgba s = bitmap.pixelAt(sx, sy);
      int alpha = (s.alpha * fraction + 127) / 255;
      if (alpha == 255) {
        p[0] = s.red;
        p[1] = s.green;
        p[2] = s.blue;
      } else if (alpha > 0) {
        p[0] = Blend(s.red, p[0], alpha);
        p[1] = Blend(s.green, p[1], alpha);
        p[2] = Blend(s.blue, p[2], alpha);
      }
    }
  }
}

void Framebuffer::drawMask(const uint8_t* coverage, int width, int height, int pitch, int x, int y,
                           Color color, const Rect& clip) {
  if (coverage == nullptr || width <= 0 || height <= 0) return;
  PixelSpan target{x, y, x + width, y + height};
  PixelSpan span = Intersect(Intersect(target, Covered(clip)), PixelSpan{0, 0, width_, height_});
  for (int dy = span.y0; dy < span.y1; ++dy) {
    const uint8_t* row = coverage + static_cast<ptrdiff_t>((y + height - 1) - dy) * pitch;
    uint8_t* p = rgb_.data() + (static_cast<size_t>(height_ - 1 - dy) * width_ + span.x0) * 3;
    for (int dx = span.x0; dx < span.x1; ++dx, p += 3) {
      int alpha = row[dx - x];
      if (alpha == 0) continue;
      p[0] = Blend(color.red, p[0], alpha);
      p[1] = Blend(color.green, p[1], alpha);
      p[2] = Blend(color.blue, p[2], alpha);
    }
  }
}

bool Framebuffer::writePng(const std::string& path) const {
  return WritePngRgb(path, width_, height_, rgb_.data(), width_ * 3);
}

namespace {
thread_local GraphicsContext* g_current_context = nullptr;
}  // namespace

GraphicsContext::GraphicsContext(Framebuffer& target, Point origin, Rect clip)
    : target_(target), origin_(origin), clip_(clip), previous_(g_current_context) {
  g_current_context = this;
}

GraphicsContext::~GraphicsContext() {
  g_current_context = previous_;
}

GraphicsContext* GraphicsContext::Current() {
  return g_current_context;
}

void GraphicsContext::fillRect(const Rect& rect, Color color) {
  Rect moved = rect;
  moved.origin.x += origin_.x;
  moved.origin.y += origin_.y;
  target_.fillRect(moved, color, clip_);
}

void GraphicsContext::drawBitmap(const Bitmap& bitmap, int x, int y, int width, int height,
                                 double opacity) {
  target_.drawBitmap(bitmap, x + static_cast<int>(origin_.x), y + static_cast<int>(origin_.y),
                     width, height, opacity, clip_);
}

void GraphicsContext::drawMask(const uint8_t* coverage, int width, int height, int pitch, int x,
                               int y, Color color) {
  target_.drawMask(coverage, width, height, pitch, x + static_cast<int>(origin_.x),
                   y + static_cast<int>(origin_.y), color, clip_);
}

void RectFill(const Rect& rect, Color color) {
  if (GraphicsContext* context = GraphicsContext::Current()) context->fillRect(rect, color);
}

}  // namespace platform
