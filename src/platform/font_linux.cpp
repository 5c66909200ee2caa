// Fonts on Linux: FreeType renders the glyphs of the DejaVu Sans faces (Debian's
// fonts-dejavu-core). libfreetype is opened the first time a font is asked for, so the runs that
// show no alert never map it.
#include "platform/font.h"

#include <ft2build.h>

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "platform/bitmap.h"
#include "platform/lazy_library.h"
#include "platform/system_log.h"
#include FT_FREETYPE_H

namespace platform {
namespace {

constexpr char kRegularFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kBoldFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct FreeType {
  decltype(&::FT_Init_FreeType) Init = nullptr;
  decltype(&::FT_New_Face) NewFace = nullptr;
  decltype(&::FT_Set_Pixel_Sizes) SetPixelSizes = nullptr;
  decltype(&::FT_Load_Char) LoadChar = nullptr;
  FT_Library library = nullptr;
};

// The library with its one FT_Library, or null when it cannot be had (said once).
FreeType* LoadFreeType() {
  static FreeType freetype;
  static bool usable = false;
  static std::once_flag once;
  std::call_once(once, [] {
    LazyLibrary library("libfreetype.so.6");
    library.bind(&freetype.Init, "FT_Init_FreeType");
    library.bind(&freetype.NewFace, "FT_New_Face");
    library.bind(&freetype.SetPixelSizes, "FT_Set_Pixel_Sizes");
    library.bind(&freetype.LoadChar, "FT_Load_Char");
    usable = library.finish("alerts show no text");
    if (usable && freetype.Init(&freetype.library) != 0) {
      SystemLog("Cannot start FreeType; alerts show no text");
      usable = false;
    }
  });
  return usable ? &freetype : nullptr;
}

double FromFixed(FT_Pos value) {
  return static_cast<double>(value) / 64.0;
}

class FreeTypeFont : public Font {
 public:
  FreeTypeFont(FreeType* freetype, FT_Face face) : ft_(freetype), face_(face) {}

  double ascender() const override { return FromFixed(face_->size->metrics.ascender); }
  double descender() const override { return -FromFixed(face_->size->metrics.descender); }
  double lineHeight() const override { return FromFixed(face_->size->metrics.height); }

  double widthOfText(const std::string& utf8) const override {
    FT_Pos advance = 0;
    for (char32_t code : DecodeUtf8(utf8)) {
      if (ft_->LoadChar(face_, code, FT_LOAD_DEFAULT) == 0) advance += face_->glyph->advance.x;
    }
    return FromFixed(advance);
  }

  void drawText(const std::string& utf8, Point baseline, Color color) const override {
    GraphicsContext* context = GraphicsContext::Current();
    if (context == nullptr) return;
    FT_Pos pen = 0;  // 26.6 pixels from the start of the baseline
    const int base_x = static_cast<int>(std::lround(baseline.x));
    const int base_y = static_cast<int>(std::lround(baseline.y));
    for (char32_t code : DecodeUtf8(utf8)) {
      if (ft_->LoadChar(face_, code, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot glyph = face_->glyph;
      const FT_Bitmap& bitmap = glyph->bitmap;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.buffer != nullptr) {
        const int rows = static_cast<int>(bitmap.rows);
        // The glyph's top row lies bitmap_top pixels above the baseline.
        context->drawMask(bitmap.buffer, static_cast<int>(bitmap.width), rows, bitmap.pitch,
                          base_x + static_cast<int>(pen >> 6) + glyph->bitmap_left,
                          base_y + glyph->bitmap_top - rows, color);
      }
      pen += glyph->advance.x;
    }
  }

 private:
  FreeType* ft_;
  FT_Face face_;
};

}  // namespace

std::shared_ptr<const Font> Font::SystemFont(double size, FontWeight weight) {
  // Main thread only, like every user of the cache.
  static auto* cache = new std::map<std::pair<int, int>, std::shared_ptr<const Font>>();
  const int pixels = static_cast<int>(std::lround(size));
  if (pixels <= 0) return nullptr;
  const auto key = std::make_pair(static_cast<int>(weight), pixels);
  auto found = cache->find(key);
  if (found != cache->end()) return found->second;
  std::shared_ptr<const Font> font;
  if (FreeType* freetype = LoadFreeType()) {
    const char* file = weight == FontWeight::kBold ? kBoldFontFile : kRegularFontFile;
    FT_Face face = nullptr;
    if (freetype->NewFace(freetype->library, file, 0, &face) != 0) {
      SystemLog("Cannot load the font %s; alerts show no text", file);
    } else if (freetype->SetPixelSizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
      SystemLog("The font %s has no size of %d pixels; alerts show no text", file, pixels);
    } else {
      // The face lives as long as the process, like the library that holds it.
      font = std::make_shared<FreeTypeFont>(freetype, face);
    }
  }
  (*cache)[key] = font;
  return font;
}

}  // namespace platform
