package qor.audio.pulse.sampled;

import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * A {@link TargetDataLine} on one source of the server (or its default
 * source): one record stream, opened corked, that captures from
 * {@link #start} on. The buffer size is the most the line holds before the
 * oldest data is lost; data arrives in fragments of a third of it, and the
 * capture latency is about two fragments.
 *
 * <p>The event thread copies each fragment into the stream's {@link Ring}
 * as it arrives; {@link #read} takes what is there and, while the line
 * runs, sleeps in the ring until a fragment's worth, or the rest, has
 * come. It returns early on stop, flush and close. Locking as in
 * {@link DataLineBase}.
 */
final class TargetLine extends DataLineBase<CaptureStream> implements TargetDataLine {
    static final int MAX_FRAGMENT_MILLIS = 50;

    TargetLine(DeviceMixer mixer, String device, DataLine.Info info, AudioFormat defaultFormat,
                     int defaultBufferSize) {
        super(mixer, device, "capture", DeviceKind.SOURCE, Formats.DEFAULT_CAPTURE_MILLIS, info, defaultFormat,
                defaultBufferSize);
    }

    // ---- the stream

    @Override
    CaptureStream newStream(Connection p, Formats.Layout l) {
        return new CaptureStream(p, signal);
    }

    /**
     * A third of the buffer is the fragment, and no more than
     * MAX_FRAGMENT_MILLIS: the server wakes once per fragment for the line,
     * the latency stays within the buffer, and with a large buffer data
     * still comes as it is captured.
     */
    @Override
    int step(Formats.Layout l, int size) {
        return Math.min(size / 3, l.bytesFor(MAX_FRAGMENT_MILLIS));
    }

    /** The server's queue keeps its own length. */
    @Override
    void connect(CaptureStream s, String dev, Formats.Layout l, int size, int fragsize) {
        byte[] props = Identity.pairs(Identity.streamProperties(Identity.LineKind.CAPTURE, l));
        request(s, (st, np) -> {
            st.openBuffered(np, dev, l.rate, l.validBits, l.containerBits, l.channels, l.bigEndian, l.encoding,
                    fragsize, -1, true, props);
            return true;
        });
    }

    @Override
    void granted(CaptureStream s, int size, int fragsize) {
        int[] attr = new int[5];
        boolean known = request(s, (st, np) -> st.bufferAttr(np, attr));
        bufferSize = size;
        chunk = known && attr[4] > 0 ? attr[4] : fragsize;
        s.openRing(size);
    }

    @Override
    void uncork(CaptureStream s) {
        request(s, (st, np) -> st.cork(np, false));
    }

    @Override
    void cork(CaptureStream s) {
        request(s, (st, np) -> st.cork(np, true));
    }

    /** Discards what has been captured and not read yet. */
    @Override
    void discard(CaptureStream s) {
        request(s, (st, np) -> st.dropQueued(np));
    }

    @Override
    String lostWithServer(CaptureStream s) {
        return "what it had captured for the line and the line had not read";
    }

    // ---- DataLine

    /**
     * Blocks while the line runs and holds data that has not been read:
     * until it has been read, or the line is stopped, flushed or closed.
     */
    @Override
    public void drain() {
        CaptureStream s = stream;
        if (s == null) return;
        int flushMark = flushes;
        while (stream == s && running && flushes == flushMark && movable(s) > 0) {
            if (!await(s, flushMark, layout.nanosFor(chunk))) return;
        }
    }

    // ---- TargetDataLine

    /**
     * Reads whole frames. While the line runs, blocks until {@code len}
     * bytes are there, or until the line is stopped, flushed or closed; on
     * a stopped line it returns what has been captured. Returns the bytes
     * read.
     */
    @Override
    public int read(byte[] b, int off, int len) {
        return transfer(b, off, len);
    }
}
