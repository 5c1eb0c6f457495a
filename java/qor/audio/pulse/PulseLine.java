package qor.audio.pulse;

import java.lang.ref.Cleaner;
import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;

/**
 * What the playback and the capture line share: the native handle, the
 * stream's state as the upcalls report it, and release before the provider.
 * Calls on one line are serialised; upcalls record, then run a hook
 * ({@code onStreamReady}, {@link #streamEnded}, {@code onFlushed} and the
 * playback line's), which is all a subclass may override besides
 * {@link #closing}. A line dropped without close() is released once it is
 * collected.
 *
 * <p>Inside a hook every call of this package that takes a monitor or
 * waits throws IllegalStateException (the hook runs on the event thread with
 * the main loop's lock held: such a call could wait for a thread that waits
 * for that lock); close() returns at once and the line closes on a thread
 * of its own.
 */
public abstract class PulseLine implements AutoCloseable {
    public enum StreamState { NONE, CONNECTING, READY, FAILED, TERMINATED }

    final PulseMixerProvider provider;
    /** What the upcalls reported; its monitor guards what they write. */
    protected final EventLog events = new EventLog();
    /** The native record; its monitor serialises the line's native calls. Reaches nothing of this object. */
    final Core core;
    private final Cleaner.Cleanable cleanable;
    private StreamState streamState = StreamState.NONE; // guarded by events

    PulseLine(PulseMixerProvider provider, PulseLine janitor) {
        this.provider = java.util.Objects.requireNonNull(provider, "provider");
        Core c = provider.initLine(this, this::init, janitor);
        if (c == null) throw new PulseException("Could not create the line");
        core = c;
        cleanable = Guards.CLEANER.register(this, c);
    }

    /** A line that only calls the natives that end records whose lines are gone. */
    PulseLine() {
        provider = null;
        core = null;
        cleanable = null;
    }

    /**
     * A line's record: its handle and the provider record it was made on.
     * As the cleaning action (of a line dropped unclosed, or of the
     * provider's close) it releases the record, once; a line's native calls
     * and its release hold its monitor. Reaches its line only weakly.
     */
    static final class Core implements Runnable {
        volatile ByteBuffer np;
        final WeakReference<PulseLine> owner;
        private final PulseLine janitor;
        private final PulseMixerProvider.Core provider;

        Core(ByteBuffer np, PulseLine owner, PulseLine janitor, PulseMixerProvider.Core provider) {
            this.np = np;
            this.owner = new WeakReference<>(owner);
            this.janitor = janitor;
            this.provider = provider;
        }

        @Override
        public void run() {
            synchronized (this) {
                if (np == null) return;
                janitor.release(np);
                np = null;
            }
            provider.forget(this);
        }

        /** The live handle; the caller holds this monitor. */
        ByteBuffer live() {
            if (np == null) throw new IllegalStateException("line is closed");
            return np;
        }
    }

    // ---- the natives both kinds of line have (each declares its own)

    abstract ByteBuffer init(ByteBuffer mpNp);

    abstract int available(ByteBuffer np);

    abstract void flushBegin(ByteBuffer np);

    abstract long bytePosition(ByteBuffer np);

    abstract long usecPosition(ByteBuffer np);

    abstract void release(ByteBuffer np);

    // ---- upcalls (event thread, lock held): record, then the hook

    protected final void streamReady() {
        Guards.enter();
        try {
            setState(StreamState.READY);
            events.add("streamReady");
            onStreamReady();
        } finally {
            Guards.exit();
        }
    }

    protected final void streamFailed() {
        Guards.enter();
        try {
            setState(StreamState.FAILED);
            events.add("streamFailed");
            streamEnded();
        } finally {
            Guards.exit();
        }
    }

    protected final void streamTerminated() {
        Guards.enter();
        try {
            setState(StreamState.TERMINATED);
            events.add("streamTerminated");
            streamEnded();
        } finally {
            Guards.exit();
        }
    }

    protected final void flushed(int success) {
        Guards.enter();
        try {
            events.add("flushed " + success);
            onFlushed(success);
        } finally {
            Guards.exit();
        }
    }

    // ---- hooks (see the class comment for what may be called in them)

    /** The stream is ready. */
    protected void onStreamReady() {}

    /** The stream failed or was terminated, after that has been recorded. */
    protected void streamEnded() {}

    /** A flush completed; success is 1, or 0 when it failed. */
    protected void onFlushed(int success) {}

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

    /**
     * Waits until the stream is ready, or has failed or ended; true when ready.
     *
     * @throws IllegalStateException inside a hook
     */
    public boolean awaitReady(long timeoutMillis) throws InterruptedException {
        Guards.refuseInUpcall("awaitReady");
        events.awaitAny(timeoutMillis, "streamReady", "streamFailed", "streamTerminated");
        return streamState() == StreamState.READY;
    }

    void setState(StreamState s) {
        synchronized (events) {
            streamState = s;
        }
    }

    /** The native handle (a view over the line's record) for tests of the package. */
    ByteBuffer handleForTests() {
        synchronized (core) {
            return core.live();
        }
    }

    /**
     * Bytes the stream can take (playback) or give (capture) now; -1 when the stream cannot tell.
     *
     * @throws IllegalStateException once closed, or inside a hook
     */
    public int available() {
        Guards.refuseInUpcall("available");
        synchronized (core) {
            return available(core.live());
        }
    }

    /** Requests a flush of the server's buffer; {@code flushed} follows. */
    public void flush() {
        Guards.refuseInUpcall("flush");
        synchronized (core) {
            flushBegin(core.live());
        }
    }

    /** Bytes the server has read of what was written (playback), or has captured (capture). */
    public long bytePosition() {
        Guards.refuseInUpcall("bytePosition");
        synchronized (core) {
            return bytePosition(core.live());
        }
    }

    /** The stream's time in microseconds. */
    public long usecPosition() {
        Guards.refuseInUpcall("usecPosition");
        synchronized (core) {
            return usecPosition(core.live());
        }
    }

    /** True once the line is closed (by close(), or by its provider's). */
    public boolean isReleased() {
        return core.np == null;
    }

    /**
     * Ends the line: its stream is let go of (and ended on the server once
     * it may be), and its native record freed. Safe to call more than once,
     * and from any thread; inside a hook it returns at once and the line
     * closes on a thread of its own.
     */
    @Override
    public void close() {
        if (Guards.inUpcall()) {
            Guards.closeLater(this::close, "qor-pulse line close");
            return;
        }
        closing();
        cleanable.clean();
    }

    /**
     * First in every close, before the line's calls are held: for what a
     * subclass lets go of first (a call that waits in it returns).
     */
    protected void closing() {}

    /** The parameters of an open, checked before the library narrows them. */
    static void checkFormat(String direction, int sampleRate, int validBits, int sampleBits, int channels) {
        if (channels < 0 || channels > 255)
            throw new PulseException(direction + " sample specification invalid: " + sampleRate + " Hz, " + channels
                    + " channels (the channel count must be 1 to 32)");
        if ((validBits == 8 || validBits == 16 || validBits == 32) && sampleBits != validBits)
            throw new PulseException(direction + " sample format invalid: " + validBits + " valid bits in "
                    + sampleBits + "-bit samples");
    }
}
