package quillon.probe;

import java.awt.Frame;
import java.io.File;
import java.io.InputStream;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * Reports how the JVM it runs in looks to an application, one line per fact, the same lines
 * whoever started it; they hold no wrapper's name, so a run under `java -cp` prints them alike.
 * Each check that fails adds one to the exit status.
 *
 * <p>Arguments: the file names of the jars expected on java.class.path, in their order. With
 * --window (not among them) it also shows a frame titled "Probe" for a second, whose window class
 * the screen reports.
 */
public final class Probe {
  private Probe() {}

  private static int failures = 0;

  private static void check(String what, boolean ok, String seen) {
    System.out.println(what + ": " + (ok ? "ok" : "FAILED") + " (" + seen + ")");
    if (!ok) failures++;
  }

  /** A loader's class: its identity differs from one run to the next. */
  private static String nameOf(ClassLoader loader) {
    return loader == null ? "none" : loader.getClass().getName();
  }

  public static void main(String[] args) throws Exception {
    List<String> expectedJars = new ArrayList<>();
    boolean window = false;
    for (String arg : args) {
      if (arg.equals("--window")) {
        window = true;
      } else {
        expectedJars.add(arg);
      }
    }

    String url;
    try (InputStream in = new URL("probe:reached").openStream()) {
      url = new String(in.readAllBytes(), StandardCharsets.UTF_8);
    } catch (Exception e) {
      url = e.toString();
    }
    check("url handler", url.equals("reached"), url);

    String command = System.getProperty("sun.java.command");
    String expected = Probe.class.getName() + (args.length == 0 ? "" : " " + String.join(" ", args));
    check("sun.java.command", expected.equals(command), String.valueOf(command));

    ClassLoader system = ClassLoader.getSystemClassLoader();
    check("system class loader", Probe.class.getClassLoader() == system,
        nameOf(Probe.class.getClassLoader()));

    String classPath = System.getProperty("java.class.path");
    List<String> names = new ArrayList<>();
    for (String entry : classPath.split(File.pathSeparator)) names.add(new File(entry).getName());
    check("java.class.path", names.equals(expectedJars), String.join(" ", names));

    boolean hostVisible;
    try {
      Class.forName("quillon.gu.Main", false, system);
      hostVisible = true;
    } catch (ClassNotFoundException e) {
      hostVisible = false;
    }
    check("no host classes", !hostVisible, hostVisible ? "quillon.gu.Main is visible" : "none");

    check("context class loader", Thread.currentThread().getContextClassLoader() == system,
        nameOf(Thread.currentThread().getContextClassLoader()));

    if (window) {
      Frame frame = new Frame("Probe");
      frame.setSize(200, 100);
      frame.setVisible(true);
      Thread.sleep(3000);
      frame.dispose();
    }
    System.exit(failures);
  }
}
