package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import qor.audio.pulse.PulseTargetDataLine;

/**
 * The record stream of one open of a {@link TargetLine}: the contract's
 * capture line, with the buffered, quiet entries the javax.sound.sampled
 * line uses (they write no diagnostics), and its upcalls passed on to the
 * line's signal.
 */
final class CaptureStream extends PulseTargetDataLine implements NativeStream {
    native void openBuffered(ByteBuffer np, String jsourceName, int sampleRate, int validSampleSizeInBits,
                             int sampleSizeInBits, int channels, boolean bigEndian, int encoding, int fragsize,
                             int maxlength, boolean corked, byte[] properties);

    native boolean corkQuiet(ByteBuffer np, boolean cork);

    native long ringOpen(ByteBuffer np, int capacity);

    native boolean ringFlush(ByteBuffer np, long ring);

    native boolean bufferAttr(ByteBuffer np, int[] out);

    private final Object signal;
    boolean ended; // guarded by signal

    CaptureStream(Connection provider, Object signal) {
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
            signal.notifyAll();
        }
        Ring r = ring;
        if (r != null) r.interrupt();
    }

    /** The data path of this stream, once it is ready; null before. */
    volatile Ring ring;

    /** Gives the ready stream its ring of {@code capacity} bytes. */
    void openRing(int capacity) {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np != null) ring = new Ring(ringOpen(np, capacity), false);
        }
    }

    /** Drops what the ring, the client and the server hold; the caller holds calls. */
    boolean flush(ByteBuffer np) {
        Ring r = ring;
        return r != null && r.call(a -> ringFlush(np, a));
    }

    /** The ring goes first (a reader in it returns), then the stream. */
    @Override
    public void close() {
        Ring r = ring;
        if (r != null) r.close();
        super.close();
    }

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
