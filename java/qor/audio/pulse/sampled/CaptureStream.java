package qor.audio.pulse.sampled;

import java.io.IOException;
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

    native int readQuiet(ByteBuffer np, byte[] buf, int offset, int len) throws IOException;

    native boolean corkQuiet(ByteBuffer np, boolean cork);

    native boolean flushQuiet(ByteBuffer np);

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
    }

    /** The stream's available and usecPosition entries, for the line. */
    int readable(ByteBuffer np) {
        return available(np);
    }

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
