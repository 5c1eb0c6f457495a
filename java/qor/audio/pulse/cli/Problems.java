package qor.audio.pulse.cli;

import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;

/**
 * The provider's warnings (System.Logger "qor.audio.pulse", which is
 * java.util.logging here) kept for the command's one error line rather than
 * printed as the console's two: the reason why no server is reachable, with
 * the address tried, comes from there.
 */
final class Problems extends Handler {
    private static final String PREFIX = "qor-pulse: ", SUFFIX = "; no mixers are offered";
    /** Held, so that the logger with its handler is not collected. */
    private static Logger logger;
    private volatile String last;

    private Problems() {
        setLevel(Level.WARNING);
    }

    static synchronized Problems capture() {
        Problems p = new Problems();
        logger = Logger.getLogger("qor.audio.pulse");
        logger.setUseParentHandlers(false);
        logger.addHandler(p);
        return p;
    }

    @Override
    public void publish(LogRecord r) {
        if (!isLoggable(r)) return;
        String m = r.getMessage();
        if (m.startsWith(PREFIX)) m = m.substring(PREFIX.length());
        if (m.endsWith(SUFFIX)) m = m.substring(0, m.length() - SUFFIX.length());
        last = m;
    }

    @Override
    public void flush() {}

    @Override
    public void close() {}

    /** Why no server is reachable, in a few words. */
    String noServerText() {
        String m = last;
        return m != null ? m : "no sound server reachable";
    }

    /** Says on standard error that no server is reachable; returns the exit status. */
    int noServer(String command) {
        System.err.println(command + ": " + noServerText());
        return 1;
    }
}
