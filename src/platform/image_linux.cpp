// Reading PNG files with libpng's simplified reader (opened on first use), which checks the file
// as it reads it.
#include "platform/image.h"

#include <new>

#include "platform/png_library.h"

namespace platform {
namespace {

// Frees libpng's reader state on every way out.
struct PngReadGuard {
  const detail::PngLibrary* png;
  png_image* image;
  ~PngReadGuard() { png->image_free(image); }
};

}  // namespace

std::shared_ptr<Image> Image::FromFile(const std::string& path) {
  const detail::PngLibrary* library = detail::LoadPng();
  if (library == nullptr) return nullptr;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  PngReadGuard guard{library, &png};
  if (library->image_begin_read_from_file(&png, path.c_str()) == 0) return nullptr;
  if (png.width == 0 || png.height == 0 || png.width > kMaxImageDimension ||
      png.height > kMaxImageDimension) {
    return nullptr;
  }
  png.format = PNG_FORMAT_RGBA;
  int width = static_cast<int>(png.width);
  int height = static_cast<int>(png.height);
  std::shared_ptr<Bitmap> bitmap;
  try {
    bitmap = std::make_shared<Bitmap>(width, height, 8, 4, true, false, ColorSpace::kCalibratedRGB,
                                      0, 32);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!bitmap->isValid()) return nullptr;
  if (library->image_finish_read(&png, nullptr, bitmap->bitmapData(), bitmap->bytesPerRow(),
                                 nullptr) == 0) {
    return nullptr;
  }
  auto image =
      std::make_shared<Image>(Size{static_cast<double>(width), static_cast<double>(height)});
  image->addRepresentation(std::move(bitmap));
  return image;
}

}  // namespace platform
