#include "platform/view.h"

#include "platform/application.h"

namespace platform {

void View::setFrame(Rect frame) {
  bool resized = frame.size.width != frame_.size.width || frame.size.height != frame_.size.height;
  frame_ = frame;
  if (resized) setNeedsDisplay(true);
}

void View::drawRect(const Rect&) {}

void View::mouseDown(Point) {}

void View::keyDown(KeyCode) {}

void View::setNeedsDisplay(bool flag) {
  needs_display_ = flag;
  if (!flag || window_ == nullptr || draw_queued_) return;
  draw_queued_ = true;
  // Held weakly: a view that is gone by the time the loop gets here is simply not drawn.
  PostToMainThread([weak = weak_from_this()] {
    if (auto view = weak.lock()) {
      view->draw_queued_ = false;
      view->displayIfNeeded();
    }
  });
}

void View::displayIfNeeded() {
  if (needs_display_) display();
}

void View::setWindow(Window* window) {
  window_ = window;
  if (window_ != nullptr && needs_display_) setNeedsDisplay(true);
}

}  // namespace platform
