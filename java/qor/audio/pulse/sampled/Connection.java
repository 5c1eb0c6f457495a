package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import qor.audio.pulse.PulseMixerProvider;

/**
 * The javax.sound.sampled layer's connection: a provider connection that
 * writes no diagnostic lines, and lists the devices with what a mixer needs
 * to describe them (kind, sample specification, the server's defaults).
 */
final class Connection extends PulseMixerProvider {
    // Written by the listing upcalls, guarded by events.
    private final List<ServerDevices.Device> listed = new ArrayList<>();
    private String listedDefaultSink, listedDefaultSource;
    private int listEnds;
    private boolean listing; // a listing was requested and has not ended
    // The numbers of the last listing requested, of the last answered and of
    // the last that could not be requested; when the requested one is late.
    private long listGen, listedGen, unsentGen, listDeadline;
    private ServerDevices lastListed; // the answer of listing listedGen
    private long pongs;
    /** Told on the event thread when the context fails: it only records and signals. */
    private volatile Runnable failureListener;

    /** Replaces the context's state callback by one that prints nothing; before the loop starts. */
    native void quietContext(ByteBuffer nativePointer);

    /**
     * Requests the defaults, then the sinks, then the sources; the answers
     * arrive as serverDefaults, deviceInfo for each sink, deviceListEnd(0),
     * deviceInfo for each source, deviceListEnd(1). False when the requests
     * could not be made.
     */
    native boolean listDevices(ByteBuffer nativePointer);

    /** Requests the server's info only to hear it answer: pong follows. False when not requested. */
    native boolean ping(ByteBuffer nativePointer);

    /** Ends the connection now; its streams terminate. */
    native void hangUp(ByteBuffer nativePointer);

    @Override
    protected void beforeMainLoop(ByteBuffer np) {
        quietContext(np);
    }

    void onFailure(Runnable listener) {
        failureListener = listener;
    }

    // ---- upcalls (event thread, lock held: record only)

    @Override
    protected void contextFailed() {
        super.contextFailed();
        Runnable l = failureListener;
        if (l != null) l.run();
    }

    void pong() {
        synchronized (events) {
            pongs++;
            events.notifyAll();
        }
    }

    void serverDefaults(String sink, String source) {
        synchronized (events) {
            listedDefaultSink = sink;
            listedDefaultSource = source;
        }
    }

    void deviceInfo(int kind, int index, String name, String description, int rate, int channels) {
        synchronized (events) {
            listed.add(new ServerDevices.Device(kind, index, name, description, rate, channels));
        }
    }

    void deviceListEnd(int kind) {
        synchronized (events) {
            if (++listEnds >= 2 && listing) {
                listing = false;
                lastListed = new ServerDevices(new ArrayList<>(listed), listedDefaultSink, listedDefaultSource);
                listedGen = listGen;
            }
            events.notifyAll();
        }
    }

    /**
     * Lists the devices, sources with their monitors; null when the
     * connection is not ready or the server did not answer in time. A
     * caller that comes while a listing is on its way waits for that one;
     * once a listing has gone unanswered past its time, callers get null at
     * once until it is answered: one wait for a server that does not answer
     * is enough.
     */
    ServerDevices serverDevices(long timeoutMillis) throws InterruptedException {
        long gen, deadline;
        boolean mine = false;
        synchronized (events) {
            if (listing && System.nanoTime() - listDeadline > 0) return null;
            if (!listing) {
                listing = mine = true;
                listed.clear();
                listedDefaultSink = listedDefaultSource = null;
                listEnds = 0;
                listDeadline = System.nanoTime() + timeoutMillis * 1_000_000L;
                listGen++;
            }
            gen = listGen;
            deadline = listDeadline;
        }
        if (mine) {
            boolean sent;
            synchronized (calls) {
                ByteBuffer np = nativeHandle();
                sent = np != null && listDevices(np);
            }
            if (!sent) {
                synchronized (events) {
                    listing = false;
                    unsentGen = gen;
                    events.notifyAll();
                }
                return null;
            }
        }
        synchronized (events) {
            while (listedGen < gen) {
                long left = (deadline - System.nanoTime()) / 1_000_000L;
                if (left <= 0 || unsentGen == gen || state() == State.FAILED) return null;
                events.wait(left);
            }
            return listedGen == gen ? lastListed : null;
        }
    }

    /** True when the server answers a request within the time; false too when it is gone. */
    boolean answers(long timeoutMillis) throws InterruptedException {
        long before;
        synchronized (events) {
            before = pongs;
        }
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np == null || !ping(np)) return false;
        }
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        synchronized (events) {
            while (pongs == before) {
                long left = (deadline - System.nanoTime()) / 1_000_000L;
                if (left <= 0 || state() != State.READY) return false;
                events.wait(left);
            }
            return true;
        }
    }

    /** Ends the connection now, before it is closed: every stream on it terminates and its waiters return. */
    void hangUp() {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np != null) hangUp(np);
        }
    }
}
