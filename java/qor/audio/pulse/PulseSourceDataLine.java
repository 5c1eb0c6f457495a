package qor.audio.pulse;

import java.nio.ByteBuffer;

/**
 * A playback line: one stream on a sink, started corked. Bytes given to
 * {@link #write} are handed to the server at once; completions of cork,
 * flush and drain arrive as events.
 */
public class PulseSourceDataLine extends PulseLine {
    public PulseSourceDataLine(PulseMixerProvider provider) {
        super(provider);
    }

    // ---- the native contract

    protected native ByteBuffer init(ByteBuffer mpNp);

    protected native void open(ByteBuffer np, String jsinkName, int sampleRate, int validSampleSizeInBits,
                     int sampleSizeInBits, int channels, boolean bigEndian);

    protected native void write(ByteBuffer np, byte[] jdata, int offset, int len);

    protected native int available(ByteBuffer np);

    protected native void cork(ByteBuffer np, boolean cork);

    protected native void trigger(ByteBuffer np);

    protected native void flushBegin(ByteBuffer np);

    protected native void drainBegin(ByteBuffer np);

    protected native long bytePosition(ByteBuffer np);

    protected native long usecPosition(ByteBuffer np);

    protected native void close(ByteBuffer np);

    protected native void release(ByteBuffer np);

    // ---- upcalls (event thread, lock held: record only)

    protected void corkStatusChanged(int success) {
        events.add("corkStatusChanged " + success);
    }

    protected void drained(int success) {
        events.add("drained " + success);
    }

    // ---- public use

    /**
     * Opens a corked stream on the sink (null: the server's default sink)
     * in the given PCM format: 8-bit unsigned, or 16, 24 (packed or in 32)
     * and 32-bit signed.
     */
    public void open(String sink, int sampleRate, int validBits, int sampleBits, int channels, boolean bigEndian) {
        synchronized (calls) {
            ByteBuffer h = live();
            setState(StreamState.CONNECTING);
            try {
                open(h, sink, sampleRate, validBits, sampleBits, channels, bigEndian);
            } catch (RuntimeException e) {
                setState(StreamState.NONE);
                throw e;
            }
        }
    }

    /** Hands {@code len} bytes to the stream, all at once. */
    public void write(byte[] data, int offset, int len) {
        synchronized (calls) {
            write(live(), data, offset, len);
        }
    }

    public void cork(boolean cork) {
        synchronized (calls) {
            cork(live(), cork);
        }
    }

    public void trigger() {
        synchronized (calls) {
            trigger(live());
        }
    }

    /** Requests a drain; {@code drained} follows once everything written has played. */
    public void drain() {
        synchronized (calls) {
            drainBegin(live());
        }
    }

    /** Requests the end of the stream; {@code streamTerminated} follows. */
    public void disconnect() {
        synchronized (calls) {
            close(live());
        }
    }
}
