package qor.bench;

import java.io.IOException;

/** A capture stream of one of the measured clients. */
interface Recorder extends AutoCloseable {
    /** Reads up to {@code len} bytes, blocking; -1 at the end. */
    int read(byte[] b, int off, int len) throws IOException;

    @Override
    void close();
}
