// What a person is told of a failure: the last one noted is the one told, each is one sentence,
// and a log line that noted nothing of its own reads without the log's tags.
#include "util/run_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunFailure, TheLastOneNotedIsTheOneTold) {
  // No failure may have been noted in this process before this line, so the test has to run ahead
  // of any other that calls NoteRunFailure.
  EXPECT_FALSE(LastRunFailure().has_value());
  NoteRunFailure(FailureRemedy::kTryAgainOnline, "The download from %s failed: %s",
                 "http://127.0.0.1:9/x.txt", "Couldn't connect to server");
  std::optional<RunFailure> first = LastRunFailure();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->what,
            "The download from http://127.0.0.1:9/x.txt failed: Couldn't connect to server.");
  EXPECT_EQ(first->remedy, FailureRemedy::kTryAgainOnline);
  NoteRunFailure(FailureRemedy::kReinstall, "Its main class %s could not be loaded.", "a.B");
  std::optional<RunFailure> second = LastRunFailure();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->what, "Its main class a.B could not be loaded.");
  EXPECT_EQ(second->remedy, FailureRemedy::kReinstall);
}

// Blanks and line ends at the end go first, then a stop is added unless the text already closes
// with a mark: "It failed  " gains one, while "It failed!\n" only loses its line end.
TEST(RunFailure, EachSentenceEndsWithOneStop) {
  const struct {
    const char* noted;
    const char* told;
  } cases[] = {
      {"It failed", "It failed."},      {"It failed.", "It failed."},
      {"It failed!\n", "It failed!"},   {"It failed  ", "It failed."},
      {"Is it there?", "Is it there?"},
  };
  for (const auto& c : cases) {
    NoteRunFailure(FailureRemedy::kTryAgain, "%s", c.noted);
    EXPECT_EQ(LastRunFailure()->what, c.told) << c.noted;
  }
}

// A tag goes together with the blank after it, wherever it stands, while a bracket that is never
// closed stays. In "[a [b] c" the inner pair is the tag, which leaves "[a c" and then the stop. An
// empty line gains no stop.
TEST(PlainFailureText, DropsTheLogsTagsAndItsClosingWords) {
  const struct {
    const char* line;
    const char* plain;
  } cases[] = {
      {"[JREDownload] Failed to download JRE version file", "Failed to download JRE version file."},
      {"Damaged tail: record 2 of 2 of the application is missing or incomplete. Cannot run!",
       "Damaged tail: record 2 of 2 of the application is missing or incomplete."},
      {"[Extractor] [Launch] Nothing to start", "Nothing to start."},
      {"Another run holds [Quillon] x", "Another run holds x."},
      {"array[0 is odd", "array[0 is odd."},
      {"[a [b] c", "[a c."},
      {"No private JRE available!", "No private JRE available!"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlainFailureText(c.line), c.plain) << c.line;
  }
}

}  // namespace
