package qor.bench;

import java.io.IOException;

/** A playback stream of one of the measured clients. */
interface Player extends AutoCloseable {
    /**
     * Plays {@code len} bytes, blocking as the client blocks; returns the
     * {@link System#nanoTime()} at which the bytes were handed to the client.
     */
    long write(byte[] b, int off, int len) throws IOException;

    /** The line's getMicrosecondPosition(), or -1 for a client without one. */
    default long microsecondPosition() {
        return -1;
    }

    /** What the client made of the requested buffer, for the notes. */
    String describe();

    @Override
    void close();
}
