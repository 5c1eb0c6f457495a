package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import qor.audio.pulse.PulseTargetDataLine;

/**
 * The record stream of one open of a {@link TargetLine}: the buffered,
 * quiet entries the javax.sound.sampled line uses (they write no
 * diagnostics) on a contract capture line that it keeps to itself, whose
 * upcalls reach the line's signal.
 */
final class CaptureStream extends NativeStream {
    native void openBuffered(ByteBuffer np, String jsourceName, int sampleRate, int validSampleSizeInBits,
                             int sampleSizeInBits, int channels, boolean bigEndian, int encoding, int fragsize,
                             int maxlength, boolean corked, byte[] properties);

    native boolean corkQuiet(ByteBuffer np, boolean cork);

    @Override
    native long ringOpen(ByteBuffer np, int capacity);

    @Override
    native boolean ringFlush(ByteBuffer np, long ring);

    native boolean ringCork(ByteBuffer np, long ring, boolean cork);

    native boolean bufferAttr(ByteBuffer np, int[] out);

    /** The contract line, its upcalls passed on to the stream. */
    private final class Line extends PulseTargetDataLine implements ContractLine {
        Line(Connection provider) {
            super(provider);
        }

        @Override
        protected void streamEnded() {
            CaptureStream.this.ended();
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

    CaptureStream(Connection provider, Object signal) {
        super(signal, false);
        line = new Line(provider);
    }

    @Override
    ContractLine line() {
        return line;
    }

    /**
     * Corks or uncorks the stream; the caller holds callLock. With the ring,
     * a request that comes while the last one waits for the server is
     * folded into one that follows it: a storm of stop and start calls
     * leaves the server one request, not thousands to work through before
     * it answers anything else.
     */
    boolean cork(ByteBuffer np, boolean cork) {
        Ring r = ring;
        return r == null ? corkQuiet(np, cork) : r.call(a -> ringCork(np, a, cork));
    }
}
