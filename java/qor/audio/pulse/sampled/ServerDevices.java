package qor.audio.pulse.sampled;

import java.util.Collections;
import java.util.List;

/** The server's devices, each with its sample specification, and its default device names. */
public final class ServerDevices {
    /** Device kinds, as the native listing reports them. */
    public static final int KIND_SINK = 0, KIND_SOURCE = 1, KIND_MONITOR = 2;

    /** One device as the server lists it. */
    public static final class Device {
        public final int kind;
        public final int index;
        public final String name;
        public final String description;
        public final int rate;
        public final int channels;

        Device(int kind, int index, String name, String description, int rate, int channels) {
            this.kind = kind;
            this.index = index;
            this.name = name;
            this.description = description;
            this.rate = rate;
            this.channels = channels;
        }
    }

    public final List<Device> devices;
    /** Null when the server has no default sink, or no default source. */
    public final String defaultSink, defaultSource;

    ServerDevices(List<Device> devices, String defaultSink, String defaultSource) {
        this.devices = Collections.unmodifiableList(devices);
        this.defaultSink = defaultSink;
        this.defaultSource = defaultSource;
    }
}
