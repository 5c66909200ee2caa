// Fonts: text measured and drawn into the current graphics context, the way the product's
// platform draws the text of its alert panels. Two faces exist, the system's regular and bold
// user-interface font, at any pixel size; glyphs are rendered anti-aliased and painted through
// their coverage, so text blends with whatever lies below it.
//
// Text is UTF-8; a byte sequence that is not UTF-8 shows as the replacement character. There is
// no shaping beyond one glyph per character, and no right-to-left layout.
//
// Threads: fonts are made, measured and drawn on the main thread only, like the views that use
// them (the glyph renderer keeps state of its own and is not safe to share).
#pragma once

#include <memory>
#include <string>

#include "platform/view_geometry.h"

namespace platform {

enum class FontWeight { kRegular, kBold };

class Font {
 public:
  // The system font of the weight at size pixels (the em size), or null when none can be had:
  // the font library or the font file is missing (said once in the system log, and the text is
  // then simply not drawn by its users). Fonts are cached per weight and size and never freed.
  static std::shared_ptr<const Font> SystemFont(double size, FontWeight weight);

  virtual ~Font() = default;

  // Distances from the baseline, in pixels: above it (positive), below it (positive), and from
  // one baseline to the next.
  virtual double ascender() const = 0;
  virtual double descender() const = 0;
  virtual double lineHeight() const = 0;

  // The advance of the whole text: where a following character would start.
  virtual double widthOfText(const std::string& utf8) const = 0;

  // Draws the text in the current graphics context (view coordinates, y upwards) with its
  // baseline starting at baseline, in color. Nothing outside drawing.
  virtual void drawText(const std::string& utf8, Point baseline, Color color) const = 0;
};

// The code points of UTF-8 text, each malformed or cut-off sequence (and each overlong form or
// surrogate) as U+FFFD. Portable; for the renderers of each platform.
std::u32string DecodeUtf8(const std::string& utf8);

}  // namespace platform
