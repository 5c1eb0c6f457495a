package qor.bench;

import java.util.List;

/**
 * One of the measured clients: this provider, the JDK's own provider, or
 * pacat/parec. Every kit plays to null1 and records from null1.monitor, in
 * {@link Pcm#FORMAT}.
 */
abstract class Kit implements AutoCloseable {
    static final String SINK = "null1";
    static final String SOURCE = "null1.monitor";

    /** A kit that cannot be measured here, with the reason. */
    static final class Unavailable extends Exception {
        private static final long serialVersionUID = 1L;

        Unavailable(String reason) {
            super(reason);
        }
    }

    static Kit forName(String name) throws Unavailable {
        switch (name) {
            case "qor":
                return JavaSoundKit.thisProvider();
            case "jdk":
                return JavaSoundKit.jdkProvider();
            case "pacat":
                return new PacatKit();
            default:
                throw new IllegalArgumentException("unknown client " + name);
        }
    }

    /**
     * A playback stream with the given buffer. {@code leadMs}: how far a
     * client that is fed by the clock rather than blocked by its write may
     * run ahead of the buffer, to ride out the feeder's jitter (0 for the
     * latency measurement).
     */
    abstract Player openPlayer(int bufferMs, int leadMs) throws Exception;

    abstract Recorder openRecorder(int bufferMs) throws Exception;

    /** The processes whose CPU time is the client's. */
    abstract List<Long> cpuPids();

    /** Which devices or commands the kit uses. */
    abstract String describe();

    /** Whether the client is a JVM, whose idle cost is subtracted. */
    abstract boolean isJvm();

    @Override
    public void close() {
    }
}
