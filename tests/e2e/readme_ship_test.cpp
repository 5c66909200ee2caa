// The README's "Ship your own application" and "Updates" sections, each run as written: its shell
// blocks, in order, from a folder of its own where build/demo (what scripts/demo builds) is this
// build. When the text and the packager or the wrapper disagree, this fails.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "support/bundle_fixture.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;

// The ```sh blocks of the README section titled heading, joined in order.
std::string SectionCommands(const std::string& readme, const std::string& heading) {
  size_t start = readme.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  size_t end = readme.find("\n## ", start + heading.size() + 1);
  std::string section = readme.substr(start, end == std::string::npos ? end : end - start);
  std::string commands;
  std::stringstream lines(section);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (!inside && line == "```sh") {
      inside = true;
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      commands += line + "\n";
    }
  }
  return commands;
}

// Runs the commands of the README section titled heading in top, with the home folder's master
// folders; the commands' output.
testsupport::ProcessResult RunSection(const std::string& heading, const testsupport::TempDir& top,
                                      const testsupport::WrapperHome& home) {
  const std::string commands =
      SectionCommands(testsupport::ReadFile(testsupport::SourceDir() + "/README.md"), heading);
  EXPECT_THAT(commands, HasSubstr("quillon-pack"));
  testsupport::MakeDirs(top / "build");
  EXPECT_EQ(symlink(testsupport::BinaryDir().c_str(), (top / "build/demo").c_str()), 0);
  testsupport::ProcessOptions options;
  options.cwd = top.path();
  options.env_set = {"QUILLON_TEST_HOME=" + home.path(), "XDG_CONFIG_HOME=" + top / "config",
                     "XDG_CACHE_HOME=" + top / "cache"};
  options.env_unset = {"DISPLAY"};
  options.timeout_seconds = 600;
  testsupport::ProcessResult run =
      testsupport::RunProcess({"/bin/bash", "-euo", "pipefail", "-c", commands}, options);
  EXPECT_EQ(run.exit_code, 0) << commands << "\n" << run.out << run.err;
  return run;
}

TEST(ReadmeShip, TheSectionsCommandsRunAsWritten) {
  testsupport::TempDir top("qreadme");
  testsupport::WrapperHome home;
  const testsupport::ProcessResult run = RunSection("## Ship your own application", top, home);
  ASSERT_EQ(run.exit_code, 0);

  // Both bundles started the sample application; the site and the online bundle were written.
  const std::string greeting = testsupport::kSampleGreeting;
  size_t first = run.out.find(greeting);
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(greeting, first + 1), std::string::npos) << run.out;
  EXPECT_TRUE(testsupport::PathExists(top / "config/quillon/keys/Sample/private.der"));
  // The version on the first line, as every wrapper reads it, then the lines signed for it.
  EXPECT_EQ(
      testsupport::ReadFile(top / "ship/site/Quillon-Java17-version.txt").rfind("170015\n", 0), 0u);
  EXPECT_TRUE(testsupport::PathExists(top / "ship/site/Quillon-Java17-170015-archive.p2.l2"));
  EXPECT_TRUE(testsupport::PathExists(top / "ship/Online.app/Contents/MacOS/Online"));
  EXPECT_TRUE(testsupport::PathExists(home.Master("Greeter") + "/Quillon-Greeter-2-complete"));
}

// Version 1 shipped and started, version 2 published, the update check run: the start after it
// runs version 2, which the check installed beside version 1.
TEST(ReadmeUpdates, TheSectionsCommandsRunAsWritten) {
  testsupport::TempDir top("qreadmeupd");
  testsupport::WrapperHome home;
  const testsupport::ProcessResult run = RunSection("## Updates", top, home);
  ASSERT_EQ(run.exit_code, 0);
  const std::string greeting = testsupport::kSampleGreeting;
  const size_t first = run.out.find(greeting);
  const size_t last = run.out.rfind(greeting);
  ASSERT_NE(first, std::string::npos) << run.out;
  ASSERT_NE(first, last) << run.out;
  auto line_at = [&](size_t at) { return run.out.substr(at, run.out.find('\n', at) - at); };
  EXPECT_THAT(line_at(first), HasSubstr("from Quillon-Notes-1-complete"));
  EXPECT_THAT(line_at(last), HasSubstr("from Quillon-Notes-2-complete"));
  EXPECT_TRUE(testsupport::PathExists(home.Master("Notes") + "/Quillon-Notes-1-complete"));
  EXPECT_TRUE(testsupport::PathExists(top / "ship/updates/Quillon-Notes-2-archive.p2.l2"));
}

}  // namespace
