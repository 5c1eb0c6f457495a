package qor.audio.pulse;

import java.nio.ByteBuffer;

/**
 * A playback line: one stream on a sink, started corked. Bytes given to
 * {@link #write} are handed to the server at once; completions of cork,
 * flush and drain arrive as events.
 */
public class PulseSourceDataLine extends PulseLine {
    private static final PulseSourceDataLine JANITOR = new PulseSourceDataLine();

    public PulseSourceDataLine(PulseMixerProvider provider) {
        super(provider, JANITOR);
    }

    private PulseSourceDataLine() {}

    // ---- the native contract: package-private, reached only through the
    // public methods below with this line's live handle

    native ByteBuffer init(ByteBuffer mpNp);

    native void open(ByteBuffer np, String jsinkName, int sampleRate, int validSampleSizeInBits,
                     int sampleSizeInBits, int channels, boolean bigEndian);

    native void write(ByteBuffer np, byte[] jdata, int offset, int len);

    native int available(ByteBuffer np);

    native void cork(ByteBuffer np, boolean cork);

    native void trigger(ByteBuffer np);

    native void flushBegin(ByteBuffer np);

    native void drainBegin(ByteBuffer np);

    native long bytePosition(ByteBuffer np);

    native long usecPosition(ByteBuffer np);

    native void close(ByteBuffer np);

    native void release(ByteBuffer np);

    // ---- upcalls (event thread, lock held): record, then the hook

    protected final void corkStatusChanged(int success) {
        Guards.enter();
        try {
            events.add("corkStatusChanged " + success);
            onCorkStatusChanged(success);
        } finally {
            Guards.exit();
        }
    }

    protected final void drained(int success) {
        Guards.enter();
        try {
            events.add("drained " + success);
            onDrained(success);
        } finally {
            Guards.exit();
        }
    }

    // ---- hooks (what may be called in them: see PulseLine)

    /** A cork or uncork completed; success is 1, or 0 when it failed. */
    protected void onCorkStatusChanged(int success) {}

    /** A drain completed; success is 1, or 0 when it failed (a flush, a new drain or the stream's end cut it short). */
    protected void onDrained(int success) {}

    // ---- public use: every call throws IllegalStateException once the
    // line is closed, and inside a hook

    /**
     * Opens a corked stream on the sink (null: the server's default sink)
     * in the given PCM format: 8-bit unsigned, or 16, 24 (packed or in 32)
     * and 32-bit signed; the sample occupies as many bits as it has, but
     * 24 bits, which may occupy 32.
     *
     * @throws PulseException for a format the line does not take, or a
     *     stream that cannot be made
     */
    public void open(String sink, int sampleRate, int validBits, int sampleBits, int channels, boolean bigEndian) {
        Guards.refuseInUpcall("open");
        synchronized (core) {
            ByteBuffer h = core.live();
            checkFormat("Playback", sampleRate, validBits, sampleBits, channels);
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
        Guards.refuseInUpcall("write");
        synchronized (core) {
            write(core.live(), data, offset, len);
        }
    }

    public void cork(boolean cork) {
        Guards.refuseInUpcall("cork");
        synchronized (core) {
            cork(core.live(), cork);
        }
    }

    public void trigger() {
        Guards.refuseInUpcall("trigger");
        synchronized (core) {
            trigger(core.live());
        }
    }

    /** Requests a drain; {@code drained} follows once everything written has played. */
    public void drain() {
        Guards.refuseInUpcall("drain");
        synchronized (core) {
            drainBegin(core.live());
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
