package qor.audio.pulse;

import java.nio.ByteBuffer;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Control;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineListener;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.SourceDataLine;

/**
 * A {@link SourceDataLine} on one sink of the server (or its default sink):
 * one playback stream, opened corked, whose latency follows the buffer size.
 *
 * <p>{@link #write} hands over as much as the stream takes and, while the
 * line runs, waits for about the time that the missing space takes to play
 * before it tries again; it returns early on stop, flush and close. The
 * stream's volume and mute are the {@code MASTER_GAIN} and {@code MUTE}
 * controls.
 *
 * <p>Locking: {@code lock} orders the requests (open, close, start, stop,
 * flush, drain); waits are made on {@code signal}, which is never held
 * while a native method runs, because the upcalls take it on the event
 * thread while the main loop's lock is held.
 */
final class PulsePlaybackLine implements SourceDataLine {
    static final float MIN_GAIN_DB = -80f;
    static final float MAX_GAIN_DB = 6.0206f; // twice the amplitude
    private static final long OPEN_TIMEOUT_MILLIS = 5000;

    /** The playback stream of one open: the contract line, with its upcalls passed on. */
    static final class Stream extends PulseSourceDataLine {
        private final Object signal;
        // Guarded by signal.
        boolean ended;
        boolean drainPending;
        long drainsDone;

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
                drainPending = false;
                signal.notifyAll();
            }
        }

        @Override
        void drained(int success) {
            super.drained(success);
            synchronized (signal) {
                drainPending = false;
                drainsDone++;
                signal.notifyAll();
            }
        }

        /** Bytes handed over, or -1 when the stream is gone or failed. */
        int writeSome(byte[] b, int off, int len) {
            synchronized (calls) {
                if (isReleased()) return -1;
                try {
                    return writeQuiet(live(), b, off, len);
                } catch (PulseException e) {
                    return -1;
                }
            }
        }

        int writable() {
            synchronized (calls) {
                return isReleased() ? -1 : writableSize(live());
            }
        }

        long usec() {
            synchronized (calls) {
                return isReleased() ? 0 : usecPosition(live());
            }
        }

        boolean request(Request r) {
            synchronized (calls) {
                return !isReleased() && r.run(this, live());
            }
        }

        interface Request {
            boolean run(Stream s, ByteBuffer np);
        }
    }

    private final PulseMixer mixer; // null for the own line of a clip
    private final String device;    // null: the server's default sink
    private final DataLine.Info info;
    private final PulseLineEvents events = new PulseLineEvents(this);
    private final Object lock = new Object();
    private final Object signal = new Object();
    private final AudioFormat defaultFormat;
    private final int defaultBufferSize;
    private final Gain gain = new Gain();
    private final Mute mute = new Mute();

    // Written under lock; read anywhere.
    private volatile Stream stream;
    private volatile boolean running;
    private volatile int flushes;
    private volatile PulseLineInfo.Layout layout;
    private volatile AudioFormat format;
    private volatile int bufferSize;
    private volatile int minreq;
    private volatile long framesAtClose;

    PulsePlaybackLine(PulseMixer mixer, String device, DataLine.Info info, AudioFormat defaultFormat,
                      int defaultBufferSize) {
        this.mixer = mixer;
        this.device = device;
        this.info = info;
        this.defaultFormat = defaultFormat;
        this.defaultBufferSize = defaultBufferSize;
        this.format = defaultFormat;
        this.bufferSize = defaultBufferSize;
    }

    // ---- Line

    @Override
    public DataLine.Info getLineInfo() {
        return info;
    }

    @Override
    public void open() throws LineUnavailableException {
        open(defaultFormat, defaultBufferSize);
    }

    @Override
    public void open(AudioFormat fmt) throws LineUnavailableException {
        open(fmt, defaultBufferSize);
    }

    @Override
    public void open(AudioFormat fmt, int requestedBufferSize) throws LineUnavailableException {
        PulseLineInfo.Layout l = PulseLineInfo.layout(fmt);
        if (requestedBufferSize != AudioSystem.NOT_SPECIFIED
                && (requestedBufferSize <= 0 || requestedBufferSize % l.frameSize != 0))
            throw new IllegalArgumentException("buffer size " + requestedBufferSize
                    + " is not a positive whole number of frames of " + l.frameSize + " bytes");
        synchronized (lock) {
            if (stream != null) throw new IllegalStateException("line is already open");
            int tlength = requestedBufferSize == AudioSystem.NOT_SPECIFIED
                    ? l.bytesFor(PulseLineInfo.DEFAULT_PLAYBACK_MILLIS) : requestedBufferSize;
            int quarter = Math.max(l.frameSize, tlength / 4 / l.frameSize * l.frameSize);
            Stream s = openStream(l, tlength, quarter);
            int[] attr = new int[5];
            boolean known = s.request((st, np) -> st.bufferAttr(np, attr));
            bufferSize = known && attr[1] > 0 ? attr[1] : tlength;
            minreq = known && attr[3] > 0 ? attr[3] : quarter;
            layout = l;
            format = fmt;
            flushes = 0;
            running = false;
            stream = s;
            if (mixer != null) mixer.lineOpened(this);
            events.send(LineEvent.Type.OPEN, 0);
        }
    }

    private Stream openStream(PulseLineInfo.Layout l, int tlength, int prebuf) throws LineUnavailableException {
        PulseMixerProvider p = PulseMixers.connection();
        if (p == null) throw new LineUnavailableException("no sound server reachable");
        Stream s;
        try {
            s = new Stream(p, signal);
        } catch (RuntimeException e) {
            throw unavailable("could not create a playback stream", e);
        }
        try {
            float db = gain.getValue();
            s.request((st, np) -> {
                st.openBuffered(np, device, l.rate, l.validBits, l.containerBits, l.channels, l.bigEndian, tlength,
                        prebuf, prebuf, -1, db == 0f ? Double.NaN : db, mute.getValue());
                return true;
            });
            if (!s.awaitReady(OPEN_TIMEOUT_MILLIS))
                throw new LineUnavailableException("the server did not accept a playback stream on "
                        + (device == null ? "its default sink" : "sink " + device));
            return s;
        } catch (PulseException e) {
            s.close();
            throw unavailable("the server refused the playback stream", e);
        } catch (InterruptedException e) {
            s.close();
            Thread.currentThread().interrupt();
            throw new LineUnavailableException("interrupted while opening the line");
        } catch (LineUnavailableException | RuntimeException e) {
            s.close();
            throw e;
        }
    }

    static LineUnavailableException unavailable(String what, Exception cause) {
        LineUnavailableException e = new LineUnavailableException(what + ": " + cause.getMessage());
        e.initCause(cause);
        return e;
    }

    @Override
    public void close() {
        synchronized (lock) {
            Stream s = stream;
            if (s == null) return;
            boolean wasRunning = running;
            framesAtClose = framePosition(s);
            running = false;
            stream = null;
            synchronized (signal) {
                signal.notifyAll();
            }
            s.close(); // waits for a write in progress to return
            if (mixer != null) mixer.lineClosed(this);
            if (wasRunning) events.send(LineEvent.Type.STOP, framesAtClose);
            events.send(LineEvent.Type.CLOSE, framesAtClose);
        }
    }

    @Override
    public boolean isOpen() {
        return stream != null;
    }

    @Override
    public Control[] getControls() {
        return new Control[] {gain, mute};
    }

    @Override
    public boolean isControlSupported(Control.Type type) {
        return type == FloatControl.Type.MASTER_GAIN || type == BooleanControl.Type.MUTE;
    }

    @Override
    public Control getControl(Control.Type type) {
        if (type == FloatControl.Type.MASTER_GAIN) return gain;
        if (type == BooleanControl.Type.MUTE) return mute;
        throw new IllegalArgumentException("Unsupported control type: " + type);
    }

    @Override
    public void addLineListener(LineListener listener) {
        events.add(listener);
    }

    @Override
    public void removeLineListener(LineListener listener) {
        events.remove(listener);
    }

    // ---- DataLine

    @Override
    public void start() {
        synchronized (lock) {
            Stream s = stream;
            if (s == null || running) return;
            running = true;
            s.request((st, np) -> st.corkQuiet(np, false));
            // Plays what is there even when it is less than the prebuffer.
            s.request((st, np) -> st.triggerQuiet(np));
            events.send(LineEvent.Type.START, framePosition(s));
        }
    }

    @Override
    public void stop() {
        synchronized (lock) {
            Stream s = stream;
            if (s == null || !running) return;
            running = false;
            s.request((st, np) -> st.corkQuiet(np, true));
            synchronized (signal) {
                signal.notifyAll();
            }
            events.send(LineEvent.Type.STOP, framePosition(s));
        }
    }

    @Override
    public boolean isRunning() {
        return running;
    }

    @Override
    public boolean isActive() {
        return running;
    }

    @Override
    public void flush() {
        synchronized (lock) {
            Stream s = stream;
            if (s == null) return;
            s.request((st, np) -> st.flushQuiet(np));
            flushes++;
            synchronized (signal) {
                signal.notifyAll();
            }
        }
    }

    /**
     * Blocks until everything written has played; on a stopped line that
     * holds data, until it runs again and has played it. Returns when the
     * line is closed or flushed, and when the server ends the stream.
     */
    @Override
    public void drain() {
        drain(false);
    }

    /** As {@link #drain()}; with stopReturns also returns on stop. True when drained. */
    boolean drain(boolean stopReturns) {
        Stream s;
        long target;
        int flushMark;
        synchronized (lock) {
            s = stream;
            if (s == null || (stopReturns && !running)) return false;
            flushMark = flushes;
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
            if (request && !s.request((st, np) -> st.drainQuiet(np))) {
                synchronized (signal) {
                    s.drainPending = false;
                }
                return false;
            }
        }
        synchronized (signal) {
            while (s.drainsDone < target) {
                if (s.ended || stream != s || flushes != flushMark || (stopReturns && !running)) return false;
                try {
                    signal.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return false;
                }
            }
        }
        return true;
    }

    @Override
    public AudioFormat getFormat() {
        return format;
    }

    @Override
    public int getBufferSize() {
        return bufferSize;
    }

    @Override
    public int available() {
        Stream s = stream;
        PulseLineInfo.Layout l = layout;
        if (s == null) return 0;
        int n = s.writable();
        if (n <= 0) return 0;
        n = Math.min(n, bufferSize);
        return n - n % l.frameSize;
    }

    @Override
    public int getFramePosition() {
        return (int) getLongFramePosition();
    }

    @Override
    public long getLongFramePosition() {
        Stream s = stream;
        return s == null ? framesAtClose : framePosition(s);
    }

    private long framePosition(Stream s) {
        return s.usec() * layout.rate / 1_000_000L;
    }

    @Override
    public long getMicrosecondPosition() {
        Stream s = stream;
        if (s == null) return framesAtClose * 1_000_000L / Math.max(1, layout == null ? 1 : layout.rate);
        return s.usec();
    }

    @Override
    public float getLevel() {
        return AudioSystem.NOT_SPECIFIED;
    }

    // ---- SourceDataLine

    /**
     * Writes whole frames. While the line runs, blocks until all are taken,
     * or until the line is stopped, flushed or closed; on a stopped line it
     * takes what fits now. Returns the bytes taken.
     */
    @Override
    public int write(byte[] b, int off, int len) {
        PulseLineInfo.Layout l = layout;
        PulseLineInfo.checkRange(b, off, len, l != null ? l.frameSize : PulseLineInfo.layout(format).frameSize);
        Stream s = stream;
        if (s == null || len == 0) return 0;
        int flushMark = flushes;
        int done = 0;
        while (done < len) {
            int n = s.writeSome(b, off + done, len - done);
            if (n < 0) break;
            done += n;
            if (done == len || !running) break;
            // Wait for the server to play the missing space (at most a
            // request's worth, which it asks for at once), or for a signal.
            long nanos = l.nanosFor(Math.min(len - done, minreq));
            synchronized (signal) {
                if (stream != s || !running || flushes != flushMark || s.ended) break;
                try {
                    signal.wait(Math.max(1, nanos / 1_000_000L), (int) (nanos % 1_000_000L));
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    break;
                }
            }
            if (stream != s || flushes != flushMark) break;
        }
        return done;
    }

    // ---- controls

    private void applyGain(float db) {
        synchronized (lock) {
            Stream s = stream;
            if (s != null) s.request((st, np) -> st.setVolumeDb(np, db));
        }
    }

    private void applyMute(boolean muted) {
        synchronized (lock) {
            Stream s = stream;
            if (s != null) s.request((st, np) -> st.setMuted(np, muted));
        }
    }

    /** The stream's volume on the server, in dB. */
    private final class Gain extends FloatControl {
        Gain() {
            super(FloatControl.Type.MASTER_GAIN, MIN_GAIN_DB, MAX_GAIN_DB, 0.01f, AudioSystem.NOT_SPECIFIED, 0f, "dB",
                    "Minimum", "", "Maximum");
        }

        @Override
        public void setValue(float newValue) {
            super.setValue(newValue);
            applyGain(getValue());
        }
    }

    /** The stream's mute on the server. */
    private final class Mute extends BooleanControl {
        Mute() {
            super(BooleanControl.Type.MUTE, false, "True", "False");
        }

        @Override
        public void setValue(boolean value) {
            super.setValue(value);
            applyMute(value);
        }
    }

    @Override
    public String toString() {
        return "PulsePlaybackLine[" + (device == null ? "default sink" : device) + ", " + format + "]";
    }
}
