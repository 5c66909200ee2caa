// The progress display: plain lines at each tenth when standard error is no terminal, one line
// rewritten in place on a terminal, nothing when quiet.
#include "pack/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using testing::EndsWith;
using testing::HasSubstr;

// What the display writes for advances of step bytes up to total.
std::string Shown(uint64_t total, uint64_t step, bool quiet, bool terminal) {
  FILE* stream = tmpfile();
  {
    pack::Progress progress("packing", total, quiet, stream, terminal);
    for (uint64_t done = 0; done < total; done += step) progress.Advance(step);
  }
  std::string text;
  std::rewind(stream);
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0) text.append(block, got);
  std::fclose(stream);
  return text;
}

TEST(PackProgress, PlainLinesAtEveryTenthAndTheEnd) {
  std::string text = Shown(2000000, 100000, false, false);
  EXPECT_EQ(text,
            "packing: 200.0 kB of 2.0 MB (10%)\n"
            "packing: 400.0 kB of 2.0 MB (20%)\n"
            "packing: 600.0 kB of 2.0 MB (30%)\n"
            "packing: 800.0 kB of 2.0 MB (40%)\n"
            "packing: 1.0 MB of 2.0 MB (50%)\n"
            "packing: 1.2 MB of 2.0 MB (60%)\n"
            "packing: 1.4 MB of 2.0 MB (70%)\n"
            "packing: 1.6 MB of 2.0 MB (80%)\n"
            "packing: 1.8 MB of 2.0 MB (90%)\n"
            "packing: 2.0 MB of 2.0 MB (100%)\n");
}

TEST(PackProgress, ATerminalLineIsRewrittenInPlace) {
  std::string text = Shown(1000000, 1000, false, true);
  // Many advances within a tenth of a second are shown once, then the last line with its end.
  EXPECT_THAT(text, HasSubstr("\r\033[Kpacking: 1.0 kB of 1.0 MB (0%)"));
  EXPECT_THAT(text, EndsWith("\r\033[Kpacking: 1.0 MB of 1.0 MB (100%)\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_LT(std::count(text.begin(), text.end(), '\r'), 20);
}

TEST(PackProgress, QuietShowsNothing) {
  EXPECT_EQ(Shown(1000000, 1000, true, true), "");
  EXPECT_EQ(Shown(1000000, 1000, true, false), "");
}

TEST(PackProgress, UnknownTotalShowsTheCount) {
  FILE* stream = tmpfile();
  {
    pack::Progress progress("reading", 0, false, stream, false);
    progress.Advance(2500000);
  }
  std::rewind(stream);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "reading: 2.5 MB\n");
  std::fclose(stream);
}

}  // namespace
