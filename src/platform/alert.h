// Alerts: a window that tells the person at the screen something went wrong and waits for an
// answer, the stand-in for the product platform's alert panel. It shows a title, a message in
// bold, an informative text below it and one button, centred on the main screen above every other
// window (the splash included), and takes the keyboard: the button, Return or Enter answers it.
//
// Without a screen (headless, as windows are when there is no display) the alert is laid out
// and drawn into its window's framebuffer all the same, but nobody can answer it: runModal
// returns at once.
//
// Threads: an Alert object belongs to the thread that calls runModal. The window work always
// runs on the main thread, which must serve its loop while runModal waits (on the main thread
// itself, runModal serves the loop while it waits).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/view_geometry.h"

namespace platform {

class Window;

enum class AlertResponse {
  kFirstButton,  // the button was clicked, or Return or Enter pressed
  kTimedOut,     // the time limit passed first
  kNoScreen,     // there is no screen to show it on: nobody could answer
};

// Where the parts of a shown alert are, in its window's coordinates (origin bottom-left), and
// the window itself.
struct AlertLayout {
  Rect frame;  // the window's frame on the screen
  Rect title;  // empty without a title
  Rect message;
  Rect informative;
  Rect button;
  unsigned long nativeHandle = 0;
};

class Alert {
 public:
  Alert();
  ~Alert();
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  // The title: one line above the message, in a larger bold face, and the name of the alert's
  // window on the screen. None unless set.
  void setTitle(const std::string& title);
  // Texts are UTF-8 and wrap at word boundaries (a longer word or path anywhere); the message
  // shows at most 8 lines, the informative text 6, the last ending in an ellipsis when cut.
  void setMessageText(const std::string& text);
  void setInformativeText(const std::string& text);
  // The button's title ("OK" unless set). An alert here has one button.
  void addButtonWithTitle(const std::string& title);

  // Called on the main thread once the window is on screen and drawn, with its layout.
  void setShownHandler(std::function<void(const AlertLayout&)> handler);

  // Shows the alert and waits until it is answered or limit passes, then takes it down. Any
  // thread (see above); returns at once with kNoScreen headless.
  AlertResponse runModal(std::chrono::milliseconds limit);

  // The window of the last runModal, closed by now but with its framebuffer, and its layout
  // (for tests). Main thread.
  std::shared_ptr<Window> window() const;
  AlertLayout layout() const;

  // The platform's own part: what the window, its view and runModal share.
  struct Panel;

 private:
  std::shared_ptr<Panel> panel_;
};

// Breaks text into lines no wider than width as measure tells it: at spaces, at line feeds
// (kept as breaks), and inside a word only when the word alone is wider (between characters,
// never inside one). At most max_lines lines; when text is cut, the last line ends with "…"
// and still fits. Portable.
std::vector<std::string> WrapText(const std::string& text, double width,
                                  const std::function<double(const std::string&)>& measure,
                                  size_t max_lines);

}  // namespace platform
