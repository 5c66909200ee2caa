package quillon.samplegu;

import java.io.File;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.jar.JarFile;

/**
 * The sample updater that the tests and benchmarks embed (the GU that quillon-pack app ships is
 * java/gu). It tells on standard output what it received, so a test can read it. The wrapper hands it the path of the launch properties file as its first
 * argument; it prints what it received and starts the application installed beside it: the
 * newest Quillon-<app name>-<version>-complete folder of the master folder, whose jar names its
 * main class in its manifest.
 */
public final class Main {
  private Main() {}

  /** Keys and values are NUL-separated; a lone 0x04 stands for an empty string. */
  static Map<String, String> readLaunchProperties(File file) throws Exception {
    byte[] bytes = Files.readAllBytes(file.toPath());
    List<String> strings = new ArrayList<>();
    int start = 0;
    for (int i = 0; i <= bytes.length; i++) {
      if (i == bytes.length || bytes[i] == 0) {
        String s = new String(bytes, start, i - start, StandardCharsets.UTF_8);
        strings.add(s.equals("\u0004") ? "" : s);
        start = i + 1;
      }
    }
    Map<String, String> props = new LinkedHashMap<>();
    for (int i = 0; i + 1 < strings.size(); i += 2) props.put(strings.get(i), strings.get(i + 1));
    return props;
  }

  static File newestAppFolder(File master, String appName) {
    String prefix = "Quillon-" + appName + "-";
    File best = null;
    long bestVersion = -1;
    File[] entries = master.listFiles();
    if (entries == null) return null;
    for (File f : entries) {
      String n = f.getName();
      if (!f.isDirectory() || !n.startsWith(prefix) || !n.endsWith("-complete")) continue;
      try {
        long v = Long.parseLong(n.substring(prefix.length(), n.length() - "-complete".length()));
        if (v > bestVersion) {
          bestVersion = v;
          best = f;
        }
      } catch (NumberFormatException e) {
        // not a version folder of this application
      }
    }
    return best;
  }

  public static void main(String[] args) throws Exception {
    if (args.length == 0) {
      System.out.println("[GU] no launch properties file given");
      return;
    }
    Map<String, String> props = readLaunchProperties(new File(args[0]));
    System.out.println("[GU] Launch properties from " + args[0] + ":");
    for (Map.Entry<String, String> e : props.entrySet()) {
      System.out.println("[GU]   " + e.getKey() + " = " + e.getValue());
    }
    if ("true".equals(System.getProperty("quillon.gu.returnAtOnce"))) return;

    String appDir = props.get("qnstat_app_dir");
    String appName = props.get("qnstat_app_name");
    if (appDir == null || appName == null) {
      System.out.println("[GU] no app_dir or app_name; nothing to start");
      return;
    }
    File master = new File(appDir).getParentFile();
    File app = newestAppFolder(master, appName);
    if (app == null) {
      System.out.println("[GU] no installed application " + appName + " in " + master);
      return;
    }
    File[] jars = app.listFiles((d, n) -> n.endsWith(".jar"));
    if (jars == null || jars.length == 0) {
      System.out.println("[GU] no jar in " + app);
      return;
    }
    String mainClass = null;
    URL[] urls = new URL[jars.length];
    for (int i = 0; i < jars.length; i++) {
      urls[i] = jars[i].toURI().toURL();
      try (JarFile jar = new JarFile(jars[i])) {
        if (mainClass == null && jar.getManifest() != null) {
          mainClass = jar.getManifest().getMainAttributes().getValue("Main-Class");
        }
      }
    }
    if (mainClass == null) {
      System.out.println("[GU] no Main-Class in the jars of " + app);
      return;
    }
    System.out.println("[GU] Starting " + mainClass + " from " + app);
    String[] rest = new String[args.length - 1];
    System.arraycopy(args, 1, rest, 0, rest.length);
    URLClassLoader loader = new URLClassLoader(urls, Main.class.getClassLoader());
    Method m = loader.loadClass(mainClass).getMethod("main", String[].class);
    m.invoke(null, (Object) rest);
  }
}
