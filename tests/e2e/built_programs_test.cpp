// The programs as the build makes and installs them. Each is hardened as a distribution builds
// its own packages, read back from the file with readelf: a position-independent executable, its
// relocations bound at start and then read-only, canaries in our own code (each compilation unit's
// recorded options), and, in an optimised build without sanitizers, the C library's checked
// printf family in place of the plain one. And an installed packager (cmake --install) embeds the
// stripped wrapper that the build tree's packager embeds, never the one with its debug
// information.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <set>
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

std::string Readelf(const std::vector<std::string>& options, const std::string& file) {
  std::vector<std::string> argv = {"readelf", "-W"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  ProcessResult r = testsupport::RunProcess(argv);
  EXPECT_EQ(r.exit_code, 0) << "readelf " << file << ": " << r.err;
  return r.out;
}

// The names of the functions the program takes from shared libraries, without their versions.
std::set<std::string> Imports(const std::string& file) {
  std::set<std::string> names;
  std::istringstream lines(Readelf({"--dyn-syms"}, file));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() >= 8 && f[6] == "UND") names.insert(f[7].substr(0, f[7].find('@')));
  }
  return names;
}

// The compile options recorded for each of our own compilation units (those whose source is in
// this repository), by source file.
std::vector<std::pair<std::string, std::string>> OwnUnits(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> units;
  std::istringstream lines(Readelf({"--debug-dump=info", "--dwarf-depth=1"}, file));
  const std::regex producer(R"(DW_AT_producer\s*:.*\): (.*)$)");
  const std::regex name(R"(DW_AT_name\s*:.*\): (.*)$)");
  std::string line;
  std::string options;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, producer)) {
      options = m[1];
    } else if (!options.empty() && std::regex_search(line, m, name)) {
      const std::string source = m[1];
      if (source.rfind(testsupport::SourceDir() + "/", 0) == 0) units.emplace_back(source, options);
      options.clear();
    }
  }
  return units;
}

bool Optimised(const std::string& options) {
  return std::regex_search(options, std::regex(R"((^| )-O([1-3sz]|fast)?( |$))"));
}

struct Program {
  const char* what;
  std::string path;
  bool stripped;  // no debug information to read the compile options from
};

std::vector<Program> Programs() {
  return {
      {"wrapper", testsupport::WrapperBin(), false},
      {"launcher", testsupport::LauncherBin(), false},
      {"packager", testsupport::PackBin(), false},
      {"the wrapper app embeds", testsupport::BinaryDir() + "/tools/pack/quillon-wrapper", true}};
}

TEST(Hardening, EveryProgramIsPositionIndependentWithReadOnlyRelocationsAndCanaries) {
  // Whether the build takes the checked printf family follows from how our code was compiled:
  // only with optimisation, and never under a sanitizer.
  std::vector<std::pair<std::string, std::string>> units = OwnUnits(testsupport::WrapperBin());
  if (units.empty()) GTEST_SKIP() << "built without debug information: no options to read back";
  bool fortified = true;
  for (const auto& [source, options] : units) {
    if (!Optimised(options) || options.find("-fsanitize") != std::string::npos) fortified = false;
  }

  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.what);
    EXPECT_THAT(Readelf({"-h"}, p.path), HasSubstr("DYN (Position-Independent Executable"));
    std::string dynamic = Readelf({"-d"}, p.path);
    std::smatch flags;
    ASSERT_TRUE(std::regex_search(dynamic, flags, std::regex(R"(\(FLAGS_1\)\s+Flags:([^\n]*))")))
        << dynamic;
    EXPECT_THAT(flags[1].str() + " ", HasSubstr(" PIE "));
    EXPECT_THAT(flags[1].str() + " ", HasSubstr(" NOW ")) << "relocations bound lazily";
    EXPECT_THAT(Readelf({"-l"}, p.path), HasSubstr("GNU_RELRO"));

    std::set<std::string> imports = Imports(p.path);
    EXPECT_EQ(imports.count("__stack_chk_fail"), 1u);
    if (!fortified) continue;
    for (const char* plain : {"printf", "fprintf", "vprintf", "vfprintf"}) {
      EXPECT_EQ(imports.count(plain), 0u) << plain << " is called unchecked";
    }
    EXPECT_GT(imports.count("__printf_chk") + imports.count("__fprintf_chk") +
                  imports.count("__vfprintf_chk"),
              0u)
        << "none of the checked printf family";
  }
}

TEST(Hardening, EveryOwnSourceIsCompiledWithCanaries) {
  for (const Program& p : Programs()) {
    if (p.stripped) continue;
    SCOPED_TRACE(p.what);
    std::vector<std::pair<std::string, std::string>> units = OwnUnits(p.path);
    if (units.empty()) GTEST_SKIP() << "built without debug information: no options to read back";
    for (const auto& [source, options] : units) {
      EXPECT_THAT(options, HasSubstr("-fstack-protector-strong")) << source;
    }
  }
}

TEST(InstalledPackager, EmbedsTheStrippedWrapperTheBuildTreeEmbeds) {
  TempDir prefix("qinstall");
  ProcessResult installed = testsupport::RunProcess(
      {"cmake", "--install", testsupport::BinaryDir(), "--prefix", prefix.path()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  const std::string stripped =
      testsupport::ReadFile(testsupport::BinaryDir() + "/tools/pack/quillon-wrapper");
  EXPECT_EQ(testsupport::ReadFile(prefix / "bin/quillon-wrapper"), stripped)
      << "the installed wrapper is not the stripped one";
  EXPECT_THAT(Readelf({"-S"}, prefix / "bin/quillon-wrapper"),
              Not(testing::AnyOf(HasSubstr(".debug_info"), HasSubstr(".symtab"))));

  TempDir input("qappin");
  TempDir dest("qappout");
  testsupport::MakeTwoJarApp(input.path());
  const std::string name = testsupport::UniqueAppName("Installed");
  testsupport::ProcessOptions options;
  options.env_set = {"XDG_CONFIG_HOME=" + testsupport::PackConfigHome(),
                     "XDG_CACHE_HOME=" + testsupport::PackCacheHome()};
  options.timeout_seconds = 300;
  ProcessResult packed =
      testsupport::RunProcess({prefix / "bin/quillon-pack", "app", "--name", name, "--input",
                               input.path(), "--main-jar", "main.jar", "--runtime-image",
                               testsupport::Artefacts().jre_home, "--dest", dest.path(), "--quiet"},
                              options);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // The bundle's executable is the wrapper with the bundle's tail after it.
  const std::string executable =
      testsupport::ReadFile(dest / (name + ".app/Contents/MacOS/" + name));
  EXPECT_EQ(executable.compare(0, stripped.size(), stripped), 0)
      << "the bundle does not start with the stripped wrapper";
}

}  // namespace
