package qor.audio.pulse.sampled;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.Port;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * One device of the server as a {@link Mixer}: a sink gives playback lines
 * and clips, a source (or a sink's monitor) capture lines; the mixer of the
 * default devices gives all three, on whatever the server's default sink
 * and source are (its lines move with the default). Any number of lines at
 * once: the server mixes them.
 *
 * <p>A sink's mixer also has the sink as a target {@link Port}, a source's
 * mixer the source as a source Port ({@link DevicePort}): one Port per
 * device, whose Port.Info is named like the standard one its type suggests
 * (LINE_OUT, SPEAKER, HEADPHONE; LINE_IN, MICROPHONE), so that those match
 * it. The mixer of the default devices has the default sink's and the
 * default source's, which follow the server's default; being listed first,
 * it gives AudioSystem.getLine(Port.Info.X) where the type matches. A
 * default source that is a monitor has no Port there while the server has
 * a real source, which comes first for LINE_IN. A mixer whose device has
 * gone stays usable; its lines and port refuse to open.
 */
final class DeviceMixer extends LineBase implements Mixer {
    static final String VENDOR = "qor-pulse";
    static final String VERSION = "1.0";

    /** Mixer.Info's constructor is protected. */
    static final class Info extends Mixer.Info {
        Info(String name, String description) {
            super(name, VENDOR, description, VERSION);
        }
    }

    private final DeviceKind side; // SINK or SOURCE (a monitor's too); null for the default devices
    private final String device;   // null for the default devices
    private final Mixer.Info info;
    private final Line.Info[] sourceInfos;
    private final Line.Info[] targetInfos;
    private final List<Line> sourceLines = new ArrayList<>(); // guarded by itself
    private final List<Line> targetLines = new ArrayList<>(); // guarded by sourceLines
    // By type name (a sink's and a source's types differ); guarded by itself.
    private final Map<String, DevicePort> ports = new HashMap<>();
    private volatile Port.Info portType; // the standard Port.Info the device suggests; null for the default mixer
    private volatile boolean open;

    /** The mixer of a device on its side (SINK or SOURCE); side and device null for the default devices. */
    DeviceMixer(DeviceKind side, String device, String name, String description, ServerDevices.Device now) {
        this.side = side == null ? null : side.side();
        this.device = device;
        this.info = new Info(name, description);
        this.sourceInfos = this.side == DeviceKind.SOURCE ? new Line.Info[0]
                : new Line.Info[] {Formats.PLAYBACK, Formats.CLIP};
        this.targetInfos = this.side == DeviceKind.SINK ? new Line.Info[0] : new Line.Info[] {Formats.CAPTURE};
        if (now != null) portType = DevicePort.typeOf(now);
    }

    /**
     * The port on one side (SINK: the target port, SOURCE: the source port),
     * of the type its device's traits suggest now (or last suggested, once
     * it is gone); null for none.
     */
    private DevicePort port(DeviceKind portSide) {
        Port.Info type;
        if (side == null) {
            ServerDevices d = ConnectionKeeper.devices();
            ServerDevices.Device dev = d == null ? null : d.defaultDevice(portSide);
            if (dev == null || dev.kind == DeviceKind.MONITOR && hasSource(d)) return null;
            type = DevicePort.typeOf(dev);
        } else {
            if (portSide != side) return null;
            ServerDevices.Device d = ConnectionKeeper.device(side, device);
            if (d != null) portType = DevicePort.typeOf(d);
            type = portType;
            if (type == null) return null;
        }
        synchronized (ports) {
            return ports.computeIfAbsent(type.getName(),
                    n -> new DevicePort(this, portSide, new Port.Info(Port.class, n, type.isSource())));
        }
    }

    private static boolean hasSource(ServerDevices d) {
        for (ServerDevices.Device dev : d.devices) if (dev.kind == DeviceKind.SOURCE) return true;
        return false;
    }

    /** The offered line infos of one side, with the port's when it is on that side. */
    private Line.Info[] withPort(Line.Info[] lines, boolean sourceSide) {
        DevicePort p = port(sourceSide ? DeviceKind.SOURCE : DeviceKind.SINK);
        if (p == null) return lines.clone();
        Line.Info[] all = java.util.Arrays.copyOf(lines, lines.length + 1);
        all[lines.length] = p.getLineInfo();
        return all;
    }

    /** SINK or SOURCE; null for the default devices' mixer. */
    DeviceKind side() {
        return side;
    }

    /** The device's name on the server; null for the default devices. */
    String device() {
        return device;
    }

    @Override
    public Mixer.Info getMixerInfo() {
        return info;
    }

    @Override
    public Line.Info[] getSourceLineInfo() {
        return withPort(sourceInfos, true);
    }

    @Override
    public Line.Info[] getTargetLineInfo() {
        return withPort(targetInfos, false);
    }

    @Override
    public Line.Info[] getSourceLineInfo(Line.Info requested) {
        return matching(getSourceLineInfo(), requested);
    }

    @Override
    public Line.Info[] getTargetLineInfo(Line.Info requested) {
        return matching(getTargetLineInfo(), requested);
    }

    private static Line.Info[] matching(Line.Info[] offered, Line.Info requested) {
        List<Line.Info> m = new ArrayList<>();
        for (Line.Info i : offered) if (supplies(i, requested)) m.add(i);
        return m.toArray(new Line.Info[0]);
    }

    /**
     * Whether a line of an offered info opens as requested: the info
     * matches (its formats judge by what opens, see Formats) and the
     * requested buffer sizes hold whole frames, one at least for a data
     * line (a clip may be empty).
     */
    private static boolean supplies(Line.Info offered, Line.Info requested) {
        if (requested == null || !requested.matches(offered)) return false;
        return !(requested instanceof DataLine.Info)
                || Formats.buffersFit((DataLine.Info) requested, offered.getLineClass() == Clip.class ? 0 : 1);
    }

    @Override
    public boolean isLineSupported(Line.Info requested) {
        return offered(requested) != null;
    }

    private Line.Info offered(Line.Info requested) {
        for (Line.Info i : getSourceLineInfo()) if (supplies(i, requested)) return i;
        for (Line.Info i : getTargetLineInfo()) if (supplies(i, requested)) return i;
        return null;
    }

    @Override
    public Line getLine(Line.Info requested) throws LineUnavailableException {
        Line.Info i = offered(requested);
        if (i == null) throw new IllegalArgumentException("Line not supported by " + info.getName() + ": " + requested);
        DataLine.Info asked = requested instanceof DataLine.Info ? (DataLine.Info) requested : null;
        Class<?> c = i.getLineClass();
        if (c == Port.class) {
            synchronized (ports) {
                return ports.get(((Port.Info) i).getName());
            }
        }
        if (c == SourceDataLine.class)
            return new SourceLine(this, device, Identity.LineKind.PLAYBACK, Formats.PLAYBACK, Formats.defaultFormat(asked),
                    Formats.defaultBufferSize(asked));
        if (c == Clip.class) return new ClipLine(this, device, Formats.defaultFormat(asked));
        if (c == TargetDataLine.class)
            return new TargetLine(this, device, Formats.CAPTURE, Formats.defaultFormat(asked),
                    Formats.defaultBufferSize(asked));
        throw new IllegalArgumentException("Line not supported: " + requested);
    }

    /** Any number: the server mixes the streams of all lines; one port. */
    @Override
    public int getMaxLines(Line.Info requested) {
        Line.Info i = offered(requested);
        if (i == null) return 0;
        return i.getLineClass() == Port.class ? 1 : AudioSystem.NOT_SPECIFIED;
    }

    private List<Line> side(Line l) {
        if (l instanceof DevicePort)
            return ((DevicePort) l).getLineInfo().isSource() ? sourceLines : targetLines;
        return l instanceof TargetDataLine ? targetLines : sourceLines;
    }

    void lineOpened(Line l) {
        synchronized (sourceLines) {
            side(l).add(l);
        }
    }

    void lineClosed(Line l) {
        synchronized (sourceLines) {
            side(l).remove(l);
        }
    }

    @Override
    public Line[] getSourceLines() {
        synchronized (sourceLines) {
            return sourceLines.toArray(new Line[0]);
        }
    }

    @Override
    public Line[] getTargetLines() {
        synchronized (sourceLines) {
            return targetLines.toArray(new Line[0]);
        }
    }

    @Override
    public void synchronize(Line[] lines, boolean maintainSync) {
        throw new IllegalArgumentException("synchronizing lines is not supported");
    }

    @Override
    public void unsynchronize(Line[] lines) {
        throw new IllegalArgumentException("synchronizing lines is not supported");
    }

    @Override
    public boolean isSynchronizationSupported(Line[] lines, boolean maintainSync) {
        return false;
    }

    // ---- the mixer as a line: opening it holds nothing; closing it closes its lines

    @Override
    public Line.Info getLineInfo() {
        return new Line.Info(Mixer.class);
    }

    @Override
    public void open() {
        if (open) return;
        open = true;
        events.send(LineEvent.Type.OPEN, 0);
    }

    @Override
    public void close() {
        for (Line l : getSourceLines()) l.close();
        for (Line l : getTargetLines()) l.close();
        if (!open) return;
        open = false;
        events.send(LineEvent.Type.CLOSE, 0);
    }

    @Override
    public boolean isOpen() {
        return open;
    }

    @Override
    public String toString() {
        return "DeviceMixer[" + info.getName() + "]";
    }
}
