package quillon.cli;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * A command-line filter: numbers the lines of standard input on standard output, after one line
 * that names its arguments, and says on standard error how many lines it read. --status=N ends it
 * with status N.
 */
public final class Filter {
  private Filter() {}

  public static void main(String[] args) throws Exception {
    int status = 0;
    for (String arg : args) {
      if (arg.startsWith("--status=")) status = Integer.parseInt(arg.substring(9));
    }
    System.out.println("arguments: " + String.join("|", args));
    BufferedReader in =
        new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    int count = 0;
    for (String line; (line = in.readLine()) != null; ) {
      count++;
      System.out.println(count + ": " + line);
    }
    System.err.println("read " + count + " lines");
    System.exit(status);
  }
}
