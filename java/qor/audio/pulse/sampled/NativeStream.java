package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import qor.audio.pulse.EventLog;

/**
 * The stream of one open of a data line, whichever its direction: a
 * contract line that the stream holds and does not show (its public calls
 * write diagnostics and mean other things than the javax line's), the
 * stream's end as the upcalls report it, and its ring.
 *
 * <p>The natives of a stream read their record from the handle they are
 * given, so a subclass declares them as its own; the contract line it holds
 * is a private subclass of the playback or capture line that passes the
 * upcalls on here.
 */
abstract class NativeStream implements AutoCloseable {
    /**
     * What a stream needs of the contract line it holds, beyond the
     * contract's public calls: the line's monitor and handle (protected
     * there). The line passes its end on to {@link #ended} and lets go of
     * the ring first when it closes ({@link #closeRing}).
     */
    interface ContractLine {
        /** The monitor that the line's calls, and the stream's native calls, hold. */
        Object callLock();

        /** The live handle, or null once released; the caller holds {@link #callLock}. */
        ByteBuffer handle();

        /** The stream's time in microseconds. */
        long usecPosition();

        boolean awaitReady(long timeoutMillis) throws InterruptedException;

        EventLog events();

        /** Lets go of the stream, the ring first (through the line's closing hook), and frees the record. */
        void close();
    }

    /** The line's monitor for waits, which the upcalls signal on the event thread. */
    final Object signal;
    private final boolean producer;
    /** The server has ended or failed the stream; guarded by signal. */
    boolean ended;
    /** The data path of this stream, once it is ready; null before. */
    volatile Ring ring;
    /** The close has let go of the ring: none is made from then on; guarded by callLock. */
    private boolean ringClosed;

    NativeStream(Object signal, boolean producer) {
        this.signal = signal;
        this.producer = producer;
    }

    /** The contract line this stream is made of. */
    abstract ContractLine line();

    /** The native call that ties a ring of capacity bytes to the ready stream; its address. */
    abstract long ringOpen(ByteBuffer np, int capacity);

    /** The native call that drops what the ring and the server hold. */
    abstract boolean ringFlush(ByteBuffer np, long ring);

    /** What else ends with the stream; the caller holds signal. */
    void endedUnderSignal() {}

    /** On the event thread: the stream failed or terminated. Wakes the waits on signal and in the ring. */
    final void ended() {
        synchronized (signal) {
            ended = true;
            endedUnderSignal();
            signal.notifyAll();
        }
        Ring r = ring;
        if (r != null) r.interrupt();
    }

    /** The monitor that the stream's native calls hold. */
    final Object callLock() {
        return line().callLock();
    }

    /** The live handle, or null once the stream is released; the caller holds {@link #callLock}. */
    final ByteBuffer liveHandle() {
        return line().handle();
    }

    /** Waits until the stream is ready, or has failed or ended; true when ready. */
    final boolean awaitReady(long timeoutMillis) throws InterruptedException {
        return line().awaitReady(timeoutMillis);
    }

    /** What the native side reported to the stream, for messages. */
    final EventLog events() {
        return line().events();
    }

    /** The stream's time in microseconds; the caller holds {@link #callLock}, and np is live. */
    final long usec(ByteBuffer np) {
        return line().usecPosition();
    }

    /** The stream's data path, once it is ready; null before. */
    final Ring ring() {
        return ring;
    }

    /** Gives the ready stream its ring of {@code capacity} bytes. */
    final void openRing(int capacity) {
        synchronized (callLock()) {
            ByteBuffer np = liveHandle();
            if (np != null && !ringClosed) ring = new Ring(ringOpen(np, capacity), producer);
        }
    }

    /** Drops what the ring and the server (and on capture the client) hold; the caller holds callLock. */
    final boolean dropQueued(ByteBuffer np) {
        Ring r = ring;
        return r != null && r.call(a -> ringFlush(np, a));
    }

    /**
     * Lets go of the stream, its ring first (a transfer in it returns), and
     * frees its native record. The contract line's close comes here too
     * (the connection closes the lines left on it), so the order holds
     * whoever closes.
     */
    @Override
    public final void close() {
        line().close();
    }

    /**
     * The contract line's first step in its close: a transfer in the ring
     * returns. A ring made after this look (the connection's close of its
     * lines comes from another thread than the open) would stay tied to a
     * stream whose record is freed, on a main loop that goes with its
     * connection: none is.
     */
    final void closeRing() {
        // The connection's close can come while the stream is still being
        // made (its contract line not yet its own): nothing to let go of.
        if (line() == null) return;
        Ring r;
        synchronized (callLock()) {
            ringClosed = true;
            r = ring;
        }
        if (r != null) r.close();
    }
}
