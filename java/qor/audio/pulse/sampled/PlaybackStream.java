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

    native int writeQuiet(ByteBuffer np, byte[] jdata, int offset, int len, int minimum);

    native int writableSize(ByteBuffer np);

    native boolean corkQuiet(ByteBuffer np, boolean cork);

    native boolean triggerQuiet(ByteBuffer np);

    native boolean flushQuiet(ByteBuffer np);

    native boolean drainQuiet(ByteBuffer np);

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

    private byte[] flipped;

    /**
     * The block that 8-bit signed samples are flipped into on their way to
     * the server, made once per stream: a buffer's worth.
     */
    byte[] flipped(int size) {
        if (flipped == null) flipped = new byte[Math.max(1, size)];
        return flipped;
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
