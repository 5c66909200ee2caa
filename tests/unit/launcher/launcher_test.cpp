#include "launcher/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/tail_writer.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testsupport::TempDir;

using Strings = std::vector<std::string>;

// Puts a program path in front, so an empty list still gives a count of 1. The array borrows the
// strings' own buffers and has no null pointer after its last entry, so the parser must go by the
// count.
LauncherRequest Parse(const Strings& arguments) {
  std::vector<const char*> argv = {"/x/Contents/MacOS/launcher"};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  return ParseLauncherArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseLauncherArguments, SortsTheCommandLine) {
  const struct {
    Strings command_line;
    // No value means that no class was found at all, which differs from an empty string given as
    // the class.
    std::optional<std::string> main_class;
    Strings jvm_options;
    Strings class_path;
    Strings program_arguments;
  } cases[] = {
      {{"-Xmx256m", "-Dx=1", "pkg.Main", "-v", "a"},
       "pkg.Main",
       {"-Xmx256m", "-Dx=1"},
       {},
       {"-v", "a"}},
      {{"-Xmx512m", "-cp", "/x/a.jar:/x/b.jar", "pkg.Main", "one", "two"},
       "pkg.Main",
       {"-Xmx512m"},
       {"/x/a.jar", "/x/b.jar"},
       {"one", "two"}},
      // The class-path switch counts wherever it stands, and is never an argument itself.
      {{"pkg.Main", "-cp", "/a.jar", "arg"}, "pkg.Main", {}, {"/a.jar"}, {"arg"}},
      // The second switch replaces the first value.
      {{"-classpath", "/a.jar:/b.jar", "pkg.Main", "-cp", "/c.jar"},
       "pkg.Main",
       {},
       {"/c.jar"},
       {}},
      // Its value is taken as it is, even when it looks like an option or a class.
      {{"-cp", "-Xmx1g", "pkg.Main"}, "pkg.Main", {}, {"-Xmx1g"}, {}},
      {{"-cp", "pkg.Other", "pkg.Main"}, "pkg.Main", {}, {"pkg.Other"}, {}},
      // Only the exact switches are switches.
      {{"-CP", "/a.jar", "pkg.Main"}, "/a.jar", {"-CP"}, {}, {"pkg.Main"}},
      {{"-cp=/a.jar", "pkg.Main"}, "pkg.Main", {"-cp=/a.jar"}, {}, {}},
      // Non-ASCII text passes unchanged; an empty argument is a class name like any other.
      {{"pkg.Main", "caf\xC3\xA9", "\xE6\x96\x87"},
       "pkg.Main",
       {},
       {},
       {"caf\xC3\xA9", "\xE6\x96\x87"}},
      {{"", "x"}, "", {}, {}, {"x"}},
      {{"-Xmx64m", "-XXfoo"}, std::nullopt, {"-Xmx64m", "-XXfoo"}, {}, {}},
      {{}, std::nullopt, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.command_line));
    LauncherRequest request = Parse(c.command_line);
    EXPECT_EQ(request.main_class, c.main_class);
    EXPECT_EQ(request.jvm_options, c.jvm_options);
    EXPECT_EQ(request.class_path, c.class_path);
    EXPECT_EQ(request.program_arguments, c.program_arguments);
    EXPECT_FALSE(request.too_many_arguments);
    EXPECT_EQ(request.dangling_class_path_switch, std::nullopt);
  }
}

// A switch in last place has nothing to take as its value. It is reported by name, does not become
// a program argument, and leaves the class path from the earlier "-cp /a.jar" as it was.
TEST(ParseLauncherArguments, ASwitchWithoutValueIsSetAside) {
  for (const char* option : {"-cp", "-classpath"}) {
    LauncherRequest request = Parse({"-cp", "/a.jar", "pkg.Main", "a", option});
    EXPECT_EQ(request.dangling_class_path_switch, option);
    EXPECT_EQ(request.class_path, Strings{"/a.jar"});
    EXPECT_EQ(request.program_arguments, Strings{"a"});
  }
}

TEST(ParseLauncherArguments, EmptyClassPathFieldsAreKept) {
  // Splitting at each colon gives four fields here, the last one from the trailing colon. The
  // parentheses around the expected list keep its commas from splitting the macro's arguments.
  EXPECT_EQ(Parse({"-cp", "/a.jar::/b.jar:", "pkg.Main"}).class_path,
            (Strings{"/a.jar", "", "/b.jar", ""}));
  // An empty value is one empty field, not an empty list.
  EXPECT_EQ(Parse({"-cp", "", "pkg.Main"}).class_path, Strings{""});
}

// Options and program arguments each have their own limit of kLauncherMaxEntries, and the main
// class counts towards neither. Both lists can therefore be full at once, and one more entry on
// either side sets the flag.
TEST(ParseLauncherArguments, MoreThanTheTablesHoldIsRefused) {
  Strings full(kLauncherMaxEntries, "-Dx=1");
  full.push_back("pkg.Main");
  full.insert(full.end(), kLauncherMaxEntries, "arg");
  LauncherRequest request = Parse(full);
  EXPECT_FALSE(request.too_many_arguments);
  EXPECT_EQ(request.jvm_options.size(), kLauncherMaxEntries);
  EXPECT_EQ(request.program_arguments.size(), kLauncherMaxEntries);

  Strings too_many_options = full;
  // Goes in at the front so that it stands before the class and counts as an option; appended, it
  // would overflow the arguments instead.
  too_many_options.insert(too_many_options.begin(), "-Dy=2");
  EXPECT_TRUE(Parse(too_many_options).too_many_arguments);
  Strings too_many_arguments = full;
  too_many_arguments.push_back("-v");
  EXPECT_TRUE(Parse(too_many_arguments).too_many_arguments);
}

// A value of up to 99 bytes is logged whole; from 100 on, the first 99 are kept and "..." follows,
// so the 100-byte case prints 102 characters. Percent signs must come out as they are, not act as
// a format. An absent value prints NULL with no newline, unlike an empty one.
TEST(LogTailField, CutsLongValuesAndNamesAbsentOnes) {
  const struct {
    std::optional<std::string> value;
    std::string logged;
  } cases[] = {
      {std::string("Demo"), "[Launcher] App Name = Demo\n"},
      {std::string(""), "[Launcher] App Name = \n"},
      {std::string(99, 'a'), "[Launcher] App Name = " + std::string(99, 'a') + "\n"},
      {std::string(100, 'b'), "[Launcher] App Name = " + std::string(99, 'b') + "...\n"},
      {std::string(150, 'c'), "[Launcher] App Name = " + std::string(99, 'c') + "...\n"},
      {std::string("100% %s"), "[Launcher] App Name = 100% %s\n"},
      {std::nullopt, "[Launcher] App Name = NULL"},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    LogTailField("App Name", c.value);
    std::string out = GetCapturedStdout();
    // Every entry starts with the elapsed-time prefix "+<ms> ".
    ASSERT_GE(out.size(), 10u) << out;
    // Drops the ten characters of the prefix, whose digits vary from run to run. The size check
    // above keeps substr from throwing on shorter output.
    EXPECT_EQ(out.substr(10), c.logged);
  }
}

class JreNameOverride : public ::testing::Test {
 protected:
  // Creates the folder but no override file, so a test starts in the state where nothing is
  // overridden.
  void SetUp() override { testsupport::MakeDirs(master_ / "QNApps"); }
  void WriteOverride(const std::string& bytes) {
    testsupport::WriteFile(master_ / "QNApps/JreNameOverride", bytes);
  }
  std::string Resolve(std::string* log) {
    CaptureStdout();
    std::string name = ResolveLauncherJreName(master_.path());
    *log = GetCapturedStdout();
    return name;
  }
  TempDir master_{"master"};
};

// The name ends at the first NUL or at the end of the file, so "Java11\0ignored\0" gives "Java11".
// A lone "-" selects the default, but "--" is a name like any other. Inputs with NUL bytes are
// built with an explicit length, since a plain literal would stop at the first one.
TEST_F(JreNameOverride, ChoosesTheName) {
  std::string log;
  EXPECT_EQ(Resolve(&log), "Mac64JRE");
  EXPECT_THAT(log, HasSubstr("No JRE name override!\n"));

  const struct {
    std::string file;
    std::string name;
    std::string logged;
  } cases[] = {
      {std::string("-\0", 2), "Mac64JRE", "Ignoring JRE name -, using Mac64JRE\n"},
      {"-", "Mac64JRE", "Ignoring JRE name -, using Mac64JRE\n"},
      {std::string("Java11\0ignored\0", 15), "Java11", "JRE name overridden to Java11\n"},
      {"Java11", "Java11", "JRE name overridden to Java11\n"},
      // An empty name is returned as it is; the launcher then refuses it.
      {"", "", "JRE name overridden to \n"},
      {"--", "--", "JRE name overridden to --\n"},
  };
  for (const auto& c : cases) {
    WriteOverride(c.file);
    EXPECT_EQ(Resolve(&log), c.name) << c.file;
    EXPECT_THAT(log, HasSubstr(c.logged));
  }
  // An overlong name is cut to 499 bytes rather than rejected here; that is still beyond the 99
  // bytes LauncherJreNameAllowed accepts.
  WriteOverride(std::string(600, 'J'));
  EXPECT_EQ(Resolve(&log), std::string(499, 'J'));
}

// Accepts 1 to 99 bytes, and refuses a slash, a dash or a NUL inside the name as well as the two
// special folder names "." and "..". Three dots are an ordinary file name, so they pass.
TEST(LauncherJreNameAllowed, RefusesWhatCannotNameAFolder) {
  const struct {
    std::string name;
    bool allowed;
  } cases[] = {
      {"Mac64JRE", true},
      {"Java11", true},
      {std::string(99, 'j'), true},
      {std::string(100, 'j'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"Java-11", false},
      {"-", false},
      {std::string("a\0b", 3), false},
      {"...", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherJreNameAllowed(c.name), c.allowed) << testing::PrintToString(c.name);
  }
}

class LauncherTailTest : public ::testing::Test {
 protected:
  static pack::TailFields Fields() {
    pack::TailFields fields;
    fields.appName = "Launcher Demo";
    fields.appVersion = "3";
    fields.jreVersion = "1";
    fields.guVersion = "2";
    fields.minSplashMs = "500";
    fields.signaturePublicKey = std::string(150, 'a');
    fields.canOverrideSplash = "1";
    fields.installType = "perm_user";
    fields.silentParameter = "-silent";
    fields.requiredJavaVersion = "11+";
    fields.updateUrl = "http://127.0.0.1:1/updates";
    return fields;
  }
  LauncherTail Read(const std::string& path, std::string* log) {
    CaptureStdout();
    std::optional<LauncherTail> tail = ReadLauncherTail(path);
    *log = GetCapturedStdout();
    EXPECT_TRUE(tail.has_value()) << *log;
    return tail.value_or(LauncherTail{});
  }
  // Demo.app with its Resources folder and a launcher program holding bytes; the launcher's path.
  // A test puts the bundle's tail file (resources_ + "/Tail") in place itself, or none.
  std::string BundleLauncher(const std::string& bytes) {
    testsupport::MakeDirs(macos_);
    testsupport::MakeDirs(resources_);
    testsupport::WriteFile(macos_ + "/launcher", bytes);
    return macos_ + "/launcher";
  }
  TempDir dir_{"launchertail"};
  const std::string macos_ = dir_ / "Demo.app/Contents/MacOS";
  const std::string resources_ = dir_ / "Demo.app/Contents/Resources";
};

TEST_F(LauncherTailTest, ReadsTheTailAppendedToTheLauncher) {
  std::string launcher = dir_ / "launcher";
  // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
  // escape.
  testsupport::WriteFile(dir_ / "program",
                         "\x7f"
                         "ELF pretend program bytes");
  pack::WriteExecutableWithTail(dir_ / "program", launcher, Fields(), {});
  std::string log;
  LauncherTail tail = Read(launcher, &log);
  EXPECT_EQ(tail.app_name, "Launcher Demo");
  EXPECT_EQ(tail.install_type, "perm_user");
  EXPECT_THAT(log, HasSubstr("[Launcher] Found tail marker\n"));
  EXPECT_THAT(log, HasSubstr("[Launcher] App Name = Launcher Demo\n"));
  EXPECT_THAT(log,
              HasSubstr("[Launcher] Signature Public Key = " + std::string(99, 'a') + "...\n"));
  EXPECT_THAT(log, HasSubstr("[Launcher] Silent Parameter = -silent\n"));
  // The tenth field holds the required Java version, logged under its old label.
  EXPECT_THAT(log, HasSubstr("[Launcher] Update URL = 11+\n"));
  EXPECT_THAT(log, Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(log, Not(HasSubstr("No tail found")));
}

TEST_F(LauncherTailTest, FallsBackToTheBundlesTailFile) {
  const std::string launcher = BundleLauncher("no marker in here");
  pack::WriteTailFile(resources_ + "/Tail", Fields(), {});
  std::string log;
  LauncherTail tail = Read(launcher, &log);
  EXPECT_EQ(tail.app_name, "Launcher Demo");
  EXPECT_THAT(log, HasSubstr("Could not find marker: Tail\n"));
  EXPECT_THAT(log, HasSubstr("[Extractor] The absolute wrapper path is " + macos_ + "/launcher\n"));
  EXPECT_THAT(log, HasSubstr("[Launcher] The executable dir is " + macos_ + "\n"));
  EXPECT_THAT(log,
              HasSubstr("[Launcher] No tail found. Trying " + macos_ + "/../Resources/Tail\n"));
  EXPECT_THAT(log, HasSubstr("[Launcher] Install Type = perm_user\n"));
}

TEST_F(LauncherTailTest, ATailThatEndsEarlyLeavesFieldsAbsent) {
  const std::string launcher = BundleLauncher("");
  testsupport::WriteFile(resources_ + "/Tail", std::string("Cut\0"
                                                           "7\0",
                                                           6));
  std::string log;
  LauncherTail tail = Read(launcher, &log);
  EXPECT_EQ(tail.app_name, "Cut");
  EXPECT_EQ(tail.install_type, std::nullopt);
  EXPECT_THAT(log, HasSubstr("[Launcher] App Version = 7\n"));
  EXPECT_THAT(log, HasSubstr("[Launcher] JRE Version = NULL"));
  EXPECT_THAT(log, HasSubstr("[Launcher] Install Type = NULL"));
}

TEST_F(LauncherTailTest, NoFileToReadLeavesNoTail) {
  const std::string launcher = BundleLauncher("no marker in here");
  CaptureStdout();
  std::optional<LauncherTail> tail = ReadLauncherTail(launcher);
  std::string log = GetCapturedStdout();
  EXPECT_FALSE(tail.has_value());
  EXPECT_THAT(log, HasSubstr("[Launcher] ************************* Failed to extract wrapper tail "
                             "- couldn't open file " +
                             macos_ + "/../Resources/Tail\n"));
  EXPECT_THAT(log, Not(HasSubstr("[Launcher] App Name")));
}

// A FIFO or a device in the tail's place is not read: opening it would wait for a writer that
// never comes, or read for ever.
TEST_F(LauncherTailTest, ATailThatIsNoPlainFileIsRefusedAtOnce) {
  const std::string launcher = BundleLauncher("no marker in here");
  ASSERT_EQ(mkfifo((resources_ + "/Tail").c_str(), 0600), 0);
  CaptureStdout();
  std::optional<LauncherTail> tail = ReadLauncherTail(launcher);
  ASSERT_EQ(unlink((resources_ + "/Tail").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (resources_ + "/Tail").c_str()), 0);
  std::optional<LauncherTail> zero_tail = ReadLauncherTail(launcher);
  std::string log = GetCapturedStdout();
  EXPECT_FALSE(tail.has_value());
  EXPECT_FALSE(zero_tail.has_value());
  EXPECT_THAT(log, HasSubstr("couldn't open file " + macos_ + "/../Resources/Tail\n"));
}

}  // namespace
