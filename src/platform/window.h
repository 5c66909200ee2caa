// Windows: a frame on the screen, a content view, and the framebuffer the view draws into (the
// buffered backing store). Whether the window appears on a screen is decided by the platform when
// the window is created:
//   - On screen, when the process has a screen to show windows on and it can be reached: a
//     native window without decorations, kept on top of other windows while its level is
//     floating or above, and repainted from the framebuffer after each draw and whenever the
//     screen asks for it. The native window is made when the window is first ordered front
//     (deferred creation).
//   - Headless otherwise: the window only keeps its framebuffer and state.
// Both keep the framebuffer, so callers can read pixels and write a PNG of it.
//
// Frames are in screen coordinates with the origin at the bottom-left of the main screen, as on
// the product's platform. Every Window member runs on the main thread only. Windows are owned
// through std::shared_ptr; a closed window stays a valid object that no longer shows.
#pragma once

#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/view.h"
#include "platform/view_geometry.h"
#include "platform/window_levels.h"

namespace platform {

namespace detail {
class WindowSurface;
class SurfaceEvents;
}  // namespace detail

// Style mask bits. Only borderless windows exist here: any other mask is drawn borderless too.
enum WindowStyleMask : unsigned { kWindowStyleMaskBorderless = 0 };
enum class BackingStoreType { kBuffered };

// The main screen's size in points, or 1280 × 800 headless.
Size MainScreenSize();

class Window {
 public:
  // A window with the given content rectangle (which is also its frame: there is no border).
  // defer only delays the native window until the first orderFront, which is what every window
  // does here. Never fails: without a screen the window is headless.
  static std::shared_ptr<Window> Create(Rect contentRect, unsigned styleMask,
                                        BackingStoreType backing, bool defer);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void setBackgroundColor(Color color);
  Color backgroundColor() const { return background_; }
  // Kept as state; there is no compositor here to draw a shadow.
  void setHasShadow(bool flag) { has_shadow_ = flag; }
  bool hasShadow() const { return has_shadow_; }

  // The view covers the whole content area from now on and follows every resize. Replaces (and
  // detaches) an earlier content view.
  void setContentView(std::shared_ptr<View> view);
  const std::shared_ptr<View>& contentView() const { return content_view_; }

  Rect frame() const { return frame_; }
  // Moves and resizes. The framebuffer is rebuilt at the new size (background colour) and the
  // content view resized; with display the view is drawn at once, otherwise marked. animate is
  // accepted for the platform's shape; the new frame is applied in one step.
  void setFrame(Rect frame, bool display, bool animate);

  void setLevel(int level);
  int level() const { return level_; }

  // The name the screen shows for the window ("Quillon" unless set).
  void setTitle(const std::string& title);
  const std::string& title() const { return title_; }

  // Moves the window so that its centre is the centre of the main screen.
  void center();

  // Puts the window on screen above the others (drawing it first when marked) / takes it off.
  void makeKeyAndOrderFront();
  void orderOut();
  bool isVisible() const { return visible_; }

  // Takes the window off screen for good and detaches its content view; later calls that would
  // show it do nothing.
  void close();
  bool isClosed() const { return closed_; }

  const Framebuffer& framebuffer() const { return framebuffer_; }
  [[nodiscard]] bool writePng(const std::string& path) const { return framebuffer_.writePng(path); }

  // True when the window has a place on a real screen (it is not headless).
  bool onDisplay() const;
  // The platform's window handle (0 headless or before the first orderFront).
  unsigned long nativeHandle() const;
  // Returns once the screen has carried out everything sent to it for this window, so that a
  // screen capture taken afterwards shows the current framebuffer. Nothing headless.
  void syncWithScreen();

  // Draws view into the framebuffer (background first unless the view is opaque) and copies
  // the result to the screen. Used by View::display.
  void drawView(View& view);

  // Input for the window, as the screen delivers it (and tests may): a press of the primary
  // mouse button at a point in window coordinates goes to the content view (in its own
  // coordinates) when it falls inside it; a key goes to the content view. Nothing while the
  // window is closed or off screen.
  void sendMouseDown(Point location);
  void sendKeyDown(KeyCode key);

 private:
  Window(Rect frame);
  void rebuildFramebuffer();
  void repaintScreen();

  Rect frame_;
  Color background_ = Color::White();
  bool has_shadow_ = false;
  int level_ = kNormalWindowLevel;
  std::string title_ = "Quillon";
  bool visible_ = false;
  bool closed_ = false;
  std::shared_ptr<View> content_view_;
  Framebuffer framebuffer_;
  std::unique_ptr<detail::SurfaceEvents> events_;  // declared before the surface that uses it
  std::unique_ptr<detail::WindowSurface> surface_;
};

}  // namespace platform
