#include "platform/image.h"

#include <utility>

namespace platform {

void Image::addRepresentation(std::shared_ptr<const Bitmap> bitmap) {
  if (!bitmap_) bitmap_ = std::move(bitmap);
}

void Image::drawAtPoint(Point point, double fraction) const {
  GraphicsContext* context = GraphicsContext::Current();
  if (context == nullptr || !bitmap_) return;
  context->drawBitmap(*bitmap_, static_cast<int>(point.x), static_cast<int>(point.y),
                      static_cast<int>(size_.width), static_cast<int>(size_.height), fraction);
}

}  // namespace platform
