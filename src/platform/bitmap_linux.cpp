// Writing a framebuffer as PNG, with libpng's simplified writer (opened on first use).
#include "platform/bitmap.h"

#include <unistd.h>

#include "platform/png_library.h"

namespace platform {

bool WritePngRgb(const std::string& path, int width, int height, const uint8_t* rgb,
                 int bytesPerRow) {
  if (width <= 0 || height <= 0 || rgb == nullptr) return false;
  const detail::PngLibrary* png = detail::LoadPng();
  if (png == nullptr) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  bool ok = png->image_write_to_file(&image, path.c_str(), 0, rgb, bytesPerRow, nullptr) != 0;
  png->image_free(&image);
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace platform
