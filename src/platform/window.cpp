#include "platform/window.h"

#include <utility>

#include "platform/window_surface.h"

namespace platform {
namespace {

// The screen a window assumes when there is none to show it on.
constexpr Size kHeadlessScreen{1280, 800};

int PixelExtent(double points) {
  return points > 0 ? static_cast<int>(points) : 0;
}

}  // namespace

namespace detail {

// What the surface reports goes to the window it shows.
class WindowInput final : public SurfaceEvents {
 public:
  explicit WindowInput(Window* window) : window_(window) {}
  void mouseDown(Point location) override { window_->sendMouseDown(location); }
  void keyDown(KeyCode key) override { window_->sendKeyDown(key); }

 private:
  Window* window_;
};

}  // namespace detail

Size MainScreenSize() {
  Size size;
  if (detail::ScreenSize(&size)) return size;
  return kHeadlessScreen;
}

std::shared_ptr<Window> Window::Create(Rect contentRect, unsigned styleMask,
                                       BackingStoreType backing, bool defer) {
  (void)styleMask;
  (void)backing;
  (void)defer;
  std::shared_ptr<Window> window(new Window(contentRect));
  window->events_ = std::make_unique<detail::WindowInput>(window.get());
  window->surface_ = detail::MakeScreenSurface(&window->framebuffer_, window->events_.get());
  return window;
}

Window::Window(Rect frame) : frame_(frame) {
  rebuildFramebuffer();
}

Window::~Window() {
  close();
}

void Window::rebuildFramebuffer() {
  framebuffer_ =
      Framebuffer(PixelExtent(frame_.size.width), PixelExtent(frame_.size.height), background_);
}

void Window::setBackgroundColor(Color color) {
  background_ = color;
  if (content_view_) content_view_->setNeedsDisplay(true);
}

void Window::setContentView(std::shared_ptr<View> view) {
  if (content_view_) content_view_->setWindow(nullptr);
  content_view_ = std::move(view);
  if (!content_view_ || closed_) return;
  content_view_->setFrame(Rect{Point{}, frame_.size});
  content_view_->setWindow(this);
}

void Window::setFrame(Rect frame, bool display, bool animate) {
  (void)animate;
  bool resized = frame.size.width != frame_.size.width || frame.size.height != frame_.size.height;
  frame_ = frame;
  if (resized) rebuildFramebuffer();
  if (surface_) surface_->setFrame(frame_);
  if (content_view_) {
    content_view_->setFrame(Rect{Point{}, frame_.size});
    if (display) {
      content_view_->display();
    } else if (resized) {
      content_view_->setNeedsDisplay(true);
    }
  }
  if (resized && (!content_view_ || !display)) repaintScreen();
}

void Window::setLevel(int level) {
  level_ = level;
  if (surface_) surface_->setLevel(level);
}

void Window::center() {
  Size screen = MainScreenSize();
  Rect moved = frame_;
  moved.origin.x = (screen.width - frame_.size.width) / 2;
  moved.origin.y = (screen.height - frame_.size.height) / 2;
  frame_ = moved;
  if (surface_) surface_->setFrame(frame_);
}

void Window::setTitle(const std::string& title) {
  title_ = title;
  if (surface_) surface_->setTitle(title_);
}

void Window::makeKeyAndOrderFront() {
  if (closed_) return;
  visible_ = true;
  const bool takes_keys = content_view_ && content_view_->acceptsFirstResponder();
  if (surface_) surface_->orderFront(frame_, level_, takes_keys);
  if (content_view_ && content_view_->needsDisplay()) {
    content_view_->display();
  } else {
    repaintScreen();
  }
}

void Window::orderOut() {
  if (!visible_) return;
  visible_ = false;
  if (surface_) surface_->orderOut();
}

void Window::close() {
  if (closed_) return;
  orderOut();
  closed_ = true;
  if (content_view_) content_view_->setWindow(nullptr);
  if (surface_) surface_->destroy();
}

bool Window::onDisplay() const {
  return surface_ != nullptr;
}

unsigned long Window::nativeHandle() const {
  return surface_ ? surface_->nativeHandle() : 0;
}

void Window::syncWithScreen() {
  if (surface_) surface_->sync();
}

// A view is drawn by its window, into the window's framebuffer, so the view's display() is
// written here, beside the drawing it hands over to; view.cpp holds the rest of View.
void View::display() {
  if (window_ == nullptr) return;
  needs_display_ = false;
  window_->drawView(*this);
  ++draw_count_;
}

void Window::drawView(View& view) {
  Rect frame = view.frame();
  {
    GraphicsContext context(framebuffer_, frame.origin, frame);
    if (!view.isOpaque()) context.fillRect(view.bounds(), background_);
    view.drawRect(view.bounds());
  }
  repaintScreen();
}

void Window::sendMouseDown(Point location) {
  if (closed_ || !visible_ || !content_view_) return;
  Rect frame = content_view_->frame();
  Point inside{location.x - frame.origin.x, location.y - frame.origin.y};
  if (inside.x < 0 || inside.y < 0 || inside.x >= frame.size.width ||
      inside.y >= frame.size.height) {
    return;
  }
  // The view may close the window from its handler: keep it alive until the handler is done.
  std::shared_ptr<View> view = content_view_;
  view->mouseDown(inside);
}

void Window::sendKeyDown(KeyCode key) {
  if (closed_ || !visible_ || !content_view_) return;
  std::shared_ptr<View> view = content_view_;
  view->keyDown(key);
}

void Window::repaintScreen() {
  if (surface_ && visible_) surface_->repaint();
}

}  // namespace platform
