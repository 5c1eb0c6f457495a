package qor.audio.pulse.sampled;

import java.util.concurrent.locks.ReentrantLock;

/**
 * The data path of one stream: a native ring between the line's thread and
 * the connection's event thread. A playback line writes into it and the
 * event thread hands it to the server as the server asks; a capture line
 * reads what the event thread put there as fragments arrived. A transfer
 * takes no lock of the line's or of the main loop's: when it cannot go on,
 * it sleeps on the ring until the event thread has made what it waits for.
 *
 * <p>The ring lives until {@link #close}, which ends every wait and frees it
 * once the last transfer has left it; afterwards every call answers -1.
 */
final class Ring {
    static native int write(long ring, byte[] b, int off, int len, int minimum, long timeoutNanos, boolean flipSign,
                            int interruptsSeen);

    static native int read(long ring, byte[] b, int off, int len, int minimum, long timeoutNanos, boolean flipSign,
                           int interruptsSeen);

    static native int interrupts(long ring);

    static native int movable(long ring, boolean producer);

    static native boolean await(long ring, boolean producer, int want, long timeoutNanos);

    static native void interrupt(long ring, boolean closing);

    static native void detach(long ring);

    private final boolean producer; // playback: this side writes
    /**
     * Held by the one transfer in the ring, over its wait: the ring has one
     * producer and one consumer, and a line's second reader (or writer)
     * would move the same index as the first, and take its wake-up. Granted
     * in the order the threads came, so that a thread that reads again and
     * again does not keep the others out. A transfer that waits here has
     * read the ring's interrupt mark before, so a stop, flush or close
     * meanwhile ends its own wait at once.
     */
    private final ReentrantLock passing = new ReentrantLock(true);
    // Guarded by this: the ring's address while it lives, and the calls
    // inside it. See package-info.java for the lock order.
    private long address;
    private int users;
    /** The ring is untied from its stream and freed (or there was none). */
    private boolean detached;

    Ring(long address, boolean producer) {
        this.address = address;
        this.producer = producer;
        detached = address == 0;
    }

    /** The address for one call, counted in; 0 once closed. */
    synchronized long enter() {
        if (address != 0) users++;
        return address;
    }

    synchronized void leave() {
        if (--users == 0 && address == 0) notifyAll();
    }

    /**
     * Moves up to len bytes of whole frames (written on playback, read on
     * capture), waiting at most timeoutNanos each time for min(the rest,
     * minimum) bytes; the count moved, or -1 once closed. Its waits end on
     * any interrupt after {@code mark} (see {@link #interruptMark}), which
     * the caller read before it looked at what the interrupts stand for (its
     * line's state): one that comes between that look and the wait is not
     * lost. One transfer at a time is in the ring; the others wait for it.
     */
    int transfer(byte[] b, int off, int len, int minimum, long timeoutNanos, boolean flipSign, int mark) {
        passing.lock();
        try {
            long r = enter();
            if (r == 0) return -1;
            try {
                return producer ? write(r, b, off, len, minimum, timeoutNanos, flipSign, mark)
                        : read(r, b, off, len, minimum, timeoutNanos, flipSign, mark);
            } finally {
                leave();
            }
        } finally {
            passing.unlock();
        }
    }

    /** As the other, its waits ended by the interrupts from now on. */
    int transfer(byte[] b, int off, int len, int minimum, long timeoutNanos, boolean flipSign) {
        return transfer(b, off, len, minimum, timeoutNanos, flipSign, interruptMark());
    }

    /** The count of the ring's interrupts so far, for a transfer to come; 0 once closed (the transfer returns -1). */
    int interruptMark() {
        long r = enter();
        if (r == 0) return 0;
        try {
            return interrupts(r);
        } finally {
            leave();
        }
    }

    /** Bytes that move now without waiting; -1 once closed. */
    int movable() {
        long r = enter();
        if (r == 0) return -1;
        try {
            return movable(r, producer);
        } finally {
            leave();
        }
    }

    /**
     * Waits until {@code want} bytes (at most the capacity) can move, at
     * most timeoutNanos; false when they cannot, the wait was interrupted,
     * or the ring is closed.
     */
    boolean awaitMovable(int want, long timeoutNanos) {
        long r = enter();
        if (r == 0) return false;
        try {
            return await(r, producer, want, timeoutNanos);
        } finally {
            leave();
        }
    }

    /** A native call on the ring's address, beside a transfer. */
    interface Call {
        boolean run(long address);
    }

    /**
     * Runs call with the ring's address, counted in as a transfer is; false
     * once closed. No monitor is held over it, so the call may take the main
     * loop's lock: the event thread takes this ring's monitor in an upcall
     * ({@link #interrupt}).
     */
    boolean call(Call call) {
        long r = enter();
        if (r == 0) return false;
        try {
            return call.run(r);
        } finally {
            leave();
        }
    }

    /** Wakes a transfer waiting in the ring (stop, flush, the stream ended). */
    synchronized void interrupt() {
        if (address != 0) interrupt(address, false);
    }

    /**
     * Ends every wait, waits for the transfers to leave, and frees the ring.
     * A second close returns once the first has freed it: what the caller
     * frees next (the stream's record, the connection's main loop) is still
     * used by the detach until then.
     */
    void close() {
        long r;
        boolean interrupted = false;
        synchronized (this) {
            r = address;
            if (r == 0) {
                while (!detached) {
                    try {
                        wait();
                    } catch (InterruptedException e) {
                        interrupted = true;
                    }
                }
                if (interrupted) Thread.currentThread().interrupt();
                return;
            }
            address = 0;
            interrupt(r, true);
            while (users > 0) {
                try {
                    wait();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        }
        try {
            detach(r);
        } finally {
            synchronized (this) {
                detached = true;
                notifyAll();
            }
            if (interrupted) Thread.currentThread().interrupt();
        }
    }
}
