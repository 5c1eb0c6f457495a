package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;

/** What a data line needs of the stream of one open, whichever its direction. */
interface NativeStream {
    /** The monitor that the stream's native calls hold. */
    Object callLock();

    /** The live handle, or null once the stream is released; the caller holds {@link #callLock}. */
    ByteBuffer liveHandle();

    /** Waits until the stream is ready, or has failed or ended; true when ready. */
    boolean awaitReady(long timeoutMillis) throws InterruptedException;

    /** The stream's data path, once it is ready; null before. */
    Ring ring();

    /** Lets go of the stream, its ring first, and frees its native record. */
    void close();
}
