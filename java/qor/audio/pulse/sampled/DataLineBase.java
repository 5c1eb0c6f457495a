package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.Supplier;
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
 * <p>When the server goes away the line stays open without a stream: it
 * stops (STOP; no longer active or running), blocking calls return, and a
 * transfer waits at most the time its bytes take for the server to come
 * back. {@link ConnectionKeeper} reconnects and gives the line a new stream on the
 * same device (or the default one), in the same format and buffer; the line
 * runs again (START) if it was started, and its position goes on from
 * where it was. When the server stays away, the line closes (CLOSE).
 *
 * <p>Locking: {@code lock} orders the requests (open, close, start, stop,
 * flush, drain, and the connection's losses and returns); waits are made
 * on {@code signal}, which is never held while a native method runs,
 * because the upcalls take it on the event thread while the main loop's
 * lock is held. Calls on a stream hold {@code streamCalls} and then its
 * {@code calls}, as the stream's own methods do, only for one native call.
 * A transfer holds neither: it moves the bytes through the stream's
 * {@link Ring}, and sleeps there, so no request waits behind it; a
 * request that must end its sleep (stop, flush, close) interrupts the
 * ring. A transfer reads the ring's interrupt mark before it looks at the
 * line's state, so an interrupt between that look and its sleep is not
 * lost; several threads that read or write one line at once enter the ring
 * one at a time.
 *
 * @param <S> the stream of one open
 */
abstract class DataLineBase<S extends NativeStream> extends LineBase implements DataLine, ConnectionKeeper.ServerUser {
    static final long OPEN_TIMEOUT_MILLIS = 5000;
    /** Made when the server first goes away or comes back: the platform's logging takes a while to start. */
    private static final class Logger {
        static final System.Logger LOG = System.getLogger("qor.audio.pulse.sampled");
    }

    /** A call on the live handle of a stream; the caller holds the stream's {@code calls}. */
    interface Request<S> {
        boolean run(S s, ByteBuffer np);
    }

    final DeviceMixer mixer; // null for the own line of a clip
    final String device;    // null: the server's default device
    private final String direction;  // "playback" or "capture"
    private final DeviceKind side;   // SINK or SOURCE
    private final int defaultMillis; // the buffer when the opener names none
    private final DataLine.Info info;
    private final AudioFormat defaultFormat;
    private final int defaultBufferSize;
    final Object lock = new Object();
    final Object signal = new Object();
    /**
     * Taken before a stream's {@code calls}, and granted in the order the
     * threads came: a reader or writer that calls again and again does not
     * keep a request out (a Java monitor lets a thread that just left it
     * take it again before the others).
     */
    final ReentrantLock streamCalls = new ReentrantLock(true);
    private final Object positionLock = new Object();

    // Written under lock; read anywhere.
    volatile boolean open;
    /** The stream of this open; null while closed, and while the server is away. */
    volatile S stream;
    /** Started and not stopped since: the line runs whenever it has a stream. */
    volatile boolean started;
    volatile boolean running;
    volatile int flushes;
    /** Calls of stop on the open line, started or not: a drain in progress returns on one. */
    volatile int stops;
    volatile Formats.Layout layout;
    volatile AudioFormat format;
    volatile int bufferSize;
    /** The bytes the server moves at once: a request's worth on playback, a fragment on capture. */
    volatile int chunk;
    volatile long framesAtClose;
    // What a new stream of this open is asked for.
    private int requestedSize, requestedStep;
    // Guarded by positionLock: the frames of the streams this open had
    // before its current one, and the position last reported.
    private long framesBefore, lastPosition;

    DataLineBase(DeviceMixer mixer, String device, String direction, DeviceKind side, int defaultMillis,
                  DataLine.Info info, AudioFormat defaultFormat, int defaultBufferSize) {
        this.mixer = mixer;
        this.device = device;
        this.direction = direction;
        this.side = side;
        this.defaultMillis = defaultMillis;
        this.info = info;
        this.defaultFormat = defaultFormat;
        this.defaultBufferSize = defaultBufferSize;
        this.format = defaultFormat;
        this.bufferSize = defaultBufferSize;
    }

    // ---- what differs between playback and capture

    /** A new, unconnected stream on the connection. */
    abstract S newStream(Connection p, Formats.Layout l);

    /** The bytes the server moves at once for a buffer of {@code size} bytes: whole frames. */
    abstract int step(Formats.Layout l, int size);

    /**
     * Asks the server for the stream on the device (null: the default),
     * corked, with a buffer of {@code size} bytes moved in steps of
     * {@code step}; the answer comes as an upcall.
     */
    abstract void connect(S s, String device, Formats.Layout l, int size, int step);

    /**
     * Sets bufferSize and chunk from what the server granted the ready
     * stream, and readies its data path; PulseException when that cannot
     * be had.
     */
    abstract void granted(S s, int size, int step);

    /**
     * Moves up to {@code len} bytes of whole frames between the caller's
     * array and the stream's ring, without holding the line's locks while
     * it waits: what can move now, and, when {@code timeoutNanos} is more
     * than 0, what more comes within about that time, a {@code chunk}
     * (what the server moves at once) or the rest at a time; it may return
     * sooner, with what moved, on stop, flush and close, and on any
     * interrupt of the ring since {@code mark} ({@link Ring#interruptMark},
     * read before the caller looked at the line's state). Bytes moved, or
     * -1 when the stream is closing or has no ring.
     */
    int pass(S s, byte[] b, int off, int len, long timeoutNanos, int mark) {
        Ring r = s.ring();
        return r == null ? -1 : r.transfer(b, off, len, chunk, timeoutNanos, layout.flipsSign, mark);
    }

    /** The interrupt mark of the stream's ring (see {@link #pass}); 0 without a ring. */
    static int interruptMark(NativeStream s) {
        Ring r = s.ring();
        return r == null ? 0 : r.interruptMark();
    }

    /** Bytes that can move now without waiting; -1 when the stream is closing or has no ring. */
    final int movable(S s) {
        Ring r = s.ring();
        return r == null ? -1 : r.movable();
    }

    /** Wakes a transfer sleeping in the stream's ring. */
    private static void interruptTransfer(NativeStream s) {
        Ring r = s.ring();
        if (r != null) r.interrupt();
    }

    abstract void uncork(S s);

    abstract void cork(S s);

    abstract void discard(S s);

    /** What the server held for the stream, that a lost connection took with it, for the log. */
    abstract String lostWithServer(S s);

    // ---- calls on a stream

    /** Runs body holding streamCalls, then the stream's calls: the order every call on a stream takes them in. */
    final <T> T onStream(S s, Supplier<T> body) {
        streamCalls.lock();
        try {
            synchronized (s.callLock()) {
                return body.get();
            }
        } finally {
            streamCalls.unlock();
        }
    }

    final boolean request(S s, Request<? super S> r) {
        return onStream(s, () -> {
            ByteBuffer np = s.liveHandle();
            return np != null && r.run(s, np);
        });
    }

    /**
     * A call that is polled (positions, the mix's cut): given the stream,
     * its handle (null once released), an object and a number, so that a
     * lambda that captures nothing serves, and a call makes no garbage.
     */
    interface Polled<S, A> {
        long run(S s, ByteBuffer np, A a, long n);
    }

    /** Runs body as onStream does, with no lambda or boxed result of its own. */
    final <A> long poll(S s, Polled<? super S, A> body, A a, long n) {
        streamCalls.lock();
        try {
            synchronized (s.callLock()) {
                return body.run(s, s.liveHandle(), a, n);
            }
        } finally {
            streamCalls.unlock();
        }
    }

    final long usec(S s) {
        return poll(s, (st, np, a, n) -> np == null ? 0 : st.usec(np), null, 0);
    }

    // ---- Line

    @Override
    public DataLine.Info getLineInfo() {
        return info;
    }

    @Override
    public void open() throws LineUnavailableException {
        open(defaultFormat);
    }

    /** The buffer is the line's choice, in whole frames: the size it was got with (see Formats.buffersFit), or its default. */
    public void open(AudioFormat fmt) throws LineUnavailableException {
        open(fmt, Formats.wholeFrames(defaultBufferSize, fmt));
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
            if (open) throw new IllegalStateException("line is already open");
            int size = requestedBufferSize == AudioSystem.NOT_SPECIFIED ? l.bytesFor(defaultMillis)
                    : requestedBufferSize;
            int step = Math.max(l.frameSize, step(l, size) / l.frameSize * l.frameSize);
            // Known to the connection's keeper before the stream is asked
            // for: a loss during the open reaches the line once it is open.
            if (mixer != null) ConnectionKeeper.opened(this);
            S s;
            try {
                Connection p = serverForOpen();
                if (device != null && ConnectionKeeper.device(side, device) == null)
                    throw new LineUnavailableException("the server has no " + side.word + " " + device
                            + " (any more)");
                s = openStream(p, device, l, size, step);
            } catch (LineUnavailableException | RuntimeException e) {
                if (mixer != null) ConnectionKeeper.closed(this);
                throw e;
            }
            requestedSize = size;
            requestedStep = step;
            layout = l;
            format = fmt;
            flushes = 0;
            started = false; // and not running: a line closes or loses its stream stopped
            synchronized (positionLock) {
                framesBefore = lastPosition = 0;
                stream = s;
            }
            open = true;
            if (mixer != null) mixer.lineOpened(this);
            events.send(LineEvent.Type.OPEN, 0);
        }
    }

    private S openStream(Connection p, String dev, Formats.Layout l, int size, int step)
            throws LineUnavailableException {
        S s;
        try {
            s = newStream(p, l);
        } catch (RuntimeException e) {
            throw unavailable("could not create a " + direction + " stream", e);
        }
        try {
            connect(s, dev, l, size, step);
            if (!s.awaitReady(OPEN_TIMEOUT_MILLIS)) {
                ConnectionKeeper.suspect(p);
                throw new LineUnavailableException("the server did not accept a " + direction + " stream on "
                        + (dev == null ? "its default " + side.word : side.word + " " + dev));
            }
            granted(s, size, step);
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
            if (!open) return;
            framesAtClose = position();
            S s = stream;
            open = started = false;
            setRunning(false, framesAtClose);
            stream = null;
            wake();
            if (s != null) s.close(); // waits for a write or read in progress to return
            if (mixer != null) {
                mixer.lineClosed(this);
                ConnectionKeeper.closed(this);
            }
            events.send(LineEvent.Type.CLOSE, framesAtClose);
        }
    }

    @Override
    public boolean isOpen() {
        return open;
    }

    // ---- the server going away and coming back (the keeper's thread)

    /**
     * The server has gone away, or stopped answering: the stream goes, the
     * line stops (STOP when it ran), and what the server held is lost.
     */
    @Override
    public void connectionLost() {
        synchronized (lock) {
            S s = stream;
            if (!open || s == null) return;
            long at;
            synchronized (positionLock) {
                at = position();
                framesBefore = at;
                stream = null;
            }
            setRunning(false, at);
            wake();
            Logger.LOG.log(System.Logger.Level.DEBUG, () -> this + ": the sound server went away; " + lostWithServer(s)
                    + " is lost");
            s.close();
        }
    }

    /**
     * The server is back: a new stream on the same device, or on the
     * default one when the server no longer has it, in the same format
     * and buffer; the line runs again (START) if it was started. When
     * neither can be had, the line closes.
     */
    @Override
    public void reconnected(Connection p) {
        synchronized (lock) {
            if (!open || stream != null) return;
            Formats.Layout l = layout;
            S s;
            try {
                s = openStream(p, device, l, requestedSize, requestedStep);
            } catch (LineUnavailableException onDevice) {
                if (device == null) {
                    abandon();
                    return;
                }
                try {
                    s = openStream(p, null, l, requestedSize, requestedStep);
                } catch (LineUnavailableException onDefault) {
                    abandon();
                    return;
                }
            }
            synchronized (positionLock) {
                stream = s;
            }
            Logger.LOG.log(System.Logger.Level.DEBUG, () -> this + ": the sound server is back, on a new stream");
            if (started) {
                setRunning(true, position());
                uncork(s);
            }
            wake();
        }
    }

    /** The server stayed away: the line closes. */
    @Override
    public void abandon() {
        close();
    }

    /** Open, and without a stream while the server is away. */
    final boolean lost() {
        return open && stream == null;
    }

    // ---- DataLine

    @Override
    public void start() {
        synchronized (lock) {
            if (!open || started) return;
            started = true;
            S s = stream;
            if (s == null) return; // runs once the server is back
            setRunning(true, position());
            uncork(s);
        }
    }

    @Override
    public void stop() {
        synchronized (lock) {
            if (!open) return;
            stops++;
            if (!started) {
                wake(); // a drain waiting for a start returns
                return;
            }
            started = false;
            S s = stream;
            if (running) setRunning(false, position());
            // The waits end before the cork, which may wait its turn behind
            // other calls on the stream: a drain or transfer returns on the
            // stop itself.
            wake();
            if (s != null) {
                interruptTransfer(s);
                cork(s);
            }
            wake();
        }
    }

    /**
     * The one change of the line's running state; its START or STOP (at
     * frame at) goes out from here, as the JDK's lines send theirs from
     * their state setters. A transfer looks at the state when it wakes, so
     * the state changes before a transfer is woken or interrupted. The
     * caller holds {@link #lock}.
     */
    private void setRunning(boolean run, long at) {
        if (running == run) return;
        running = run;
        events.send(run ? LineEvent.Type.START : LineEvent.Type.STOP, at);
    }

    /** Wakes what waits on the line's signal: a drain, a transfer waiting for its stream. */
    final void wake() {
        synchronized (signal) {
            signal.notifyAll();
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
            if (!open) return;
            S s = stream;
            flushes++;
            wake(); // a drain returns on the flush itself, not once the discard has had its turn
            if (s != null) {
                discard(s);
                interruptTransfer(s);
            }
            wake();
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

    /** While the server is away, a started line takes a buffer's worth, waiting for the server's return. */
    @Override
    public int available() {
        S s = stream;
        Formats.Layout l = layout;
        if (!open) return 0;
        if (s == null) return started ? bufferSize : 0;
        int n = movable(s);
        if (n <= 0) return 0;
        n = Math.min(n, bufferSize);
        return n - n % l.frameSize;
    }

    /** The frame position in microseconds: the same bounds, at a frame's resolution. */
    @Override
    public long getMicrosecondPosition() {
        Formats.Layout l = layout;
        return l == null ? 0 : getLongFramePosition() * 1_000_000L / l.rate;
    }

    @Override
    public int getFramePosition() {
        return (int) getLongFramePosition();
    }

    @Override
    public long getLongFramePosition() {
        return open ? position() : framesAtClose;
    }

    /** The line's frames in this open, over all its streams, never going back. */
    final long position() {
        synchronized (positionLock) {
            S s = stream;
            long at = framesBefore + (s == null ? 0 : framePosition(s));
            if (at > lastPosition) lastPosition = at;
            return lastPosition;
        }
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
     * the line is stopped, flushed or closed, or the server goes away; on a
     * stopped line it moves what can move now. A started line whose server
     * is away waits at most the time the bytes take for it to come back,
     * and carries on on the new stream. Returns the bytes moved.
     */
    final int transfer(byte[] b, int off, int len) {
        Formats.Layout l = layout;
        Formats.checkRange(b, off, len, l != null ? l.frameSize : Formats.layout(format).frameSize);
        if (!open || len == 0) return 0;
        int flushMark = flushes;
        int done = 0;
        S s = liveStream();
        long awayUntil = 0; // while there is no stream: how long to wait for one
        while (done < len) {
            if (s == null) {
                long now = System.nanoTime();
                if (awayUntil == 0) awayUntil = now + l.nanosFor(len - done);
                if (now >= awayUntil || !awaitStream(flushMark, Math.min(awayUntil - now, l.nanosFor(chunk)))) break;
                s = liveStream();
                continue;
            }
            // The ring's interrupt mark first, then the line's state: a stop,
            // flush, close or loss after this look interrupts the ring after
            // the mark, and so ends the wait of this pass however late it
            // begins.
            int mark = interruptMark(s);
            boolean wait = running && flushes == flushMark && liveStream() == s;
            int n = pass(s, b, off + done, len - done, wait ? waitNanos(l, len - done) : 0, mark);
            if (n < 0) break; // the server went away under this call
            done += n;
            if (done == len || !wait || !running || flushes != flushMark || liveStream() != s) break;
        }
        return done;
    }

    /**
     * How long one pass waits at most for the rest of a transfer: the time
     * the server takes to play or record it (a buffer's worth at most),
     * with a margin; the transfer goes on after it as long as the line runs.
     */
    private long waitNanos(Formats.Layout l, int missing) {
        return l.nanosFor(Math.min(missing, bufferSize)) + WAIT_MARGIN_NANOS;
    }

    private static final long WAIT_MARGIN_NANOS = 50_000_000L;

    /** The stream, or null when there is none or the server has ended it (and the keeper will replace it). */
    private S liveStream() {
        S s = stream;
        if (s == null) return null;
        synchronized (signal) {
            return s.ended ? null : s;
        }
    }

    /**
     * Waits on signal up to {@code nanos} for the stream that the server's
     * return brings; false when the line is closed, stopped or flushed
     * since {@code flushMark}, or the thread is interrupted.
     */
    private boolean awaitStream(int flushMark, long nanos) {
        synchronized (signal) {
            if (!open || !started || flushes != flushMark) return false;
            S s = stream;
            if (s != null && !s.ended) return true;
            return waitOnSignal(nanos);
        }
    }

    /**
     * Waits on signal for about {@code nanos}; false without waiting when
     * the stream is no longer the line's, the line has stopped or been
     * flushed since {@code flushMark}, or the stream has ended; false also
     * when interrupted.
     */
    final boolean await(S s, int flushMark, long nanos) {
        synchronized (signal) {
            if (stream != s || !running || flushes != flushMark || s.ended) return false;
            return waitOnSignal(nanos);
        }
    }

    /** Waits on signal, which the caller holds, for about {@code nanos}; false when interrupted (the mark kept). */
    private boolean waitOnSignal(long nanos) {
        try {
            signal.wait(Math.max(1, nanos / 1_000_000L), (int) (nanos % 1_000_000L));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return false;
        }
        return true;
    }

    @Override
    public String toString() {
        return getClass().getSimpleName() + "[" + (device == null ? "default " + side.word : device) + ", " + format
                + "]";
    }
}
