package qor.audio.pulse;

import java.io.IOException;
import java.nio.ByteBuffer;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Control;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineListener;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.TargetDataLine;

/**
 * A {@link TargetDataLine} on one source of the server (or its default
 * source): one record stream, opened corked, that captures from
 * {@link #start} on. The buffer size is the most the line holds before the
 * oldest data is lost; data arrives in fragments of a quarter of it, which
 * is the capture latency.
 *
 * <p>{@link #read} takes what has arrived and, while the line runs, waits
 * for about the time the missing bytes (at most a fragment) take to arrive;
 * it returns early on stop, flush and close. Locking as in
 * {@link PulsePlaybackLine}.
 */
final class PulseCaptureLine implements TargetDataLine {
    private static final long OPEN_TIMEOUT_MILLIS = 5000;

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

        /** Bytes delivered, or -1 when the stream is gone or failed. */
        int readSome(byte[] b, int off, int len) {
            synchronized (calls) {
                if (isReleased()) return -1;
                try {
                    return readQuiet(live(), b, off, len);
                } catch (IOException e) {
                    return -1;
                }
            }
        }

        int readable() {
            synchronized (calls) {
                return isReleased() ? -1 : available(live());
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

    private final PulseMixer mixer;
    private final String device; // null: the server's default source
    private final DataLine.Info info;
    private final PulseLineEvents events = new PulseLineEvents(this);
    private final Object lock = new Object();
    private final Object signal = new Object();
    private final AudioFormat defaultFormat;
    private final int defaultBufferSize;

    private volatile Stream stream;
    private volatile boolean running;
    private volatile int flushes;
    private volatile PulseLineInfo.Layout layout;
    private volatile AudioFormat format;
    private volatile int bufferSize;
    private volatile int fragment;
    private volatile long framesAtClose;

    PulseCaptureLine(PulseMixer mixer, String device, DataLine.Info info, AudioFormat defaultFormat,
                     int defaultBufferSize) {
        this.mixer = mixer;
        this.device = device;
        this.info = info;
        this.defaultFormat = defaultFormat;
        this.defaultBufferSize = defaultBufferSize;
        this.format = defaultFormat;
        this.bufferSize = defaultBufferSize;
    }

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
            int size = requestedBufferSize == AudioSystem.NOT_SPECIFIED
                    ? l.bytesFor(PulseLineInfo.DEFAULT_CAPTURE_MILLIS) : requestedBufferSize;
            int fragsize = Math.max(l.frameSize, size / 4 / l.frameSize * l.frameSize);
            Stream s = openStream(l, fragsize, -1);
            int[] attr = new int[5];
            boolean known = s.request((st, np) -> st.bufferAttr(np, attr));
            bufferSize = size;
            fragment = known && attr[4] > 0 ? attr[4] : fragsize;
            layout = l;
            format = fmt;
            flushes = 0;
            running = false;
            stream = s;
            if (mixer != null) mixer.lineOpened(this);
            events.send(LineEvent.Type.OPEN, 0);
        }
    }

    private Stream openStream(PulseLineInfo.Layout l, int fragsize, int maxlength) throws LineUnavailableException {
        PulseMixerProvider p = PulseMixers.connection();
        if (p == null) throw new LineUnavailableException("no sound server reachable");
        Stream s;
        try {
            s = new Stream(p, signal);
        } catch (RuntimeException e) {
            throw PulsePlaybackLine.unavailable("could not create a capture stream", e);
        }
        try {
            s.request((st, np) -> {
                st.openBuffered(np, device, l.rate, l.validBits, l.containerBits, l.channels, l.bigEndian, fragsize,
                        maxlength, true);
                return true;
            });
            if (!s.awaitReady(OPEN_TIMEOUT_MILLIS))
                throw new LineUnavailableException("the server did not accept a capture stream on "
                        + (device == null ? "its default source" : "source " + device));
            return s;
        } catch (PulseException e) {
            s.close();
            throw PulsePlaybackLine.unavailable("the server refused the capture stream", e);
        } catch (InterruptedException e) {
            s.close();
            Thread.currentThread().interrupt();
            throw new LineUnavailableException("interrupted while opening the line");
        } catch (LineUnavailableException | RuntimeException e) {
            s.close();
            throw e;
        }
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
            s.close();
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
        return new Control[0];
    }

    @Override
    public boolean isControlSupported(Control.Type type) {
        return false;
    }

    @Override
    public Control getControl(Control.Type type) {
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

    @Override
    public void start() {
        synchronized (lock) {
            Stream s = stream;
            if (s == null || running) return;
            running = true;
            s.request((st, np) -> st.corkQuiet(np, false));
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

    /** Discards what has been captured and not read yet. */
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
     * Blocks while the line runs and holds data that has not been read:
     * until it has been read, or the line is stopped, flushed or closed.
     */
    @Override
    public void drain() {
        Stream s = stream;
        if (s == null) return;
        int flushMark = flushes;
        while (stream == s && running && flushes == flushMark && s.readable() > 0) {
            long nanos = layout.nanosFor(fragment);
            synchronized (signal) {
                if (stream != s || !running || flushes != flushMark || s.ended) return;
                try {
                    signal.wait(Math.max(1, nanos / 1_000_000L), (int) (nanos % 1_000_000L));
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return;
                }
            }
        }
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
        if (s == null) return 0;
        int n = s.readable();
        if (n <= 0) return 0;
        n = Math.min(n, bufferSize);
        return n - n % layout.frameSize;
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
        return s == null ? 0 : s.usec();
    }

    @Override
    public float getLevel() {
        return AudioSystem.NOT_SPECIFIED;
    }

    /**
     * Reads whole frames. While the line runs, blocks until {@code len}
     * bytes are there, or until the line is stopped, flushed or closed; on
     * a stopped line it returns what has been captured. Returns the bytes
     * read.
     */
    @Override
    public int read(byte[] b, int off, int len) {
        PulseLineInfo.Layout l = layout;
        PulseLineInfo.checkRange(b, off, len, l != null ? l.frameSize : PulseLineInfo.layout(format).frameSize);
        Stream s = stream;
        if (s == null || len == 0) return 0;
        int flushMark = flushes;
        int done = 0;
        while (done < len) {
            int n = s.readSome(b, off + done, len - done);
            if (n < 0) break;
            done += n;
            if (done == len || !running) break;
            long nanos = l.nanosFor(Math.min(len - done, fragment));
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

    @Override
    public String toString() {
        return "PulseCaptureLine[" + (device == null ? "default source" : device) + ", " + format + "]";
    }
}
