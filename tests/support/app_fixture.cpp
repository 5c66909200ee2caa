#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include "support/paths.h"

namespace testsupport {

namespace {

const char kGreeting[] = R"(package quillon.testapp.util;
public final class Greeting {
  public static String text() { return "hello from util.jar"; }
}
)";

const char kExtra[] = R"(package quillon.testapp;
public final class Extra {
  public static String text() { return "from extra.jar"; }
}
)";

const char kMain[] = R"(package quillon.testapp;
public final class Main {
  public static void main(String[] args) throws Exception {
    System.out.println("greeting: " + quillon.testapp.util.Greeting.text());
    Class<?> extra = Class.forName("quillon.testapp.Extra");
    System.out.println("extra: " + extra.getMethod("text").invoke(null));
    System.out.println("args: " + String.join("|", args));
    System.out.println("user.dir: " + System.getProperty("user.dir"));
    System.out.println("app.dir: " + System.getProperty("quillon.app.dir"));
    System.out.println("url: " + System.getProperty("quillon.url_req"));
    ClassLoader context = Thread.currentThread().getContextClassLoader();
    System.out.println("context loader: "
        + (context.loadClass("quillon.testapp.util.Greeting") != null ? "ok" : "none"));
    for (String arg : args) {
      if (arg.equals("--throw")) throw new RuntimeException("boom");
      if (arg.startsWith("--exit=")) System.exit(Integer.parseInt(arg.substring(7)));
    }
  }
}
)";

void Run(const std::vector<std::string>& argv) {
  ProcessResult r = RunProcess(argv);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.out << r.err;
}

}  // namespace

void MakeTwoJarApp(const std::string& dir) {
  TempDir src("qappsrc");
  MakeDirs(src / "util/quillon/testapp/util");
  MakeDirs(src / "main/quillon/testapp");
  MakeDirs(src / "extra/quillon/testapp");
  WriteFile(src / "util/quillon/testapp/util/Greeting.java", kGreeting);
  WriteFile(src / "extra/quillon/testapp/Extra.java", kExtra);
  WriteFile(src / "main/quillon/testapp/Main.java", kMain);
  const std::string javac = JdkHome() + "/bin/javac";
  const std::string jar = JdkHome() + "/bin/jar";
  Run({javac, "--release", "11", "-d", src / "util-classes",
       src / "util/quillon/testapp/util/Greeting.java"});
  Run({javac, "--release", "11", "-d", src / "extra-classes",
       src / "extra/quillon/testapp/Extra.java"});
  Run({javac, "--release", "11", "-cp", src / "util-classes", "-d", src / "main-classes",
       src / "main/quillon/testapp/Main.java"});
  WriteFile(src / "MANIFEST.MF", "Main-Class: quillon.testapp.Main\nClass-Path: lib/util.jar\n");
  MakeDirs(dir + "/lib");
  Run({jar, "cfm", dir + "/main.jar", src / "MANIFEST.MF", "-C", src / "main-classes", "."});
  Run({jar, "cf", dir + "/lib/util.jar", "-C", src / "util-classes", "."});
  Run({jar, "cf", dir + "/extra.jar", "-C", src / "extra-classes", "."});
}

void MakePlainJar(const std::string& dir) {
  TempDir src("qappsrc");
  MakeDirs(src / "c");
  WriteFile(src / "P.java", "public final class P { public static void main(String[] a) {} }\n");
  Run({JdkHome() + "/bin/javac", "--release", "11", "-d", src / "c", src / "P.java"});
  MakeDirs(dir);
  Run({JdkHome() + "/bin/jar", "cf", dir + "/plain.jar", "-C", src / "c", "."});
}

}  // namespace testsupport
