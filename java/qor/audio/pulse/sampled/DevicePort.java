package qor.audio.pulse.sampled;

import java.util.Locale;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Control;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Port;

/**
 * A sink or source of the server as a {@link Port}: its volume as
 * {@code VOLUME} and its mute as {@code MUTE}, which set the device on the
 * server and read what the server has now (another program's change
 * included, as the subscription brought it). As with the JDK's own ports,
 * the controls are there while the port is open; a control kept past the
 * close ignores what it is set to.
 *
 * <p>VOLUME is linear in the server's volume steps: 0 is PA_VOLUME_MUTED,
 * 1 is PA_VOLUME_NORM (100 % in the desktop's mixer, 0.5 is 50 %); all
 * channels are set alike, and a device above 100 % reads as 1.
 */
final class DevicePort extends LineBase implements Port {
    static final int VOLUME_NORM = 0x10000;

    private final DeviceMixer mixer;
    private final Port.Info info;
    private final Volume volume = new Volume();
    private final Mute mute = new Mute();
    private volatile boolean open;

    DevicePort(DeviceMixer mixer, Port.Info info) {
        this.mixer = mixer;
        this.info = info;
    }

    /** The type of port a device's traits suggest: SPEAKER, HEADPHONE, LINE_OUT, MICROPHONE or LINE_IN. */
    static Port.Info typeOf(ServerDevices.Device d) {
        String port = d.portName == null ? "" : d.portName.toLowerCase(Locale.ROOT);
        String form = d.formFactor == null ? "" : d.formFactor.toLowerCase(Locale.ROOT);
        if (d.isSink()) {
            switch (d.portType) {
            case 2: return Port.Info.SPEAKER;               // PA_DEVICE_PORT_TYPE_SPEAKER
            case 3: case 6: return Port.Info.HEADPHONE;     // HEADPHONES, HEADSET
            case 4: return Port.Info.LINE_OUT;              // LINE
            default: break;
            }
            if (port.contains("headphone") || port.contains("headset")) return Port.Info.HEADPHONE;
            if (port.contains("speaker")) return Port.Info.SPEAKER;
            if (port.contains("line")) return Port.Info.LINE_OUT;
            switch (form) {
            case "headphone": case "headset": case "hands-free": return Port.Info.HEADPHONE;
            case "speaker": case "internal": case "handset": case "portable": case "car": case "tv":
                return Port.Info.SPEAKER;
            default: return Port.Info.LINE_OUT;
            }
        }
        if (d.kind == DeviceKind.MONITOR) return Port.Info.LINE_IN;
        switch (d.portType) {
        case 5: case 6: case 7: return Port.Info.MICROPHONE; // MIC, HEADSET, HANDSET
        case 4: return Port.Info.LINE_IN;                    // LINE
        default: break;
        }
        if (port.contains("mic")) return Port.Info.MICROPHONE;
        if (port.contains("line")) return Port.Info.LINE_IN;
        switch (form) {
        case "microphone": case "webcam": case "headset": case "handset": case "hands-free": case "internal":
            return Port.Info.MICROPHONE;
        default: return Port.Info.LINE_IN;
        }
    }

    /** The device now; null when it is gone or there is no server. */
    private ServerDevices.Device device() {
        return ConnectionKeeper.device(mixer.side(), mixer.device());
    }

    @Override
    public Port.Info getLineInfo() {
        return info;
    }

    @Override
    public void open() throws LineUnavailableException {
        if (open) return;
        serverForOpen();
        // Looked up before the monitor: the lookup may wait for the server.
        ServerDevices.Device d = device();
        synchronized (this) {
            if (open) return;
            if (d == null)
                throw new LineUnavailableException("the server has no " + mixer.side().word + " "
                        + mixer.device() + " (any more)");
            open = true;
        }
        mixer.lineOpened(this);
        events.send(LineEvent.Type.OPEN, 0);
    }

    @Override
    public void close() {
        synchronized (this) {
            if (!open) return;
            open = false;
        }
        mixer.lineClosed(this);
        events.send(LineEvent.Type.CLOSE, 0);
    }

    @Override
    public boolean isOpen() {
        return open;
    }

    @Override
    public Control[] getControls() {
        return open ? new Control[] {volume, mute} : new Control[0];
    }

    @Override
    public boolean isControlSupported(Control.Type type) {
        return open && (type == FloatControl.Type.VOLUME || type == BooleanControl.Type.MUTE);
    }

    @Override
    public Control getControl(Control.Type type) {
        if (open && type == FloatControl.Type.VOLUME) return volume;
        if (open && type == BooleanControl.Type.MUTE) return mute;
        return super.getControl(type);
    }

    @Override
    public String toString() {
        return "DevicePort[" + info + " of " + mixer.device() + "]";
    }

    /** The device's volume, 0 to 1. */
    private final class Volume extends FloatControl {
        Volume() {
            super(FloatControl.Type.VOLUME, 0f, 1f, 1f / VOLUME_NORM, -1, 1f, "", "Muted", "", "Full");
        }

        @Override
        public void setValue(float newValue) {
            super.setValue(newValue); // refuses values out of range
            if (!open) return;
            ServerDevices.Device d = device();
            Connection c = d == null ? null : ConnectionKeeper.connection();
            if (c != null) c.setVolume(d, Math.round(newValue * VOLUME_NORM));
        }

        @Override
        public float getValue() {
            ServerDevices.Device d = device();
            return d == null ? super.getValue() : Math.min(1f, d.volume / (float) VOLUME_NORM);
        }
    }

    /** The device's mute. */
    private final class Mute extends BooleanControl {
        Mute() {
            super(BooleanControl.Type.MUTE, false, "True", "False");
        }

        @Override
        public void setValue(boolean value) {
            super.setValue(value);
            if (!open) return;
            ServerDevices.Device d = device();
            Connection c = d == null ? null : ConnectionKeeper.connection();
            if (c != null) c.setMute(d, value);
        }

        @Override
        public boolean getValue() {
            ServerDevices.Device d = device();
            return d == null ? super.getValue() : d.muted;
        }
    }
}
