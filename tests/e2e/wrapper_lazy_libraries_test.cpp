// libcurl, libX11, libpng, libfreetype and libplist are opened by the wrapper only when a run
// needs them, and the libraries every run needs are linked from their static archives. A start
// maps none of them; a run that needs one that cannot be loaded says so in one system-log line
// and goes on the way it does when a download, a display or an image fails.
//
// A library "cannot be loaded" here because the dynamic loader finds a stand-in first, through
// LD_LIBRARY_PATH: an empty file (the loader refuses it) or a real library of another name,
// which lacks the symbols.
// ctest-labels: slow
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/paths.h"
#include "support/png_fixture.h"
#include "support/xvfb.h"

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A folder of stand-ins for LD_LIBRARY_PATH.
class StandIns {
 public:
  // An empty file: the loader stops at it with "file too short".
  void Empty(const std::string& file_name) { testsupport::WriteFile(dir_ / file_name, ""); }

  // A copy of libm under the name: it loads, but has none of the symbols asked for.
  void WithoutSymbols(const std::string& file_name) {
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(libm, nullptr) << dlerror();
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(libm, "cos"), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    testsupport::WriteFile(dir_ / file_name, testsupport::ReadFile(info.dli_fname));
  }

  std::string env() const { return "LD_LIBRARY_PATH=" + dir_.path(); }

 private:
  TempDir dir_{"qstandins"};
};

// The libraries that the dynamic loader's trace (LD_DEBUG=files) says it mapped.
std::set<std::string> MappedLibraries(const std::string& trace) {
  std::set<std::string> names;
  const std::string key = "file=";
  for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1)) {
    size_t start = at + key.size();
    names.insert(trace.substr(start, trace.find(' ', start) - start));
  }
  return names;
}

TEST(WrapperLazyLibraries, AStartMapsNoneOfThem) {
  ProcessOptions options;
  options.env_set = {"LD_DEBUG=files"};
  options.env_unset = {"DISPLAY"};
  ProcessResult run = testsupport::RunProcess(
      {testsupport::WrapperBin(), "--lumenspire-jnilaunchtest", "x"}, options);
  EXPECT_EQ(run.exit_code, 0);
  std::set<std::string> mapped = MappedLibraries(run.err);
  // The C library is mapped at start: the trace is there to be read.
  ASSERT_THAT(mapped, Contains("libc.so.6"));
  for (const char* library : {"libcurl", "libX11", "libpng", "libfreetype", "libplist", "liblzma",
                              "libtomcrypt", "libtommath"}) {
    EXPECT_THAT(mapped, Not(Contains(StartsWith(library))));
  }
  // Nor libcrypto, which only digesting an archive opens.
  EXPECT_THAT(mapped, Not(Contains(StartsWith("libcrypto"))));
}

TEST(WrapperLazyLibraries, ADownloadWithoutLibcurlFailsAndSaysWhy) {
  const std::string payload(100000, 'p');
  TempDir www("qwww");
  testsupport::WriteFile(www / "payload.bin", payload);
  testsupport::HttpServer server(www.path());
  StandIns stand_ins;
  stand_ins.Empty("libcurl.so.4");

  struct Case {
    const char* what;
    bool stand_in;
    bool saved;
  } cases[] = {
      {"with libcurl", false, true},
      {"with an unloadable libcurl", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir cwd("qcwd");
    ProcessOptions options;
    options.cwd = cwd.path();
    options.env_unset = {"DISPLAY"};
    if (c.stand_in) options.env_set = {stand_ins.env()};
    options.timeout_seconds = 60;
    ProcessResult run = testsupport::RunProcess(
        {testsupport::WrapperBin(), "--lumenspire-downloadtest", server.url("/payload.bin")},
        options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(testsupport::ReadFile(cwd / "deleteme.tmp") == payload, c.saved);
    const std::string line = "Cannot load libcurl.so.4: ";
    EXPECT_EQ(Occurrences(run.err, line), c.stand_in ? 1u : 0u) << run.err;
    if (c.stand_in) {
      EXPECT_THAT(run.err, HasSubstr("libcurl.so.4: file too short; nothing can be downloaded\n"));
    }
  }
}

// The splash sequence with DISPLAY set, but neither libX11 nor libpng usable: the window stays off
// screen, the image is not read, and the sequence runs to its end as it does headless.
TEST(WrapperLazyLibraries, TheSplashWithoutLibX11OrLibpngRunsOffScreen) {
  testsupport::XvfbServer xvfb(640, 480);
  if (!xvfb.running()) GTEST_SKIP() << "no X server: " << xvfb.error();
  TempDir cwd("qsplash");
  ASSERT_TRUE(testsupport::WriteTestPng(cwd / "lm_logo.png", 40, 20, [](int, int) {
    return testsupport::PngPixel{250, 250, 250, 255};
  }));
  StandIns stand_ins;
  stand_ins.WithoutSymbols("libX11.so.6");
  stand_ins.WithoutSymbols("libpng16.so.16");
  ProcessOptions options;
  options.cwd = cwd.path();
  options.env_set = {stand_ins.env(), "DISPLAY=" + xvfb.display()};
  ProcessResult run = testsupport::RunProcess({testsupport::WrapperBin(), "-TESTSPLASH"}, options);

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("[TestSplash] SetProgress 100\n"));
  EXPECT_EQ(Occurrences(run.err, "Cannot load libX11.so.6: no symbol "), 1u) << run.err;
  EXPECT_THAT(run.err, HasSubstr("; windows stay off screen\n"));
  EXPECT_THAT(run.err, HasSubstr("Cannot open display " + xvfb.display()));
  EXPECT_EQ(Occurrences(run.err, "Cannot load libpng16.so.16: no symbol "), 1u) << run.err;
  EXPECT_THAT(run.err, HasSubstr("; PNG images cannot be read or written\n"));
  EXPECT_THAT(run.err, HasSubstr("Image Size: 0 : 0"));
}

}  // namespace
