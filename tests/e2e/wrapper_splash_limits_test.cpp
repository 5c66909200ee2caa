// Hostile splash input through the real wrapper: a splash buffer from the unsigned params file
// and a splash image of 8192 × 8192 pixels. Neither may end the wrapper or take hundreds of
// megabytes; each run's peak memory is measured (/usr/bin/time) and printed.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/bundle_fixture.h"
#include "support/png_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;

constexpr char kTime[] = "/usr/bin/time";

// The peak resident memory in MiB that /usr/bin/time -f "peak-kb %M" printed last, or -1.
double PeakMiB(const std::string& err) {
  const std::string key = "peak-kb ";
  size_t at = err.rfind(key);
  if (at == std::string::npos) return -1;
  return std::stod(err.substr(at + key.size())) / 1024.0;
}

// Every "[Splash] Resizing to W H" of a run: no window may be larger than the screen (1280 × 800
// headless).
void ExpectWindowsFitTheScreen(const std::string& out) {
  std::regex resize(R"(\[Splash\] Resizing to (-?[0-9]+) (-?[0-9]+))");
  int seen = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), resize); it != std::sregex_iterator();
       ++it, ++seen) {
    EXPECT_LE(std::stol((*it)[1]), 1280) << it->str();
    EXPECT_LE(std::stol((*it)[2]), 800) << it->str();
    EXPECT_GE(std::stol((*it)[1]), 0) << it->str();
  }
  EXPECT_GT(seen, 0) << out;
}

TEST(WrapperSplashLimits, AnyBufferFromTheParamsFileGivesAWindowThatFitsTheScreen) {
  if (access(kTime, X_OK) != 0) GTEST_SKIP() << kTime << " is not installed";
  const struct {
    const char* buffer;
    const char* used;
  } cases[] = {
      // The sample's image is 64 x 32: (800 - 32 - 18) / 2 rows of room above and below.
      {"100000", "375"},
      {"2147483647", "375"},
      {"-40", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    testsupport::BundleSpec spec;
    spec.app_name = testsupport::UniqueAppName("Buffer");
    spec.gu_version = "5";
    spec.jre_version = testsupport::kSampleJreVersion;
    spec.app_version = "2";
    spec.params.emplace_back("splash_buffer", c.buffer);
    testsupport::TempDir dir("qbundle");
    testsupport::Bundle bundle = testsupport::WriteSampleBundle(spec, dir.path());
    testsupport::WrapperHome home;
    testsupport::ProcessOptions options;
    options.env_set = {"QUILLON_TEST_HOME=" + home.path()};
    options.env_unset = {"DISPLAY"};
    ProcessResult run = testsupport::RunProcess(
        {kTime, "-f", "peak-kb %M", bundle.executable, "QNPREPARE_FOR_LAUNCH_ONLY"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(std::string("[Splash] Splash buffer ") + c.buffer +
                                   " is out of range for a 64 x 32 image on a 1280 x 800 "
                                   "screen (0 to 2000); using " +
                                   c.used + "\n"));
    ExpectWindowsFitTheScreen(run.out);
    const double peak = PeakMiB(run.err);
    std::printf("[splash limits] splash_buffer %s: peak %.1f MiB\n", c.buffer, peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 200) << "MiB";
  }
}

// The splash diagnostic with an image over the limit: refused before it is decoded, the sequence
// runs to its end, and the run stays small; an image at the limit is shown.
TEST(WrapperSplashLimits, AHugeSplashImageIsRefusedBeforeItIsDecoded) {
  if (access(kTime, X_OK) != 0) GTEST_SKIP() << kTime << " is not installed";
  const struct {
    int width, height;
    bool shown;
    double max_mib;
  } cases[] = {
      {8192, 8192, false, 60},
      {2048, 2048, true, 100},
  };
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    SCOPED_TRACE(size);
    testsupport::TempDir cwd("qsplash");
    ASSERT_TRUE(testsupport::WriteTestPng(cwd / "lm_logo.png", c.width, c.height, [](int x, int y) {
      return testsupport::PngPixel{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90, 255};
    }));
    testsupport::ProcessOptions options;
    options.cwd = cwd.path();
    options.env_unset = {"DISPLAY"};
    ProcessResult run = testsupport::RunProcess(
        {kTime, "-f", "peak-kb %M", testsupport::WrapperBin(), "-TESTSPLASH"}, options);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("[TestSplash] SetProgress 100\n"));
    const std::string refused = "[Splash] The splash image lm_logo.png is " + size + " pixels";
    if (c.shown) {
      EXPECT_THAT(run.err, HasSubstr("Image Size: " + std::to_string(c.width) + " : " +
                                     std::to_string(c.height)));
      EXPECT_THAT(run.out, Not(HasSubstr(refused)));
    } else {
      EXPECT_THAT(run.err, HasSubstr("Image Size: 0 : 0"));
      EXPECT_THAT(run.out, HasSubstr(refused));
    }
    const double peak = PeakMiB(run.err);
    std::printf("[splash limits] %s image: peak %.1f MiB\n", size.c_str(), peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, c.max_mib) << "MiB";
  }
}

}  // namespace
