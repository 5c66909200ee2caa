// Loading and launch decisions that need no running JVM. Creating a JVM installs signal
// handlers that do not mix with the sanitizers, so runs of real Java code are in
// tests/e2e/launcher_test.cpp, which drives the launcher program.
#include "jvm/jvm_launch.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/paths.h"
#include "util/run_failure.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::TempDir;

TEST(BuildClassPathOption, JoinsEntriesWithColons) {
  const struct {
    std::vector<std::string> entries;
    std::string option;
  } cases[] = {
      {{}, ""},
      {{"/a.jar"}, "-Djava.class.path=/a.jar"},
      {{"/a.jar", "/b.jar"}, "-Djava.class.path=/a.jar:/b.jar"},
      {{"/a b.jar", "", "classes/"}, "-Djava.class.path=/a b.jar::classes/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildClassPathOption(c.entries), c.option) << testing::PrintToString(c.entries);
  }
}

TEST(BuildClassPathOption, IsCutToItsLimit) {
  std::string entry(30000, 'x');
  std::string option = BuildClassPathOption({entry, entry});
  ASSERT_EQ(option.size(), kMaxClassPathOption);
  EXPECT_EQ(option, ("-Djava.class.path=" + entry + ":" + entry).substr(0, kMaxClassPathOption));
  std::string fits(kMaxClassPathOption - std::string("-Djava.class.path=").size(), 'y');
  EXPECT_EQ(BuildClassPathOption({fits}), "-Djava.class.path=" + fits);
}

// What the Java side receives of a UTF-8 argument: the same characters in UTF-16, a character
// outside the Basic Multilingual Plane as its surrogate pair (modified UTF-8 would have changed
// its four bytes), and U+FFFD for each byte that begins no character.
TEST(JavaStringUnits, AreTheArgumentsCharactersInUtf16) {
  const struct {
    const char* what;
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII", "a b-c", u"a b-c"},
      {"Latin-1 and CJK", "caf\xC3\xA9 \xE6\x96\x87", u"caf\u00e9 \u6587"},
      {"an emoji", "\xF0\x9F\x98\x80.txt", u"\U0001F600.txt"},
      {"the last character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       u"a\uFFFDb"},
      {"a byte no UTF-8 has", "\xFF", u"\uFFFD"},
      {"an emoji cut short at the end", "x\xF0\x9F\x98", u"x\uFFFD\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"an overlong NUL", "\xC0\x80", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JavaStringUnits(c.utf8), c.units) << c.what;
  }
  // Long text goes through whole, whatever the decoder's steps.
  std::string long_text;
  std::u16string long_units;
  for (int i = 0; i < 5000; ++i) {
    long_text += "\xF0\x9F\x98\x80\xC3\xA9";
    long_units += u"\U0001F600\u00e9";
  }
  EXPECT_EQ(JavaStringUnits(long_text), long_units);
}

TEST(JvmExitStatus, IsTheJavaCommands) {
  EXPECT_EQ(JvmExitStatus(JvmOutcome::kReturned), 0);
  EXPECT_EQ(JvmExitStatus(JvmOutcome::kThrew), 1);
  EXPECT_EQ(JvmExitStatus(JvmOutcome::kNotStarted), 1);
}

// A JRE home laid out by hand from the installed JDK's libraries.
class JreLayout : public ::testing::Test {
 protected:
  void Link(const std::string& jdk_relative, const std::string& home_relative) {
    std::string target = home_ / home_relative;
    testsupport::MakeDirs(target.substr(0, target.rfind('/')));
    ASSERT_EQ(symlink((testsupport::JdkHome() + "/" + jdk_relative).c_str(), target.c_str()), 0)
        << target;
  }
  // The file that defines the JNI_CreateJavaVM reachable through handle.
  static std::string CreateVmProvider(void* handle) {
    void* symbol = dlsym(handle, "JNI_CreateJavaVM");
    Dl_info info{};
    if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "";
    return info.dli_fname;
  }
  static std::string JdkLibjvm() {
    char resolved[4096];
    std::string path = testsupport::JdkHome() + "/lib/server/libjvm.so";
    return realpath(path.c_str(), resolved) ? resolved : path;
  }

  TempDir home_{"jrehome"};
};

// This JDK's launcher library cannot create a VM (it has no JNI_CreateJavaVM): it is passed
// over for the VM library instead of being called.
TEST_F(JreLayout, ALauncherLibraryWithoutCreateVmIsPassedOver) {
  Link("lib/libjli.so", "lib/jli/libjli.so");
  Link("lib/server/libjvm.so", "lib/server/libjvm.so");
  CaptureStdout();
  void* library = OpenJvmLibrary(home_.path());
  std::string log = GetCapturedStdout();
  ASSERT_NE(library, nullptr);
  EXPECT_THAT(CreateVmProvider(library), testing::EndsWith("/libjvm.so"));
  EXPECT_THAT(log, HasSubstr(home_ / "lib/jli/libjli.so has no JNI_CreateJavaVM"));
}

TEST_F(JreLayout, FindsTheVmLibraryBelowContentsHome) {
  for (const char* folder : {"Contents/Home/lib/server", "Contents/Home/jre/lib/server"}) {
    SCOPED_TRACE(folder);
    TempDir home("jrehome");
    std::string target = home / folder;
    testsupport::MakeDirs(target);
    ASSERT_EQ(symlink(JdkLibjvm().c_str(), (target + "/libjvm.so").c_str()), 0);
    void* library = OpenJvmLibrary(home.path());
    ASSERT_NE(library, nullptr);
    EXPECT_NE(CreateVmProvider(library), "");
  }
}

TEST_F(JreLayout, WithoutAnyLibraryTheLaunchFailsWithOne) {
  // Libraries named the way another platform names them are not candidates here.
  Link("lib/server/libjvm.so", "lib/server/libjvm.dylib");
  EXPECT_EQ(OpenJvmLibrary(home_.path()), nullptr);
  CaptureStdout();
  JvmOutcome result = LaunchJvmInProcess("pkg.Main", home_.path(), {"-Xmx64m"}, {"/a.jar"}, {"a"});
  std::string log = GetCapturedStdout();
  EXPECT_EQ(result, JvmOutcome::kNotStarted);
  EXPECT_EQ(JvmExitStatus(result), 1);
  EXPECT_THAT(log, HasSubstr("[JNILaunch] [pid=" + std::to_string(getpid()) + "] [mainThread="));
  EXPECT_THAT(log, HasSubstr("[JNILaunch] [ERROR] Unable to load JRE library!\n"));
  EXPECT_THAT(log, Not(HasSubstr("Creating VM")));
  // What the person is told: the JRE cannot be loaded, a damage that a new copy mends.
  std::optional<RunFailure> failure = LastRunFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->what, "The Java runtime could not be loaded: none of its libraries is in " +
                               home_.path() + ".");
  EXPECT_EQ(failure->remedy, FailureRemedy::kReinstall);
}

// A library that is there but does not load is named with the loader's own words: the damage
// is the JRE's, where a missing candidate is only another layout.
TEST_F(JreLayout, ALibraryThatDoesNotLoadIsNamedWithTheLoadersWords) {
  testsupport::MakeDirs(home_ / "lib/server");
  testsupport::WriteFile(home_ / "lib/server/libjvm.so", "not a library");
  std::string failure;
  EXPECT_EQ(OpenJvmLibrary(home_.path(), &failure), nullptr);
  EXPECT_THAT(failure, HasSubstr(home_ / "lib/server/libjvm.so"));
  EXPECT_NE(failure, home_ / "lib/server/libjvm.so") << "the loader says why";
}

class JreBundle : public ::testing::Test {
 protected:
  std::string Load(const std::string& bundle, std::string* system_log) {
    CaptureStderr();
    CaptureStdout();
    LoadJreBundle(bundle);
    std::string log = GetCapturedStdout();
    *system_log = GetCapturedStderr();
    return log;
  }
  TempDir dir_{"jrebundle"};
};

TEST_F(JreBundle, LoadsTheExecutableLinkedToAJreLibrary) {
  std::string bundle = dir_ / "Quillon-Mac64JRE-1-complete.plugin";
  testsupport::MakeDirs(bundle + "/Contents/MacOS");
  ASSERT_EQ(symlink((testsupport::JdkHome() + "/lib/libjli.so").c_str(),
                    (bundle + "/Contents/MacOS/libjli.so").c_str()),
            0);
  std::string system_log;
  std::string log = Load(bundle, &system_log);
  EXPECT_THAT(log, HasSubstr("[BundleLoader] Creating jre path URL for path " + bundle + "\n"));
  EXPECT_THAT(log, HasSubstr("[BundleLoader] Created NSURL\n"));
  EXPECT_THAT(log, HasSubstr("[BundleLoader] Created Bundle\n"));
  EXPECT_THAT(log, HasSubstr("[BundleLoader] Bundle Loaded OK\n"));
  EXPECT_THAT(system_log, HasSubstr("[BundleLoader] URL is file://" + bundle + "/\n"));
  EXPECT_NE(dlsym(RTLD_DEFAULT, "JLI_Launch"), nullptr);
}

TEST_F(JreBundle, FailuresAreOnlyReported) {
  std::string system_log;
  std::string log = Load(dir_ / "missing.plugin", &system_log);
  EXPECT_THAT(log, HasSubstr("[BundleLoader] Bundle is null?\n"));
  EXPECT_THAT(log, Not(HasSubstr("Created Bundle")));

  std::string bundle = dir_ / "Empty.plugin";
  testsupport::MakeDirs(bundle + "/Contents");
  log = Load(bundle, &system_log);
  EXPECT_THAT(log, HasSubstr("[BundleLoader] Created Bundle\n"));
  EXPECT_THAT(log, HasSubstr("[BundleLoader] Could not load JRE bundle!\n"));
  EXPECT_THAT(system_log, HasSubstr("[BundleLoader] Could not load JRE bundle: "));
  EXPECT_THAT(system_log, HasSubstr("no executable"));
}

}  // namespace
