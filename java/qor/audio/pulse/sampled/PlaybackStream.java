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
        Ring r = ring;
        if (r != null) r.interrupt();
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

    /** Bytes the ring took from a write: written, as far as the positions go. */
    void wrote(int n) {
        synchronized (calls) {
            written += n;
        }
    }

    /** Drops what the ring and the server hold; the caller holds calls. */
    boolean flush(ByteBuffer np) {
        Ring r = ring;
        return r != null && r.call(a -> ringFlush(np, a));
    }

    /** Requests a drain of what the ring and the server hold; the caller holds calls. */
    boolean drain(ByteBuffer np) {
        Ring r = ring;
        return r != null && r.call(a -> ringDrain(np, a));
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
    public Ring ring() {
        return ring;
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
