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
        /** Each channel's volume, and its position (pa_channel_position_t); not to be changed. */
        final int[] volumes;
        final int[] positions;

        Device(DeviceKind kind, int index, String name, String description, int rate, int channels, int[] volumes,
               int[] positions, boolean muted, String formFactor, String portName, int portType) {
            this.kind = kind;
            this.index = index;
            this.name = name;
            this.description = description;
            this.rate = rate;
            this.channels = channels;
            this.volumes = volumes;
            this.positions = positions;
            int loudest = 0;
            for (int v : volumes) loudest = Math.max(loudest, v);
            this.volume = loudest;
            this.muted = muted;
            this.formFactor = formFactor;
            this.portName = portName;
            this.portType = portType;
        }

        /** The same device with other channel volumes and mute. */
        Device with(int[] newVolumes, boolean newMuted) {
            return new Device(kind, index, name, description, rate, channels, newVolumes, positions, newMuted,
                    formFactor, portName, portType);
        }

        /** The balance of its channels, -1 (left) to 1 (right); NaN when it has no left and right. */
        float balance() {
            return Connection.balanceOf(volumes, positions);
        }

        /**
         * "Description [name]", as the JDK names the mixers of its own
         * devices (the name alone when there is no description).
         */
        String mixerName() {
            return description == null || description.isBlank() ? name : description + " [" + name + "]";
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

    /**
     * The server's default sink (SINK) or default source (SOURCE), or null
     * when it has none (or it is not listed yet).
     */
    Device defaultDevice(DeviceKind side) {
        String name = side.isSink() ? defaultSink : defaultSource;
        return name == null ? null : find(side, name);
    }

    /** The device of that name on that side (SINK, or SOURCE for sources and monitors), or null. */
    Device find(DeviceKind side, String name) {
        for (Device d : devices) if (d.kind.side() == side.side() && d.name.equals(name)) return d;
        return null;
    }
}
