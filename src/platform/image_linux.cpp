// Reading PNG files with libpng's simplified reader (opened on first use), which checks the file
// as it reads it.
#include "platform/image.h"

#include <new>
#include <string>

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

std::shared_ptr<Image> Image::FromFile(const std::string& path, std::string* failure) {
  auto fail = [failure](std::string why) -> std::shared_ptr<Image> {
    if (failure != nullptr) *failure = std::move(why);
    return nullptr;
  };
  const detail::PngLibrary* library = detail::LoadPng();
  if (library == nullptr) return fail("cannot be read: PNG images cannot be read here");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  PngReadGuard guard{library, &png};
  if (library->image_begin_read_from_file(&png, path.c_str()) == 0) {
    return fail("cannot be opened or is not a PNG file");
  }
  // Only the header has been read: the size is known before a byte of pixels is allocated.
  const long long pixels = static_cast<long long>(png.width) * png.height;
  if (png.width == 0 || png.height == 0 || png.width > kMaxImageDimension ||
      png.height > kMaxImageDimension || pixels > kMaxImagePixels) {
    return fail("is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                " pixels; images of more than " + std::to_string(kMaxImagePixels) +
                " pixels, or wider or taller than " + std::to_string(kMaxImageDimension) +
                ", are not used");
  }
  png.format = PNG_FORMAT_RGBA;
  int width = static_cast<int>(png.width);
  int height = static_cast<int>(png.height);
  std::shared_ptr<Bitmap> bitmap;
  try {
    bitmap = std::make_shared<Bitmap>(width, height, 8, 4, true, false, ColorSpace::kCalibratedRGB,
                                      0, 32);
  } catch (const std::bad_alloc&) {
    return fail("does not fit in memory");
  }
  if (!bitmap->isValid()) return fail("does not fit in memory");
  if (library->image_finish_read(&png, nullptr, bitmap->bitmapData(), bitmap->bytesPerRow(),
                                 nullptr) == 0) {
    return fail("is damaged");
  }
  auto image =
      std::make_shared<Image>(Size{static_cast<double>(width), static_cast<double>(height)});
  image->addRepresentation(std::move(bitmap));
  return image;
}

}  // namespace platform
