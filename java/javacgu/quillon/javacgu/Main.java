package quillon.javacgu;

import java.util.Arrays;
import java.util.spi.ToolProvider;

/**
 * A GU that is a real application: it runs the JDK's own compiler (module jdk.compiler of its
 * JRE) with the arguments after the launch properties file, in the same JVM, and ends with the
 * compiler's status. The warm-launch benchmark starts it through the wrapper and with plain java.
 */
public final class Main {
  private Main() {}

  public static void main(String[] args) {
    ToolProvider javac =
        ToolProvider.findFirst("javac")
            .orElseThrow(() -> new IllegalStateException("this JRE has no jdk.compiler"));
    int status = javac.run(System.out, System.err, Arrays.copyOfRange(args, 1, args.length));
    if (status != 0) System.exit(status);
  }
}
