package qor.audio.pulse;

import java.io.IOException;
import java.nio.ByteBuffer;

/**
 * A capture line: one record stream on a source. {@link #read} never waits:
 * it returns what one fragment of the stream holds, or 0.
 */
public class PulseTargetDataLine extends PulseLine {
    public PulseTargetDataLine(PulseMixerProvider provider) {
        super(provider);
    }

    // ---- the native contract

    protected native ByteBuffer init(ByteBuffer mpNp);

    protected native void open(ByteBuffer np, String jsourceName, int sampleRate, int validSampleSizeInBits,
                     int sampleSizeInBits, int channels, boolean bigEndian, int paBufFragSize, int bufferSize);

    protected native int read(ByteBuffer np, byte[] buf, int offset, int len) throws IOException;

    protected native int available(ByteBuffer np);

    protected native void flushBegin(ByteBuffer np);

    protected native long bytePosition(ByteBuffer np);

    protected native long usecPosition(ByteBuffer np);

    protected native void close(ByteBuffer np);

    protected native void release(ByteBuffer np);

    // ---- public use

    /**
     * Opens a record stream on the source (null: the server's default
     * source). {@code fragmentSize} -1 leaves the fragment size to the
     * server; {@code bufferSize} above 0 sizes the staging buffer.
     */
    public void open(String source, int sampleRate, int validBits, int sampleBits, int channels, boolean bigEndian,
                     int fragmentSize, int bufferSize) {
        synchronized (calls) {
            ByteBuffer h = live();
            setState(StreamState.CONNECTING);
            try {
                open(h, source, sampleRate, validBits, sampleBits, channels, bigEndian, fragmentSize, bufferSize);
            } catch (RuntimeException e) {
                setState(StreamState.NONE);
                throw e;
            }
        }
    }

    /** Copies at most {@code len} captured bytes into {@code buf}; 0 when none are there yet. */
    public int read(byte[] buf, int offset, int len) throws IOException {
        synchronized (calls) {
            return read(live(), buf, offset, len);
        }
    }

    /** Requests the end of the stream; {@code streamTerminated} follows. */
    public void disconnect() {
        synchronized (calls) {
            close(live());
        }
    }
}
