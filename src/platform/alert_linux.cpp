// The alert panel drawn by the platform layer itself: a plain window whose view draws the texts
// with the system font and a default button, shown through the same surfaces as every window
// (an X window when there is a display).
#include "platform/alert.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/font.h"
#include "platform/view.h"
#include "platform/window.h"
#include "platform/window_levels.h"

namespace platform {
namespace {

constexpr double kWidth = 460;
constexpr double kPadding = 20;
constexpr double kGap = 10;
constexpr double kButtonGap = 18;
constexpr double kButtonWidth = 88;
constexpr double kButtonHeight = 28;
constexpr double kTitleSize = 16;
constexpr double kMessageSize = 14;
constexpr double kInformativeSize = 12;
constexpr double kButtonTitleSize = 13;
constexpr size_t kTitleLines = 1;
constexpr size_t kMessageLines = 8;
constexpr size_t kInformativeLines = 6;

constexpr Color kBackground = Color::FromRgb(0xECECEC);
constexpr Color kBorder = Color::FromRgb(0x8C8C8C);
constexpr Color kMessageColor = Color::FromRgb(0x1A1A1A);
constexpr Color kInformativeColor = Color::FromRgb(0x3C3C3C);
constexpr Color kButtonFill = Color::FromRgb(0x2A6FDB);
constexpr Color kButtonEdge = Color::FromRgb(0x1D56B3);
constexpr Color kButtonTitle = Color::White();

// Lines of one text in one font, and the height they take.
struct TextBlock {
  std::shared_ptr<const Font> font;
  std::vector<std::string> lines;
  double lineHeight() const { return font ? std::ceil(font->lineHeight()) : kMessageSize; }
  double height() const { return lines.empty() ? 0 : lineHeight() * lines.size(); }
};

TextBlock Wrap(const std::string& text, double size, FontWeight weight, size_t max_lines) {
  TextBlock block;
  block.font = Font::SystemFont(size, weight);
  if (text.empty()) return block;
  const Font* font = block.font.get();
  auto measure = [font](const std::string& line) { return font ? font->widthOfText(line) : 0.0; };
  block.lines = WrapText(text, kWidth - 2 * kPadding, measure, max_lines);
  return block;
}

// Draws the block's lines from the top edge of area downwards.
void DrawBlock(const TextBlock& block, const Rect& area, Color color) {
  if (!block.font) return;
  double top = area.origin.y + area.size.height;
  for (const std::string& line : block.lines) {
    top -= block.lineHeight();
    // The baseline sits a descender above the line's bottom edge.
    const double baseline = top + std::ceil(block.font->descender());
    block.font->drawText(line, Point{area.origin.x, baseline}, color);
  }
}

void StrokeRect(const Rect& r, Color color) {
  RectFill(MakeRect(r.origin.x, r.origin.y, r.size.width, 1), color);
  RectFill(MakeRect(r.origin.x, r.origin.y + r.size.height - 1, r.size.width, 1), color);
  RectFill(MakeRect(r.origin.x, r.origin.y, 1, r.size.height), color);
  RectFill(MakeRect(r.origin.x + r.size.width - 1, r.origin.y, 1, r.size.height), color);
}

bool Inside(const Rect& r, Point p) {
  return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
         p.y < r.origin.y + r.size.height;
}

}  // namespace

// What the alert, its view (main thread) and the thread waiting in runModal share. The texts and
// layout are written on the main thread before the window shows, and read there afterwards;
// answered is guarded by lock.
struct Alert::Panel {
  std::string title;
  std::string message;
  std::string informative;
  std::string button = "OK";
  std::function<void(const AlertLayout&)> shown;

  TextBlock title_block;
  TextBlock message_block;
  TextBlock informative_block;
  std::shared_ptr<const Font> button_font;
  AlertLayout layout;
  std::shared_ptr<Window> window;

  std::mutex lock;
  std::condition_variable answered_changed;
  bool answered = false;

  void answer() {
    {
      std::lock_guard<std::mutex> hold(lock);
      answered = true;
    }
    answered_changed.notify_all();
  }
  bool isAnswered() {
    std::lock_guard<std::mutex> hold(lock);
    return answered;
  }

  // Lays the panel out top-down: padding, title, gap, message, gap, informative text, gap,
  // button row, padding (a title or text that is empty takes no room, nor its gap).
  void lay() {
    title_block = Wrap(title, kTitleSize, FontWeight::kBold, kTitleLines);
    message_block = Wrap(message, kMessageSize, FontWeight::kBold, kMessageLines);
    informative_block =
        Wrap(informative, kInformativeSize, FontWeight::kRegular, kInformativeLines);
    button_font = Font::SystemFont(kButtonTitleSize, FontWeight::kRegular);
    const double title_height = title_block.height();
    const double title_gap = title_height > 0 ? kGap : 0;
    const double message_height = message_block.height();
    const double informative_height = informative_block.height();
    const double height = std::ceil(kPadding + title_height + title_gap + message_height +
                                    (informative_height > 0 ? kGap + informative_height : 0) +
                                    kButtonGap + kButtonHeight + kPadding);
    const double text_width = kWidth - 2 * kPadding;
    layout.title = MakeRect(kPadding, height - kPadding - title_height, text_width, title_height);
    layout.message = MakeRect(kPadding, layout.title.origin.y - title_gap - message_height,
                              text_width, message_height);
    layout.informative =
        MakeRect(kPadding,
                 layout.message.origin.y - (informative_height > 0 ? kGap : 0) - informative_height,
                 text_width, informative_height);
    layout.button =
        MakeRect(kWidth - kPadding - kButtonWidth, kPadding, kButtonWidth, kButtonHeight);
    layout.frame = MakeRect(0, 0, kWidth, height);
  }

  void draw(const Rect& bounds) {
    RectFill(bounds, kBackground);
    StrokeRect(bounds, kBorder);
    DrawBlock(title_block, layout.title, kMessageColor);
    DrawBlock(message_block, layout.message, kMessageColor);
    DrawBlock(informative_block, layout.informative, kInformativeColor);
    RectFill(layout.button, kButtonFill);
    StrokeRect(layout.button, kButtonEdge);
    if (button_font) {
      const double title_width = button_font->widthOfText(button);
      const double x = layout.button.origin.x + std::floor((kButtonWidth - title_width) / 2);
      const double text_height = button_font->ascender() - button_font->descender();
      const double baseline = layout.button.origin.y +
                              std::floor((kButtonHeight - text_height) / 2) +
                              std::ceil(button_font->descender());
      button_font->drawText(button, Point{x, baseline}, kButtonTitle);
    }
  }
};

namespace {

class AlertView : public View {
 public:
  AlertView(Rect frame, std::weak_ptr<Alert::Panel> panel)
      : View(frame), panel_(std::move(panel)) {}
  bool isOpaque() const override { return true; }
  bool acceptsFirstResponder() const override { return true; }

  void drawRect(const Rect&) override {
    if (auto panel = panel_.lock()) panel->draw(bounds());
  }
  void mouseDown(Point location) override {
    auto panel = panel_.lock();
    if (panel && Inside(panel->layout.button, location)) panel->answer();
  }
  void keyDown(KeyCode key) override {
    auto panel = panel_.lock();
    if (panel && (key == KeyCode::kReturn || key == KeyCode::kKeypadEnter)) panel->answer();
  }

 private:
  std::weak_ptr<Alert::Panel> panel_;
};

}  // namespace

Alert::Alert() : panel_(std::make_shared<Panel>()) {}

Alert::~Alert() = default;

void Alert::setTitle(const std::string& title) {
  panel_->title = title;
}

void Alert::setMessageText(const std::string& text) {
  panel_->message = text;
}

void Alert::setInformativeText(const std::string& text) {
  panel_->informative = text;
}

void Alert::addButtonWithTitle(const std::string& title) {
  panel_->button = title;
}

void Alert::setShownHandler(std::function<void(const AlertLayout&)> handler) {
  panel_->shown = std::move(handler);
}

AlertResponse Alert::runModal(std::chrono::milliseconds limit) {
  std::shared_ptr<Panel> panel = panel_;
  {
    std::lock_guard<std::mutex> hold(panel->lock);
    panel->answered = false;
  }
  bool on_screen = false;
  RunOnMainThreadSync([&] {
    panel->lay();
    panel->window = Window::Create(panel->layout.frame, kWindowStyleMaskBorderless,
                                   BackingStoreType::kBuffered, true);
    panel->window->setBackgroundColor(kBackground);
    if (!panel->title.empty()) panel->window->setTitle(panel->title);
    panel->window->setContentView(std::make_shared<AlertView>(
        MakeRect(0, 0, kWidth, panel->layout.frame.size.height), panel));
    panel->window->setLevel(kModalPanelWindowLevel);
    panel->window->center();
    panel->window->makeKeyAndOrderFront();
    panel->layout.frame = panel->window->frame();
    on_screen = panel->window->onDisplay();
    if (on_screen) {
      panel->window->syncWithScreen();
      panel->layout.nativeHandle = panel->window->nativeHandle();
      if (panel->shown) panel->shown(panel->layout);
    }
  });
  AlertResponse response = AlertResponse::kNoScreen;
  if (on_screen) {
    bool answered;
    if (IsMainThread()) {
      // Nobody else serves the loop that delivers the answer: serve it while waiting.
      answered = Application::Shared().runUntil([&] { return panel->isAnswered(); }, limit);
    } else {
      std::unique_lock<std::mutex> hold(panel->lock);
      answered = panel->answered_changed.wait_for(hold, limit, [&] { return panel->answered; });
    }
    response = answered ? AlertResponse::kFirstButton : AlertResponse::kTimedOut;
  }
  RunOnMainThreadSync([&] { panel->window->close(); });
  return response;
}

std::shared_ptr<Window> Alert::window() const {
  return panel_->window;
}

AlertLayout Alert::layout() const {
  return panel_->layout;
}

}  // namespace platform
