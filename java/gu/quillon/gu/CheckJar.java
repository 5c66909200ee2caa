package quillon.gu;

import java.io.File;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.List;
import java.util.jar.Attributes;
import java.util.jar.Manifest;

/**
 * The packager's look at an application before it ships it, with the GU's own rules: java -cp
 * gu.jar quillon.gu.CheckJar FOLDER MAIN_JAR [MAIN_CLASS] builds the class path the GU would
 * build for the application folder and finds the main class (given, or the main jar's
 * Main-Class) and its main method. Prints the main class and exits 0, or prints why not and
 * exits 1.
 */
public final class CheckJar {
  private CheckJar() {}

  public static void main(String[] args) throws Exception {
    if (args.length < 2) {
      System.out.println("usage: CheckJar FOLDER MAIN_JAR [MAIN_CLASS]");
      System.exit(2);
    }
    try {
      File folder = new File(args[0]);
      File mainJar = Main.inside(folder, args[1], "the main jar");
      if (!mainJar.isFile()) throw new Main.StartFailure("the main jar " + mainJar + " is missing");
      Manifest manifest = Main.manifestOf(mainJar);
      String mainClass = args.length > 2 && !args[2].isEmpty() ? args[2] : null;
      if (mainClass == null) {
        mainClass =
            manifest == null ? null : manifest.getMainAttributes().getValue(Attributes.Name.MAIN_CLASS);
        if (mainClass == null || mainClass.isEmpty()) {
          throw new Main.StartFailure(
              "the main jar " + mainJar + " names no Main-Class (give --main-class)");
        }
      }
      List<File> jars = Main.classPath(folder, mainJar, manifest);
      URL[] urls = new URL[jars.size()];
      for (int i = 0; i < urls.length; i++) urls[i] = jars.get(i).toURI().toURL();
      try (URLClassLoader loader = new URLClassLoader(urls, CheckJar.class.getClassLoader())) {
        Method main = Main.mainMethod(loader, mainClass, mainJar);
        System.out.println(main.getDeclaringClass().getName());
      }
    } catch (Main.StartFailure e) {
      System.out.println(e.getMessage());
      System.exit(1);
    }
  }
}
