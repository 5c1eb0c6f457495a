package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.SourceDataLine;
import qor.audio.pulse.PulseException;

/**
 * A {@link SourceDataLine} on one sink of the server (or its default sink):
 * one playback stream, opened corked, whose latency follows the buffer size.
 *
 * <p>{@link #write} puts as much as the server has asked for into the
 * stream's {@link Ring} and, while the line runs, sleeps in it until room
 * for a request's worth, or the rest of the caller's bytes, has come; the
 * event thread hands the ring to the server. The ring and the server
 * together hold at most the buffer. It returns early on stop,
 * flush and close. The stream's volume and mute are the
 * {@code MASTER_GAIN} and {@code MUTE} controls, its channels' volumes
 * {@code BALANCE} (and {@code PAN}) on a stereo line. Locking as in
 * {@link DataLineBase}.
 */
final class SourceLine extends DataLineBase<PlaybackStream> implements SourceDataLine {
    /** The stream's volume and mute on the server. */
    private final GainControls controls = new GainControls(new GainControls.Listener() {
        @Override
        public void volumeChanged(float db, float balance) {
            synchronized (lock) {
                PlaybackStream s = stream;
                if (s != null) request(s, (st, np) -> st.setVolumeDb(np, db, balance));
            }
        }

        @Override
        public void muteChanged(boolean muted) {
            synchronized (lock) {
                PlaybackStream s = stream;
                if (s != null) request(s, (st, np) -> st.setMuted(np, muted));
            }
        }
    }, () -> {
        AudioFormat f = getFormat();
        return f != null && f.getChannels() == 2;
    });
    private final Identity.LineKind kind; // PLAYBACK, or CLIP for a clip's own line

    SourceLine(DeviceMixer mixer, String device, Identity.LineKind kind, DataLine.Info info,
               AudioFormat defaultFormat, int defaultBufferSize) {
        super(mixer, device, "playback", DeviceKind.SINK, Formats.DEFAULT_PLAYBACK_MILLIS, info, defaultFormat,
                defaultBufferSize);
        this.kind = kind;
    }

    // ---- the stream

    @Override
    PlaybackStream newStream(Connection p, Formats.Layout l) {
        return new PlaybackStream(p, signal, l.frameSize, l.rate);
    }

    /**
     * The request size: an eighth of the buffer, but not less than 2.5 ms
     * nor more than a quarter of the buffer. The server sets the sink's
     * latency to its target length less two requests: on a sink crowded
     * with lines, where each holds its whole buffer, three quarters of the
     * buffer from a buffer of 20 ms on, so that a line rides out a server
     * that is late with its requests, and half of it at 10 ms, where
     * requests of an eighth (1.25 ms) would come too often. From a buffer
     * of LARGE_BUFFER_MILLIS on a sixteenth: the server asks once per pass
     * of its sink whatever the request size, and a smaller request leaves
     * more of the buffer to the sink's latency, so the sink, and with it
     * the event thread and the writer, wake less often.
     */
    @Override
    int step(Formats.Layout l, int size) {
        if (size >= l.bytesFor(LARGE_BUFFER_MILLIS)) return size / 16;
        int least = l.frameSize * Math.max(1, l.rate / 400);
        return Math.max(size / 8, Math.min(least, size / 4));
    }

    /** The buffer from which a line's requests are a sixteenth of it. */
    static final int LARGE_BUFFER_MILLIS = 100;

    /**
     * The buffer is what the line is heard after its write: the server
     * holds half the buffer and a request more, and sets the sink's latency
     * to that less two requests, the other half less a request. Once more
     * of the connection's lines play on the sink than a few, the server
     * holds the whole buffer (ring_stream's crowded sink). After running
     * dry it plays again once it holds half the buffer: a stream that
     * starts again on less runs dry again at once when its writer is late,
     * and lines that are late together then keep the server busy with
     * their underruns.
     */
    @Override
    void connect(PlaybackStream s, String dev, Formats.Layout l, int size, int step) {
        float db = controls.db();
        float balance = controls.balance();
        byte[] props = Identity.pairs(Identity.streamProperties(kind, l));
        int tlength = Math.min(size, (size / 2 + step) / l.frameSize * l.frameSize);
        int prebuf = Math.max(l.frameSize, size / 2 / l.frameSize * l.frameSize);
        request(s, (st, np) -> {
            st.openBuffered(np, dev, l.rate, l.validBits, l.containerBits, l.channels, l.bigEndian, l.encoding,
                    tlength, prebuf, step, -1, db == 0f && balance == 0f ? Double.NaN : db, balance,
                    controls.muted(), props);
            return true;
        });
    }

    /**
     * The buffer is the one asked for, up to the most the server holds of
     * a stream; the ring is as large, for the server's crowded target.
     */
    @Override
    void granted(PlaybackStream s, int size, int step) {
        int[] attr = new int[5];
        boolean known = request(s, (st, np) -> st.bufferAttr(np, attr));
        int most = known && attr[0] > 0 ? attr[0] - attr[0] % step : size; // step: whole frames
        bufferSize = Math.max(Math.min(size, most), known && attr[1] > 0 ? attr[1] : 0);
        chunk = known && attr[3] > 0 ? attr[3] : step;
        s.openRing(bufferSize);
        // A server may leave out the volume a stream is made with (PipeWire's
        // pulse server does): the controls' are set again on the ready
        // stream, before anything plays (it opens corked).
        float db = controls.db();
        float balance = controls.balance();
        if (db != 0f || balance != 0f) request(s, (st, np) -> st.setVolumeDb(np, db, balance));
        if (controls.muted()) request(s, (st, np) -> st.setMuted(np, true));
    }

    /**
     * What the ring took counts as written: the positions are bounded by
     * it. A buffer's worth at most at a time, so that the count keeps up
     * with a long write (the transfer goes on with the rest).
     */
    @Override
    int pass(PlaybackStream s, byte[] b, int off, int len, long timeoutNanos, int mark) {
        int n = super.pass(s, b, off, Math.min(len, Math.max(layout.frameSize, bufferSize)), timeoutNanos, mark);
        if (n > 0) s.wrote(n);
        return n;
    }

    @Override
    void uncork(PlaybackStream s) {
        // Plays what is there even when it is less than the prebuffer.
        request(s, (st, np) -> {
            st.running();
            return st.startQuiet(np);
        });
    }

    @Override
    void cork(PlaybackStream s) {
        request(s, (st, np) -> {
            st.stopped();
            return st.corkQuiet(np, true);
        });
    }

    /** What the flush drops never plays: the written count goes back to the position. */
    @Override
    void discard(PlaybackStream s) {
        request(s, (st, np) -> {
            st.flushed(np);
            return st.dropQueued(np);
        });
    }

    /** The stream's position: see {@link PlaybackStream#position}. */
    @Override
    long framePosition(PlaybackStream s) {
        return poll(s, (st, np, a, n) -> st.position(np), null, 0);
    }

    @Override
    String lostWithServer(PlaybackStream s) {
        long unplayed = onStream(s, s::unplayed);
        return "what it held of the line's, up to " + unplayed + " bytes not yet played,";
    }

    /** Sets the balance whatever the format is now: a clip's own line takes the clip's before it opens. */
    void setBalance(float balance) {
        controls.setBalance(balance);
    }

    // ---- Line

    @Override
    GainControls gainControls() {
        return controls;
    }

    // ---- DataLine

    /**
     * Blocks until everything written has played; on a stopped line that
     * holds data, until it runs again and has played it. Returns when the
     * line is stopped, flushed or closed, and when the server ends the
     * stream.
     */
    @Override
    public void drain() {
        drain(false);
    }

    /** As {@link #drain()}; with stopReturns it also returns at once on a line that does not run. True when drained. */
    boolean drain(boolean stopReturns) {
        // The marks of the call: a stop, flush or close from here on ends
        // it, one that takes the line's lock before this call does included
        // (the call would otherwise wait on the stopped line that it saw then).
        PlaybackStream s = stream;
        int flushMark = flushes, stopMark = stops;
        long target;
        long before;
        synchronized (lock) {
            if (s == null || stream != s || flushes != flushMark || stops != stopMark || (stopReturns && !running))
                return false; // also while the server is away
            before = s.written;
            boolean request;
            synchronized (signal) {
                if (s.ended) return false;
                // One drain request at a time: the server answers a drain
                // once its buffer is empty, whatever was written after the
                // request, so the one outstanding answers every caller.
                request = !s.drainPending;
                s.drainPending = true;
                target = s.drainsDone + 1;
            }
            if (request && !request(s, (st, np) -> st.requestDrain(np))) {
                synchronized (signal) {
                    s.drainPending = false;
                }
                return false;
            }
        }
        synchronized (signal) {
            while (s.drainsDone < target) {
                if (s.ended || stream != s || flushes != flushMark || stops != stopMark
                        || (stopReturns && !running)) return false;
                try {
                    signal.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return false;
                }
            }
        }
        // Everything written before the request has played; a flush since
        // has lowered the written count, which bounds this.
        onStream(s, () -> {
            s.drained(before);
            return null;
        });
        return true;
    }

    // ---- for the mix of the clips: writes that never wait, and a rewrite
    // of what the server has not played yet

    /** Puts what fits now of the bytes, whole frames, without waiting; the bytes taken, -1 without a stream. */
    int offer(byte[] b, int off, int len) {
        PlaybackStream s = stream;
        return s == null ? -1 : pass(s, b, off, len, 0, 0);
    }

    /** Waits until {@code bytes} can be put at once, at most nanos; false when not (or no stream). */
    boolean awaitRoom(int bytes, long nanos) {
        PlaybackStream s = stream;
        Ring r = s == null ? null : s.ring();
        return r != null && r.awaitMovable(bytes, nanos);
    }

    /**
     * Where the stream stands, as the server's byte indices: the end of
     * what was written, where a rewrite may begin ({@code guardBytes} past
     * what the server has read), and the frame heard now. False when it
     * cannot tell.
     */
    boolean cutPoint(int guardBytes, long[] out) {
        PlaybackStream s = stream;
        return s != null && poll(s, (st, np, o, guard) -> np != null && st.cutPoint(np, (int) guard, o) ? 1 : 0, out,
                guardBytes) == 1;
    }

    /** Replaces what was written from byte index {@code at} on ({@code head} still its end) by the bytes given. */
    boolean rewrite(long head, long at, byte[] b, int off, int len) {
        PlaybackStream s = stream;
        if (s == null) return false;
        return request(s, (st, np) -> {
            Ring r = st.ring();
            if (r == null || !r.call(a -> st.ringRewrite(np, a, head, at, b, off, len))) return false;
            st.rewrote(head, at, len);
            return true;
        });
    }

    // ---- SourceDataLine

    /**
     * Writes whole frames. While the line runs, blocks until all are taken,
     * or until the line is stopped, flushed or closed; on a stopped line it
     * takes what fits now. Returns the bytes taken.
     */
    @Override
    public int write(byte[] b, int off, int len) {
        return transfer(b, off, len);
    }
}
