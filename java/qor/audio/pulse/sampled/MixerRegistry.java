package qor.audio.pulse.sampled;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import javax.sound.sampled.Mixer;

/**
 * The mixers of the javax.sound.sampled side, shared by every instance of
 * the provider (AudioSystem makes new instances as it pleases, and a
 * Mixer.Info from one must be known to the others), and what the provider's
 * command line asks of the layer.
 *
 * <p>Mixers are kept by device, so the same device always gives the same
 * mixer and the same Mixer.Info. They are named as the JDK names the mixers
 * of its own devices, "Description [name]" with the server's name of the
 * device, which stays the same across runs; the name a mixer gets when it
 * is first listed stays its name. The mixer of the default devices comes
 * first, then the sinks', the sources', and the monitors' last, so that a
 * Port of a real source comes before a monitor's. The devices come from the
 * connection ({@link ConnectionKeeper}), asked before the registry's monitor
 * is taken.
 *
 * <p>The JDK finds the mixer that its standard properties name
 * ({@code javax.sound.sampled.SourceDataLine=qor.audio.pulse.PulseMixerProvider#NAME},
 * likewise TargetDataLine, Clip and Port, as system properties or in
 * conf/sound.properties) by the exact mixer name. A property may also name
 * a device by its bare server name ({@code #null1}): that device's mixer is
 * then named so, and is found too.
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
            Set<String> bare = null;
            for (DeviceKind kind : DeviceKind.values()) {
                for (ServerDevices.Device dev : d.devices) {
                    if (dev.kind != kind) continue;
                    DeviceKind side = kind.side();
                    DeviceMixer m = byDevice.get(side + ":" + dev.name);
                    if (m == null) {
                        if (bare == null) bare = namedInProperties();
                        String name = bare.contains(dev.name) ? dev.name : dev.mixerName();
                        m = new DeviceMixer(side, dev.name, name, dev.description, dev);
                        byDevice.put(side + ":" + dev.name, m);
                    }
                    out.add(m);
                }
            }
        }
        return out;
    }

    private static final String[] DEFAULT_LINE_PROPERTIES = {
        "javax.sound.sampled.SourceDataLine", "javax.sound.sampled.TargetDataLine",
        "javax.sound.sampled.Clip", "javax.sound.sampled.Port",
    };
    private static Properties soundProperties; // guarded by the class

    /**
     * The mixer names given after '#' in the JDK's default line properties,
     * read as the JDK reads them: the system property, else
     * conf/sound.properties of the running JDK.
     */
    private static Set<String> namedInProperties() {
        Set<String> names = new HashSet<>();
        for (String key : DEFAULT_LINE_PROPERTIES) {
            String v = System.getProperty(key);
            if (v == null) v = soundProperties().getProperty(key);
            int hash = v == null ? -1 : v.indexOf('#');
            if (hash >= 0 && hash < v.length() - 1) names.add(v.substring(hash + 1));
        }
        return names;
    }

    /** The caller holds the class's monitor. */
    private static Properties soundProperties() {
        if (soundProperties == null) {
            soundProperties = new Properties();
            try (InputStream in = Files.newInputStream(Paths.get(System.getProperty("java.home", ""), "conf",
                    "sound.properties"))) {
                soundProperties.load(in);
            } catch (IOException | RuntimeException none) {
                // none: as for the JDK, no file is no defaults
            }
        }
        return soundProperties;
    }

    /** The server's name of the device of one of this provider's mixers; null for the default mixer or another's. */
    public static String deviceName(Mixer.Info info) {
        synchronized (MixerRegistry.class) {
            for (DeviceMixer m : byDevice.values()) if (m.getMixerInfo() == info) return m.device();
        }
        return null;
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
        return Formats.takes(f);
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
