// quillon-pack app refuses what the wrapper would not run, or what must not ship, before it
// makes a JRE: each refusal ends with status 2 and one line naming the option or path and why,
// and the JDK's jlink (a stand-in that notes being started) never runs; what it accepts (a main
// jar whose name holds "..", "$APPDIR" in options and arguments) is packed and runs.
// ctest-labels: slow
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/paths.h"
#include "support/png_fixture.h"

namespace {

using testing::HasSubstr;
using testsupport::ProcessResult;
using testsupport::TempDir;

// Runs the packager's app command as a child process on throwaway folders and checks how it ends.
// The fixture lays out a generated application and a JDK folder whose jlink leaves a trace file,
// and AppArgs gives the command line that two of the tests bend. The table test lets a case edit
// the arguments or the folders, expects a refusal, and removes the case's additions before the
// next one starts. The other tests run the command as a user who cannot open the splash, and carry
// an accepted command through to a launch of its bundle.
constexpr char kSetpriv[] = "/usr/bin/setpriv";

// Input, destination, JDK and scratch files sit in four separate folders, so a case can spoil one
// of them without touching the others.
class AppChecks : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeTwoJarApp(input_.path());
    // A JDK whose java and jdeps are the real ones and whose jlink only notes that it ran.
    const std::string real = testsupport::JdkHome();
    testsupport::MakeDirs(jdk_ / "bin");
    testsupport::WriteFile(jdk_ / "release", testsupport::ReadFile(real + "/release"));
    for (const char* tool : {"java", "jdeps"}) {
      // Links rather than copies: the path under jdk_ answers, while the program behind it stays
      // in the real JDK.
      ASSERT_EQ(symlink((real + "/bin/" + tool).c_str(), (jdk_ / "bin/" + tool).c_str()), 0);
    }
    // The script appends to the trace file and then exits 1, so a run that did reach jlink would
    // leave the file behind and get no JRE from it.
    testsupport::WriteScript(jdk_ / "bin/jlink", "echo ran >> '" + jlinked() + "'\nexit 1\n");
  }

  // The trace lies in work_, outside the folders the command is given as input, JDK and
  // destination, so it cannot alter what the command finds there.
  std::string jlinked() const { return work_ / "jlink-ran"; }

  // The order matters to the callers: one case reads the application's name as element 2, and
  // Replace relies on each option being followed by its value in an element of its own.
  std::vector<std::string> AppArgs(const std::string& name) const {
    return {"app",      "--name", name,        "--input", input_.path(), "--main-jar",
            "main.jar", "--jdk",  jdk_.path(), "--dest",  dest_.path(),  "--quiet"};
  }

  TempDir input_{"qchkin"};
  TempDir dest_{"qchkout"};
  TempDir jdk_{"qchkjdk"};
  TempDir work_{"qchkwork"};
};

// Overwrites the element behind the first match of option, so "--main-jar", "main.jar" becomes
// "--main-jar", "plain.jar". It suits options already in the list with a separate value; a missing
// option is a fatal failure, which leaves this function but not its caller.
void Replace(std::vector<std::string>* args, const std::string& option, const std::string& value) {
  auto at = std::find(args->begin(), args->end(), option);
  ASSERT_NE(at, args->end());
  at[1] = value;
}

TEST_F(AppChecks, WhatCannotShipIsRefusedBeforeAJreIsMade) {
  // Adds plain.jar beside main.jar for the first case. It stays for the whole table, as the other
  // cases do not name it.
  testsupport::MakePlainJar(input_.path());
  // Real key bytes, which two cases store under different file names, once in the input and once
  // in the destination.
  const std::string key = testsupport::ReadFile(testsupport::Artefacts().key_dir + "/private.der");
  // The refusal is a string built with the table, so it can hold this run's temporary paths;
  // change runs later, just before the command, and may touch files as well as arguments.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>*)> change;
    std::string refusal;
  };
  const std::string in = input_.path();
  const Case cases[] = {
      {"a main jar without Main-Class",
       [](std::vector<std::string>* a) { Replace(a, "--main-jar", "plain.jar"); },
       "--main-jar plain.jar: the main jar " + in + "/plain.jar names no Main-Class"},
      {"a main jar that is no jar",
       [&](std::vector<std::string>* a) {
         // Written when the case runs, not before the table, so that the other cases never see
         // this file in their input.
         testsupport::WriteFile(in + "/notes.jar", "plain text");
         Replace(a, "--main-jar", "notes.jar");
       },
       "--main-jar notes.jar: " + in + "/notes.jar is not a jar"},
      {"a main jar above the input",
       [](std::vector<std::string>* a) { Replace(a, "--main-jar", "lib/../../main.jar"); },
       "--main-jar lib/../../main.jar: the main jar is a path relative to --input"},
      {"a JVM option the JVM refuses",
       [](std::vector<std::string>* a) { a->push_back("--java-option=-Xmx999999g"); },
       "--java-option -Xmx999999g: the JVM refuses it: "},
      {"a JVM option that is none",
       [](std::vector<std::string>* a) { a->push_back("--java-option=Xmx64m"); },
       "--java-option Xmx64m: a JVM option begins with -"},
      {"a splash that is a dangling link",
       [&](std::vector<std::string>* a) {
         // symlink does not look at its target, so the link is made although gone.png does not
         // exist in work_.
         ASSERT_EQ(symlink("gone.png", (work_ / "splash.png").c_str()), 0);
         a->insert(a->end(), {"--splash", work_ / "splash.png"});
       },
       "--splash " + work_ / "splash.png" + ": is a link to gone.png, which does not exist"},
      {"a dangling link in the input",
       [&](std::vector<std::string>*) {
         // The target is relative to the link's own folder: from lib, "../gone.jar" means gone.jar
         // at the top of the input, which nobody writes.
         ASSERT_EQ(symlink("../gone.jar", (in + "/lib/gone.jar").c_str()), 0);
       },
       in + "/lib/gone.jar is a link to ../gone.jar, which does not exist"},
      {"a link out of the input",
       [&](std::vector<std::string>*) {
         // The target exists here, unlike in the dangling case, so the refusal can only come from
         // where it lies.
         testsupport::WriteFile(work_ / "secret", "the user's");
         ASSERT_EQ(symlink((work_ / "secret").c_str(), (in + "/secret").c_str()), 0);
       },
       in + "/secret is a link to " + work_ / "secret" + ", outside " + in},
      {"a private key in the input",
       [&](std::vector<std::string>*) { testsupport::WriteFile(in + "/lib/signing.der", key); },
       "--input " + in + ": holds the private key " + in + "/lib/signing.der"},
      {"a bundle in the input",
       [&](std::vector<std::string>*) {
         testsupport::MakeTree(in, {{"Old.app/Contents/MacOS/Old", "wrapper"}});
       },
       "--input " + in + ": holds the bundle " + in + "/Old.app"},
      {"the destination inside the input",
       [&](std::vector<std::string>* a) { Replace(a, "--dest", in + "/out"); },
       "--dest " + in + "/out: is inside --input " + in},
      {"a private key in the destination",
       [&](std::vector<std::string>*) {
         testsupport::MakeDirs(dest_ / "Old-signing-key");
         testsupport::WriteFile(dest_ / "Old-signing-key/private.der", key);
       },
       "--dest " + dest_.path() + ": holds the private key " +
           dest_ / "Old-signing-key/private.der"},
      {"an update interval that is no number of hours",
       [](std::vector<std::string>* a) {
         // "daily" goes in as a separate element; the negative value in the next case uses the "="
         // form, which keeps a value with a leading dash attached to its option.
         a->insert(a->end(), {"--update-check-hours", "daily"});
       },
       "--update-check-hours daily: a number of hours, 0 or more"},
      {"a negative update interval",
       [](std::vector<std::string>* a) { a->push_back("--update-check-hours=-1"); },
       "--update-check-hours -1: a number of hours, 0 or more"},
      {"a site to publish to without an update URL",
       [&](std::vector<std::string>* a) {
         a->insert(a->end(), {"--publish", work_ / "site"});
       },
       "--publish " + work_ / "site" + ": a site is published for bundles that look at it"},
      {"an application version the site holds already",
       [&](std::vector<std::string>* a) {
         // The site must hold an archive of this very application and version before the command
         // runs. Element 2 of AppArgs is the name, and the 1 in the file name is the version in
         // use when --app-version is not given, as the refusal shows.
         testsupport::MakeDirs(work_ / "site");
         testsupport::WriteFile(work_ / "site/Quillon-" + (*a)[2] + "-1-archive.p2.l2", "v1");
         a->insert(a->end(), {"--update-url", "http://127.0.0.1:1/", "--publish", work_ / "site"});
       },
       "--app-version 1: " + work_ / "site/Quillon-"},
      {"an application floor above the application, offline",
       [](std::vector<std::string>* a) {
         // AppArgs gives neither a version nor an update URL, so a floor of 2 stands against
         // version 1 with no site to fetch a newer one from.
         a->insert(a->end(), {"--min-app-version", "2"});
       },
       "--min-app-version 2: is above the application version 1 the bundle embeds, and the "
       "bundle has no update site"},
      {"a file the wrapper's bound refuses",
       [&](std::vector<std::string>*) {
         const int fd = open((in + "/zeros.bin").c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(fd, 0);
         // Extends the empty file to 100 MiB, 104,857,600 bytes that all read as zero, without
         // writing them; such a run compresses to almost nothing.
         ASSERT_EQ(ftruncate(fd, off_t{100} << 20), 0);
         close(fd);
       },
       in + "/zeros.bin: compresses to so little"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh argument list and a fresh name for each case, so no edit made by one case reaches
    // the next.
    std::vector<std::string> args = AppArgs(testsupport::UniqueAppName("Refused"));
    // Must come before the run. A failed ASSERT inside a change ends that lambda alone, so the
    // command still runs and its checks still report.
    c.change(&args);
    ProcessResult r = testsupport::RunPack(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.refusal));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The trace file is not among the things removed below, so one start of jlink would fail the
    // cases after it as well.
    EXPECT_FALSE(testsupport::PathExists(jlinked())) << "jlink ran";
    // Take away what the cases add, so that each case breaks one thing.
    for (const char* added :
         {"notes.jar", "lib/gone.jar", "secret", "lib/signing.der", "Old.app", "zeros.bin"}) {
      testsupport::RemoveTree(in + "/" + added);
    }
    testsupport::RemoveTree(dest_ / "Old-signing-key");
    testsupport::RemoveTree(work_ / "site");
    testsupport::RemoveTree(work_ / "splash.png");
    // Checked after the case's own key folder is gone: whatever is left would have been written by
    // the refused command.
    EXPECT_EQ(testsupport::WrapperHome::Entries(dest_.path()), std::vector<std::string>{});
  }
}

TEST_F(AppChecks, AnUnreadableSplashIsRefusedForWhatItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "a second real user needs root (setpriv), as in CI";
  if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
  // A well-formed picture, so that its permissions are the one thing wrong with it.
  ASSERT_TRUE(testsupport::WriteTestPng(work_ / "splash.png", 8, 8, [](int, int) {
    return testsupport::PngPixel{1, 2, 3, 255};
  }));
  ASSERT_EQ(chmod((work_ / "splash.png").c_str(), 0600), 0);  // root's own: the other user's pack
  // Lets the other user enter and list these folders. Without it the command could fail on a
  // folder first, and the message would not be about the splash.
  for (const std::string& dir : {input_.path(), work_.path(), jdk_.path()}) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }
  // setpriv changes the user and group, drops the supplementary groups, and then becomes the
  // packager, so the exit status checked below is the packager's own. Its options must stand
  // before the program and its arguments.
  std::vector<std::string> args = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                   testsupport::PackBin()};
  std::vector<std::string> app = AppArgs(testsupport::UniqueAppName("Locked"));
  args.insert(args.end(), app.begin(), app.end());
  args.insert(args.end(), {"--splash", work_ / "splash.png"});
  ProcessResult r = testsupport::RunProcess(args);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("--splash " + work_ / "splash.png" + ": Permission denied\n"));
}

TEST_F(AppChecks, AMainJarNamedWithDotsAndAppDirInOptionsShipAndRun) {
  // The dots are inside a file name and do not form a ".." path component, which is what tells
  // this jar from the "lib/../../main.jar" that the table expects to be refused.
  ASSERT_EQ(rename((input_ / "main.jar").c_str(), (input_ / "x..y.jar").c_str()), 0);
  const std::string name = testsupport::UniqueAppName("Dots");
  std::vector<std::string> args = {"app",
                                   "--name",
                                   name,
                                   "--input",
                                   input_.path(),
                                   "--main-jar",
                                   "x..y.jar",
                                   "--runtime-image",
                                   testsupport::Artefacts().jre_home,
                                   "--java-option=-Dq.home=$APPDIR",
                                   "--arguments",
                                   "$APPDIR/data",
                                   "--dest",
                                   dest_.path(),
                                   "--quiet"};
  ProcessResult packed = testsupport::RunPack(args);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  testsupport::Bundle bundle;
  // The command printed nothing that is parsed here; the paths follow from --dest and --name, and
  // the executable bears the application's name.
  bundle.app = dest_ / (name + ".app");
  bundle.executable = bundle.app + "/Contents/MacOS/" + name;
  testsupport::WrapperHome home;
  ProcessResult run = testsupport::RunWrapper(bundle, home);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(testsupport::kTestAppGreeting));
}

}  // namespace
