#include "support/x_input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace testsupport {
namespace {

// One connection per call: tests call these from threads of their own.
class Connection {
 public:
  explicit Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }
  bool hasXTest() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }

 private:
  Display* display_;
};

std::string WindowType(Display* display, ::Window window) {
  Atom property = XInternAtom(display, "_NET_WM_WINDOW_TYPE", True);
  if (property == 0) return std::string();
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_ATOM, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 1 && format == 32) {
    if (char* text = XGetAtomName(display, *reinterpret_cast<Atom*>(data))) {
      name = text;
      XFree(text);
    }
  }
  if (data != nullptr) XFree(data);
  return name;
}

}  // namespace

bool ClickAt(const std::string& display, int x, int y) {
  Connection c(display);
  if (!c.hasXTest()) return false;
  XTestFakeMotionEvent(c.get(), DefaultScreen(c.get()), x, y, CurrentTime);
  XTestFakeButtonEvent(c.get(), 1, True, CurrentTime);
  XTestFakeButtonEvent(c.get(), 1, False, CurrentTime);
  XSync(c.get(), False);
  return true;
}

bool PressKey(const std::string& display, unsigned long keysym) {
  Connection c(display);
  if (!c.hasXTest()) return false;
  KeyCode code = XKeysymToKeycode(c.get(), keysym);
  if (code == 0) return false;
  XTestFakeKeyEvent(c.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(c.get(), code, False, CurrentTime);
  XSync(c.get(), False);
  return true;
}

std::vector<ScreenWindow> ViewableWindows(const std::string& display) {
  std::vector<ScreenWindow> windows;
  Connection c(display);
  if (c.get() == nullptr) return windows;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(c.get(), DefaultRootWindow(c.get()), &root, &parent, &children, &count)) {
    return windows;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(c.get(), children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable) continue;
    ScreenWindow w;
    w.id = children[i];
    w.x = attributes.x;
    w.y = attributes.y;
    w.width = attributes.width;
    w.height = attributes.height;
    w.override_redirect = attributes.override_redirect;
    w.type = WindowType(c.get(), children[i]);
    char* name = nullptr;
    if (XFetchName(c.get(), children[i], &name) && name != nullptr) {
      w.name = name;
      XFree(name);
    }
    XClassHint hint{};
    if (XGetClassHint(c.get(), children[i], &hint)) {
      w.wm_class = std::string(hint.res_name ? hint.res_name : "") + "/" +
                   (hint.res_class ? hint.res_class : "");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    windows.push_back(w);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

bool WaitForWindowOfType(const std::string& display, const std::string& type,
                         std::chrono::milliseconds limit, ScreenWindow* found) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (const ScreenWindow& w : ViewableWindows(display)) {
      if (w.type == type) {
        if (found != nullptr) *found = w;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace testsupport
