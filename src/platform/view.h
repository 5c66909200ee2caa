// Views: a rectangle inside a window that draws itself in drawRect. The stand-in keeps the
// product platform's update model: setNeedsDisplay marks a view, and the main-thread loop draws
// it later; several requests before that draw give one draw. display draws at once.
//
// Every View member runs on the main thread only (construction aside). A view is owned through
// std::shared_ptr (queued draws hold it weakly); its window is not owned by it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/view_geometry.h"

namespace platform {

class Window;

// The keys a view tells apart; every other key is kOther.
enum class KeyCode { kReturn, kKeypadEnter, kEscape, kOther };

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame) : frame_(frame) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The frame is in the window's content coordinates; bounds is the frame moved to (0, 0).
  Rect frame() const { return frame_; }
  Rect bounds() const { return Rect{Point{}, frame_.size}; }
  // Marks the view for display when its size changes.
  void setFrame(Rect frame);

  // Draws the view into the current graphics context, in the view's own coordinates. The
  // default draws nothing, so the window's background shows.
  virtual void drawRect(const Rect& dirtyRect);
  // An opaque view covers every pixel it owns; the window then skips its background below it.
  virtual bool isOpaque() const { return false; }

  // Input, delivered by the window on the main thread. A press of the primary mouse button at
  // the point (the view's own coordinates); a key pressed while the window is key. The
  // defaults ignore both.
  virtual void mouseDown(Point location);
  virtual void keyDown(KeyCode key);
  // A view that takes keys: its window asks for the keyboard when it is made key. Default no.
  virtual bool acceptsFirstResponder() const { return false; }

  // true: marks the view and, when it is in a window, queues one draw on the main thread (unless
  // one is queued already). false: clears the mark.
  void setNeedsDisplay(bool flag);
  bool needsDisplay() const { return needs_display_; }

  // Draws now (background, drawRect, then the window's screen copy) and clears the mark. A view
  // outside any window is not drawn.
  void display();
  // display() when marked.
  void displayIfNeeded();

  // The window whose content view this is, or null.
  Window* window() const { return window_; }
  // How many times drawRect has run for this view.
  uint64_t drawCount() const { return draw_count_; }

 private:
  friend class Window;
  void setWindow(Window* window);

  Rect frame_;
  Window* window_ = nullptr;
  bool needs_display_ = true;
  bool draw_queued_ = false;
  uint64_t draw_count_ = 0;
};

}  // namespace platform
