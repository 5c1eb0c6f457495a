package qor.audio.pulse;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

/**
 * What the native side reported to one object, in order. Upcalls add to it on
 * the event thread (they only record); any other thread may wait for an
 * event. Its monitor is never held while a native method runs, so an upcall
 * never waits for a thread that waits for the main loop's lock.
 *
 * <p>It keeps the latest {@link #KEPT} events: a line that lives for hours
 * (a drain, a cork, a flush each add one) holds no more than that, and the
 * waits and counts look at what is kept.
 *
 * <p>A wait inside an upcall would hold up the very thread that delivers
 * the events it waits for: it is refused there (IllegalStateException).
 */
public final class EventLog {
    /** How many of the latest events are kept. */
    public static final int KEPT = 1024;

    private final ArrayDeque<String> events = new ArrayDeque<>();

    /** An empty log. */
    public EventLog() {}

    synchronized void add(String event) {
        if (events.size() == KEPT) events.removeFirst();
        events.addLast(event);
        notifyAll();
    }

    /** The events kept, oldest first. */
    public synchronized List<String> events() {
        return new ArrayList<>(events);
    }

    /** How many events equal {@code event}. */
    public synchronized int count(String event) {
        int n = 0;
        for (String e : events) if (e.equals(event)) n++;
        return n;
    }

    /** Waits until at least {@code n} events start with {@code prefix}; false on time-out. */
    public synchronized boolean await(String prefix, int n, long timeoutMillis) throws InterruptedException {
        Guards.refuseInUpcall("EventLog.await");
        Guards.Deadline deadline = new Guards.Deadline(timeoutMillis);
        while (countPrefix(prefix) < n) {
            long left = deadline.leftMillis();
            if (left == 0) return false;
            wait(left);
        }
        return true;
    }

    /** Waits for the first event that starts with {@code prefix}; false on time-out. */
    public boolean await(String prefix, long timeoutMillis) throws InterruptedException {
        return await(prefix, 1, timeoutMillis);
    }

    /** Waits for any event that starts with one of the prefixes and returns it, or null on time-out. */
    public synchronized String awaitAny(long timeoutMillis, String... prefixes) throws InterruptedException {
        Guards.refuseInUpcall("EventLog.awaitAny");
        Guards.Deadline deadline = new Guards.Deadline(timeoutMillis);
        while (true) {
            for (String e : events)
                for (String p : prefixes)
                    if (e.startsWith(p)) return e;
            long left = deadline.leftMillis();
            if (left == 0) return null;
            wait(left);
        }
    }

    private int countPrefix(String prefix) {
        int n = 0;
        for (String e : events) if (e.startsWith(prefix)) n++;
        return n;
    }

    @Override
    public synchronized String toString() {
        return events.toString();
    }
}
