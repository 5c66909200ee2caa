// quillon-pack app with the real JDK's jlink: the JRE it makes is kept in the cache and shipped
// as it is by the next pack of the same application; a damaged or cut entry is never shipped
// but made again; and the JRE carries the class-data archive for uncompressed object pointers
// only when the application's options ask for a heap that needs it, which the installed JVM then
// maps.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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

// These texts from the packer's error output tell which way a pack went. The second ends just
// before the path, so a test can append the cache entry it expects, and its "java.base" matches
// the module list that Pack passes.
constexpr char kMade[] = "making a JRE with ";
constexpr char kReused[] = "reusing the JRE made with jlink (java.base) from ";

// Input, output and cache folders belong to one test, so its first pack starts with an empty cache
// and later packs see only what that test left there.
class AppCache : public testing::Test {
 protected:
  void SetUp() override { testsupport::MakeTwoJarApp(input_.path()); }

  // Extra arguments go after the fixed ones. The cache is redirected through XDG_CACHE_HOME, and
  // the timeout is long because jlink may have to build a JRE.
  ProcessResult Pack(const std::string& name, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"app",           "--name",      name,
                                     "--input",       input_.path(), "--main-jar",
                                     "main.jar",      "--jdk",       testsupport::JdkHome(),
                                     "--add-modules", "java.base",   "--dest",
                                     dest_.path(),    "--force"};
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::ProcessOptions options;
    options.timeout_seconds = 300;
    options.env_set = {"XDG_CACHE_HOME=" + cache_.path()};
    return testsupport::RunPack(args, options);
  }

  // Only puts the paths together; nothing checks that the bundle exists, so call Pack first.
  testsupport::Bundle BundleOf(const std::string& name) {
    testsupport::Bundle bundle;
    bundle.app = dest_ / (name + ".app");
    bundle.executable = bundle.app + "/Contents/MacOS/" + name;
    return bundle;
  }

  // The cache's entries, by path.
  std::vector<std::string> Entries() {
    std::vector<std::string> entries;
    for (const std::string& name : testsupport::WrapperHome::Entries(cache_ / "quillon/jre")) {
      entries.push_back(cache_ / ("quillon/jre/" + name));
    }
    return entries;
  }

  // The installed JRE's home of an application that ran once.
  std::string InstalledJre(const testsupport::WrapperHome& home, const std::string& name) {
    // The JRE folder and its .plugin bundle share the same prefix, so the bundle is skipped by its
    // suffix. The Java17 in the prefix ties this lookup to a JDK of that version.
    for (const std::string& entry : home.VersionEntries(name)) {
      if (entry.rfind("Quillon-Java17-", 0) == 0 && entry.find(".plugin") == std::string::npos) {
        return home.Master(name) + "/" + entry;
      }
    }
    ADD_FAILURE() << "no JRE installed for " << name;
    return "";
  }

  TempDir input_{"qcachein"};
  TempDir dest_{"qcacheout"};
  TempDir cache_{"qcache"};
};

TEST_F(AppCache, TheNextPackShipsTheKeptJreAndADamagedOneIsMadeAgain) {
  const std::string name = testsupport::UniqueAppName("Cached");
  ProcessResult first = Pack(name);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.err, HasSubstr(kMade));
  ASSERT_EQ(Entries().size(), 1u);
  const std::string entry = Entries()[0];
  const std::string kept = testsupport::ReadFile(entry);

  ProcessResult second = Pack(name);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_THAT(second.err, HasSubstr(kReused + entry));
  EXPECT_THAT(second.err, Not(HasSubstr(kMade)));
  // The archive must occur byte for byte inside the executable, which shows that the cached file
  // itself was shipped.
  EXPECT_NE(testsupport::ReadFile(BundleOf(name).executable).find(kept), std::string::npos)
      << "the bundle carries the kept archive";
  testsupport::WrapperHome home;
  ProcessResult run = testsupport::RunWrapper(BundleOf(name), home);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(testsupport::kTestAppGreeting));

  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  const Case cases[] = {
      {"a flipped byte",
       [](std::string bytes) {
         // Flips one bit and leaves the length as it was, so the damage shows only in the content.
         // In an entry of 300 bytes it would hit index 100.
         bytes[bytes.size() / 3] ^= 0x01;
         return bytes;
       }},
      {"cut in half", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages the intact copy read at the start, so the cases do not build on each
    // other.
    testsupport::WriteFile(entry, c.damage(kept));
    ProcessResult again = Pack(name);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr(kMade));
    EXPECT_THAT(again.err, Not(HasSubstr(kReused)));
    // The new JRE takes the damaged entry's place under the same path, and nothing is left beside
    // it.
    EXPECT_EQ(Entries(), std::vector<std::string>{entry});
    // A new home makes the wrapper install from this bundle; the JRE installed by the earlier run
    // cannot hide a bad one.
    testsupport::WrapperHome fresh;
    ProcessResult ran = testsupport::RunWrapper(BundleOf(name), fresh);
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_THAT(ran.out, HasSubstr(testsupport::kTestAppGreeting));
  }
}

// Compressed pointers of 32 bits, counted in steps of 8 bytes, reach 32 GiB. A heap of 40 GB lies
// beyond that, so the JVM uses full pointers and needs the other archive.
TEST_F(AppCache, TheArchiveForUncompressedPointersShipsOnlyForTheHeapThatNeedsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool carried;
  };
  const Case cases[] = {
      {"no heap asked for", {}, false},
      {"a heap of 40 GB", {"--java-option=-Xmx40g"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = testsupport::UniqueAppName("Oops");
    ProcessResult packed = Pack(name, c.options);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    testsupport::WrapperHome home;
    // The installed JRE exists only after the application has run once, so this must come before
    // InstalledJre.
    ProcessResult run = testsupport::RunWrapper(BundleOf(name), home);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string jre = InstalledJre(home, name);
    EXPECT_TRUE(testsupport::PathExists(jre + "/lib/server/classes.jsa"));
    EXPECT_EQ(testsupport::PathExists(jre + "/lib/server/classes_nocoops.jsa"), c.carried);
    // What the archive is for: with it, such a heap starts with its classes mapped.
    ProcessResult mapped =
        testsupport::RunProcess({jre + "/bin/java", "-Xmx40g", "-Xshare:on", "-version"});
    // With -Xshare:on the JVM fails if it cannot map an archive, so the exit status tells whether
    // a fitting one is there. Without it, the run is expected to fail.
    EXPECT_EQ(mapped.exit_code == 0, c.carried) << mapped.err;
  }
}

}  // namespace
