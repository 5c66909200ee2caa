#include "platform/bundle.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include "support/paths.h"

namespace {

using platform::PropertyListString;
using testsupport::TempDir;

// An Info.plist dictionary with the given string entries and one number entry, as XML or binary.
std::string MakeInfoPlist(const std::vector<std::pair<std::string, std::string>>& strings,
                          bool binary) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : strings) {
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
  }
  plist_dict_set_item(dict, "CFBundleVersionNumber", plist_new_uint(17));
  char* bytes = nullptr;
  uint32_t length = 0;
  if (binary) {
    plist_to_bin(dict, &bytes, &length);
  } else {
    plist_to_xml(dict, &bytes, &length);
  }
  std::string result(bytes, length);
  if (binary) {
    plist_to_bin_free(bytes);
  } else {
    plist_to_xml_free(bytes);
  }
  plist_free(dict);
  return result;
}

TEST(PropertyList, ReadsStringsFromXmlAndBinaryAlike) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    std::string plist = MakeInfoPlist(
        {{"CFBundleName", "Caf\xC3\xA9 & <Tools>"}, {"CFBundleExecutable", "libjli.so"}}, binary);
    EXPECT_EQ(binary, plist.compare(0, 6, "bplist") == 0);
    EXPECT_EQ(PropertyListString(plist, "CFBundleName"), "Caf\xC3\xA9 & <Tools>");
    EXPECT_EQ(PropertyListString(plist, "CFBundleExecutable"), "libjli.so");
    EXPECT_EQ(PropertyListString(plist, "CFBundleIdentifier"), std::nullopt);
    // A number is not a string, whatever it would print as.
    EXPECT_EQ(PropertyListString(plist, "CFBundleVersionNumber"), std::nullopt);
  }
}

TEST(PropertyList, RefusesWhatIsNoDictionary) {
  plist_t array = plist_new_array();
  plist_array_append_item(array, plist_new_string("CFBundleName"));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(array, &xml, &length);
  std::string array_plist(xml, length);
  plist_to_xml_free(xml);
  plist_free(array);

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a plist", "CFBundleName=Quillon\n"},
      {"cut binary", MakeInfoPlist({{"CFBundleName", "Quillon"}}, true).substr(0, 20)},
      {"top-level array", array_plist},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PropertyListString(c.bytes, "CFBundleName"), std::nullopt);
  }
}

// What the packager writes as a bundle's Info.plist reads back key for key, in the order given,
// with the characters XML must escape intact.
TEST(PropertyList, WritesStringsAsXmlThatReadsBack) {
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"CFBundleName", "Caf\xC3\xA9 & <Tools>"},
      {"CFBundleExecutable", "Caf\xC3\xA9"},
      {"CFBundlePackageType", "APPL"},
  };
  std::optional<std::string> xml = platform::PropertyListXml(strings);
  ASSERT_TRUE(xml.has_value());
  EXPECT_EQ(xml->compare(0, 5, "<?xml"), 0) << *xml;
  size_t previous = 0;
  for (const auto& [key, text] : strings) {
    EXPECT_EQ(PropertyListString(*xml, key), text) << *xml;
    const size_t at = xml->find("<key>" + key + "</key>");
    ASSERT_NE(at, std::string::npos) << *xml;
    EXPECT_GT(at, previous) << key << " out of order in " << *xml;
    previous = at;
  }
}

TEST(FileURL, DescribesPathsTheWayTheSystemDoes) {
  const struct {
    std::string path;
    bool is_directory;
    std::string url;
  } cases[] = {
      {"/a/Quillon-Mac64JRE-1-complete.plugin", true,
       "file:///a/Quillon-Mac64JRE-1-complete.plugin/"},
      {"/a/b/", true, "file:///a/b/"},
      {"/Application Support/x#1?.txt", false, "file:///Application%20Support/x%231%3F.txt"},
      {"/caf\xC3\xA9", false, "file:///caf%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FileURLDescription(c.path, c.is_directory), c.url) << c.path;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(platform::FileURLDescription("rel", true),
            platform::FileURLDescription(std::string(cwd) + "/rel", true));
}

class BundleTest : public ::testing::Test {
 protected:
  // <tmp>/X.plugin/Contents/MacOS, with an optional Info.plist naming the executable.
  std::string MakeBundle(const std::string& info_plist = "") {
    std::string bundle = dir_ / "X.plugin";
    testsupport::MakeDirs(bundle + "/Contents/MacOS");
    if (!info_plist.empty()) testsupport::WriteFile(bundle + "/Contents/Info.plist", info_plist);
    return bundle;
  }
  static std::string JdkLibrary(const std::string& name) {
    return testsupport::JdkHome() + "/lib/" + name;
  }

  TempDir dir_{"bundle"};
};

TEST_F(BundleTest, ExistsOnlyForAFolder) {
  EXPECT_EQ(platform::Bundle::Create(dir_ / "missing.plugin"), nullptr);
  testsupport::WriteFile(dir_ / "file.plugin", "x");
  EXPECT_EQ(platform::Bundle::Create(dir_ / "file.plugin"), nullptr);
  EXPECT_EQ(platform::Bundle::Create(""), nullptr);
  auto bundle = platform::Bundle::Create(MakeBundle());
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->path(), dir_ / "X.plugin");
}

TEST_F(BundleTest, ExecutableIsTheOneInfoPlistNamesElseTheOnlyEntry) {
  std::string bundle_path = MakeBundle(MakeInfoPlist({{"CFBundleExecutable", "second"}}, true));
  testsupport::WriteFile(bundle_path + "/Contents/MacOS/first", "");
  testsupport::WriteFile(bundle_path + "/Contents/MacOS/second", "");
  std::string error;
  EXPECT_EQ(platform::Bundle::Create(bundle_path)->ExecutablePath(&error),
            bundle_path + "/Contents/MacOS/second");

  // Without Info.plist, two entries leave the choice open: no executable.
  unlink((bundle_path + "/Contents/Info.plist").c_str());
  EXPECT_EQ(platform::Bundle::Create(bundle_path)->ExecutablePath(&error), "");
  EXPECT_NE(error.find("2 entries"), std::string::npos) << error;

  unlink((bundle_path + "/Contents/MacOS/second").c_str());
  EXPECT_EQ(platform::Bundle::Create(bundle_path)->ExecutablePath(&error),
            bundle_path + "/Contents/MacOS/first");

  // An Info.plist that names a missing file is not second-guessed.
  testsupport::WriteFile(bundle_path + "/Contents/Info.plist",
                         MakeInfoPlist({{"CFBundleExecutable", "gone"}}, false));
  error.clear();
  EXPECT_EQ(platform::Bundle::Create(bundle_path)->ExecutablePath(&error), "");
  EXPECT_NE(error.find("gone"), std::string::npos) << error;
}

TEST_F(BundleTest, LoadsItsExecutableAndExportsItsSymbols) {
  std::string bundle_path = MakeBundle();
  // The installed JRE bundle's executable is a link to the JRE's launcher library.
  ASSERT_EQ(
      symlink(JdkLibrary("libjli.so").c_str(), (bundle_path + "/Contents/MacOS/libjli.so").c_str()),
      0);
  auto bundle = platform::Bundle::Create(bundle_path);
  std::string error;
  ASSERT_TRUE(bundle->LoadExecutable(&error)) << error;
  EXPECT_TRUE(bundle->IsExecutableLoaded());
  EXPECT_NE(dlsym(RTLD_DEFAULT, "JLI_Launch"), nullptr);
  bundle.reset();
  // Destroying the object does not unload code that may be in use.
  EXPECT_NE(dlsym(RTLD_DEFAULT, "JLI_Launch"), nullptr);
}

TEST_F(BundleTest, ReportsWhyItsExecutableDoesNotLoad) {
  std::string empty_bundle = MakeBundle();
  std::string error;
  EXPECT_FALSE(platform::Bundle::Create(empty_bundle)->LoadExecutable(&error));
  EXPECT_NE(error.find("no executable"), std::string::npos) << error;

  testsupport::WriteFile(empty_bundle + "/Contents/MacOS/notalibrary", "just text\n");
  auto bundle = platform::Bundle::Create(empty_bundle);
  error.clear();
  EXPECT_FALSE(bundle->LoadExecutable(&error));
  EXPECT_FALSE(bundle->IsExecutableLoaded());
  EXPECT_NE(error.find("notalibrary"), std::string::npos) << error;
}

TEST_F(BundleTest, InfoStringAndResources) {
  std::string bundle_path = MakeBundle(MakeInfoPlist({{"CFBundleName", "Quillon Demo"}}, false));
  testsupport::MakeDirs(bundle_path + "/Contents/Resources");
  testsupport::WriteFile(bundle_path + "/Contents/Resources/DefaultApp.nib", "");
  auto bundle = platform::Bundle::Create(bundle_path);
  EXPECT_EQ(bundle->InfoString("CFBundleName"), "Quillon Demo");
  EXPECT_EQ(bundle->PathForResource("DefaultApp", "nib"),
            bundle_path + "/Contents/Resources/DefaultApp.nib");
  EXPECT_EQ(bundle->PathForResource("DefaultApp", "xib"), "");

  // A framework keeps its resources in Resources/ directly.
  std::string framework = dir_ / "JavaVM.framework";
  testsupport::MakeDirs(framework + "/Resources");
  testsupport::WriteFile(framework + "/Resources/DefaultApp.nib", "");
  EXPECT_EQ(platform::Bundle::Create(framework)->PathForResource("DefaultApp", "nib"),
            framework + "/Resources/DefaultApp.nib");
  EXPECT_EQ(platform::Bundle::Create(framework)->InfoString("CFBundleName"), std::nullopt);
}

TEST_F(BundleTest, MainBundleOfAProgramOutsideABundleIsItsFolder) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  std::string executable(self, static_cast<size_t>(length));
  auto main_bundle = platform::Bundle::Main();
  ASSERT_NE(main_bundle, nullptr);
  EXPECT_EQ(main_bundle->path(), executable.substr(0, executable.rfind('/')));
}

}  // namespace
