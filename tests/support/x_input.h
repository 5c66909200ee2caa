// A person at an X display, for tests: real pointer clicks and key presses through the XTest
// extension (the server delivers them to whatever window is on top at that point, as it would a
// person's), and the top-level windows that are on screen.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// Moves the pointer to (x, y) on the screen (top-left origin) and clicks the primary button
// there. False when the display cannot be opened or has no XTest.
bool ClickAt(const std::string& display, int x, int y);

// Presses and releases the key of an X keysym (XK_Return...). False as ClickAt.
bool PressKey(const std::string& display, unsigned long keysym);

struct ScreenWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen, top-left origin
  bool override_redirect = false;
  std::string type;      // the _NET_WM_WINDOW_TYPE atom's name, or empty
  std::string name;      // WM_NAME, or empty
  std::string wm_class;  // WM_CLASS: its instance name and its class, "instance/class"; or empty
};

// The root's children that are viewable, bottom to top.
std::vector<ScreenWindow> ViewableWindows(const std::string& display);

// Waits until a viewable window has the type ("_NET_WM_WINDOW_TYPE_DIALOG"), polling every
// 20 ms; false when limit passes first.
bool WaitForWindowOfType(const std::string& display, const std::string& type,
                         std::chrono::milliseconds limit, ScreenWindow* found);

}  // namespace testsupport
