package quillon.gu;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URI;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

/**
 * The GU that quillon-pack app embeds: it starts the application's main class in this JVM.
 *
 * <p>The wrapper starts it with the launch properties file as the first argument, then the
 * launch file's arguments, then the user's. It reads from the file:
 *
 * <ul>
 *   <li>qnstat_app_dir: its own version folder, whose parent is the master folder;
 *   <li>qnstat_app_name: the application name; the application folder is the newest
 *       Quillon-NAME-VERSION-complete folder of the master folder;
 *   <li>qndyna_main_jar: the main jar, relative to the application folder;
 *   <li>qndyna_main_class: the main class (optional; default the main jar's Main-Class);
 *   <li>qndyna_url_req: the latest URL-open request (optional).
 * </ul>
 *
 * <p>The class path is the main jar, the jars its manifest's Class-Path names, then every other
 * jar directly in the application folder, in name order. Before main runs it sets user.dir and
 * quillon.app.dir to the application folder, quillon.launch.properties to the properties file,
 * quillon.url_req to the URL request (when there is one) and the thread's context class loader
 * to the application's. A missing class is reported on standard error and ends the process with
 * status 1; an exception out of main leaves this main as it left the application's, so the
 * wrapper reports it as it reports any main that throws; System.exit ends the process with the
 * application's status. Right before main it starts the bundle's update check ({@link
 * UpdateCheck}), which never holds the application up.
 */
public final class Main {
  private Main() {}

  /** What ends the start before main runs: a message for the user, status 1. */
  static final class StartFailure extends Exception {
    private static final long serialVersionUID = 1L;

    StartFailure(String message) {
      super(message);
    }
  }

  /** Keys and values are NUL-separated; a lone 0x04 stands for an empty string. */
  static Map<String, String> readLaunchProperties(File file) throws IOException {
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
    // A key given twice takes its last value, as the wrapper's own settings do.
    Map<String, String> props = new LinkedHashMap<>();
    for (int i = 0; i + 1 < strings.size(); i += 2) props.put(strings.get(i), strings.get(i + 1));
    return props;
  }

  static String required(Map<String, String> props, String key) throws StartFailure {
    String value = props.get(key);
    if (value == null || value.isEmpty()) {
      throw new StartFailure("the launch properties name no " + key);
    }
    return value;
  }

  /** The newest Quillon-NAME-VERSION-complete folder in master, by integer version. */
  static File newestAppFolder(File master, String appName) {
    String prefix = "Quillon-" + appName + "-";
    String suffix = "-complete";
    File best = null;
    long bestVersion = -1;
    File[] entries = master.listFiles();
    if (entries == null) return null;
    for (File f : entries) {
      String n = f.getName();
      if (!f.isDirectory() || !n.startsWith(prefix) || !n.endsWith(suffix)) continue;
      String digits = n.substring(prefix.length(), n.length() - suffix.length());
      if (digits.isEmpty() || !digits.chars().allMatch(Character::isDigit)) continue;
      try {
        long v = Long.parseLong(digits);
        if (v > bestVersion) {
          bestVersion = v;
          best = f;
        }
      } catch (NumberFormatException e) {
        // more digits than a version has: not one of ours
      }
    }
    return best;
  }

  /** A path below the application folder: relative, without "." or ".." components. */
  static File inside(File folder, String relative, String what) throws StartFailure {
    if (relative.startsWith("/")) throw new StartFailure(what + " " + relative + " is not relative");
    for (String part : relative.split("/")) {
      if (part.equals("..") || part.equals(".")) {
        throw new StartFailure(what + " " + relative + " leaves the application folder");
      }
    }
    return new File(folder, relative);
  }

  static Manifest manifestOf(File jar) throws StartFailure {
    try (JarFile file = new JarFile(jar)) {
      return file.getManifest();
    } catch (IOException e) {
      throw new StartFailure("cannot read the jar " + jar + ": " + e.getMessage());
    }
  }

  /** Main jar, its Class-Path jars that exist, then the folder's other jars by name. */
  static List<File> classPath(File appFolder, File mainJar, Manifest manifest) {
    Set<File> jars = new LinkedHashSet<>();
    jars.add(mainJar.getAbsoluteFile());
    String classPath =
        manifest == null ? null : manifest.getMainAttributes().getValue(Attributes.Name.CLASS_PATH);
    if (classPath != null) {
      URI base = mainJar.getAbsoluteFile().toURI();
      for (String entry : classPath.trim().split("\\s+")) {
        if (entry.isEmpty()) continue;
        try {
          URI resolved = base.resolve(entry);
          if (!"file".equals(resolved.getScheme())) continue;
          File file = new File(resolved);
          if (file.exists()) jars.add(file.getAbsoluteFile());
        } catch (IllegalArgumentException e) {
          // an entry that is no relative URL is skipped, as the JDK's own loader skips it
        }
      }
    }
    File[] others = appFolder.listFiles((d, n) -> n.endsWith(".jar"));
    if (others != null) {
      Arrays.sort(others);
      for (File f : others) {
        if (f.isFile()) jars.add(f.getAbsoluteFile());
      }
    }
    return new ArrayList<>(jars);
  }

  static Method mainMethod(ClassLoader loader, String className, File mainJar)
      throws StartFailure {
    Class<?> cls;
    try {
      cls = Class.forName(className, false, loader);
    } catch (ClassNotFoundException e) {
      throw new StartFailure(
          "the main class " + className + " is not in " + mainJar + " or its class path");
    } catch (LinkageError e) {
      throw new StartFailure("the main class " + className + " cannot be loaded: " + e);
    }
    try {
      Method main = cls.getMethod("main", String[].class);
      if (Modifier.isStatic(main.getModifiers()) && main.getReturnType() == void.class) {
        return main;
      }
    } catch (NoSuchMethodException e) {
      // reported below
    }
    throw new StartFailure(className + " has no public static void main(String[])");
  }

  static Method prepare(String[] args) throws StartFailure {
    if (args.length == 0) throw new StartFailure("no launch properties file was given");
    File propsFile = new File(args[0]);
    Map<String, String> props;
    try {
      props = readLaunchProperties(propsFile);
    } catch (IOException e) {
      throw new StartFailure("cannot read the launch properties " + propsFile + ": " + e);
    }
    File guFolder = new File(required(props, "qnstat_app_dir"));
    String appName = required(props, "qnstat_app_name");
    File master = guFolder.getAbsoluteFile().getParentFile();
    File appFolder = master == null ? null : newestAppFolder(master, appName);
    if (appFolder == null) {
      throw new StartFailure("no installed version of " + appName + " in " + master);
    }
    File mainJar = inside(appFolder, required(props, "qndyna_main_jar"), "the main jar");
    if (!mainJar.isFile()) throw new StartFailure("the main jar " + mainJar + " is missing");
    Manifest manifest = manifestOf(mainJar);
    String mainClass = props.get("qndyna_main_class");
    if (mainClass == null || mainClass.isEmpty()) {
      mainClass =
          manifest == null ? null : manifest.getMainAttributes().getValue(Attributes.Name.MAIN_CLASS);
      if (mainClass == null || mainClass.isEmpty()) {
        throw new StartFailure("the main jar " + mainJar + " names no Main-Class");
      }
    }
    List<File> jars = classPath(appFolder, mainJar, manifest);
    URL[] urls = new URL[jars.size()];
    try {
      for (int i = 0; i < urls.length; i++) urls[i] = jars.get(i).toURI().toURL();
    } catch (IOException e) {
      throw new StartFailure("cannot use the class path: " + e);
    }
    ClassLoader loader = new URLClassLoader(urls, Main.class.getClassLoader());
    Method main = mainMethod(loader, mainClass, mainJar);

    String folder = appFolder.getAbsolutePath();
    System.setProperty("user.dir", folder);
    System.setProperty("quillon.app.dir", folder);
    System.setProperty("quillon.launch.properties", propsFile.getAbsolutePath());
    String url = props.get("qndyna_url_req");
    if (url != null && !url.isEmpty()) System.setProperty("quillon.url_req", url);
    Thread.currentThread().setContextClassLoader(loader);
    return main;
  }

  public static void main(String[] args) throws Throwable {
    Method main;
    try {
      main = prepare(args);
    } catch (StartFailure e) {
      System.err.println("Cannot start the application: " + e.getMessage());
      System.exit(1);
      return;
    }
    String[] rest = Arrays.copyOfRange(args, 1, args.length);
    UpdateCheck.start(args[0]);
    try {
      main.invoke(null, (Object) rest);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    } catch (IllegalAccessException e) {
      System.err.println("Cannot start the application: " + e.getMessage());
      System.exit(1);
    }
  }
}
