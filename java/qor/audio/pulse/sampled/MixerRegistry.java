package qor.audio.pulse.sampled;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import javax.sound.sampled.Mixer;

/**
 * The mixers of the javax.sound.sampled side, shared by every instance of
 * the provider (AudioSystem makes new instances as it pleases, and a
 * Mixer.Info from one must be known to the others), and what the provider's
 * command line asks of the layer.
 *
 * <p>Mixers are kept by device, so the same device always gives the same
 * mixer and the same Mixer.Info; their names are the servers' device names,
 * which stay the same across runs. The devices come from the connection
 * ({@link ConnectionKeeper}), asked before the registry's monitor is taken.
 */
public final class MixerRegistry {
    /** The name of the mixer of the server's default devices. */
    public static final String DEFAULT_MIXER_NAME = "default";
    /** The vendor of every mixer of this provider. */
    public static final String VENDOR = DeviceMixer.VENDOR;

    private static final Map<String, DeviceMixer> byDevice = new HashMap<>(); // guarded by the class
    private static final DeviceMixer DEFAULT = new DeviceMixer(null, null, DEFAULT_MIXER_NAME,
            "The sound server's default sink and source", null);

    private MixerRegistry() {}

    /** The mixers of the server's devices now, the default devices' first; none without a server. */
    public static Mixer.Info[] mixerInfo() {
        List<Mixer.Info> infos = new ArrayList<>();
        for (DeviceMixer m : mixers()) infos.add(m.getMixerInfo());
        return infos.toArray(new Mixer.Info[0]);
    }

    static List<DeviceMixer> mixers() {
        List<DeviceMixer> out = new ArrayList<>();
        ServerDevices d = ConnectionKeeper.devices();
        if (d == null) return out;
        synchronized (MixerRegistry.class) {
            out.add(DEFAULT);
            for (ServerDevices.Device dev : d.devices) {
                DeviceKind side = dev.kind.side();
                out.add(byDevice.computeIfAbsent(side + ":" + dev.name,
                        k -> new DeviceMixer(side, dev.name, dev.name, dev.description, dev)));
            }
        }
        return out;
    }

    /**
     * The server's devices now, as the connection keeps them (the first call
     * after connecting waits for the server's lists), or null without a
     * server (or one that does not answer).
     */
    public static ServerDevices devices() {
        return ConnectionKeeper.devices();
    }

    /** True when the lines take the format as it is, without conversion. */
    public static boolean takes(javax.sound.sampled.AudioFormat f) {
        try {
            Formats.layout(f);
            return true;
        } catch (IllegalArgumentException notTaken) {
            return false;
        }
    }

    /**
     * The mixer of an info that this provider gave out; for null, the
     * default devices' mixer while a server is reachable. Without one there
     * is no mixer to give, and AudioSystem goes on to the next provider.
     */
    public static Mixer mixer(Mixer.Info info) {
        if (info == null) {
            if (ConnectionKeeper.connection() == null)
                throw new IllegalArgumentException("no sound server reachable: no default mixer");
            return DEFAULT;
        }
        if (info == DEFAULT.getMixerInfo()) return DEFAULT;
        synchronized (MixerRegistry.class) {
            for (DeviceMixer m : byDevice.values()) if (m.getMixerInfo() == info) return m;
        }
        throw new IllegalArgumentException("not a mixer of this provider: " + info);
    }
}
