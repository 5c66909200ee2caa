// The X11 side of windows: a window gets a surface on the X display named by DISPLAY when that
// is set and not empty; otherwise it stays headless. The X window is borderless and
// override-redirect (no window manager frames or moves it), re-raised while its level is
// floating or above, and repainted from the framebuffer after each draw and on every Expose.
// Presses of the first mouse button and keys go to the window's SurfaceEvents; a window whose
// view takes keys asks for the input focus once it is mapped (nobody else gives an
// override-redirect window the focus). Windows at the modal-panel level say they are dialogs,
// the others splashes, for window managers that look.
//
// One connection per process, opened on first use and kept for the life of the process (threads
// may still post to the main thread while the process exits, so nothing here is ever torn down).
// All Xlib calls are made on the main thread; a watcher thread only polls the connection's socket
// and, when events arrive, queues one drain of the event queue on the main thread.
#include "platform/window_surface.h"

#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/lazy_library.h"
#include "platform/system_log.h"
#include "platform/window_levels.h"

// Xlib last: it defines macros (None, Bool, Status, True...) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace platform {
namespace detail {
namespace {

class X11Surface;

// The part of libX11 that windows use, opened when the first window needs a display: only runs
// that show a window with DISPLAY set reach it. Filled once by LoadXlib and read only by code
// that holds a connection, which exists only after a successful load.
struct Xlib {
  decltype(&::XChangeProperty) XChangeProperty = nullptr;
  decltype(&::XCreateGC) XCreateGC = nullptr;
  decltype(&::XCreateImage) XCreateImage = nullptr;
  decltype(&::XCreateWindow) XCreateWindow = nullptr;
  decltype(&::XDestroyWindow) XDestroyWindow = nullptr;
  decltype(&::XFlush) XFlush = nullptr;
  decltype(&::XFreeGC) XFreeGC = nullptr;
  decltype(&::XGetErrorText) XGetErrorText = nullptr;
  decltype(&::XInitThreads) XInitThreads = nullptr;
  decltype(&::XInternAtom) XInternAtom = nullptr;
  decltype(&::XLookupKeysym) XLookupKeysym = nullptr;
  decltype(&::XMapRaised) XMapRaised = nullptr;
  decltype(&::XMoveResizeWindow) XMoveResizeWindow = nullptr;
  decltype(&::XNextEvent) XNextEvent = nullptr;
  decltype(&::XOpenDisplay) XOpenDisplay = nullptr;
  decltype(&::XPending) XPending = nullptr;
  decltype(&::XPutImage) XPutImage = nullptr;
  decltype(&::XQLength) XQLength = nullptr;
  decltype(&::XRaiseWindow) XRaiseWindow = nullptr;
  decltype(&::XSetErrorHandler) XSetErrorHandler = nullptr;
  decltype(&::XSetInputFocus) XSetInputFocus = nullptr;
  decltype(&::XStoreName) XStoreName = nullptr;
  decltype(&::XSync) XSync = nullptr;
  decltype(&::XUnmapWindow) XUnmapWindow = nullptr;
};
Xlib xlib;

[[nodiscard]] bool LoadXlib() {
  static bool usable = false;
  static std::once_flag once;
  std::call_once(once, [] {
    LazyLibrary library("libX11.so.6");
    library.bind(&xlib.XChangeProperty, "XChangeProperty");
    library.bind(&xlib.XCreateGC, "XCreateGC");
    library.bind(&xlib.XCreateImage, "XCreateImage");
    library.bind(&xlib.XCreateWindow, "XCreateWindow");
    library.bind(&xlib.XDestroyWindow, "XDestroyWindow");
    library.bind(&xlib.XFlush, "XFlush");
    library.bind(&xlib.XFreeGC, "XFreeGC");
    library.bind(&xlib.XGetErrorText, "XGetErrorText");
    library.bind(&xlib.XInitThreads, "XInitThreads");
    library.bind(&xlib.XInternAtom, "XInternAtom");
    library.bind(&xlib.XLookupKeysym, "XLookupKeysym");
    library.bind(&xlib.XMapRaised, "XMapRaised");
    library.bind(&xlib.XMoveResizeWindow, "XMoveResizeWindow");
    library.bind(&xlib.XNextEvent, "XNextEvent");
    library.bind(&xlib.XOpenDisplay, "XOpenDisplay");
    library.bind(&xlib.XPending, "XPending");
    library.bind(&xlib.XPutImage, "XPutImage");
    library.bind(&xlib.XQLength, "XQLength");
    library.bind(&xlib.XRaiseWindow, "XRaiseWindow");
    library.bind(&xlib.XSetErrorHandler, "XSetErrorHandler");
    library.bind(&xlib.XSetInputFocus, "XSetInputFocus");
    library.bind(&xlib.XStoreName, "XStoreName");
    library.bind(&xlib.XSync, "XSync");
    library.bind(&xlib.XUnmapWindow, "XUnmapWindow");
    usable = library.finish("windows stay off screen");
  });
  return usable;
}

struct X11Connection {
  Display* display = nullptr;
  int screen = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Atom motif_hints = 0;
  Atom net_wm_state = 0;
  Atom net_wm_state_above = 0;
  Atom net_wm_window_type = 0;
  Atom net_wm_window_type_splash = 0;
  Atom net_wm_window_type_dialog = 0;
  std::map<::Window, X11Surface*> surfaces;  // main thread
  std::atomic<bool> drain_queued{false};
  std::atomic<bool> broken{false};

  void queueDrain();
  void drain();
  void watch();
};

int ReportXError(Display* display, XErrorEvent* error) {
  char text[256] = "";
  xlib.XGetErrorText(display, error->error_code, text, sizeof text);
  SystemLog("X error: %s (request %d.%d, resource 0x%lx)", text, error->request_code,
            error->minor_code, error->resourceid);
  return 0;
}

X11Connection* Connection() {
  // Opened once; a failed open is not retried.
  static X11Connection* connection = []() -> X11Connection* {
    if (!LoadXlib()) return nullptr;
    xlib.XInitThreads();
    Display* display = xlib.XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    xlib.XSetErrorHandler(ReportXError);
    // Deliberately immortal, see the top of this file.
    auto* c = new X11Connection();
    c->display = display;
    c->screen = DefaultScreen(display);
    c->visual = DefaultVisual(display, c->screen);
    c->depth = DefaultDepth(display, c->screen);
    c->motif_hints = xlib.XInternAtom(display, "_MOTIF_WM_HINTS", False);
    c->net_wm_state = xlib.XInternAtom(display, "_NET_WM_STATE", False);
    c->net_wm_state_above = xlib.XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    c->net_wm_window_type = xlib.XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    c->net_wm_window_type_splash = xlib.XInternAtom(display, "_NET_WM_WINDOW_TYPE_SPLASH", False);
    c->net_wm_window_type_dialog = xlib.XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    std::thread([c] { c->watch(); }).detach();
    return c;
  }();
  return connection;
}

// Where a colour channel sits in a pixel of the visual.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  unsigned long place(uint8_t value) const {
    unsigned long v = bits >= 8 ? (static_cast<unsigned long>(value) << (bits - 8))
                                : (static_cast<unsigned long>(value) >> (8 - bits));
    return v << shift;
  }
};

class X11Surface : public WindowSurface {
 public:
  X11Surface(X11Connection* c, const Framebuffer* framebuffer, SurfaceEvents* events)
      : c_(c), framebuffer_(framebuffer), events_(events) {}
  ~X11Surface() override { destroy(); }

  void orderFront(const Rect& frame, int level, bool take_keyboard) override {
    if (c_->broken) return;
    level_ = level;
    take_keyboard_ = take_keyboard;
    if (window_ == 0) create(frame);
    place(frame);
    xlib.XMapRaised(c_->display, window_);
    xlib.XFlush(c_->display);
    mapped_ = true;
    afterCalls();
  }

  void orderOut() override {
    if (c_->broken || window_ == 0 || !mapped_) return;
    xlib.XUnmapWindow(c_->display, window_);
    xlib.XFlush(c_->display);
    mapped_ = false;
    afterCalls();
  }

  void setFrame(const Rect& frame) override {
    if (c_->broken || window_ == 0) return;
    place(frame);
    xlib.XFlush(c_->display);
    afterCalls();
  }

  void setTitle(const std::string& title) override {
    title_ = title;
    if (c_->broken || window_ == 0) return;
    xlib.XStoreName(c_->display, window_, title_.c_str());
    xlib.XFlush(c_->display);
  }

  void setLevel(int level) override {
    level_ = level;
    if (c_->broken || window_ == 0 || !mapped_) return;
    if (floating()) xlib.XRaiseWindow(c_->display, window_);
    xlib.XFlush(c_->display);
  }

  void repaint() override {
    if (c_->broken || window_ == 0 || !mapped_) return;
    int width = framebuffer_->width();
    int height = framebuffer_->height();
    if (width <= 0 || height <= 0) return;
    convert(width, height);
    XImage* image = xlib.XCreateImage(c_->display, c_->visual, static_cast<unsigned>(c_->depth),
                                      ZPixmap, 0, nullptr, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return;
    if (image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
      // An unusual visual: let Xlib place each pixel.
      std::vector<char> data(static_cast<size_t>(image->bytes_per_line) * height);
      image->data = data.data();
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          XPutPixel(image, x, y, pixels_[static_cast<size_t>(y) * width + x]);
        }
      }
      xlib.XPutImage(c_->display, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                     static_cast<unsigned>(height));
      image->data = nullptr;
    } else {
      const uint32_t probe = 1;
      image->byte_order =
          *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
      image->data = reinterpret_cast<char*>(pixels_.data());
      xlib.XPutImage(c_->display, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                     static_cast<unsigned>(height));
      image->data = nullptr;  // ours, not Xlib's to free
    }
    XDestroyImage(image);
    xlib.XFlush(c_->display);
    afterCalls();
  }

  void sync() override {
    if (c_->broken) return;
    xlib.XSync(c_->display, False);
    afterCalls();
  }

  void destroy() override {
    if (window_ == 0) return;
    c_->surfaces.erase(window_);
    if (!c_->broken) {
      xlib.XFreeGC(c_->display, gc_);
      xlib.XDestroyWindow(c_->display, window_);
      xlib.XFlush(c_->display);
    }
    window_ = 0;
    mapped_ = false;
  }

  unsigned long nativeHandle() const override { return window_; }

  void handle(const XEvent& event) {
    if (event.type == Expose && event.xexpose.count == 0) {
      repaint();
    } else if (event.type == MapNotify && take_keyboard_ && mapped_) {
      // Only a viewable window can have the focus; without a window manager (the window is
      // override-redirect) nobody else gives it.
      xlib.XSetInputFocus(c_->display, window_, RevertToParent, CurrentTime);
      xlib.XFlush(c_->display);
    } else if (event.type == ButtonPress && event.xbutton.button == Button1 && mapped_) {
      // X counts rows from the top; windows count from the bottom.
      const double height = framebuffer_->height();
      events_->mouseDown(Point{static_cast<double>(event.xbutton.x),
                               height - 1 - static_cast<double>(event.xbutton.y)});
    } else if (event.type == KeyPress && mapped_) {
      XKeyEvent key = event.xkey;
      KeySym symbol = xlib.XLookupKeysym(&key, 0);
      events_->keyDown(symbol == XK_Return     ? KeyCode::kReturn
                       : symbol == XK_KP_Enter ? KeyCode::kKeypadEnter
                       : symbol == XK_Escape   ? KeyCode::kEscape
                                               : KeyCode::kOther);
    } else if (event.type == VisibilityNotify && event.xvisibility.state != VisibilityUnobscured &&
               floating() && mapped_) {
      xlib.XRaiseWindow(c_->display, window_);
      xlib.XFlush(c_->display);
    }
  }

 private:
  bool floating() const { return level_ >= kFloatingWindowLevel; }

  void create(const Rect& frame) {
    XSetWindowAttributes attributes{};
    // Override-redirect: no window manager frame, title or placement of its own.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(c_->display, c_->screen);
    attributes.border_pixel = 0;
    attributes.event_mask =
        ExposureMask | VisibilityChangeMask | StructureNotifyMask | ButtonPressMask | KeyPressMask;
    int x, y;
    unsigned width, height;
    geometry(frame, &x, &y, &width, &height);
    window_ = xlib.XCreateWindow(c_->display, RootWindow(c_->display, c_->screen), x, y, width,
                                 height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask,
                                 &attributes);
    gc_ = xlib.XCreateGC(c_->display, window_, 0, nullptr);
    // For window managers that look anyway: no decorations, a splash kept above.
    long motif[5] = {2 /* decorations field valid */, 0, 0 /* no decorations */, 0, 0};
    xlib.XChangeProperty(c_->display, window_, c_->motif_hints, c_->motif_hints, 32,
                         PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
    long above = static_cast<long>(c_->net_wm_state_above);
    xlib.XChangeProperty(c_->display, window_, c_->net_wm_state, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*>(&above), 1);
    long type = static_cast<long>(level_ >= kModalPanelWindowLevel ? c_->net_wm_window_type_dialog
                                                                   : c_->net_wm_window_type_splash);
    xlib.XChangeProperty(c_->display, window_, c_->net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*>(&type), 1);
    xlib.XStoreName(c_->display, window_, title_.c_str());
    c_->surfaces[window_] = this;
  }

  void geometry(const Rect& frame, int* x, int* y, unsigned* width, unsigned* height) const {
    double screen_height = DisplayHeight(c_->display, c_->screen);
    // X counts from the top-left corner; frames count from the bottom-left.
    *x = static_cast<int>(std::lround(frame.origin.x));
    *y = static_cast<int>(std::lround(screen_height - frame.origin.y - frame.size.height));
    // X windows cannot be empty; a 0 × 0 frame keeps a 1 × 1 window.
    auto extent = [](double points) {
      if (!(points >= 1)) return 1u;
      return points < kMaxWindowExtent ? static_cast<unsigned>(points)
                                       : static_cast<unsigned>(kMaxWindowExtent);
    };
    *width = extent(frame.size.width);
    *height = extent(frame.size.height);
  }

  void place(const Rect& frame) {
    int x, y;
    unsigned width, height;
    geometry(frame, &x, &y, &width, &height);
    xlib.XMoveResizeWindow(c_->display, window_, x, y, width, height);
  }

  void convert(int width, int height) {
    Channel red(c_->visual->red_mask), green(c_->visual->green_mask), blue(c_->visual->blue_mask);
    pixels_.resize(static_cast<size_t>(width) * height);
    const std::vector<uint8_t>& rgb = framebuffer_->rgb();
    for (size_t i = 0; i < pixels_.size(); ++i) {
      pixels_[i] = static_cast<uint32_t>(red.place(rgb[i * 3]) | green.place(rgb[i * 3 + 1]) |
                                         blue.place(rgb[i * 3 + 2]));
    }
  }

  // Replies read by Xlib may have queued events that the watcher cannot see on the socket.
  void afterCalls() {
    if (xlib.XQLength(c_->display) > 0) c_->queueDrain();
  }

  X11Connection* c_;
  const Framebuffer* framebuffer_;
  SurfaceEvents* events_;
  ::Window window_ = 0;
  GC gc_ = nullptr;
  bool mapped_ = false;
  int level_ = kNormalWindowLevel;
  std::string title_ = "Quillon";
  bool take_keyboard_ = false;
  std::vector<uint32_t> pixels_;
};

void X11Connection::queueDrain() {
  if (drain_queued.exchange(true)) return;
  PostToMainThread([this] { drain(); });
}

void X11Connection::drain() {
  drain_queued = false;
  if (broken) return;
  while (xlib.XPending(display) > 0) {
    XEvent event;
    xlib.XNextEvent(display, &event);
    auto it = surfaces.find(event.xany.window);
    if (it != surfaces.end()) it->second->handle(event);
  }
}

void X11Connection::watch() {
  int fd = ConnectionNumber(display);
  while (!broken) {
    if (drain_queued) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready <= 0) continue;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The server went away: stop talking to it rather than let Xlib end the process.
      broken = true;
      SystemLog("Lost the connection to the X display");
      return;
    }
    if (p.revents & POLLIN) queueDrain();
  }
}

bool DisplayRequested() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

}  // namespace

std::unique_ptr<WindowSurface> MakeScreenSurface(const Framebuffer* framebuffer,
                                                 SurfaceEvents* events) {
  if (!DisplayRequested()) return nullptr;
  X11Connection* c = Connection();
  if (c == nullptr) {
    SystemLog("Cannot open display %s; the window stays off screen", std::getenv("DISPLAY"));
    return nullptr;
  }
  return std::make_unique<X11Surface>(c, framebuffer, events);
}

bool ScreenSize(Size* size) {
  if (!DisplayRequested()) return false;
  X11Connection* c = Connection();
  if (c == nullptr) return false;
  size->width = DisplayWidth(c->display, c->screen);
  size->height = DisplayHeight(c->display, c->screen);
  return true;
}

}  // namespace detail
}  // namespace platform
