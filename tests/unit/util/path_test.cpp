/*
 * Pins the path helpers down as pure text operations: dots and doubled slashes survive, and the
 * paths used need not exist.
 */
#include "util/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

TEST(PathHelpers, AppendAndJoinInsertOneSeparator) {
  // Only the end of the path decides on a separator, so an empty component still turns "a" into
  // "a/".
  const struct {
    std::string path, component, expected;
  } cases[] = {
      {"a", "b", "a/b"},    {"a/", "b", "a/b"},
      {"a/", "/b", "a//b"},  // nothing is normalised
      {"/", "x", "/x"},     {"a/./b", "../c", "a/./b/../c"},
      {"a", "", "a/"},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    // The append works in place and returns its own argument, hence the address comparison.
    std::string& result = PathAppend(path, c.component);
    EXPECT_EQ(&result, &path);
    EXPECT_EQ(path, c.expected) << c.path << " + " << c.component;
  }
  EXPECT_EQ(PathJoin("/x", {"logs", "Wrapper-"}), "/x/logs/Wrapper-");
  EXPECT_EQ(PathJoin("/m/", {"a", "b/", "c", "d", "e", "f"}), "/m/a/b/c/d/e/f");
}

TEST(PathHelpers, AbsoluteAndParent) {
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath("a/b"));
  EXPECT_TRUE(IsAbsolutePath("/"));

  // With a null buffer getcwd allocates the result, which must be freed here.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  std::string base = cwd;
  free(cwd);
  // In the root folder base is already "/", so adding another separator would expect "//x/y".
  std::string sep = base.back() == '/' ? "" : "/";
  EXPECT_EQ(AbsolutePath("x/y"), base + sep + "x/y");
  EXPECT_EQ(AbsolutePath("./x"), base + sep + "./x");
  EXPECT_EQ(AbsolutePath("/already/there"), "/already/there");

  // The cut is at the last slash: "a/b/" loses just that slash, and "/x" gives an empty string,
  // not "/".
  const struct {
    std::string path, parent;
  } parents[] = {
      {"/a/b/c", "/a/b"}, {"a/b/", "a/b"}, {"/a/b/", "/a/b"}, {"/x", ""}, {"x", ""}, {"", ""},
  };
  for (const auto& c : parents) EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
}

}  // namespace
