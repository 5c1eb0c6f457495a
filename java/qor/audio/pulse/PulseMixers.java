package qor.audio.pulse;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import javax.sound.sampled.Mixer;

/**
 * The one connection of the javax.sound.sampled side and its mixers, shared
 * by every instance of the provider (AudioSystem makes new instances as it
 * pleases, and a Mixer.Info from one must be known to the others).
 *
 * <p>The connection is made on first use, with a bounded wait, and made
 * again on a later use once it has failed. Mixers are kept by device, so the
 * same device always gives the same mixer and the same Mixer.Info; their
 * names are the servers' device names, which stay the same across runs.
 */
final class PulseMixers {
    static final long CONNECT_TIMEOUT_MILLIS = 3000;
    static final long LIST_TIMEOUT_MILLIS = 3000;
    static final String APPLICATION_NAME = "Java";
    static final String DEFAULT_MIXER_NAME = "default";

    private static PulseMixerProvider connection;                 // guarded by the class
    private static final Map<String, PulseMixer> byDevice = new HashMap<>(); // guarded by the class
    private static final PulseMixer DEFAULT = new PulseMixer(PulseMixer.Kind.DEFAULT, null, DEFAULT_MIXER_NAME,
            "The sound server's default sink and source");

    private PulseMixers() {}

    /** A ready connection, or null when no server answers in time. */
    static synchronized PulseMixerProvider connection() {
        if (connection != null && connection.state() == PulseMixerProvider.State.READY) return connection;
        if (connection != null) {
            connection.close();
            connection = null;
        }
        PulseMixerProvider p = new PulseMixerProvider();
        try {
            p.start(APPLICATION_NAME, null, true);
            if (!p.awaitReady(CONNECT_TIMEOUT_MILLIS)) {
                p.close();
                return null;
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            p.close();
            return null;
        } catch (RuntimeException e) {
            p.close();
            return null;
        }
        connection = p;
        return p;
    }

    /** The mixers of the server's devices now, the default devices' first; none without a server. */
    static Mixer.Info[] mixerInfo() {
        List<Mixer.Info> infos = new ArrayList<>();
        for (PulseMixer m : mixers()) infos.add(m.getMixerInfo());
        return infos.toArray(new Mixer.Info[0]);
    }

    static List<PulseMixer> mixers() {
        List<PulseMixer> out = new ArrayList<>();
        PulseMixerProvider.ServerDevices d = devices();
        if (d == null) return out;
        synchronized (PulseMixers.class) {
            out.add(DEFAULT);
            for (PulseMixerProvider.ServerDevice dev : d.devices) {
                PulseMixer.Kind kind = dev.kind == PulseMixerProvider.KIND_SINK ? PulseMixer.Kind.PLAYBACK
                        : PulseMixer.Kind.CAPTURE;
                out.add(byDevice.computeIfAbsent(kind + ":" + dev.name,
                        k -> new PulseMixer(kind, dev.name, dev.name, dev.description)));
            }
        }
        return out;
    }

    /** The server's devices now, or null without a server. */
    static PulseMixerProvider.ServerDevices devices() {
        PulseMixerProvider p = connection();
        if (p == null) return null;
        try {
            return p.serverDevices(LIST_TIMEOUT_MILLIS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return null;
        } catch (RuntimeException e) {
            return null;
        }
    }

    /** The mixer of an info that this provider gave out. */
    static Mixer mixer(Mixer.Info info) {
        if (info == DEFAULT.getMixerInfo()) return DEFAULT;
        synchronized (PulseMixers.class) {
            for (PulseMixer m : byDevice.values()) if (m.getMixerInfo() == info) return m;
        }
        throw new IllegalArgumentException("not a mixer of this provider: " + info);
    }
}
