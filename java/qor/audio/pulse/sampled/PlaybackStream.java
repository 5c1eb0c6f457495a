package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import qor.audio.pulse.PulseSourceDataLine;

/**
 * The playback stream of one open of a {@link SourceLine}: the buffered,
 * quiet entries the javax.sound.sampled lines use (they write no
 * diagnostics) on a contract playback line that it keeps to itself, whose
 * upcalls reach the line's signal.
 */
final class PlaybackStream extends NativeStream {
    native void openBuffered(ByteBuffer np, String jsinkName, int sampleRate, int validSampleSizeInBits,
                             int sampleSizeInBits, int channels, boolean bigEndian, int encoding, int tlength,
                             int prebuf, int minreq, int maxlength, double volumeDb, float balance, boolean muted,
                             byte[] properties);

    native boolean corkQuiet(ByteBuffer np, boolean cork);

    native boolean startQuiet(ByteBuffer np);

    @Override
    native long ringOpen(ByteBuffer np, int capacity);

    @Override
    native boolean ringFlush(ByteBuffer np, long ring);

    native boolean ringDrain(ByteBuffer np, long ring);

    native boolean ringCutPoint(ByteBuffer np, long ring, int guardBytes, long[] out);

    native boolean ringRewrite(ByteBuffer np, long ring, long head, long at, byte[] b, int off, int len);

    native boolean setVolumeDb(ByteBuffer np, double volumeDb, float balance);

    native boolean setMuted(ByteBuffer np, boolean muted);

    native boolean bufferAttr(ByteBuffer np, int[] out);

    /** The contract line, its upcalls passed on to the stream. */
    private final class Line extends PulseSourceDataLine implements ContractLine {
        Line(Connection provider) {
            super(provider);
        }

        @Override
        protected void streamEnded() {
            PlaybackStream.this.ended();
        }

        @Override
        protected void onDrained(int success) {
            PlaybackStream.this.drainDone();
        }

        @Override
        public Object callLock() {
            return ContractAccess.bridge().callLock(this);
        }

        @Override
        public ByteBuffer handle() {
            return ContractAccess.bridge().handle(this);
        }

        @Override
        protected void closing() {
            closeRing();
        }
    }

    private final Line line;
    // Guarded by signal.
    boolean drainPending;
    long drainsDone;
    // The position's bookkeeping, written under the call monitor: the bytes
    // handed to the server since the open (less what a flush dropped); how
    // many of them are known to have played (a drain of them completed);
    // the bytes written when the line stopped, or opened (none written
    // since can have played), Long.MAX_VALUE while it runs; the position
    // last reported.
    volatile long written;
    private volatile long played;
    private volatile long writtenAtStop;
    private long lastFrames;
    private final int frameSize;
    private final int rate;

    /** A stream of frames of frameSize bytes at rate frames a second. */
    PlaybackStream(Connection provider, Object signal, int frameSize, int rate) {
        super(signal, true);
        this.frameSize = frameSize;
        this.rate = rate;
        line = new Line(provider);
    }

    @Override
    ContractLine line() {
        return line;
    }

    @Override
    void endedUnderSignal() {
        drainPending = false;
    }

    private void drainDone() {
        synchronized (signal) {
            drainPending = false;
            drainsDone++;
            signal.notifyAll();
        }
    }

    // ---- the position, from the server's time and what was written; the
    // caller holds callLock, except for wrote

    /** Bytes the ring took from a write: written, as far as the positions go. */
    void wrote(int n) {
        synchronized (callLock()) {
            written += n;
        }
    }

    /** The line runs: what is written can play. */
    void running() {
        writtenAtStop = Long.MAX_VALUE;
    }

    /** The line stopped: nothing written from now on plays until it runs again. */
    void stopped() {
        writtenAtStop = written;
    }

    /** A flush dropped what had not played: the written count goes back to the position. */
    void flushed(ByteBuffer np) {
        written = position(np) * frameSize;
        played = Math.min(played, written);
        if (writtenAtStop != Long.MAX_VALUE) writtenAtStop = written;
    }

    /** A drain requested once {@code before} bytes were written completed: those have played (less a flush since). */
    void drained(long before) {
        played = Math.max(played, Math.min(before, written));
    }

    /** What was written from byte index {@code at} on ({@code head} its end) was replaced by {@code len} bytes. */
    void rewrote(long head, long at, int len) {
        written += len - (head - at);
    }

    /**
     * The frame position: the stream's time (none once released), kept
     * within what can have played (what was written, and no more than when
     * the line stopped) and what is known to have played, and never going
     * back. The server's time runs on with the clock while the stream has
     * nothing to play, so on its own it would count silence as frames of
     * the line; and right after a drain it can still lag behind what the
     * drain has seen played.
     */
    long position(ByteBuffer np) {
        long server = np == null ? 0 : usec(np) * rate / 1_000_000L;
        long playable = Math.min(written, writtenAtStop);
        long frames = Math.max(played / frameSize, Math.min(server, playable / frameSize));
        if (frames > lastFrames) lastFrames = frames;
        return lastFrames;
    }

    /**
     * Where the stream stands as the server's byte indices (see
     * {@link #ringCutPoint}); false without a ring or the timing to tell.
     */
    boolean cutPoint(ByteBuffer np, int guardBytes, long[] out) {
        Ring r = ring;
        if (r == null) return false;
        long a = r.enter();
        if (a == 0) return false;
        try {
            return ringCutPoint(np, a, guardBytes, out);
        } finally {
            r.leave();
        }
    }

    /** Bytes written and not known to have played, by the last position reported. */
    long unplayed() {
        return Math.max(0, written - lastFrames * frameSize);
    }

    /** Requests a drain of what the ring and the server hold; the caller holds callLock. */
    boolean requestDrain(ByteBuffer np) {
        Ring r = ring;
        return r != null && r.call(a -> ringDrain(np, a));
    }
}
