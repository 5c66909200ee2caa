// The JRE cache: an entry's name changes with everything that shapes the archive; a kept archive
// is handed out only when it extracts whole and verifies with the bundle's key, and a damaged,
// cut or foreign one is removed instead; the newest entries are kept; a cache folder that is not
// the user's own is not used.
#include "pack/jre_cache.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "pack/bundle_writer.h"
#include "support/archive_fixtures.h"
#include "support/paths.h"

namespace {

using testsupport::TempDir;

// Copies the key bytes into a string, the form in which the fixture hands the public key to
// JreCache::Find; the length comes from the range, so zero bytes inside are kept.
std::string DerText(const pack::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A folder with the files that tell a JDK apart.
void MakeFakeJdk(const std::string& jdk) {
  // The name test edits release, bin/jlink and the jmod one at a time, so each must exist here for
  // its edit to be a change rather than an addition.
  testsupport::MakeTree(jdk, {{"release", "JAVA_VERSION=\"17.0.15\"\n"},
                              {"bin/jlink", "jlink"},
                              {"lib/modules", "modules"},
                              {"jmods/java.base.jmod", "base"}});
}

// The values are positional and follow the member order of JreRecipe; a new member in the middle
// would shift them.
pack::JreRecipe Recipe(const std::string& jdk) {
  return {jdk, "java.base", false, "00ab", "Java17"};
}

// Each case changes one input and expects a different name. The first two calls use an unchanged
// recipe and must agree, since a name that varied by itself would satisfy every inequality below
// while making the cache useless.
TEST(JreCacheName, ChangesWithEverythingThatShapesTheArchive) {
  TempDir dir;
  const std::string jdk = dir / "jdk";
  MakeFakeJdk(jdk);
  const std::string base = pack::JreCacheName(Recipe(jdk));
  EXPECT_EQ(pack::JreCacheName(Recipe(jdk)), base);
  EXPECT_THAT(base, testing::MatchesRegex("[0-9a-f]{64}\\.p2\\.l2"));
  struct Case {
    const char* name;
    std::function<void(pack::JreRecipe*)> change;
  };
  const Case cases[] = {
      {"other modules", [](pack::JreRecipe* r) { r->modules = "java.base,java.desktop"; }},
      {"the uncompressed-oops archive kept",
       [](pack::JreRecipe* r) { r->uncompressed_oops = true; }},
      {"another key", [](pack::JreRecipe* r) { r->public_key_hex = "00ac"; }},
      {"another JRE name in its release record", [](pack::JreRecipe* r) { r->jre_name = "J17"; }},
      {"another JDK in another place",
       [&](pack::JreRecipe* r) {
         // The second JDK has the same file contents as the first, so the only thing this case can
         // prove is that the location counts.
         MakeFakeJdk(dir / "jdk2");
         r->jdk = dir / "jdk2";
       }},
      {"the JDK updated: its release file",
       [&](pack::JreRecipe*) {
         testsupport::WriteFile(jdk + "/release", "JAVA_VERSION=\"17.0.16\"\n");
       }},
      {"the JDK updated: a jmod",
       [&](pack::JreRecipe*) {
         testsupport::WriteFile(jdk + "/jmods/java.base.jmod", "base, newer");
       }},
      {"the JDK updated: its jlink",
       [&](pack::JreRecipe*) { testsupport::WriteFile(jdk + "/bin/jlink", "jlink 2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases edit the JDK in place, so it is rebuilt for each one. The name to compare with
    // is taken again after the rebuild, not from `base`, so that only the case's own change lies
    // between the two names.
    testsupport::RemoveTree(jdk);
    MakeFakeJdk(jdk);
    const std::string unchanged = pack::JreCacheName(Recipe(jdk));
    pack::JreRecipe recipe = Recipe(jdk);
    c.change(&recipe);
    EXPECT_NE(pack::JreCacheName(recipe), unchanged);
  }
}

class JreCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    // Points the cache into the temporary folder. It has to be set before a test constructs its
    // JreCache, and it keeps the user's real cache out of the tests.
    setenv("XDG_CACHE_HOME", (top_ / "cache").c_str(), 1);
    MakeFakeJdk(top_ / "jdk");
    testsupport::MakeTree(top_ / "tree", {{"Contents/Home/release", "JAVA_VERSION=\"17\"\n"},
                                          {"Contents/Home/lib/modules", "classes"}});
  }
  void TearDown() override { unsetenv("XDG_CACHE_HOME"); }

  // A small archive standing in for a JRE's, signed with keys.
  std::string Archive(const testsupport::TestKeys& keys) {
    return pack::PackEntries("JRE", pack::ListArchiveEntries(top_ / "tree", {}),
                             keys.der.private_der, true);
  }
  pack::JreRecipe RecipeOf(const std::string& modules) {
    pack::JreRecipe recipe = Recipe(top_ / "jdk");
    recipe.modules = modules;
    return recipe;
  }
  // Repeats the cache's folder layout so tests can damage, date or look for an entry behind the
  // cache's back; it must follow any change of that layout.
  std::string Entry(const pack::JreRecipe& recipe) {
    return top_ / ("cache/quillon/jre/" + pack::JreCacheName(recipe));
  }
  const std::string public_der_ = DerText(testsupport::SharedTestKeys().der.public_der);
  TempDir top_{"qjrecache"};
};

TEST_F(JreCacheTest, AKeptArchiveIsHandedOutOnlyWholeAndVerified) {
  const std::string good = Archive(testsupport::SharedTestKeys());
  struct Case {
    const char* name;
    std::function<std::string(const std::string& kept)> damage;  // what the entry then holds
    std::string kept;
  };
  const Case cases[] = {
      {"whole", [](const std::string& kept) { return kept; }, good},
      {"a flipped byte",
       [](std::string kept) {
         // Flips a single bit in the middle, leaving the length as it was, so a size comparison
         // alone could not notice the damage.
         kept[kept.size() / 2] ^= 0x20;
         return kept;
       },
       good},
      {"cut in half", [](const std::string& kept) { return kept.substr(0, kept.size() / 2); },
       good},
      {"empty", [](const std::string&) { return std::string(); }, good},
      {"signed with another key", [](const std::string& kept) { return kept; },
       Archive(testsupport::OtherTestKeys())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pack::JreCache cache;
    ASSERT_EQ(cache.problem(), "");
    // The case name serves as the module list, which gives each case its own entry name and keeps
    // one case's leftovers from answering another's lookup.
    const pack::JreRecipe recipe = RecipeOf(c.name);
    std::string problem;
    // Keep stores the archive as given, even one signed with another key; it is Find that judges
    // it, extracting into the target folder as it does.
    ASSERT_TRUE(cache.Keep(recipe, c.kept, &problem)) << problem;
    EXPECT_EQ(testsupport::ReadFile(Entry(recipe)), c.kept);
    testsupport::WriteFile(Entry(recipe), c.damage(c.kept));
    TempDir target;
    std::optional<std::string> found = cache.Find(recipe, public_der_, target.path());
    // Both halves are needed: the archive with the foreign signature is undamaged but differs from
    // `good`, while the other bad cases start from `good` and are changed afterwards.
    const bool usable = c.kept == good && c.damage(c.kept) == good;
    if (usable) {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, good);
      EXPECT_EQ(testsupport::ReadFile(target / "Contents/Home/lib/modules"), "classes");
    } else {
      EXPECT_FALSE(found);
      EXPECT_FALSE(testsupport::PathExists(Entry(recipe))) << "a bad entry is removed";
    }
  }
}

// With eight entries kept, ten are made. m0 is looked up once m7 is in, so storing m8 drops m1 and
// storing m9 drops m2, leaving m0 and m3 to m9. The literal list at the end therefore depends on
// kKeptJres being 8.
TEST_F(JreCacheTest, TheNewestEntriesByLastUseAreKept) {
  const std::string archive = Archive(testsupport::SharedTestKeys());
  pack::JreCache cache;
  std::string problem;
  const int made = pack::kKeptJres + 2;
  for (int i = 0; i < made; ++i) {
    ASSERT_TRUE(cache.Keep(RecipeOf("m" + std::to_string(i)), archive, &problem)) << problem;
    // Seconds apart, oldest first; the first entry is used last of all.
    const struct timespec times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
    // Dated after Keep, far in the past, so the order does not hang on how fast the loop runs and
    // a real use of m0 outranks all the dated entries.
    ASSERT_EQ(utimensat(AT_FDCWD, Entry(RecipeOf("m" + std::to_string(i))).c_str(), times, 0), 0);
    // The lookup happens when the cache has just become full; one round later m0, the oldest,
    // would already have been dropped.
    if (i == pack::kKeptJres - 1) {
      TempDir target;
      ASSERT_TRUE(cache.Find(RecipeOf("m0"), public_der_, target.path()));
    }
  }
  std::vector<std::string> kept;
  for (int i = 0; i < made; ++i) {
    if (testsupport::PathExists(Entry(RecipeOf("m" + std::to_string(i))))) {
      kept.push_back("m" + std::to_string(i));
    }
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"m0", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}));
}

TEST_F(JreCacheTest, ACacheFolderOthersMayChangeIsNotUsed) {
  testsupport::MakeDirs(top_ / "cache");
  // Set with chmod because the mode given when a folder is made is narrowed by the process's
  // umask. The folder has to exist with this mode before the cache is constructed, as the
  // constructor records the problem instead of throwing.
  ASSERT_EQ(chmod((top_ / "cache").c_str(), 0777), 0);
  pack::JreCache cache;
  EXPECT_THAT(cache.problem(), testing::HasSubstr("writable by group or others"));
  std::string problem;
  EXPECT_FALSE(cache.Keep(RecipeOf("m"), Archive(testsupport::SharedTestKeys()), &problem));
  EXPECT_FALSE(testsupport::PathExists(top_ / "cache/quillon"));
}

}  // namespace
