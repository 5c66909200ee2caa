// The splash image of a bundle that brings none: the application's name in large letters on a
// plain field, drawn with the platform layer's raster and written as PNG. The letters come from a
// small built-in pixel font of capitals, digits and the signs a name may hold; a lower-case
// letter is drawn as its capital, and a character without a glyph as a hollow box.
#pragma once

#include <string>

namespace pack {

constexpr int kDefaultSplashWidth = 480;
constexpr int kDefaultSplashHeight = 180;

// Writes the image for name at path; throws std::runtime_error with the path when it cannot.
void WriteDefaultSplash(const std::string& name, const std::string& path);

}  // namespace pack
