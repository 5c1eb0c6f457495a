package qor.audio.pulse;

import java.nio.ByteBuffer;

/**
 * What the playback and the capture line share: the native handle, the
 * stream's state as the upcalls report it, and release before the provider.
 * Calls on one line are serialised; upcalls only record.
 */
public abstract class PulseLine implements PulseMixerProvider.Line, AutoCloseable {
    public enum StreamState { NONE, CONNECTING, READY, FAILED, TERMINATED }

    final PulseMixerProvider provider;
    protected final Object calls = new Object();
    protected final EventLog events = new EventLog();
    private ByteBuffer np;
    private StreamState streamState = StreamState.NONE; // guarded by events

    PulseLine(PulseMixerProvider provider) {
        this.provider = provider;
        ByteBuffer h = provider.initLine(this, this::nativeInit);
        if (h == null) throw new PulseException("Could not create the line");
        np = h;
    }

    abstract ByteBuffer nativeInit(ByteBuffer mpNp);

    abstract void nativeRelease(ByteBuffer np);

    // ---- upcalls (event thread, lock held: record only)

    protected void streamReady() {
        setState(StreamState.READY);
        events.add("streamReady");
    }

    protected void streamFailed() {
        setState(StreamState.FAILED);
        events.add("streamFailed");
    }

    protected void streamTerminated() {
        setState(StreamState.TERMINATED);
        events.add("streamTerminated");
    }

    protected void flushed(int success) {
        events.add("flushed " + success);
    }

    // ----

    /** Everything the native side reported to this line, in order. */
    public EventLog events() {
        return events;
    }

    public StreamState streamState() {
        synchronized (events) {
            return streamState;
        }
    }

    /** Waits until the stream is ready, or has failed or ended; true when ready. */
    public boolean awaitReady(long timeoutMillis) throws InterruptedException {
        events.awaitAny(timeoutMillis, "streamReady", "streamFailed", "streamTerminated");
        return streamState() == StreamState.READY;
    }

    void setState(StreamState s) {
        synchronized (events) {
            streamState = s;
        }
    }

    /** The live handle; the caller holds {@code calls}. */
    protected final ByteBuffer live() {
        if (np == null) throw new IllegalStateException("line is closed");
        return np;
    }

    /** The live handle, or null once released; the caller holds {@code calls}. */
    protected final ByteBuffer nativeHandle() {
        return np;
    }

    /** The native handle (a view over the line's record) for tests of the package. */
    ByteBuffer handleForTests() {
        synchronized (calls) {
            return live();
        }
    }

    public boolean isReleased() {
        synchronized (calls) {
            return np == null;
        }
    }

    /**
     * Ends the line: its stream is let go of (and ended on the server once
     * it may be), and its native record freed. Safe to call more than once.
     */
    @Override
    public void close() {
        synchronized (calls) {
            if (np == null) return;
            nativeRelease(np);
            np = null;
        }
        provider.forget(this);
    }
}
