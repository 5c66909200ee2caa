// quillon-pack app end to end: a generated application of two jars (a Class-Path manifest) and a
// jar beside them, shipped with a jlink JRE or the tests' shared one, then run through its
// wrapper as a user would: the wrapper must start it in its own JVM with its class path, folder,
// arguments and exit status, and the bundle must ask nothing of the machine but the
// C and C++ runtime.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/bundle_fixture.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::TempDir;

// Building a JRE with jlink and packing it can take minutes on a busy machine.
ProcessResult Pack(const std::vector<std::string>& args) {
  testsupport::ProcessOptions options;
  options.timeout_seconds = 300;
  return testsupport::RunPack(args, options);
}

class AppCommand : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::MakeTwoJarApp(input_.path()); }

  // The app command's arguments for the generated application.
  std::vector<std::string> AppArgs(const std::string& name) {
    return {"app",        "--name",   name,     "--input",    input_.path(),
            "--main-jar", "main.jar", "--dest", dest_.path(), "--quiet"};
  }

  testsupport::Bundle BundleOf(const std::string& name) {
    testsupport::Bundle bundle;
    bundle.app = dest_ / (name + ".app");
    bundle.executable = bundle.app + "/Contents/MacOS/" + name;
    return bundle;
  }

  TempDir input_{"qappin"};
  TempDir dest_{"qappout"};
};

TEST_F(AppCommand, JlinkBundleRunsTheApplicationInTheWrappersJvm) {
  const std::string name = testsupport::UniqueAppName("AppJlink");
  std::vector<std::string> args = AppArgs(name);
  args.insert(args.end(), {"--jdk", testsupport::JdkHome(), "--arguments", "first",
                           "--java-option=-Dq.seen=yes", "--app-version", "3"});
  ProcessResult packed = Pack(args);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_EQ(packed.out, dest_ / (name + ".app") + "\n");
  EXPECT_THAT(packed.err, HasSubstr("made the signing key " + testsupport::PackConfigHome() +
                                    "/quillon/keys/" + name + "/private.der"));

  testsupport::Bundle bundle = BundleOf(name);
  testsupport::WrapperHome home;
  testsupport::WrapperRunOptions run;
  run.args = {"second", "--exit=7"};
  ProcessResult first = testsupport::RunWrapper(bundle, home, run);
  const std::string master = home.Master(name);
  const std::string app_dir = master + "/Quillon-" + name + "-3-complete";
  // System.exit's status is the wrapper's: the application ran in its JVM.
  EXPECT_EQ(first.exit_code, 7) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr(testsupport::kTestAppGreeting));
  EXPECT_THAT(first.out, HasSubstr("extra: from extra.jar\n"));
  EXPECT_THAT(first.out, HasSubstr("args: first|second|--exit=7\n"));
  // As under java, the working folder is the one it was started in.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_THAT(first.out, HasSubstr("user.dir: " + std::string(cwd) + "\n"));
  EXPECT_THAT(first.out, HasSubstr("app.dir: " + app_dir + "\n"));
  EXPECT_THAT(first.out, HasSubstr("context loader: ok\n"));
  // The console is the application's; the wrapper's lines are in the log file.
  EXPECT_THAT(first.out, Not(HasSubstr("[Extractor]")));
  std::vector<std::string> logs = testsupport::WrapperHome::Entries(master + "/logs");
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = testsupport::ReadFile(master + "/logs/" + logs[0]);
  EXPECT_THAT(log, HasSubstr("JNI Launch"));
  EXPECT_THAT(log, HasSubstr("-Dq.seen=yes"));

  // The JRE came with its class-data archive (jlink's, or dumped at pack time).
  std::vector<std::string> entries = home.VersionEntries(name);
  std::string jre;
  for (const std::string& entry : entries) {
    if (entry.rfind("Quillon-Java17-", 0) == 0 && entry.find(".plugin") == std::string::npos) {
      jre = master + "/" + entry;
    }
  }
  ASSERT_FALSE(jre.empty()) << testing::PrintToString(entries);
  EXPECT_TRUE(testsupport::PathExists(jre + "/lib/server/classes.jsa"));

  // A launch of what is installed runs the same application again, main returning: status 0.
  run.args = {};
  ProcessResult second = testsupport::RunWrapper(bundle, home, run);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("args: first\n"));

  // The executable asks the dynamic loader for the C and C++ runtime alone.
  ProcessResult ldd = testsupport::RunProcess({"ldd", bundle.executable});
  ASSERT_EQ(ldd.exit_code, 0) << ldd.err;
  const std::vector<std::string> allowed = {"linux-vdso.so", "libstdc++.so", "libm.so",
                                            "libgcc_s.so",   "libc.so",      "ld-linux"};
  std::stringstream lines(ldd.out);
  std::string line;
  while (std::getline(lines, line)) {
    bool known = false;
    for (const std::string& library : allowed)
      known = known || line.find(library) != std::string::npos;
    EXPECT_TRUE(known) << "the bundle's executable needs " << line;
  }
}

TEST_F(AppCommand, AnExceptionOutOfMainEndsTheRunWithStatusOne) {
  const std::string name = testsupport::UniqueAppName("AppThrow");
  std::vector<std::string> args = AppArgs(name);
  args.insert(args.end(), {"--runtime-image", testsupport::Artefacts().jre_home});
  ProcessResult packed = Pack(args);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  testsupport::WrapperHome home;
  testsupport::WrapperRunOptions run;
  run.args = {"--throw"};
  ProcessResult result = testsupport::RunWrapper(BundleOf(name), home, run);
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_THAT(result.err,
              HasSubstr("Exception in thread \"main\" java.lang.RuntimeException: boom"));
}

TEST_F(AppCommand, RefusesAMainClassTheGuCouldNotStart) {
  testsupport::MakePlainJar(input_.path());
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    const char* option;
  };
  const Case cases[] = {
      {"missing class",
       {"--main-class", "quillon.testapp.Missing"},
       "--main-class quillon.testapp.Missing: "},
      {"jar without Main-Class", {"--main-jar", "plain.jar"}, "--main-jar plain.jar: "},
      {"main jar outside the input", {"--main-jar", "../main.jar"}, "--main-jar ../main.jar: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = AppArgs(testsupport::UniqueAppName("AppBad"));
    args.insert(args.end(), {"--runtime-image", testsupport::Artefacts().jre_home});
    auto given = std::find(args.begin(), args.end(), c.extra[0]);
    if (given != args.end()) {
      given[1] = c.extra[1];
    } else {
      args.insert(args.end(), c.extra.begin(), c.extra.end());
    }
    ProcessResult r = Pack(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.option));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(AppCommand, KeyIsMadeOnceAndABundleIsReplacedOnlyWithForce) {
  const std::string name = testsupport::UniqueAppName("AppKey");
  std::vector<std::string> args = AppArgs(name);
  args.insert(args.end(), {"--runtime-image", testsupport::Artefacts().jre_home});
  args.erase(std::find(args.begin(), args.end(), "--quiet"));
  ProcessResult first = Pack(args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.err, HasSubstr("made the signing key"));
  EXPECT_THAT(first.err, HasSubstr("packing the JRE: "));
  const std::string key_dir = testsupport::PackConfigHome() + "/quillon/keys/" + name;
  const std::string public_hex = testsupport::ReadFile(key_dir + "/public.hex");

  ProcessResult again = Pack(args);
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_THAT(again.err, HasSubstr(name + ".app exists already (--force replaces it)"));

  args.push_back("--force");
  ProcessResult forced = Pack(args);
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_THAT(forced.err, Not(HasSubstr("made the signing key")));
  EXPECT_EQ(testsupport::ReadFile(key_dir + "/public.hex"), public_hex);
  std::string executable = testsupport::ReadFile(BundleOf(name).executable);
  EXPECT_NE(executable.find(public_hex), std::string::npos) << "the tail carries the kept key";
  EXPECT_EQ(testsupport::WrapperHome::Entries(dest_.path()),
            (std::vector<std::string>{name + ".app"}));
}

}  // namespace
