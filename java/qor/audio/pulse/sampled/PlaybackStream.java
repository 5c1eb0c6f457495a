package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import qor.audio.pulse.PulseSourceDataLine;

/**
 * The playback stream of one open of a {@link SourceLine}: the contract's
 * playback line, with the buffered, quiet entries the javax.sound.sampled
 * lines use (they write no diagnostics), and its upcalls passed on to the
 * line's signal.
 */
final class PlaybackStream extends PulseSourceDataLine implements NativeStream {
    native void openBuffered(ByteBuffer np, String jsinkName, int sampleRate, int validSampleSizeInBits,
                             int sampleSizeInBits, int channels, boolean bigEndian, int encoding, int tlength,
                             int prebuf, int minreq, int maxlength, double volumeDb, boolean muted,
                             byte[] properties);

    native boolean corkQuiet(ByteBuffer np, boolean cork);

    native boolean startQuiet(ByteBuffer np);

    native long ringOpen(ByteBuffer np, int capacity);

    native boolean ringFlush(ByteBuffer np, long ring);

    native boolean ringDrain(ByteBuffer np, long ring);

    native boolean setVolumeDb(ByteBuffer np, double volumeDb);

    native boolean setMuted(ByteBuffer np, boolean muted);

    native boolean bufferAttr(ByteBuffer np, int[] out);

    private final Object signal;
    // Guarded by signal.
    boolean ended;
    boolean drainPending;
    long drainsDone;
    // Written under the call monitor: the bytes handed to the server since the
    // open (less what a flush dropped); how many of them are known to
    // have played (a drain of them completed); the bytes written when
    // the line stopped, or opened (none written since can have played),
    // Long.MAX_VALUE while it runs; the position last reported.
    volatile long written;
    volatile long played;
    volatile long writtenAtStop;
    long lastFrames;

    PlaybackStream(Connection provider, Object signal) {
        super(provider);
        this.signal = signal;
    }

    @Override
    protected void streamFailed() {
        super.streamFailed();
        ended();
    }

    @Override
    protected void streamTerminated() {
        super.streamTerminated();
        ended();
    }

    private void ended() {
        synchronized (signal) {
            ended = true;
            drainPending = false;
            signal.notifyAll();
        }
        interruptWriter();
    }

    @Override
    protected void drained(int success) {
        super.drained(success);
        synchronized (signal) {
            drainPending = false;
            drainsDone++;
            signal.notifyAll();
        }
    }

    /** The data path of this stream, once it is ready; null before. */
    volatile Ring ring;

    /** Gives the ready stream its ring of {@code capacity} bytes. */
    void openRing(int capacity) {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np != null) ring = new Ring(ringOpen(np, capacity), true);
        }
    }

    /**
     * Puts up to len bytes into the ring, waiting at most timeoutNanos for
     * room each time (Ring.transfer); -1 once the stream is closing.
     */
    int write(byte[] b, int off, int len, int minimum, long timeoutNanos, boolean flipSign) {
        Ring r = ring;
        if (r == null) return -1;
        int n = r.transfer(b, off, len, minimum, timeoutNanos, flipSign);
        if (n > 0) {
            synchronized (calls) {
                written += n;
            }
        }
        return n;
    }

    /** Bytes a write puts now without waiting; -1 without a ring. */
    int room() {
        Ring r = ring;
        return r == null ? -1 : r.movable();
    }

    /** Wakes a writer waiting in the ring (stop, flush, the stream ended). */
    void interruptWriter() {
        Ring r = ring;
        if (r != null) r.interrupt();
    }

    /**
     * Drops what the ring and the server hold; the caller holds calls. The
     * ring's monitor is not held over the native call, which takes the main
     * loop's lock: the event thread takes it in an upcall (interruptWriter).
     */
    boolean flush(ByteBuffer np) {
        Ring r = ring;
        long a = r == null ? 0 : r.enter();
        if (a == 0) return false;
        try {
            return ringFlush(np, a);
        } finally {
            r.leave();
        }
    }

    /** Requests a drain of what the ring and the server hold; the caller holds calls. */
    boolean drain(ByteBuffer np) {
        Ring r = ring;
        long a = r == null ? 0 : r.enter();
        if (a == 0) return false;
        try {
            return ringDrain(np, a);
        } finally {
            r.leave();
        }
    }

    /** The ring goes first (a writer in it returns), then the stream. */
    @Override
    public void close() {
        Ring r = ring;
        if (r != null) r.close();
        super.close();
    }

    /** The stream's usecPosition entry, for the line. */
    long usec(ByteBuffer np) {
        return usecPosition(np);
    }

    @Override
    public Object callLock() {
        return calls;
    }

    @Override
    public ByteBuffer liveHandle() {
        return nativeHandle();
    }
}
