package quillon.gu;

import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * When a bundle looks at its update site. The wrapper looks and installs, in a preparation run of
 * the bundle (its executable with the last argument QNPREPARE_FOR_LAUNCH_ONLY), which installs
 * each component the site offers in a newer version beside the installed ones; this class starts
 * that run in the background, at most once per interval, so that the next start runs the newer
 * versions. The application never waits for it: {@link #start} returns at once, the decision
 * runs on a thread of its own at the lowest priority, and the run it starts is a process of its
 * own that outlives this one (it detaches itself and lowers its priority, seeing
 * QUILLON_UPDATE_CHECK=background in its environment), its output discarded; its log file in the
 * master folder's logs says what it found.
 *
 * <p>From the launch properties: qnstat_update_site ("true" when the bundle has an update site
 * whose files it can check), qnstat_launched_from_dynprops (the bundle's executable),
 * qnstat_app_dir (this GU's folder, whose parent is the master folder), qnstat_install_type (an
 * install for all users is updated by its elevated preparation run, never by a user's copy) and
 * qndyna_update_check_hours (the interval in hours, a fraction allowed, 0 never; 24 when absent).
 * The time of the last look is kept in the master folder's QNApps/LastUpdateCheck, milliseconds
 * since the epoch, read and written under a lock on the file, so that of copies started together
 * one looks. A start that fails is not recorded: the next start tries again.
 */
public final class UpdateCheck {
  private UpdateCheck() {}

  static final String STAMP_FILE = "LastUpdateCheck";
  static final String PREPARE_ONLY = "QNPREPARE_FOR_LAUNCH_ONLY";
  static final String BACKGROUND_VARIABLE = "QUILLON_UPDATE_CHECK";
  static final String BACKGROUND_VALUE = "background";
  static final double DEFAULT_HOURS = 24;
  static final long SHELL_WAIT_SECONDS = 10;

  /** What a check came to. */
  enum Outcome {
    STARTED, // the preparation run was started and the time recorded
    NOT_DUE, // the last look is less than an interval ago
    OFF, // no update site, an interval of 0, or an install for all users
    BUSY, // another copy holds the time's lock: it is looking
    FAILED, // the time could not be read or written, or the run could not be started
  }

  /**
   * Starts the check for the launch properties file on a thread of its own and returns at once;
   * never throws. The thread is not a daemon: a program that ends at once still waits for the
   * decision (milliseconds), so that its start counts.
   */
  public static void start(String launchProperties) {
    final Map<String, String> props;
    try {
      props = Main.readLaunchProperties(new File(launchProperties));
    } catch (IOException | RuntimeException e) {
      return;
    }
    if (!"true".equals(props.get("qnstat_update_site"))) return;
    Thread thread =
        new Thread(() -> check(props, System.currentTimeMillis()), "Quillon update check");
    thread.setPriority(Thread.MIN_PRIORITY);
    thread.start();
  }

  /**
   * The interval of the property's text in milliseconds: 24 hours when absent or empty, 0 (never)
   * for 0; -1 for a text that is no number of hours at or above 0.
   */
  static long intervalMillis(String hours) {
    double value = DEFAULT_HOURS;
    if (hours != null && !hours.isEmpty()) {
      try {
        value = Double.parseDouble(hours);
      } catch (NumberFormatException e) {
        return -1;
      }
    }
    if (!(value >= 0) || Double.isInfinite(value)) return -1;
    return Math.round(value * 3_600_000);
  }

  /** Whether a look is due at now, the last one made at last (0: never): a clock set back too. */
  static boolean due(long last, long now, long interval) {
    return last <= 0 || now < last || now - last >= interval;
  }

  /** Decides and, when a look is due, starts the preparation run. */
  static Outcome check(Map<String, String> props, long now) {
    long interval = intervalMillis(props.get("qndyna_update_check_hours"));
    String wrapper = props.get("qnstat_launched_from_dynprops");
    String guFolder = props.get("qnstat_app_dir");
    if (interval <= 0
        || !"true".equals(props.get("qnstat_update_site"))
        || "perm_all".equals(props.get("qnstat_install_type"))
        || wrapper == null
        || guFolder == null) {
      return Outcome.OFF;
    }
    File master = new File(guFolder).getAbsoluteFile().getParentFile();
    if (master == null) return Outcome.OFF;
    Path stamp = new File(new File(master, "QNApps"), STAMP_FILE).toPath();
    Set<OpenOption> options = new HashSet<>();
    options.add(StandardOpenOption.CREATE);
    options.add(StandardOpenOption.READ);
    options.add(StandardOpenOption.WRITE);
    options.add(LinkOption.NOFOLLOW_LINKS);
    try (FileChannel channel =
        FileChannel.open(
            stamp,
            options,
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")))) {
      FileLock lock = channel.tryLock();
      if (lock == null) return Outcome.BUSY;
      if (!due(readTime(channel), now, interval)) return Outcome.NOT_DUE;
      if (!startPreparation(wrapper)) return Outcome.FAILED;
      byte[] text = (Long.toString(now) + "\n").getBytes(StandardCharsets.US_ASCII);
      channel.truncate(0);
      channel.write(ByteBuffer.wrap(text), 0);
      channel.force(true);
      return Outcome.STARTED;
    } catch (IOException | RuntimeException e) {
      return Outcome.FAILED;
    }
  }

  /** The time the file holds; 0 for an empty or unreadable one (a look is then due). */
  static long readTime(FileChannel channel) throws IOException {
    ByteBuffer buffer = ByteBuffer.allocate(32);
    channel.read(buffer, 0);
    String text = new String(buffer.array(), 0, buffer.position(), StandardCharsets.US_ASCII);
    try {
      return Long.parseLong(text.trim());
    } catch (NumberFormatException e) {
      return 0;
    }
  }

  /**
   * The bundle's preparation run, in the background, its output discarded. A shell starts it and
   * ends at once, and is waited for: a child of this JVM still running when the program ends keeps
   * the JVM's exit waiting for the thread that waits for the child (about 300 ms), while the run
   * itself, the shell's child, belongs to no thread of this process.
   */
  static boolean startPreparation(String wrapper) {
    if (!new File(wrapper).canExecute()) return false;
    ProcessBuilder builder =
        new ProcessBuilder("/bin/sh", "-c", "\"$0\" \"$1\" &", wrapper, PREPARE_ONLY);
    builder.environment().put(BACKGROUND_VARIABLE, BACKGROUND_VALUE);
    builder.redirectInput(new File("/dev/null"));
    builder.redirectOutput(ProcessBuilder.Redirect.DISCARD);
    builder.redirectError(ProcessBuilder.Redirect.DISCARD);
    try {
      Process shell = builder.start();
      return shell.waitFor(SHELL_WAIT_SECONDS, TimeUnit.SECONDS) && shell.exitValue() == 0;
    } catch (IOException | RuntimeException e) {
      return false;
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return false;
    }
  }
}
