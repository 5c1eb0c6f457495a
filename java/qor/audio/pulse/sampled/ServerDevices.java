package qor.audio.pulse.sampled;

import java.util.Collections;
import java.util.List;

/** The server's devices, each with its sample specification, and its default device names. */
public final class ServerDevices {
    /** One device as the server lists it. */
    public static final class Device {
        public final DeviceKind kind;
        public final int index;
        public final String name;
        public final String description;
        public final int rate;
        public final int channels;
        /** The loudest channel's volume, PA_VOLUME_MUTED (0) to PA_VOLUME_NORM (65536) and beyond. */
        public final int volume;
        public final boolean muted;
        /** device.form_factor, the active port's name and type (0: unknown); the first two may be null. */
        final String formFactor;
        final String portName;
        final int portType;

        Device(DeviceKind kind, int index, String name, String description, int rate, int channels, int volume,
               boolean muted, String formFactor, String portName, int portType) {
            this.kind = kind;
            this.index = index;
            this.name = name;
            this.description = description;
            this.rate = rate;
            this.channels = channels;
            this.volume = volume;
            this.muted = muted;
            this.formFactor = formFactor;
            this.portName = portName;
            this.portType = portType;
        }

        /** The same device with another volume and mute. */
        Device with(int newVolume, boolean newMuted) {
            return new Device(kind, index, name, description, rate, channels, newVolume, newMuted, formFactor,
                    portName, portType);
        }

        boolean isSink() {
            return kind.isSink();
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

    /** The device of that name on that side (SINK, or SOURCE for sources and monitors), or null. */
    Device find(DeviceKind side, String name) {
        for (Device d : devices) if (d.kind.side() == side.side() && d.name.equals(name)) return d;
        return null;
    }
}
