#include "util/logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/capture.h"
#include "support/child.h"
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

// The compatibility test closes the log before its child starts; the install goes on, and what
// it logs must reach the same file again, after the entries before the close.
TEST(LogFile, ReopenAppendsToTheSameFile) {
  TempDir home;
  const std::string master = home / "Quillon-Reopen";
  testsupport::MakeDirs(master + "/logs");
  StdoutCapture capture;
  OpenLogFile(master);
  const std::string path = LogFilePath();
  LogMessage("[Test] before the compatibility test\n");
  CloseLogFile();
  LogMessage("[Test] while closed\n");
  ReopenLogFile();
  ReopenLogFile();  // open already: nothing happens
  LogMessage("[Test] after the compatibility test\n");
  CloseLogFile();
  capture.Finish();

  ASSERT_EQ(path.rfind(master + "/logs/Wrapper-", 0), 0u) << path;
  EXPECT_EQ(Messages(testsupport::ReadFile(path)),
            (std::vector<std::string>{
                "[Test] before the compatibility test", "[Utils] Closing logging file.",
                "[Utils] Reopened logging file.", "[Test] after the compatibility test",
                "[Utils] Closing logging file."}));
}

// The logs folder is open to other users: a file or link put at the log's name while it was
// closed is never written to; the entries go on in the file the run made.
TEST(LogFile, ReopenWritesToTheFileItMadeNotWhatStandsAtItsName) {
  const struct {
    const char* what;
    bool link;
  } cases[] = {{"another file", false}, {"a link", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const std::string master = home / "Quillon-Swapped";
    testsupport::MakeDirs(master + "/logs");
    const std::string elsewhere = home / "elsewhere";
    testsupport::WriteFile(elsewhere, "");
    StdoutCapture capture;
    OpenLogFile(master);
    const std::string path = LogFilePath();
    LogMessage("[Test] before\n");
    CloseLogFile();
    const std::string moved = home / "moved-away.log";
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    if (c.link) {
      ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    } else {
      testsupport::WriteFile(path, "");
    }
    ReopenLogFile();
    LogMessage("[Test] after\n");
    CloseLogFile();
    capture.Finish();
    EXPECT_EQ(testsupport::ReadFile(elsewhere), "");
    if (!c.link) {
      EXPECT_EQ(testsupport::ReadFile(path), "");
    }
    EXPECT_EQ(Messages(testsupport::ReadFile(moved)),
              (std::vector<std::string>{"[Test] before", "[Utils] Closing logging file.",
                                        "[Utils] Reopened logging file.", "[Test] after",
                                        "[Utils] Closing logging file."}));
  }
}

// What the run's end shows a person: the last alert's text, and the last line that says
// something (banners and alert frames are not such lines).
TEST(LogMemory, LastAlertAndLastMeaningfulLine) {
  StdoutCapture out;
  StderrCapture err;
  LogAlert("JRE LSO file does not exist\n");
  LogMessage("[Test] first line\n[Test] second line\n");
  EXPECT_EQ(LastAlertText(), "JRE LSO file does not exist");
  EXPECT_EQ(LastLogLine(), "[Test] second line");
  LogSectionStart("Launching");
  LogMessage("\n");
  EXPECT_EQ(LastLogLine(), "[Test] second line");
  LogAlert("Damaged tail: record %d of %d is missing. Cannot run!\n", 2, 4);
  EXPECT_EQ(LastAlertText(), "Damaged tail: record 2 of 4 is missing. Cannot run!");
  EXPECT_EQ(LastLogLine(), "Damaged tail: record 2 of 4 is missing. Cannot run!");
  LogMessage("[Test] open line without a newline");
  EXPECT_EQ(LastLogLine(), "[Test] open line without a newline");
  out.Finish();
  err.Finish();
}

// Writes a log file (or anything else) at name in folder, last written seconds_ago.
void PlantFile(const std::string& folder, const std::string& name, int seconds_ago) {
  const std::string path = folder + "/" + name;
  testsupport::WriteFile(path, "old run\n");
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// 30 old log files and this run's own: the run's own and the 19 written last stay, whatever
// their names say; links, other names and folders are not counted and not touched.
TEST(LogFile, OldLogFilesBeyondTheNewestTwentyAreRemoved) {
  TempDir home;
  const std::string master = home / "Quillon-Prune";
  const std::string logs = master + "/logs";
  testsupport::MakeDirs(logs);
  std::vector<std::string> kept;
  for (int i = 0; i < 30; ++i) {
    // Names that sort the other way round from their age.
    char name[64];
    snprintf(name, sizeof name, "Wrapper-2020-01-01-00-00-%02d-000.log", 30 - i);
    PlantFile(logs, name, 1000 + i * 10);
    if (i < 19) kept.push_back(name);
  }
  PlantFile(logs, "Wrapper-notes.txt", 100000);
  PlantFile(logs, "Other-2020.log", 100000);
  testsupport::MakeDirs(logs + "/Wrapper-folder.log");
  ASSERT_EQ(symlink("/etc/hostname", (logs + "/Wrapper-link.log").c_str()), 0);
  kept.insert(kept.end(),
              {"Wrapper-notes.txt", "Other-2020.log", "Wrapper-folder.log", "Wrapper-link.log"});

  StdoutCapture capture;
  OpenLogFile(master);
  kept.push_back(LogFilePath().substr(logs.size() + 1));
  EXPECT_EQ(RemoveOldLogFiles(master), 11u);
  EXPECT_EQ(RemoveOldLogFiles(master), 0u);
  CloseLogFile();
  std::string out = capture.Finish();

  EXPECT_EQ(Sorted(FilesIn(logs)), Sorted(kept));
  EXPECT_NE(out.find("[Utils] Removed 11 old log files, keeping the newest 20\n"),
            std::string::npos)
      << out;
}

// A run with fewer than 20 files, or no logs folder at all, removes nothing.
TEST(LogFile, NothingIsRemovedUpToTwentyFiles) {
  TempDir home;
  const std::string master = home / "Quillon-Few";
  EXPECT_EQ(RemoveOldLogFiles(master), 0u);
  testsupport::MakeDirs(master + "/logs");
  for (int i = 0; i < 20; ++i) {
    PlantFile(master + "/logs", "Wrapper-" + std::to_string(i) + ".log", 5000 + i);
  }
  EXPECT_EQ(RemoveOldLogFiles(master), 0u);
  EXPECT_EQ(FilesIn(master + "/logs").size(), 20u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Who the console belongs to. The console is the process's own, so each case runs in a child of
// its own: its standard output is a file the child outcome returns, its standard error a file of
// the test's. The child is a wrapper run in small: lines before the decision (an entry, a direct
// print, a line on standard error), the decision, the log file, a line logged and a direct print
// while it is open, the hand-over, and then the Java program's own lines.

struct ConsoleCase {
  const char* what;
  const char* variable;  // QUILLON_CONSOLE_LOG's value, or null for none
  int decision;          // -1: never decided; 0: the log file alone; 1: the console too
  bool log_opens;
  // Fragments that must appear in this order on standard output, on standard error and in the
  // log file; with exact_console, standard output and error hold the program's lines alone.
  std::vector<std::string> out, err, log;
  bool exact_console;
};

const std::vector<std::string> kHeldLines = {"direct before", "[Test] early", "[Test] logged",
                                             "direct while logging"};

// Whether every fragment is in text, each after the one before.
bool InOrder(const std::string& text, const std::vector<std::string>& fragments) {
  size_t at = 0;
  for (const std::string& fragment : fragments) {
    at = text.find(fragment, at);
    if (at == std::string::npos) return false;
    at += fragment.size();
  }
  return true;
}

TEST(Console, TheWrappersLinesGoWhereTheRunDecides) {
  std::vector<std::string> everything = kHeldLines;
  everything.push_back("program out");
  const ConsoleCase cases[] = {
      {"on the console too",
       nullptr,
       1,
       true,
       everything,
       {"err before", "program err"},
       {"[Test] logged"},
       false},
      {"the log file alone",
       nullptr,
       0,
       true,
       {"program out"},
       {"program err"},
       {"direct before", "[Test] early", "[Test] logged", "direct while logging"},
       true},
      {"the variable keeps them on the console",
       "1",
       0,
       true,
       everything,
       {"err before", "program err"},
       {"[Test] logged"},
       false},
      {"never decided: the console at the end",
       nullptr,
       -1,
       true,
       everything,
       {"err before", "program err"},
       {"[Test] logged"},
       false},
      {"the log file alone, but none opens",
       nullptr,
       0,
       false,
       everything,
       {"err before", "program err"},
       {},
       false},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string master = c.log_opens ? dir / "Quillon-Console" : dir / "missing/Quillon-X";
    if (c.log_opens) testsupport::MakeDirs(master + "/logs");
    const std::string err_path = dir / "stderr";
    testsupport::ChildOutcome child = testsupport::RunInChild(
        [&] {
          int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(err, STDERR_FILENO);
          close(err);
          if (c.variable) setenv(kConsoleLogVariable, c.variable, 1);
          HoldConsole();
          std::printf("direct before\n");
          std::fprintf(stderr, "err before\n");
          LogMessage("[Test] early\n");
          if (c.decision >= 0) DecideConsole(c.decision == 1);
          OpenLogFile(master);
          LogMessage("[Test] logged\n");
          std::printf("direct while logging\n");
          CloseLogFile();
          ReturnConsole();
          // The Java program's own lines, written as the JVM writes them.
          const char out[] = "program out\n", err_line[] = "program err\n";
          if (write(STDOUT_FILENO, out, sizeof out - 1) < 0) _exit(3);
          if (write(STDERR_FILENO, err_line, sizeof err_line - 1) < 0) _exit(3);
        },
        30);
    ASSERT_EQ(child.exit_code, 0);
    const std::string err = testsupport::ReadFile(err_path);
    EXPECT_TRUE(InOrder(child.out, c.out)) << child.out;
    EXPECT_TRUE(InOrder(err, c.err)) << err;
    if (c.exact_console) {
      EXPECT_EQ(child.out, "program out\n");
      EXPECT_EQ(err, "program err\n");
    }
    std::vector<std::string> logs = FilesIn(master + "/logs");
    if (!c.log_opens) continue;
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = testsupport::ReadFile(master + "/logs/" + logs[0]);
    EXPECT_TRUE(InOrder(log, c.log)) << log;
    if (c.exact_console) {
      EXPECT_NE(log.find("err before"), std::string::npos) << "standard error is held too";
    }
    EXPECT_EQ(log.find("program"), std::string::npos) << "the program's lines are its own";
  }
}

}  // namespace
