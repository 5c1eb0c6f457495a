package qor.audio.pulse;

import java.lang.ref.Cleaner;
import java.util.concurrent.TimeUnit;

/**
 * What keeps the contract classes' rules whatever a program does with them:
 * the mark of a thread inside an upcall, deadlines that saturate, and the
 * cleaner of objects dropped without close().
 *
 * <p>An upcall runs on the event thread while the main loop's lock is held
 * (or on a Java thread whose native call holds it). A call from there that
 * takes a line's or provider's monitor can wait for a thread that holds
 * that monitor and waits for the lock; one that waits for an event waits
 * for the thread it blocks. So every public call that takes a monitor or
 * waits is refused inside an upcall, and close() there is handed to a
 * thread of its own.
 */
final class Guards {
    private Guards() {}

    /** The upcalls this thread is inside of (an upcall's hook may be reached again through a synchronous one). */
    private static final ThreadLocal<int[]> DEPTH = ThreadLocal.withInitial(() -> new int[1]);

    /** Frees the native records of providers and lines that a program dropped unclosed. */
    static final Cleaner CLEANER = Cleaner.create(r -> {
        Thread t = new Thread(r, "qor-pulse cleaner");
        t.setDaemon(true);
        return t;
    });

    static void enter() {
        DEPTH.get()[0]++;
    }

    static void exit() {
        DEPTH.get()[0]--;
    }

    static boolean inUpcall() {
        return DEPTH.get()[0] > 0;
    }

    /** Throws IllegalStateException when this thread is inside an upcall. */
    static void refuseInUpcall(String what) {
        if (inUpcall())
            throw new IllegalStateException(what + " cannot be called from an upcall (it runs on the event thread"
                    + " while the main loop's lock is held)");
    }

    /** Runs close on a thread of its own: the call made inside an upcall returns at once. */
    static void closeLater(Runnable close, String name) {
        Thread t = new Thread(close, name);
        t.setDaemon(true);
        t.start();
    }

    /**
     * A wait of {@code timeoutMillis} (0 or less: none; Long.MAX_VALUE and
     * other huge values: as good as forever, never an overflow into the past).
     */
    static final class Deadline {
        private final long start = System.nanoTime();
        private final long nanos;

        Deadline(long timeoutMillis) {
            nanos = timeoutMillis <= 0 ? 0 : TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
        }

        /** Milliseconds left, at least 1 while any time is left; 0 once it has passed. */
        long leftMillis() {
            long left = nanos - (System.nanoTime() - start);
            if (left <= 0) return 0;
            return Math.max(1, TimeUnit.NANOSECONDS.toMillis(left));
        }
    }
}
