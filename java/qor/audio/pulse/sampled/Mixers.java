package qor.audio.pulse.sampled;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import javax.sound.sampled.Mixer;
import qor.audio.pulse.PulseMixerProvider;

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
public final class Mixers {
    static final long CONNECT_TIMEOUT_MILLIS = 3000;
    static final long LIST_TIMEOUT_MILLIS = 3000;
    /** The name of the mixer of the server's default devices. */
    public static final String DEFAULT_MIXER_NAME = "default";
    /** The vendor of every mixer of this provider. */
    public static final String VENDOR = DeviceMixer.VENDOR;

    private static Connection connection;                         // guarded by the class
    private static final Map<String, DeviceMixer> byDevice = new HashMap<>(); // guarded by the class
    private static final DeviceMixer DEFAULT = new DeviceMixer(DeviceMixer.Kind.DEFAULT, null, DEFAULT_MIXER_NAME,
            "The sound server's default sink and source", null);

    private Mixers() {}

    /**
     * A ready connection, or null when no server answers in time (logged
     * once per process, with libpulse's reason and the server tried).
     */
    static synchronized Connection connection() {
        if (connection != null && connection.state() == PulseMixerProvider.State.READY) return connection;
        if (connection != null) {
            connection.close();
            connection = null;
        }
        Map<String, String> client = Identity.clientProperties();
        Connection p = new Connection(client);
        try {
            p.start(client.get("application.name"), client.get("application.icon_name"));
            if (!p.awaitReady(CONNECT_TIMEOUT_MILLIS)) {
                noServer(p, p.state() == PulseMixerProvider.State.FAILED);
                p.close();
                return null;
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            p.close();
            return null;
        } catch (RuntimeException e) {
            noServer(p, true); // libpulse refused at once: no server socket, no address
            p.close();
            return null;
        }
        connection = p;
        return p;
    }

    private static void noServer(Connection p, boolean failed) {
        String[] r = p.report();
        String server = r != null && r[1] != null ? r[1] : serverSetting();
        String message = failed
                ? "qor-pulse: no sound server reachable at " + server + ": " + (r != null ? r[0] : "failed")
                : "qor-pulse: the sound server at " + server + " did not answer within " + CONNECT_TIMEOUT_MILLIS
                        + " ms";
        Log.once("no server", System.Logger.Level.WARNING, message + "; no mixers are offered");
    }

    /** Where libpulse looks when it names no server of its own. */
    private static String serverSetting() {
        String env = System.getenv("PULSE_SERVER");
        return env != null && !env.isEmpty() ? env : "libpulse's default server";
    }

    /** The mixers of the server's devices now, the default devices' first; none without a server. */
    public static Mixer.Info[] mixerInfo() {
        List<Mixer.Info> infos = new ArrayList<>();
        for (DeviceMixer m : mixers()) infos.add(m.getMixerInfo());
        return infos.toArray(new Mixer.Info[0]);
    }

    static List<DeviceMixer> mixers() {
        List<DeviceMixer> out = new ArrayList<>();
        ServerDevices d = devices();
        if (d == null) return out;
        synchronized (Mixers.class) {
            out.add(DEFAULT);
            for (ServerDevices.Device dev : d.devices) {
                DeviceMixer.Kind kind = dev.kind == ServerDevices.KIND_SINK ? DeviceMixer.Kind.PLAYBACK
                        : DeviceMixer.Kind.CAPTURE;
                out.add(byDevice.computeIfAbsent(kind + ":" + dev.name,
                        k -> new DeviceMixer(kind, dev.name, dev.name, dev.description, dev)));
            }
        }
        return out;
    }

    /**
     * The server's devices now, as the connection keeps them (the first call
     * after connecting waits for the server's lists), or null without a
     * server.
     */
    public static ServerDevices devices() {
        Connection p = connection();
        if (p == null) return null;
        try {
            ServerDevices d = p.serverDevices(LIST_TIMEOUT_MILLIS);
            if (d != null) {
                String[] r = p.report();
                Log.once("connected", System.Logger.Level.DEBUG, "qor-pulse: connected to "
                        + p.serverDescription() + " at " + (r != null && r[1] != null ? r[1] : serverSetting()));
            }
            return d;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return null;
        } catch (RuntimeException e) {
            return null;
        }
    }

    /** The sink (sink true) or source of that name as the server has it now; null when gone or no server. */
    static ServerDevices.Device device(boolean sink, String name) {
        ServerDevices d = devices();
        return d == null ? null : d.find(sink, name);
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
            if (connection() == null)
                throw new IllegalArgumentException("no sound server reachable: no default mixer");
            return DEFAULT;
        }
        if (info == DEFAULT.getMixerInfo()) return DEFAULT;
        synchronized (Mixers.class) {
            for (DeviceMixer m : byDevice.values()) if (m.getMixerInfo() == info) return m;
        }
        throw new IllegalArgumentException("not a mixer of this provider: " + info);
    }
}
