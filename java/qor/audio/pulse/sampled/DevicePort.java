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
 * {@code VOLUME}, its balance as {@code BALANCE} (where it has left and
 * right channels) and its mute as {@code MUTE}, which set the device on the
 * server and read what the server has now (another program's change
 * included, as the subscription brought it). As with the JDK's own ports,
 * the controls are there while the port is open; a control kept past the
 * close ignores what it is set to. A port of the default devices' mixer is
 * the server's default sink or source of the moment.
 *
 * <p>VOLUME is linear in the server's volume steps: 0 is PA_VOLUME_MUTED,
 * 1 is PA_VOLUME_NORM (100 % in the desktop's mixer, 0.5 is 50 %) and is
 * the loudest channel's; setting it scales the channels together, keeping
 * their balance, as the desktop's mixer does with locked channels. A device
 * above 100 % reads as 1 and keeps its level until VOLUME is set. BALANCE
 * is libpulse's balance of the channels (-1 left, 0 even, 1 right); setting
 * it keeps the loudest channel's volume.
 */
final class DevicePort extends LineBase implements Port {
    static final int VOLUME_NORM = 0x10000;

    private final DeviceMixer mixer;
    private final DeviceKind side; // SINK for a target port, SOURCE for a source port
    private final Port.Info info;
    private final Volume volume = new Volume();
    private final Balance balance = new Balance();
    private final Mute mute = new Mute();
    private volatile boolean open;

    DevicePort(DeviceMixer mixer, DeviceKind side, Port.Info info) {
        this.mixer = mixer;
        this.side = side;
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

    /** The device now (for the default mixer, the default one); null when it is gone or there is no server. */
    private ServerDevices.Device device() {
        if (mixer.device() != null) return ConnectionKeeper.device(side, mixer.device());
        ServerDevices d = ConnectionKeeper.devices();
        return d == null ? null : d.defaultDevice(side);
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
                throw new LineUnavailableException(mixer.device() == null ? "the server has no default " + side.word
                        : "the server has no " + side.word + " " + mixer.device() + " (any more)");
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

    /** BALANCE is there for a device with left and right channels. */
    private boolean balances() {
        ServerDevices.Device d = device();
        return d != null && !Float.isNaN(d.balance());
    }

    @Override
    public Control[] getControls() {
        if (!open) return new Control[0];
        return balances() ? new Control[] {volume, balance, mute} : new Control[] {volume, mute};
    }

    @Override
    public boolean isControlSupported(Control.Type type) {
        return open && (type == FloatControl.Type.VOLUME || type == BooleanControl.Type.MUTE
                || type == FloatControl.Type.BALANCE && balances());
    }

    @Override
    public Control getControl(Control.Type type) {
        if (open && type == FloatControl.Type.VOLUME) return volume;
        if (open && type == BooleanControl.Type.MUTE) return mute;
        if (open && type == FloatControl.Type.BALANCE && balances()) return balance;
        return super.getControl(type);
    }

    @Override
    public String toString() {
        return "DevicePort[" + info + " of " + (mixer.device() != null ? mixer.device() : "the default " + side.word)
                + "]";
    }

    /** Sets the device's channels as adjust makes them from what they are now. */
    private void adjust(int loudest, float newBalance) {
        if (!open) return;
        ServerDevices.Device d = device();
        Connection c = d == null ? null : ConnectionKeeper.connection();
        if (c != null) c.setVolumes(d, Connection.adjustedVolumes(d.volumes, d.positions, loudest, newBalance));
    }

    /** The device's volume, 0 to 1: its loudest channel's. */
    private final class Volume extends FloatControl {
        Volume() {
            super(FloatControl.Type.VOLUME, 0f, 1f, 1f / VOLUME_NORM, -1, 1f, "", "Muted", "", "Full");
        }

        @Override
        public void setValue(float newValue) {
            super.setValue(newValue); // refuses values out of range
            adjust(Math.round(newValue * VOLUME_NORM), Float.NaN);
        }

        @Override
        public float getValue() {
            ServerDevices.Device d = device();
            return d == null ? super.getValue() : Math.min(1f, d.volume / (float) VOLUME_NORM);
        }
    }

    /** The device's balance, -1 (left) to 1 (right). */
    private final class Balance extends FloatControl {
        Balance() {
            super(FloatControl.Type.BALANCE, -1f, 1f, 1f / VOLUME_NORM, -1, 0f, "", "Left", "Center", "Right");
        }

        @Override
        public void setValue(float newValue) {
            super.setValue(newValue);
            adjust(-1, newValue);
        }

        @Override
        public float getValue() {
            ServerDevices.Device d = device();
            float b = d == null ? Float.NaN : d.balance();
            return Float.isNaN(b) ? super.getValue() : Math.max(-1f, Math.min(1f, b));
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
