package quillon.gu;

/** The GU's JRE compatibility class: a JRE that can start it exits with 72, which accepts it. */
public final class JreCheck {
  private JreCheck() {}

  public static void main(String[] args) {
    System.exit(72);
  }
}
