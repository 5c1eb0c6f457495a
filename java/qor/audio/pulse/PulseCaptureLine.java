package qor.audio.pulse;

import java.io.IOException;
import java.nio.ByteBuffer;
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
 * <p>{@link #read} takes what has arrived and, while the line runs, waits
 * a fragment's time for the next one while bytes are missing; it returns
 * early on stop, flush and close. Locking as in
 * {@link PulseDataLine}.
 */
final class PulseCaptureLine extends PulseDataLine<PulseCaptureLine.Stream> implements TargetDataLine {
    /** The record stream of one open: the contract line, with its upcalls passed on. */
    static final class Stream extends PulseTargetDataLine {
        private final Object signal;
        boolean ended; // guarded by signal

        Stream(PulseMixerProvider provider, Object signal) {
            super(provider);
            this.signal = signal;
        }

        @Override
        void streamFailed() {
            super.streamFailed();
            ended();
        }

        @Override
        void streamTerminated() {
            super.streamTerminated();
            ended();
        }

        private void ended() {
            synchronized (signal) {
                ended = true;
                signal.notifyAll();
            }
        }
    }

    PulseCaptureLine(PulseMixer mixer, String device, DataLine.Info info, AudioFormat defaultFormat,
                     int defaultBufferSize) {
        super(mixer, device, "capture", "source", PulseLineInfo.DEFAULT_CAPTURE_MILLIS, info, defaultFormat,
                defaultBufferSize);
    }

    // ---- the stream

    @Override
    Stream newStream(PulseMixerProvider p) {
        return new Stream(p, signal);
    }

    /**
     * A third of the buffer is the fragment: the server wakes once per
     * fragment for the line, and the latency stays within the buffer.
     */
    @Override
    int step(int size) {
        return size / 3;
    }

    /** The server's queue keeps its own length. */
    @Override
    void connect(Stream s, PulseLineInfo.Layout l, int size, int fragsize) {
        request(s, (st, np) -> {
            st.openBuffered(np, device, l.rate, l.validBits, l.containerBits, l.channels, l.bigEndian, fragsize, -1,
                    true);
            return true;
        });
    }

    @Override
    void granted(Stream s, int size, int fragsize) {
        int[] attr = new int[5];
        boolean known = request(s, (st, np) -> st.bufferAttr(np, attr));
        bufferSize = size;
        chunk = known && attr[4] > 0 ? attr[4] : fragsize;
    }

    @Override
    int move(Stream s, ByteBuffer np, byte[] b, int off, int len) {
        try {
            return s.readQuiet(np, b, off, len);
        } catch (IOException e) {
            return -1;
        }
    }

    @Override
    int movable(Stream s, ByteBuffer np) {
        return s.available(np);
    }

    /**
     * A read that found too little waits a whole fragment: data arrives a
     * fragment at a time, so nothing comes sooner than the next one.
     */
    @Override
    long retryNanos(PulseLineInfo.Layout l, int missing) {
        return l.nanosFor(chunk);
    }

    @Override
    long usecPosition(Stream s, ByteBuffer np) {
        return s.usecPosition(np);
    }

    @Override
    void uncork(Stream s) {
        request(s, (st, np) -> st.corkQuiet(np, false));
    }

    @Override
    void cork(Stream s) {
        request(s, (st, np) -> st.corkQuiet(np, true));
    }

    /** Discards what has been captured and not read yet. */
    @Override
    void discard(Stream s) {
        request(s, (st, np) -> st.flushQuiet(np));
    }

    @Override
    boolean ended(Stream s) {
        return s.ended;
    }

    // ---- DataLine

    /**
     * Blocks while the line runs and holds data that has not been read:
     * until it has been read, or the line is stopped, flushed or closed.
     */
    @Override
    public void drain() {
        Stream s = stream;
        if (s == null) return;
        int flushMark = flushes;
        while (stream == s && running && flushes == flushMark && movable(s) > 0) {
            if (!await(s, flushMark, layout.nanosFor(chunk))) return;
        }
    }

    @Override
    public long getMicrosecondPosition() {
        Stream s = stream;
        return s == null ? 0 : usec(s);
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
