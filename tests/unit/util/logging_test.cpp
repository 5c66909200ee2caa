#include "util/logging.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::StderrCapture;
using testsupport::StdoutCapture;
using testsupport::TempDir;

// Splits one entry into its elapsed milliseconds and its message, checking that the prefix is
// exactly "+%-8llu ". False when the text does not start with such a prefix.
bool SplitEntry(const std::string& text, uint64_t* elapsed, std::string* message) {
  if (text.size() < 2 || text[0] != '+') return false;
  size_t digits = 1;
  while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) digits++;
  size_t width = digits - 1;
  if (width == 0) return false;
  size_t prefix = 1 + (width < 8 ? 8 : width) + 1;
  if (text.size() < prefix || text.find_first_not_of(' ', digits) != prefix) return false;
  *elapsed = std::stoull(text.substr(1, width));
  *message = text.substr(prefix);
  return true;
}

// The messages of the entries in text, one entry per line; fails the test on a line that does
// not carry a proper prefix.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    uint64_t elapsed = 0;
    std::string message;
    EXPECT_TRUE(SplitEntry(line, &elapsed, &message)) << "no prefix: " << line;
    messages.push_back(message);
  }
  return messages;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

TEST(LogPrefix, PlusNumberPaddedToEightThenOneSpace) {
  const struct {
    uint64_t elapsed;
    const char* prefix;
  } cases[] = {
      {0, "+0        "},
      {15, "+15       "},
      {12345678, "+12345678 "},
      {123456789, "+123456789 "},
      {UINT64_MAX, "+18446744073709551615 "},
  };
  for (const auto& c : cases) EXPECT_EQ(LogPrefix(c.elapsed), c.prefix) << c.elapsed;
}

TEST(LogMessage, VeryFirstEntryOfAProcessShowsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process starts with fresh logging state; it reports what it printed on stderr.
  EXPECT_EXIT(
      {
        StdoutCapture capture;
        LogMessage("first %s\n", "entry");
        std::string out = capture.Finish();
        fprintf(stderr, "[%s]", out.c_str());
        exit(out == "+0        first entry\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogMessage, PrefixCountsMillisecondsSinceThePreviousEntry) {
  StdoutCapture capture;
  LogMessage("[Test] before\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  LogMessage("[Test] after\n");
  std::vector<std::string> lines = Lines(capture.Finish());
  ASSERT_EQ(lines.size(), 2u);
  uint64_t elapsed = 0;
  std::string message;
  ASSERT_TRUE(SplitEntry(lines[1], &elapsed, &message)) << lines[1];
  EXPECT_EQ(message, "[Test] after");
  EXPECT_GE(elapsed, 40u);
  EXPECT_LT(elapsed, 1000u);
}

TEST(LogMessage, EntriesFromManyThreadsNeverInterleave) {
  const int threads = 8, entries = 200;
  const std::string filler(300, 'x');
  StdoutCapture capture;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < entries; i++) LogMessage("[T%d] entry %d %s\n", t, i, filler.c_str());
    });
  }
  for (std::thread& th : pool) th.join();
  std::vector<std::string> messages = Messages(capture.Finish());
  ASSERT_EQ(messages.size(), static_cast<size_t>(threads * entries));
  // Every line is one whole entry, and each thread's entries arrive complete and in order.
  std::vector<int> next(threads, 0);
  for (const std::string& m : messages) {
    int t = -1, i = -1;
    char rest[301] = {};
    ASSERT_EQ(sscanf(m.c_str(), "[T%d] entry %d %300s", &t, &i, rest), 3) << m;
    ASSERT_TRUE(t >= 0 && t < threads) << m;
    EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << m;
    EXPECT_EQ(m, "[T" + std::to_string(t) + "] entry " + std::to_string(i) + " " + filler);
  }
}

TEST(LogFile, FileAndStdoutCarryTheSameEntries) {
  TempDir home;
  const std::string master = home / "Quillon-LogTest";
  testsupport::MakeDirs(master + "/logs");  // a run makes the master folder's subfolders first
  StdoutCapture capture;
  OpenLogFile(master);
  LogMessage("[Test] number %d\n", 7);
  LogMessage("[Test] open line ");  // no newline: the next prefix follows on this line
  LogMessage("continues\n");
  LogSectionStart("Extracting wrapper tail");
  LogSectionEnd("Extracting wrapper tail");
  CloseLogFile();
  LogMessage("[Test] after close\n");
  std::string out = capture.Finish();

  std::vector<std::string> logs = FilesIn(master + "/logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      logs[0],
      std::regex(R"(Wrapper-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{3}\.log)")))
      << logs[0];
  const std::string path = master + "/logs/" + logs[0];
  const std::string file = testsupport::ReadFile(path);

  // The announcement reaches stdout only; from there to the closing entry stdout and the file
  // are byte for byte the same.
  const std::string announce = "[Extractor] Logging to " + path + "\n";
  size_t at = out.find(announce);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(file.find("Logging to"), std::string::npos);
  std::string after = out.substr(at + announce.size());
  ASSERT_GE(after.size(), file.size());
  EXPECT_EQ(after.substr(0, file.size()), file);

  const std::string closing = "[Utils] Closing logging file.\n";
  ASSERT_GE(file.size(), closing.size());
  EXPECT_EQ(file.substr(file.size() - closing.size()), closing);
  EXPECT_EQ(file.find("after close"), std::string::npos);
  EXPECT_NE(after.find("after close"), std::string::npos);

  std::vector<std::string> messages = Messages(file);
  const std::string plus(48, '+'), minus(48, '-');
  ASSERT_EQ(messages.size(), 9u) << file;
  EXPECT_EQ(messages[0], "[Test] number 7");
  // The open line holds the next entry's prefix in its middle.
  const std::string open = "[Test] open line ";
  ASSERT_EQ(messages[1].substr(0, open.size()), open);
  uint64_t elapsed = 0;
  std::string continued;
  EXPECT_TRUE(SplitEntry(messages[1].substr(open.size()), &elapsed, &continued)) << messages[1];
  EXPECT_EQ(continued, "continues");
  const std::vector<std::string> banners = {
      plus,  "+++ Start: Extracting wrapper tail", plus,
      minus, "--- End: Extracting wrapper tail",   minus,
  };
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 2, messages.begin() + 8), banners);
  EXPECT_EQ(messages[8], "[Utils] Closing logging file.");
}

TEST(LogFile, UnopenableFileLeavesLoggingOnStdout) {
  TempDir home;
  testsupport::WriteFile(home / "plain-file", "x");
  const std::string master = home / "plain-file/Quillon-X";  // parent is a file
  StdoutCapture capture;
  OpenLogFile(master);
  LogMessage("[Test] still here\n");
  CloseLogFile();
  CloseLogFile();  // nothing open: only the message
  std::string out = capture.Finish();
  std::vector<std::string> messages = Messages(out);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(messages.end() - 3, messages.end()),
            std::vector<std::string>({"[Test] still here", "[Utils] Closing logging file.",
                                      "[Utils] Closing logging file."}));
}

TEST(LogAlert, ThreeEntriesAndTheBareMessageInTheSystemLog) {
  StderrCapture err;
  StdoutCapture out;
  LogAlert("No private JRE available!\n");
  std::string printed = out.Finish();
  std::string system_log = err.Finish();
  const std::string stars(43, '*');
  EXPECT_EQ(Messages(printed),
            std::vector<std::string>({stars, "No private JRE available!", stars}));
  EXPECT_EQ(printed.back(), '\n');
  std::vector<std::string> lines = Lines(system_log);
  ASSERT_EQ(lines.size(), 1u) << system_log;
  const std::string tail = " No private JRE available!";
  ASSERT_GE(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  EXPECT_EQ(lines[0].find('*'), std::string::npos);
}

TEST(LogAlert, PercentSignsFromArgumentsAreNotFormattedAgain) {
  StderrCapture err;
  StdoutCapture out;
  LogAlert("[JREDownload] %s failed (%d)\n", "100% %s %d %n", 5);
  std::string printed = out.Finish();
  std::string system_log = err.Finish();
  const std::string message = "[JREDownload] 100% %s %d %n failed (5)";
  EXPECT_NE(printed.find(message + "\n"), std::string::npos) << printed;
  EXPECT_NE(system_log.find(message + "\n"), std::string::npos) << system_log;
}

}  // namespace
