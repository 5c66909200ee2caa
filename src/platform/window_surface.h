// The display side of a Window: how a framebuffer gets onto a screen. Internal to the platform
// layer; each platform implements the two functions at the end (window_surface_<platform>).
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/view.h"
#include "platform/view_geometry.h"

namespace platform {
namespace detail {

// Where a surface delivers the input its native window receives (the window it shows). Main
// thread.
class SurfaceEvents {
 public:
  virtual ~SurfaceEvents() = default;
  // The primary button pressed at location (window coordinates: origin bottom-left).
  virtual void mouseDown(Point location) = 0;
  virtual void keyDown(KeyCode key) = 0;
};

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  // Creates the native window on first use, places it at frame (screen coordinates, bottom-left
  // origin), maps it and raises it above the others; with take_keyboard it asks for the
  // keyboard once it is on screen.
  virtual void orderFront(const Rect& frame, int level, bool take_keyboard) = 0;
  virtual void orderOut() = 0;
  // Moves and resizes the native window when it exists.
  virtual void setFrame(const Rect& frame) = 0;
  virtual void setLevel(int level) = 0;
  // The name the screen shows for the native window (applied when it is created, and at once
  // when it exists).
  virtual void setTitle(const std::string& title) = 0;
  // Copies the framebuffer (given at creation, owned by the window) to the native window.
  virtual void repaint() = 0;
  virtual void sync() = 0;
  // Destroys the native window.
  virtual void destroy() = 0;
  // The platform's window handle (0 before the native window exists).
  virtual unsigned long nativeHandle() const = 0;
};

// A surface on the screen for a new window, or null when the window stays headless: when the
// process has no screen to show windows on, or the screen cannot be reached (said once in the
// system log per window). The connection to the screen is made once per process and never
// closed. Input goes to events, which must outlive the surface.
[[nodiscard]] std::unique_ptr<WindowSurface> MakeScreenSurface(const Framebuffer* framebuffer,
                                                               SurfaceEvents* events);

// The main screen's size in points; false when there is no screen to show windows on.
[[nodiscard]] bool ScreenSize(Size* size);

}  // namespace detail
}  // namespace platform
