package quillon.sample;

import java.io.File;

/** The sample application that the demo installs and the sample updater starts. */
public final class Hello {
  private Hello() {}

  public static void main(String[] args) {
    // The version folder it runs from, when its bundle says (quillon.app.dir): which version ran.
    String dir = System.getProperty("quillon.app.dir");
    String from = dir == null ? "" : " from " + new File(dir).getName();
    System.out.println("Hello from the Quillon sample application (Java "
        + System.getProperty("java.version") + ", pid " + ProcessHandle.current().pid() + ")"
        + from);
  }
}
