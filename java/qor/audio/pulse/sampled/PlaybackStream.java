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
        protected void streamFailed() {
            super.streamFailed();
            PlaybackStream.this.ended();
        }

        @Override
        protected void streamTerminated() {
            super.streamTerminated();
            PlaybackStream.this.ended();
        }

        @Override
        protected void drained(int success) {
            super.drained(success);
            PlaybackStream.this.drainDone();
        }

        @Override
        public Object callLock() {
            return calls;
        }

        @Override
        public ByteBuffer handle() {
            return nativeHandle();
        }

        @Override
        public long usec(ByteBuffer np) {
            return usecPosition(np);
        }

        @Override
        public void close() {
            PlaybackStream.this.close();
        }

        @Override
        public void closeLine() {
            super.close();
        }
    }

    private final Line line;
    // Guarded by signal.
    boolean drainPending;
    long drainsDone;
    // Written under the call monitor: the bytes handed to the server since the
    // open (less what a flush dropped); how many of them are known to
    // have played (a drain of them completed); the bytes written when
    // the line stopped, or opened (none written since can have played),
    // Long.MAX_VALUE while it runs; the position last reported.
    volatile long written;
    volatile long played;
    volatile long writtenAtStop;
    long lastFrames;

    PlaybackStream(Connection provider, Object signal) {
        super(signal, true);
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

    /** Bytes the ring took from a write: written, as far as the positions go. */
    void wrote(int n) {
        synchronized (callLock()) {
            written += n;
        }
    }

    /** Requests a drain of what the ring and the server hold; the caller holds callLock. */
    boolean requestDrain(ByteBuffer np) {
        Ring r = ring;
        return r != null && r.call(a -> ringDrain(np, a));
    }
}
