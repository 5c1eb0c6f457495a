package qor.audio.pulse.sampled;

/**
 * What a device of the server is: a sink, a source, or a sink's monitor
 * (a source too). The codes are the ones the native side uses for the
 * device lists and requests ({@link Connection#KIND_SINK} and the others).
 */
public enum DeviceKind {
    SINK(Connection.KIND_SINK, "sink"),
    SOURCE(Connection.KIND_SOURCE, "source"),
    MONITOR(Connection.KIND_MONITOR, "source");

    /** The native side's code. */
    final int code;
    /** What the server calls a device of this kind: a monitor is a source. */
    final String word;

    DeviceKind(int code, String word) {
        this.code = code;
        this.word = word;
    }

    /** The kind of a native code; a code the native side does not send is a source. */
    static DeviceKind of(int code) {
        switch (code) {
        case Connection.KIND_SINK: return SINK;
        case Connection.KIND_MONITOR: return MONITOR;
        default: return SOURCE;
        }
    }

    /** SINK or SOURCE: the side a device is on, which its name is unique within (a monitor is a source). */
    DeviceKind side() {
        return this == MONITOR ? SOURCE : this;
    }

    public boolean isSink() {
        return this == SINK;
    }
}
