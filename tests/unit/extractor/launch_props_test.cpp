#include "extractor/launch_props.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The first length + 2 bytes: the list as it reaches the Java side plus its two closing NULs.
std::string Used(const LaunchProps& list) {
  return std::string(list.bytes.data(), LaunchPropsLength(list) + 2);
}

struct ListCase {
  const char* what;
  std::function<void(LaunchProps*)> build;
  std::string bytes;  // Used() afterwards
  size_t length;
};

TEST(LaunchProps, HoldsExactlyTheseBytes) {
  const ListCase cases[] = {
      {"empty list", [](LaunchProps*) {}, "\0\0"s, 0},
      {"strings a and b",
       [](LaunchProps* l) {
         EXPECT_EQ(LaunchPropsAppend(l, "a"), 0);
         EXPECT_EQ(LaunchPropsAppend(l, "b"), 0);
       },
       "a\0b\0\0"s, 3},
      {"static a=b then dynamic c empty",
       [](LaunchProps* l) {
         AddStaticProperty(l, "a", "b");
         AddDynamicProperty(l, "c", "");
       },
       "qnstat_a\0b\0qndyna_c\0\x04\0\0"s, 21},
      {"empty text first", [](LaunchProps* l) { EXPECT_EQ(LaunchPropsAppend(l, ""), 0); },
       "\x04\0\0"s, 1},
      {"append to last extends the last string",
       [](LaunchProps* l) {
         EXPECT_EQ(LaunchPropsAppend(l, "key"), 0);
         EXPECT_EQ(LaunchPropsAppend(l, "val"), 0);
         EXPECT_EQ(LaunchPropsAppendToLast(l, "ue"), 0);
       },
       "key\0value\0\0"s, 9},
      {"append of empty text to last changes nothing",
       [](LaunchProps* l) {
         EXPECT_EQ(LaunchPropsAppend(l, "k"), 0);
         EXPECT_EQ(LaunchPropsAppendToLast(l, ""), 0);
       },
       "k\0\0"s, 1},
      {"a text ends at its first NUL",
       [](LaunchProps* l) { EXPECT_EQ(LaunchPropsAppend(l, "ab\0cd"s), 0); }, "ab\0\0"s, 2},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchProps list = LaunchPropsCreate(64);
    c.build(&list);
    EXPECT_EQ(LaunchPropsLength(list), c.length);
    EXPECT_EQ(Used(list), c.bytes);
  }
}

TEST(LaunchProps, StartsAsCapacityZeroBytes) {
  LaunchProps list = LaunchPropsCreate();
  ASSERT_EQ(list.bytes.size(), 200000u);
  EXPECT_EQ(std::count(list.bytes.begin(), list.bytes.end(), '\0'), 200000);
}

// A dynamic property or a string that does not fit must leave the list exactly as it was (no lone
// key, still two closing NULs); one that fits to the last byte must be taken.
TEST(LaunchProps, RefusesDynamicPropertiesThatDoNotFitAndKeepsTheListWellFormed) {
  // "qndyna_a\0b\0" takes 11 bytes; the pair "qndyna_c\0d\0" and the closing NUL 12 more.
  struct Case {
    size_t capacity;
    int expected;
  } cases[] = {{23, 0}, {22, -1}, {12, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    LaunchProps list = LaunchPropsCreate(c.capacity);
    ASSERT_EQ(AddDynamicProperty(&list, "a", "b"), 0);
    std::vector<char> before = list.bytes;
    EXPECT_EQ(AddDynamicProperty(&list, "c", "d"), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(Used(list), "qndyna_a\0b\0qndyna_c\0d\0\0"s);
    } else {
      EXPECT_EQ(list.bytes, before);
      EXPECT_EQ(LaunchPropsAppend(&list, "0123456789abc"), -1);
      EXPECT_EQ(LaunchPropsAppendToLast(&list, "0123456789abc"), -1);
      EXPECT_EQ(list.bytes, before);
    }
  }
  LaunchProps tiny = LaunchPropsCreate(11);
  EXPECT_EQ(AddDynamicProperty(&tiny, "a", "b"), -1);
  EXPECT_EQ(Used(tiny), "\0\0"s);
}

// The params file may fill the list with dynamic properties; the build's static properties that
// come after them (the signature key among them) must still all be there, after them, whole.
TEST(LaunchProps, StaticPropertiesGrowAListThatDynamicOnesFilled) {
  const struct {
    const char* what;
    size_t capacity;
    size_t dynamic_value;
  } cases[] = {{"full to the last byte", 40, 27},
               {"one byte over", 40, 28},
               {"a tiny list", 2, 0},
               {"the run's own size", kLaunchPropsCapacity, 199000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchProps list = LaunchPropsCreate(c.capacity);
    const std::string dynamic(c.dynamic_value, 'd');
    const bool dynamic_taken = AddDynamicProperty(&list, "big", dynamic) == 0;
    EXPECT_EQ(AddDynamicProperty(&list, "more", std::string(c.capacity, 'm')), -1)
        << "the dynamic properties are capped at the list's capacity";
    const std::string key(100000, 'k');
    ASSERT_EQ(AddStaticProperty(&list, "signature_public_key", key), 0);
    ASSERT_EQ(AddStaticProperty(&list, "app_name", ""), 0);
    std::vector<std::string> expected;
    if (dynamic_taken) expected = {"qndyna_big", dynamic.empty() ? "\x04" : dynamic};
    expected.insert(expected.end(),
                    {"qnstat_signature_public_key", key, "qnstat_app_name", "\x04"});
    EXPECT_EQ(LaunchPropsStrings(list), expected);
    const size_t length = LaunchPropsLength(list);
    ASSERT_LT(length + 1, list.bytes.size());
    EXPECT_EQ(list.bytes[length + 1], '\0') << "two closing NULs";
  }
}

TEST(LaunchProps, CopyGetsRoomBeyondTheList) {
  LaunchProps list = LaunchPropsCreate(100);
  AddStaticProperty(&list, "a", "b");
  LaunchProps copy = LaunchPropsCopy(list, 30);
  EXPECT_EQ(copy.bytes.size(), LaunchPropsLength(list) + 30);
  EXPECT_EQ(AddDynamicProperty(&copy, "x", "y"), 0);
  EXPECT_EQ(LaunchPropsStrings(copy), (std::vector<std::string>{"qnstat_a", "b", "qndyna_x", "y"}));
  EXPECT_EQ(LaunchPropsStrings(list), (std::vector<std::string>{"qnstat_a", "b"}));
}

}  // namespace
