// The splash window: a borderless white window floating above the others that shows the
// application's splash image and, below it, an optional 18-pixel progress strip (a determinate
// bar, or moving diagonal stripes). There is one splash per process and its whole state lives
// here.
//
// Threads: the operations may be called from any thread (the Extractor calls them from the
// runner thread). Each hands its work to the main thread and waits for it (a synchronous
// hand-over; on the main thread the work runs directly), so the main thread must be serving its
// loop (platform::Application::run) whenever one is called, or the call never returns. The
// splash state is touched only on the main thread, which is why no lock guards it. While the
// stripes move, a redraw thread posts a redraw to the main thread every 0.03 s without waiting;
// it is stopped by cancellation, never joined.
//
// Output: some lines are printed straight to standard output (no log prefix, not in the log
// file), others go to the system log; each operation below says which.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/image.h"
#include "platform/view.h"
#include "platform/window.h"

// The splash window's content view. Its only behaviour of its own is drawing the splash.
class SplashView : public platform::View {
 public:
  using platform::View::View;
  // White, the splash image one buffer below the top edge and horizontally centred, and the
  // progress strip along the bottom edge for the current progress. Advances the stripe phase
  // on every draw while the progress is -1. Main thread.
  void drawRect(const platform::Rect& dirtyRect) override;
};

// The record of one redraw thread: cancelled by the splash, finished when the thread has left
// its loop. Shared between the splash state and the thread itself; both flags are atomic.
class RedrawThread {
 public:
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool isFinished() const { return finished_; }
  void markFinished() { finished_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
};

class Redrawer {
 public:
  // The redraw thread's body: system-logs "Redrawer running!\n", then until the thread is
  // cancelled sleeps 0.03 s and posts a whole-view redraw of view to the main thread (not
  // waiting). Cancellation is looked at before each sleep.
  void runThread(std::shared_ptr<SplashView> view, const RedrawThread& thread);
};

// The process-wide splash state. Touch it on the main thread only.
struct SplashState {
  std::shared_ptr<platform::Window> window;  // none before InitSplash and after cleanup
  std::shared_ptr<SplashView> view;
  std::shared_ptr<platform::Image> splashImage;
  int32_t baseWidth = 300;
  int32_t baseHeight = 300;
  int32_t progress = -100;  // -100 no strip, -1 stripes, 0..100 determinate bar
  int animationPhase = 0;
  int animationCycle = 0;  // the stripe tile's width once InitSplash has run
  std::shared_ptr<RedrawThread> redrawThread;
  std::shared_ptr<Redrawer> redrawer;  // made on first use and kept
  std::shared_ptr<platform::Image> fillTile;
  std::shared_ptr<platform::Image> trackTile;
  std::shared_ptr<platform::Image> stripeTile;
  // The last splash buffer that had to be clamped, as asked and as used, so that a clamp is
  // logged once and not at every draw.
  int32_t clampedBufferAsked = 0;
  int32_t clampedBufferUsed = 0;
};

// The one splash state (never destroyed: exit() may come from another thread while the main
// thread draws). Main thread only.
SplashState& Splash();

// The splash buffer (pixels around the image) is a process-wide value owned by the launch
// properties; the splash only reads it, at every resize and redraw. The owner installs its
// reader here once, before the first splash operation. Without a reader the buffer is 0. Any
// thread; the reader itself must be safe to call from the main thread.
void SetSplashBufferReader(int32_t (*reader)());
int32_t SplashBuffer();

// The largest splash buffer used, whatever the params file asks for.
constexpr int32_t kMaxSplashBuffer = 2000;

// The buffer the window is sized and drawn with: SplashBuffer() clamped to 0 up to
// kMaxSplashBuffer, and further so that the window with the strip fits the main screen around
// the current image (0 when the image alone fills the screen). The params file is not signed,
// and a buffer of 100000 asked for a framebuffer of tens of gigabytes. A clamp is logged
// ("[Splash] Splash buffer %d is out of range ...") once for each value and image size. Main
// thread.
int32_t EffectiveSplashBuffer();

// Creates the window (borderless, white, with shadow, off screen, at (0, 0) with the base
// size), the three tiles and the view. Prints "[Splash] Initing splash...\n" and
// "[Splash] Loading images...\n". A window from an earlier InitSplash is closed first.
void InitSplash();

// Prints "[Splash] configureSplash with URL %s\n", loads the PNG at path as the splash image
// (an image that cannot be loaded, or is larger than platform::kMaxImagePixels, leaves none and
// a 0 × 0 base size, and logs "[Splash] The splash image <path> <why>\n"), sizes the window for
// it without the strip, and system-logs "Image Size: %.0f : %.0f".
void configureSplash(const std::string& path);

// System-logs "ShowSplash"; puts the window on screen at the floating level, centred, in front,
// and sets the stripes moving when the progress is -1.
void ShowSplash();
// System-logs "HideSplash"; takes the window off screen (it can be shown again) and stops the
// stripes' redraw thread.
void HideSplash();

// -100 hides the strip, -1 starts the stripes, 0 to 100 shows a bar at that percentage. Below
// -100 counts as 0, above 100 as 100. The same value again does nothing. Entering or leaving
// -100 resizes the window by the strip's 18 pixels, keeping its centre. The stripes' redraw
// thread runs only while the window is on screen: a window never shown (a preparation, a
// silent run) gets none.
void SetProgress(int32_t value);

// System-logs "Called splash.cleanup" on the calling thread and "Synced call to splash.cleanup"
// on the main thread; takes the window down for good and stops the redraw thread. Later window
// operations do nothing; SetProgress still updates the state.
void cleanup();

// Resizes the window to width × height keeping its centre, printing "[Splash] Resizing to %d
// %d\n". Without a window only the line is printed.
void ResizeSplash(int32_t width, int32_t height);

// An image of width × height points from 24-bit pixels stored blue, green, red, rows top first,
// each row padded with zero bytes to a multiple of 4 bytes. data must hold height padded rows.
std::shared_ptr<platform::Image> MakeTileImage(const unsigned char* data, int width, int height);

// For tests: takes the splash down like cleanup (without its log lines) and restores the
// initial state (no window, no image, 300 × 300, progress -100, phase 0, no tiles). Any thread.
void ResetSplashForTests();
