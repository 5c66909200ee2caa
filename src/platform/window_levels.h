// Window levels and the largest window: what a Window and the surface that puts it on a screen
// (window_surface.h) both go by.
#pragma once

namespace platform {

// A window at the floating level or above stays on top of the windows below that level.
constexpr int kNormalWindowLevel = 0;
constexpr int kFloatingWindowLevel = 3;
// Alerts: above floating windows (the splash) as well.
constexpr int kModalPanelWindowLevel = 8;

// A window's framebuffer (and native window) is at most this many pixels wide and high; a larger
// frame is kept as asked but draws only its lower-left part of this size. Keeps an absurd size
// from a configuration value from exhausting memory.
constexpr int kMaxWindowExtent = 16384;

}  // namespace platform
