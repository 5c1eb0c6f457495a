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
    /**
     * A sink mixes at most this many inputs (PulseAudio's limit): lines
     * beyond it go to further sinks like null1.
     */
    static final int LINES_PER_SINK = 32;

    /** The command socket through which streams are moved, or null. */
    ServerControl control;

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

    /** The sink for line {@code i} of many: {@link #LINES_PER_SINK} lines on each of {@code sinks} in turn. */
    static String sinkFor(List<String> sinks, int i) {
        return sinks.get((i / LINES_PER_SINK) % sinks.size());
    }

    Player openPlayer(int bufferMs, int leadMs) throws Exception {
        return openPlayer(SINK, bufferMs, leadMs);
    }

    Recorder openRecorder(int bufferMs) throws Exception {
        return openRecorder(SOURCE, bufferMs);
    }

    /**
     * A playback stream on {@code sink} with the given buffer. {@code leadMs}: how far a
     * client that is fed by the clock rather than blocked by its write may
     * run ahead of the buffer, to ride out the feeder's jitter (0 for the
     * latency measurement).
     */
    abstract Player openPlayer(String sink, int bufferMs, int leadMs) throws Exception;

    /** A capture stream on {@code source} with the given buffer. */
    abstract Recorder openRecorder(String source, int bufferMs) throws Exception;

    /**
     * Puts streams that lines made anew since they opened back on their
     * devices; returns how many it found (0 for a client whose lines name
     * their devices).
     */
    int settle() throws Exception {
        return 0;
    }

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
