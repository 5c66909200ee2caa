package quillon.testgu;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/**
 * A GU for the wrapper's tests: it reports what reached it and then ends the way its system
 * properties ask, so that a test can see the wrapper's exit status follow the Java program.
 *
 * <ul>
 *   <li>every argument as its UTF-16 code units ("[TestGU] arg[1]= 0061 D83D DE00");
 *   <li>every launch property as its key and the length and first characters of its value;
 *   <li>-Dquillon.testgu.fill=PATH: writes PATH until its file system is full (the file stays);
 *   <li>-Dquillon.testgu.exit=N: System.exit(N) after the report;
 *   <li>-Dquillon.testgu.throw=true: main ends with an exception after the report.
 * </ul>
 */
public final class Main {
  private Main() {}

  static List<String> launchPropertyStrings(File file) throws Exception {
    byte[] bytes = Files.readAllBytes(file.toPath());
    List<String> strings = new ArrayList<>();
    int start = 0;
    for (int i = 0; i <= bytes.length; i++) {
      if (i == bytes.length || bytes[i] == 0) {
        strings.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
        start = i + 1;
      }
    }
    return strings;
  }

  public static void main(String[] args) throws Exception {
    System.out.println("[TestGU] pid " + ProcessHandle.current().pid());
    for (int i = 0; i < args.length; i++) {
      StringBuilder units = new StringBuilder();
      for (char c : args[i].toCharArray()) units.append(String.format(" %04X", (int) c));
      System.out.println("[TestGU] arg[" + i + "]=" + units);
    }
    if (args.length > 0) {
      List<String> strings = launchPropertyStrings(new File(args[0]));
      for (int i = 0; i + 1 < strings.size(); i += 2) {
        String value = strings.get(i + 1);
        System.out.println(
            "[TestGU] prop " + strings.get(i) + " length " + value.length() + " starts "
                + value.substring(0, Math.min(40, value.length())));
      }
    }
    String fill = System.getProperty("quillon.testgu.fill");
    if (fill != null) {
      long written = 0;
      byte[] block = new byte[1 << 20];
      try (java.io.FileOutputStream out = new java.io.FileOutputStream(fill)) {
        for (;;) {
          out.write(block);
          written += block.length;
        }
      } catch (java.io.IOException full) {
        System.out.println("[TestGU] filled " + fill + " with " + written + " bytes");
      }
    }
    System.out.flush();
    String exit = System.getProperty("quillon.testgu.exit");
    if (exit != null) System.exit(Integer.parseInt(exit));
    if ("true".equals(System.getProperty("quillon.testgu.throw"))) {
      throw new IllegalStateException("the test GU throws as asked");
    }
    System.out.println("[TestGU] main returns");
  }
}
