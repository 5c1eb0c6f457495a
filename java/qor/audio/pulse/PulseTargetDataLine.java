package qor.audio.pulse;

import java.io.IOException;
import java.nio.ByteBuffer;

/**
 * A capture line: one record stream on a source. {@link #read} never waits:
 * it returns what one fragment of the stream holds, or 0.
 */
public class PulseTargetDataLine extends PulseLine {
    private static final PulseTargetDataLine JANITOR = new PulseTargetDataLine();

    public PulseTargetDataLine(PulseMixerProvider provider) {
        super(provider, JANITOR);
    }

    private PulseTargetDataLine() {}

    // ---- the native contract: package-private, reached only through the
    // public methods below with this line's live handle

    native ByteBuffer init(ByteBuffer mpNp);

    native void open(ByteBuffer np, String jsourceName, int sampleRate, int validSampleSizeInBits,
                     int sampleSizeInBits, int channels, boolean bigEndian, int paBufFragSize, int bufferSize);

    native int read(ByteBuffer np, byte[] buf, int offset, int len) throws IOException;

    native int available(ByteBuffer np);

    native void flushBegin(ByteBuffer np);

    native long bytePosition(ByteBuffer np);

    native long usecPosition(ByteBuffer np);

    native void close(ByteBuffer np);

    native void release(ByteBuffer np);

    // ---- public use: every call throws IllegalStateException once the
    // line is closed, and inside a hook (see PulseLine)

    /**
     * Opens a record stream on the source (null: the server's default
     * source). {@code fragmentSize} -1 leaves the fragment size to the
     * server; {@code bufferSize} above 0 sizes the staging buffer. The
     * formats are the playback line's.
     *
     * @throws PulseException for a format the line does not take, or a
     *     stream that cannot be made
     */
    public void open(String source, int sampleRate, int validBits, int sampleBits, int channels, boolean bigEndian,
                     int fragmentSize, int bufferSize) {
        Guards.refuseInUpcall("open");
        synchronized (core) {
            ByteBuffer h = core.live();
            checkFormat("Record", sampleRate, validBits, sampleBits, channels);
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
        Guards.refuseInUpcall("read");
        synchronized (core) {
            return read(core.live(), buf, offset, len);
        }
    }

    /** Requests the end of the stream; {@code streamTerminated} follows. */
    public void disconnect() {
        Guards.refuseInUpcall("disconnect");
        synchronized (core) {
            close(core.live());
        }
    }
}
