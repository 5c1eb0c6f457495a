package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineUnavailableException;
import qor.audio.pulse.PulseException;

/**
 * What the playback and the capture line share: one stream of the provider's
 * connection per open, opened corked; start and stop cork and uncork it,
 * flush discards what the server holds, and the line's position is the
 * stream's time. A subclass makes and connects the stream, and moves the
 * bytes.
 *
 * <p>Locking: {@code lock} orders the requests (open, close, start, stop,
 * flush, drain); waits are made on {@code signal}, which is never held
 * while a native method runs, because the upcalls take it on the event
 * thread while the main loop's lock is held. Calls on a stream hold its
 * {@code calls}, as the stream's own methods do.
 *
 * @param <S> the stream of one open
 */
abstract class DataLineBase<S extends NativeStream> extends LineBase implements DataLine {
    static final long OPEN_TIMEOUT_MILLIS = 5000;

    /** A call on the live handle of a stream; the caller holds the stream's {@code calls}. */
    interface Request<S> {
        boolean run(S s, ByteBuffer np);
    }

    final DeviceMixer mixer; // null for the own line of a clip
    final String device;    // null: the server's default device
    private final String direction;  // "playback" or "capture"
    private final String deviceKind; // "sink" or "source"
    private final int defaultMillis; // the buffer when the opener names none
    private final DataLine.Info info;
    private final AudioFormat defaultFormat;
    private final int defaultBufferSize;
    final Object lock = new Object();
    final Object signal = new Object();

    // Written under lock; read anywhere.
    volatile S stream;
    volatile boolean running;
    volatile int flushes;
    volatile Formats.Layout layout;
    volatile AudioFormat format;
    volatile int bufferSize;
    /** The bytes the server moves at once: a request's worth on playback, a fragment on capture. */
    volatile int chunk;
    volatile long framesAtClose;

    DataLineBase(DeviceMixer mixer, String device, String direction, String deviceKind, int defaultMillis,
                  DataLine.Info info, AudioFormat defaultFormat, int defaultBufferSize) {
        this.mixer = mixer;
        this.device = device;
        this.direction = direction;
        this.deviceKind = deviceKind;
        this.defaultMillis = defaultMillis;
        this.info = info;
        this.defaultFormat = defaultFormat;
        this.defaultBufferSize = defaultBufferSize;
        this.format = defaultFormat;
        this.bufferSize = defaultBufferSize;
    }

    // ---- what differs between playback and capture

    /** A new, unconnected stream on the connection. */
    abstract S newStream(Connection p);

    /** The bytes the server moves at once for a buffer of {@code size} bytes: whole frames. */
    abstract int step(Formats.Layout l, int size);

    /**
     * Asks the server for the stream, corked, with a buffer of {@code size}
     * bytes moved in steps of {@code step}; the answer comes as an upcall.
     */
    abstract void connect(S s, Formats.Layout l, int size, int step);

    /** Sets bufferSize and chunk from what the server granted the ready stream. */
    abstract void granted(S s, int size, int step);

    /** Bytes moved, or -1 when the stream failed. */
    abstract int move(S s, ByteBuffer np, byte[] b, int off, int len);

    /** Bytes that can move now; -1 when the stream cannot tell. */
    abstract int movable(S s, ByteBuffer np);

    abstract long usecPosition(S s, ByteBuffer np);

    abstract void uncork(S s);

    abstract void cork(S s);

    abstract void discard(S s);

    /** True once the server has ended or failed the stream; the caller holds signal. */
    abstract boolean ended(S s);

    // ---- calls on a stream

    final boolean request(S s, Request<? super S> r) {
        synchronized (s.callLock()) {
            ByteBuffer np = s.liveHandle();
            return np != null && r.run(s, np);
        }
    }

    /** Bytes moved, or -1 when the stream is gone or failed. */
    private int moveSome(S s, byte[] b, int off, int len) {
        synchronized (s.callLock()) {
            ByteBuffer np = s.liveHandle();
            return np == null ? -1 : move(s, np, b, off, len);
        }
    }

    /** Bytes that can move now, or -1 when the stream is gone or cannot tell. */
    final int movable(S s) {
        synchronized (s.callLock()) {
            ByteBuffer np = s.liveHandle();
            return np == null ? -1 : movable(s, np);
        }
    }

    final long usec(S s) {
        synchronized (s.callLock()) {
            ByteBuffer np = s.liveHandle();
            return np == null ? 0 : usecPosition(s, np);
        }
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

    public void open(AudioFormat fmt) throws LineUnavailableException {
        open(fmt, defaultBufferSize);
    }

    /**
     * Opens the line. On a line open already, the same format (as
     * AudioFormat.matches has it) is a call that changes nothing, the
     * buffer included, and another format is refused with
     * IllegalStateException: programs written for the JDK's own lines
     * rely on that.
     */
    public void open(AudioFormat fmt, int requestedBufferSize) throws LineUnavailableException {
        synchronized (lock) {
            AudioFormat current = format;
            if (stream != null) {
                if (fmt != null && fmt.matches(current)) return;
                throw new IllegalStateException("line is already open with format " + current + " and buffer size "
                        + bufferSize);
            }
        }
        Formats.Layout l = Formats.layout(fmt);
        if (requestedBufferSize != AudioSystem.NOT_SPECIFIED
                && (requestedBufferSize <= 0 || requestedBufferSize % l.frameSize != 0))
            throw new IllegalArgumentException("buffer size " + requestedBufferSize
                    + " is not a positive whole number of frames of " + l.frameSize + " bytes");
        synchronized (lock) {
            if (stream != null) throw new IllegalStateException("line is already open");
            int size = requestedBufferSize == AudioSystem.NOT_SPECIFIED ? l.bytesFor(defaultMillis)
                    : requestedBufferSize;
            int step = Math.max(l.frameSize, step(l, size) / l.frameSize * l.frameSize);
            S s = openStream(l, size, step);
            granted(s, size, step);
            layout = l;
            format = fmt;
            flushes = 0;
            running = false;
            stream = s;
            if (mixer != null) mixer.lineOpened(this);
            events.send(LineEvent.Type.OPEN, 0);
        }
    }

    private S openStream(Formats.Layout l, int size, int step) throws LineUnavailableException {
        Connection p = Mixers.connection();
        if (p == null) throw new LineUnavailableException("no sound server reachable");
        if (device != null && Mixers.device(deviceKind.equals("sink"), device) == null)
            throw new LineUnavailableException("the server has no " + deviceKind + " " + device + " (any more)");
        S s;
        try {
            s = newStream(p);
        } catch (RuntimeException e) {
            throw unavailable("could not create a " + direction + " stream", e);
        }
        try {
            connect(s, l, size, step);
            if (!s.awaitReady(OPEN_TIMEOUT_MILLIS))
                throw new LineUnavailableException("the server did not accept a " + direction + " stream on "
                        + (device == null ? "its default " + deviceKind : deviceKind + " " + device));
            return s;
        } catch (PulseException e) {
            s.close();
            throw unavailable("the server refused the " + direction + " stream", e);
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
            S s = stream;
            if (s == null) return;
            boolean wasRunning = running;
            framesAtClose = framePosition(s);
            running = false;
            stream = null;
            synchronized (signal) {
                signal.notifyAll();
            }
            s.close(); // waits for a write or read in progress to return
            if (mixer != null) mixer.lineClosed(this);
            sendClosed(wasRunning, framesAtClose);
        }
    }

    @Override
    public boolean isOpen() {
        return stream != null;
    }

    // ---- DataLine

    @Override
    public void start() {
        synchronized (lock) {
            S s = stream;
            if (s == null || running) return;
            running = true;
            uncork(s);
            events.send(LineEvent.Type.START, framePosition(s));
        }
    }

    @Override
    public void stop() {
        synchronized (lock) {
            S s = stream;
            if (s == null || !running) return;
            running = false;
            cork(s);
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
            S s = stream;
            if (s == null) return;
            discard(s);
            flushes++;
            synchronized (signal) {
                signal.notifyAll();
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
        S s = stream;
        Formats.Layout l = layout;
        if (s == null) return 0;
        int n = movable(s);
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
        S s = stream;
        return s == null ? framesAtClose : framePosition(s);
    }

    /** The frames the stream's time stands for. */
    long framePosition(S s) {
        return usec(s) * layout.rate / 1_000_000L;
    }

    @Override
    public float getLevel() {
        return AudioSystem.NOT_SPECIFIED;
    }

    // ---- moving the bytes

    /**
     * Moves whole frames between the caller's array and the stream. While
     * the line runs, blocks until all {@code len} bytes have moved, or until
     * the line is stopped, flushed or closed; on a stopped line it moves
     * what can move now. Returns the bytes moved.
     */
    final int transfer(byte[] b, int off, int len) {
        Formats.Layout l = layout;
        Formats.checkRange(b, off, len, l != null ? l.frameSize : Formats.layout(format).frameSize);
        S s = stream;
        if (s == null || len == 0) return 0;
        int flushMark = flushes;
        int done = 0;
        while (done < len) {
            int n = moveSome(s, b, off + done, len - done);
            if (n < 0) break;
            done += n;
            if (done == len || !running) break;
            if (!await(s, flushMark, retryNanos(l, len - done))) break;
            if (stream != s || flushes != flushMark) break;
        }
        return done;
    }

    /**
     * How long a transfer that is {@code missing} bytes short waits before it
     * tries again: the time the server takes to move them, at most a chunk
     * (which it moves at once).
     */
    long retryNanos(Formats.Layout l, int missing) {
        return l.nanosFor(Math.min(missing, chunk));
    }

    /**
     * Waits on signal for about {@code nanos}; false without waiting when
     * the stream is no longer the line's, the line has stopped or been
     * flushed since {@code flushMark}, or the stream has ended; false also
     * when interrupted.
     */
    final boolean await(S s, int flushMark, long nanos) {
        synchronized (signal) {
            if (stream != s || !running || flushes != flushMark || ended(s)) return false;
            try {
                signal.wait(Math.max(1, nanos / 1_000_000L), (int) (nanos % 1_000_000L));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
            return true;
        }
    }

    @Override
    public String toString() {
        return getClass().getSimpleName() + "[" + (device == null ? "default " + deviceKind : device) + ", " + format
                + "]";
    }
}
