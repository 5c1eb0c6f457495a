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
        // The handle is the line's before the provider lists the line: a
        // provider's close that comes right after releases it then.
        ByteBuffer h = provider.initLine(this, mp -> {
            ByteBuffer made = init(mp);
            synchronized (calls) {
                np = made;
            }
            return made;
        });
        if (h == null) throw new PulseException("Could not create the line");
    }

    // ---- the natives both kinds of line have (each declares its own)

    abstract ByteBuffer init(ByteBuffer mpNp);

    abstract int available(ByteBuffer np);

    abstract void flushBegin(ByteBuffer np);

    abstract long bytePosition(ByteBuffer np);

    abstract long usecPosition(ByteBuffer np);

    abstract void release(ByteBuffer np);

    // ---- upcalls (event thread, lock held: record only)

    protected void streamReady() {
        setState(StreamState.READY);
        events.add("streamReady");
    }

    protected void streamFailed() {
        setState(StreamState.FAILED);
        events.add("streamFailed");
        streamEnded();
    }

    protected void streamTerminated() {
        setState(StreamState.TERMINATED);
        events.add("streamTerminated");
        streamEnded();
    }

    /** After streamFailed or streamTerminated has recorded the end: for what a subclass ends with the stream. */
    protected void streamEnded() {}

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

    /** Bytes the stream can take (playback) or give (capture) now; -1 when the stream cannot tell. */
    public int available() {
        synchronized (calls) {
            return available(live());
        }
    }

    /** Requests a flush of the server's buffer; {@code flushed} follows. */
    public void flush() {
        synchronized (calls) {
            flushBegin(live());
        }
    }

    /** Bytes the server has read of what was written (playback), or has captured (capture). */
    public long bytePosition() {
        synchronized (calls) {
            return bytePosition(live());
        }
    }

    /** The stream's time in microseconds. */
    public long usecPosition() {
        synchronized (calls) {
            return usecPosition(live());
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
        closing();
        synchronized (calls) {
            if (np == null) return;
            release(np);
            np = null;
        }
        provider.forget(this);
    }

    /**
     * First in every close, before the line's calls are held: for what a
     * subclass lets go of first (a call that waits in it returns).
     */
    protected void closing() {}
}
