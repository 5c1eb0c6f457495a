package qor.audio.pulse.sampled;

import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineListener;

/**
 * The listeners of one line or mixer. Events are delivered on one thread of
 * their own, shared by every line, in the order they were sent: a listener
 * may call back into the line (close it on STOP, for instance) without
 * holding up the thread that sent the event.
 */
final class LineEvents {
    private static ExecutorService dispatcher;

    private final Line line;
    private final CopyOnWriteArrayList<LineListener> listeners = new CopyOnWriteArrayList<>();

    LineEvents(Line line) {
        this.line = line;
    }

    void add(LineListener l) {
        if (l != null) listeners.addIfAbsent(l);
    }

    void remove(LineListener l) {
        listeners.remove(l);
    }

    /** Sends the event to the listeners registered now. */
    void send(LineEvent.Type type, long framePosition) {
        if (listeners.isEmpty()) return;
        Object[] to = listeners.toArray();
        LineEvent e = new LineEvent(line, type, framePosition);
        dispatcher().execute(() -> {
            for (Object l : to) {
                try {
                    ((LineListener) l).update(e);
                } catch (RuntimeException ignored) {
                    // one listener's failure does not keep the event from the others
                }
            }
        });
    }

    /** Starts the delivering thread once; see package-info.java for the lock order. */
    private static synchronized ExecutorService dispatcher() {
        if (dispatcher == null) {
            dispatcher = Executors.newSingleThreadExecutor(r -> {
                Thread t = new Thread(r, "qor-pulse line events");
                t.setDaemon(true);
                return t;
            });
        }
        return dispatcher;
    }
}
