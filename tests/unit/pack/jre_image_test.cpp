// The application's JVM options tried with a real JVM before they ship: what it refuses is
// refused with the option and the JVM's reason, "$APPDIR" stands for a real folder while they
// are tried, and what they ask of the heap decides whether the JRE needs its class-data archive
// for uncompressed object pointers.
#include "pack/jre_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/cli.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;

TEST(TryJavaOptions, TheJvmDecidesWhatShipsAndWhatTheHeapNeeds) {
  testsupport::TempDir app;
  testsupport::WriteFile(app / "jvm.options", "-Xss2m\n");
  const std::string java = testsupport::JdkHome() + "/bin/java";
  struct Case {
    std::vector<std::string> options;
    bool uncompressed_oops;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {{"-Xmx64m", "-Dname=value"}, false, ""},
      {{"-Xmx40g"}, true, ""},
      {{"-XX:MaxHeapSize=48g"}, true, ""},
      {{"-XX:-UseCompressedOops"}, true, ""},
      {{"-Xmx40g", "-XX:+UseCompressedOops"}, true, ""},
      {{"-Xmx31g"}, false, ""},
      {{"-XX:VMOptionsFile=$APPDIR/jvm.options", "-Dhome=$APPDIR"}, false, ""},
      {{"-Xmx999999g"},
       false,
       "--java-option -Xmx999999g: the JVM refuses it: Could not reserve enough space for "},
      {{"-Xmxlots"},
       false,
       "--java-option -Xmxlots: the JVM refuses it: Invalid maximum heap size"},
      {{"-Xmx64m", "-XX:+NoSuchFlag"},
       false,
       "--java-option -XX:+NoSuchFlag: the JVM refuses it: Unrecognized VM option 'NoSuchFlag'"},
      {{"-XX:VMOptionsFile=$APPDIR/missing.options"},
       false,
       "--java-option -XX:VMOptionsFile=$APPDIR/missing.options: the JVM refuses it: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::string refusal;
    pack::JavaOptionsVerdict verdict;
    try {
      verdict = pack::TryJavaOptions(java, c.options, app.path());
    } catch (const pack::UsageError& error) {
      refusal = error.what();
    }
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(verdict.uncompressed_oops, c.uncompressed_oops);
    } else {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    }
  }
}

TEST(WithAppDir, EveryAppDirStandsForTheFolder) {
  EXPECT_EQ(pack::WithAppDir("-Da=$APPDIR/x:$APPDIR", "/opt/a"), "-Da=/opt/a/x:/opt/a");
  EXPECT_EQ(pack::WithAppDir("-Da=$APPDIRX $APP", "/o"), "-Da=/oX $APP");
}

}  // namespace
