package qor.audio.pulse.sampled;

import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * What the javax.sound.sampled layer tells the application's logging
 * (System.Logger "qor.audio.pulse"): each condition once per process, never
 * on standard output.
 */
final class Log {
    private static final Set<String> said = ConcurrentHashMap.newKeySet();

    private Log() {}

    /** Made on first use: the platform's logging starts up then, which takes a while. */
    private static final class Logger {
        static final System.Logger LOGGER = System.getLogger("qor.audio.pulse");
    }

    /** Logs the message the first time the condition comes up in this process. */
    static void once(String condition, System.Logger.Level level, String message) {
        if (said.add(condition)) Logger.LOGGER.log(level, message);
    }

    /**
     * As once, but logged from a thread of its own: for a line of no
     * urgency on a path the caller waits for (the platform's logging takes
     * several milliseconds to start up). Not a daemon: a program that ends
     * by returning from main still has the line logged.
     */
    static void onceAside(String condition, System.Logger.Level level, String message) {
        if (!said.add(condition)) return;
        Thread t = new Thread("qor-pulse log") {
            @Override
            public void run() {
                try {
                    Logger.LOGGER.log(level, message);
                } catch (RuntimeException e) {
                    // the application's logging refused it: nothing to tell
                }
            }
        };
        try {
            t.start();
        } catch (OutOfMemoryError noThread) {
            t.run(); // no thread to be had: logged here
        }
    }
}
