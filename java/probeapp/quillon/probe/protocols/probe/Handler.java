package quillon.probe.protocols.probe;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.net.URL;
import java.net.URLConnection;
import java.net.URLStreamHandler;
import java.nio.charset.StandardCharsets;

/**
 * The probe's own URL scheme: probe:TEXT reads as TEXT. The JDK finds this handler only through
 * java.protocol.handler.pkgs=quillon.probe.protocols, with the system class loader.
 */
public final class Handler extends URLStreamHandler {
  @Override
  protected URLConnection openConnection(URL url) {
    return new URLConnection(url) {
      @Override
      public void connect() {}

      @Override
      public InputStream getInputStream() {
        return new ByteArrayInputStream(url.getPath().getBytes(StandardCharsets.UTF_8));
      }
    };
  }
}
