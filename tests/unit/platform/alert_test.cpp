// The alert panel without a screen: laid out and drawn into its window's framebuffer (text
// included), but answered by nobody, so runModal returns at once; and how texts are broken into
// lines. Clicks and keys are tested on a real X display (tests/e2e/alert_x11_test.cpp).
#include "platform/alert.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;
using platform::Alert;
using platform::AlertResponse;
using platform::Color;
using platform::Rect;

constexpr uint32_t kBackground = 0xECECEC;

// Pixels of the framebuffer inside r (window coordinates) that are neither the background nor
// white: what text and edges drew there.
int InkIn(const platform::Framebuffer& fb, const Rect& r, uint32_t background) {
  int ink = 0;
  for (int y = static_cast<int>(r.origin.y); y < r.origin.y + r.size.height; ++y) {
    for (int x = static_cast<int>(r.origin.x); x < r.origin.x + r.size.width; ++x) {
      uint32_t rgb = fb.pixelAtPoint(x, y).rgb();
      if (rgb != background && rgb != 0xFFFFFF) ++ink;
    }
  }
  return ink;
}

class AlertHeadless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }
  void SetUp() override { platform::Application::Shared().runPending(); }
};

// No screen: runModal neither shows nor waits, however long the limit, and says so; the panel
// is drawn all the same, the texts where the layout puts them.
TEST_F(AlertHeadless, ReturnsAtOnceWithTheTextsDrawn) {
  Alert alert;
  alert.setMessageText(
      "Damaged tail: record 2 of 4 of the GU is missing or incomplete. Cannot run!");
  alert.setInformativeText(
      "Log file: /home/someone/Library/Application Support/Quillon-X/logs/"
      "Wrapper-2026-01-01-00-00-00-000.log");
  alert.addButtonWithTitle("OK");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(alert.runModal(60s), AlertResponse::kNoScreen);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  ASSERT_TRUE(alert.window());
  EXPECT_FALSE(alert.window()->onDisplay());
  EXPECT_TRUE(alert.window()->isClosed());
  const platform::Framebuffer& fb = alert.window()->framebuffer();
  const platform::AlertLayout layout = alert.layout();
  EXPECT_EQ(fb.width(), 460);
  EXPECT_EQ(fb.height(), static_cast<int>(layout.frame.size.height));
  // The message wraps to two lines, the path to two as well.
  EXPECT_GT(layout.message.size.height, 30);
  EXPECT_GT(layout.informative.size.height, 25);
  EXPECT_GT(InkIn(fb, layout.message, kBackground), 400);
  EXPECT_GT(InkIn(fb, layout.informative, kBackground), 300);
  // Between the texts and around them, nothing but the background.
  const Rect gap{platform::Point{layout.message.origin.x,
                                 layout.informative.origin.y + layout.informative.size.height},
                 platform::Size{layout.message.size.width, layout.message.origin.y -
                                                               layout.informative.origin.y -
                                                               layout.informative.size.height}};
  EXPECT_EQ(InkIn(fb, gap, kBackground), 0);
  // The button: blue, with a white title in its middle (anti-aliased: light pixels).
  const Rect& button = layout.button;
  EXPECT_EQ(
      fb.pixelAtPoint(static_cast<int>(button.origin.x) + 3, static_cast<int>(button.origin.y) + 3)
          .rgb(),
      0x2A6FDBu);
  int light = 0;
  for (int y = static_cast<int>(button.origin.y); y < button.origin.y + button.size.height; ++y) {
    for (int x = static_cast<int>(button.origin.x); x < button.origin.x + button.size.width; ++x) {
      if (fb.pixelAtPoint(x, y).red > 0xC0) ++light;
    }
  }
  EXPECT_GT(light, 20);
  if (const char* keep = getenv("QUILLON_SCREENSHOT_DIR")) {
    EXPECT_TRUE(alert.window()->writePng(std::string(keep) + "/alert-headless.png"));
  }
}

// A title is one line above the message and names the alert's window; without one the message
// is the first thing on the panel.
TEST_F(AlertHeadless, ATitleStandsAboveTheMessageAndNamesTheWindow) {
  for (const std::string title : {"Sample Editor", ""}) {
    SCOPED_TRACE(title);
    Alert alert;
    if (!title.empty()) alert.setTitle(title);
    alert.setMessageText("The Java runtime refused to start.");
    alert.setInformativeText("Log file: /tmp/x.log");
    EXPECT_EQ(alert.runModal(1s), AlertResponse::kNoScreen);
    const platform::Framebuffer& fb = alert.window()->framebuffer();
    const platform::AlertLayout layout = alert.layout();
    const double top = layout.frame.size.height - 20;  // the padding above the first text
    if (title.empty()) {
      EXPECT_EQ(layout.title.size.height, 0);
      EXPECT_EQ(layout.message.origin.y + layout.message.size.height, top);
      EXPECT_EQ(alert.window()->title(), "Quillon");
      continue;
    }
    EXPECT_EQ(alert.window()->title(), title);
    EXPECT_GT(layout.title.size.height, 15);
    EXPECT_EQ(layout.title.origin.y + layout.title.size.height, top);
    EXPECT_LT(layout.message.origin.y + layout.message.size.height, layout.title.origin.y);
    EXPECT_GT(InkIn(fb, layout.title, kBackground), 150);
    EXPECT_GT(InkIn(fb, layout.message, kBackground), 150);
  }
}

TEST(WrapText, BreaksAtSpacesThenInsideWordsAndCutsWithAnEllipsis) {
  // Every byte is one unit wide, so a width of 10 holds ten bytes.
  auto bytes = [](const std::string& s) { return static_cast<double>(s.size()); };
  const struct {
    const char* text;
    size_t max_lines;
    std::vector<std::string> lines;
  } cases[] = {
      {"short", 5, {"short"}},
      {"two words here", 5, {"two words", "here"}},
      {"line\nbreaks\n\nkept\n", 5, {"line", "breaks", "", "kept"}},
      {"/a/very/long/path/without/spaces", 5, {"/a/very/lo", "ng/path/wi", "thout/spac", "es"}},
      {"one two three four five six", 2, {"one two", "three f\xE2\x80\xA6"}},
      // A two-byte character is never split: "é" stays whole at the break.
      {"abcdefghi\xC3\xA9xyz", 5, {"abcdefghi", "\xC3\xA9xyz"}},
      {"", 3, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::WrapText(c.text, 10, bytes, c.max_lines), c.lines);
  }
}

}  // namespace
