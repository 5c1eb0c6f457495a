package qor.audio.pulse.sampled;

import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.atomic.AtomicBoolean;
import qor.audio.pulse.PulseMixerProvider;

/**
 * The one connection of the javax.sound.sampled side, shared by every
 * instance of the provider, and what keeps it.
 *
 * <p>The connection is made on first use, with a bounded wait. After that a
 * keeper thread looks after it: when it fails, or the server stops
 * answering (asked every half second while lines are open, and after any
 * request that went unanswered; judged by {@link HangJudge}: a question
 * unanswered for {@link #HANG_SPAN_MILLIS} while the client's event thread
 * ran), the open lines lose their streams, and the keeper connects again
 * with a back-off (50 ms doubling to 2 s) and gives them new ones. Meanwhile every use answers at once, as if there
 * were no server: a process pays for at most one bounded connect at a
 * time. Lines that stay without a server for {@link #GRACE_MILLIS} close.
 *
 * <p>When the JVM exits, a shutdown hook ends the connection: its lines'
 * streams end (a transfer in progress returns), the event thread stops,
 * and nothing is connected again, so that no callback of the server's
 * reaches a JVM that has gone. The hook waits for that at most
 * {@link #EXIT_MILLIS}; a line still used by another thread meanwhile
 * finds its stream gone, as when the server goes away, and nothing
 * replaces it.
 *
 * <p>Nothing that waits for the server (a connect, a ping, the device
 * lists) runs while STATE is held.
 */
final class ConnectionKeeper {
    static final long CONNECT_TIMEOUT_MILLIS = 3000;
    static final long LIST_TIMEOUT_MILLIS = 3000;
    static final long RETRY_FIRST_MILLIS = 50, RETRY_MAX_MILLIS = 2000;
    static final long PING_EVERY_MILLIS = 500;
    /**
     * A question to the server counts as unanswered after this long, and
     * only if the event thread beat this often meanwhile (every 100 ms when
     * it runs): a client held up, a stopped JVM included, is not a hung
     * server. While a question waits the keeper looks every LOOK_MILLIS.
     */
    static final long HANG_SPAN_MILLIS = 2000, HANG_BEATS = 10, LOOK_MILLIS = 200;
    /** How long open lines wait for the server to come back before they close; the property qor.pulse.graceMillis. */
    static final long GRACE_MILLIS = Long.getLong("qor.pulse.graceMillis", 10_000);
    /** The keeper ends after this long without a connection, open lines or anyone asking for one. */
    static final long IDLE_MILLIS = 60_000;
    /** How long the shutdown hook waits for the connection to end. */
    static final long EXIT_MILLIS = 1000;

    /** What uses a stream of the connection: told when the server goes, comes back, or stays away. */
    interface ServerUser {
        void connectionLost();

        void reconnected(Connection c);

        void abandon();
    }

    // Guarded by STATE, which is never held while a native method runs: the
    // event thread takes it to report a failure.
    private static final Object STATE = new Object();
    private static final AtomicBoolean HOOKED = new AtomicBoolean(); // the shutdown hook is registered
    private static Connection connection; // the ready connection, or null
    private static boolean failed;        // it has failed, or stopped answering: for the keeper to replace
    private static boolean suspect;       // a request on it went unanswered: for the keeper to ask
    private static boolean connecting;    // a first connect in progress
    private static Thread keeper;
    private static boolean exiting;       // the JVM exits: no connection from now on
    private static long lastDemand;       // nanoTime of the last use
    private static final Set<ServerUser> users = Collections.newSetFromMap(new IdentityHashMap<>());
    // A copy of users, made when they change, so that the keeper's rounds
    // while lines play allocate nothing; guarded by STATE.
    private static List<ServerUser> openUsers = List.of();

    private ConnectionKeeper() {}

    /**
     * The ready connection, or null when there is none: at once while the
     * keeper is connecting again; otherwise after one bounded connect, which
     * a second caller waits for rather than making another.
     */
    static Connection connection() {
        if (!HOOKED.get()) hook();
        synchronized (STATE) {
            lastDemand = System.nanoTime();
            long deadline = lastDemand + CONNECT_TIMEOUT_MILLIS * 1_000_000L;
            while (true) {
                if (exiting) return null;
                if (connection != null) return failed ? null : connection;
                if (keeper != null) return null;
                if (!connecting) break;
                long left = (deadline - System.nanoTime()) / 1_000_000L;
                if (left <= 0) return null;
                try {
                    STATE.wait(left);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return null;
                }
            }
            connecting = true;
        }
        Connection p = attempt();
        synchronized (STATE) {
            connecting = false;
            STATE.notifyAll();
            if (!exiting) {
                if (p != null) install(p);
                startKeeper();
                return p;
            }
        }
        if (p != null) p.close();
        return null;
    }

    /**
     * Registers the shutdown hook once, outside STATE (the JDK's hooks
     * have a lock of their own); when the JVM is exiting already, nothing
     * is connected from now on.
     */
    private static void hook() {
        if (!HOOKED.compareAndSet(false, true)) return;
        try {
            Runtime.getRuntime().addShutdownHook(new Thread(ConnectionKeeper::exit, "qor-pulse exit"));
        } catch (IllegalStateException shuttingDown) {
            synchronized (STATE) {
                exiting = true;
            }
        }
    }

    /**
     * The shutdown hook: no connection from now on, and the one there is
     * ends (hang-up, its lines' streams closed, the event thread stopped,
     * its record freed) on a thread of its own, waited for at most
     * EXIT_MILLIS: the thread that called System.exit may hold what the
     * close needs (a line's lock while it opens), and a server that has
     * stopped answering must not hold up the exit. The close never runs on
     * the event thread, which cannot stop itself: the JVM starts the hook's
     * thread, and no upcall exits the JVM.
     */
    private static void exit() {
        Connection c;
        synchronized (STATE) {
            exiting = true;
            c = connection;
            connection = null;
            failed = false;
            STATE.notifyAll();
        }
        if (c == null) return;
        Thread end = new Thread(() -> {
            c.hangUp();
            c.close();
        }, "qor-pulse exit close");
        end.setDaemon(true);
        end.start();
        try {
            end.join(EXIT_MILLIS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** A new connection, ready within the connect timeout, or null. */
    private static Connection attempt() {
        Map<String, String> client = Identity.clientProperties();
        Connection p = new Connection(client);
        p.onFailure(() -> failed(p));
        try {
            p.start(client.get("application.name"), client.get("application.icon_name"));
            if (p.awaitReady(CONNECT_TIMEOUT_MILLIS)) return p;
            noServer(p, p.state() == PulseMixerProvider.State.FAILED);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } catch (RuntimeException e) {
            noServer(p, true); // libpulse refused at once: no server socket, no address
        }
        p.close();
        return null;
    }

    /** The caller holds STATE. */
    private static void install(Connection p) {
        connection = p;
        // A failure reported before this was ignored: p was not the connection yet.
        failed = p.state() != PulseMixerProvider.State.READY;
        suspect = false;
    }

    /** The caller holds STATE. */
    private static void startKeeper() {
        if (keeper != null) return;
        keeper = new Thread(ConnectionKeeper::keep, "qor-pulse connection keeper");
        keeper.setDaemon(true);
        keeper.start();
    }

    /** On the event thread: the context of p failed. */
    private static void failed(Connection p) {
        synchronized (STATE) {
            if (connection != p) return;
            failed = true;
            STATE.notifyAll();
        }
    }

    /** A request on p went unanswered: the keeper asks whether the server still answers. */
    static void suspect(Connection p) {
        synchronized (STATE) {
            if (connection != p) return;
            suspect = true;
            STATE.notifyAll();
        }
    }

    static void opened(ServerUser u) {
        synchronized (STATE) {
            if (users.add(u)) openUsers = List.copyOf(users);
            STATE.notifyAll();
        }
    }

    static void closed(ServerUser u) {
        synchronized (STATE) {
            if (users.remove(u)) openUsers = List.copyOf(users);
        }
    }

    /** The keeper: watches the connection, replaces it when it fails, and tells the lines. */
    private static void keep() {
        long pause = RETRY_FIRST_MILLIS;
        long lostAt = 0; // when open lines lost their streams; 0 when none wait for the server
        while (true) {
            Connection c;
            boolean fail, ask;
            List<ServerUser> open;
            synchronized (STATE) {
                c = connection;
                fail = failed;
                ask = suspect;
                suspect = false;
                open = openUsers;
                if (exiting || c == null && open.isEmpty()
                        && System.nanoTime() - lastDemand > IDLE_MILLIS * 1_000_000L) {
                    keeper = null;
                    return;
                }
            }
            if (c != null && !fail && (ask || !open.isEmpty() || c.asking())) {
                if (c.look() == HangJudge.Verdict.HUNG) {
                    synchronized (STATE) {
                        if (connection == c) failed = fail = true;
                        // A line opened since the copy above may have got c
                        // before the failure was marked, and be opening on
                        // it: it must lose its stream before c is closed.
                        open = openUsers;
                    }
                }
            }
            if (c != null && fail) {
                c.hangUp(); // wakes whoever waits on one of its streams, an open included
                for (ServerUser u : open) u.connectionLost();
                c.close(); // what the lines left of their streams goes with it
                synchronized (STATE) {
                    if (connection == c) connection = null;
                    failed = false;
                }
                if (!open.isEmpty() && lostAt == 0) lostAt = System.nanoTime();
                pause = RETRY_FIRST_MILLIS;
                continue;
            }
            if (c != null) {
                pauseOn(c.asking() ? LOOK_MILLIS : open.isEmpty() ? 0 : PING_EVERY_MILLIS);
                continue;
            }
            Connection p = attempt();
            if (p != null) {
                boolean late;
                synchronized (STATE) {
                    late = exiting;
                    if (!late) install(p);
                    open = openUsers;
                }
                if (late) {
                    p.close();
                    continue; // and the keeper ends
                }
                for (ServerUser u : open) u.reconnected(p);
                lostAt = 0;
                pause = RETRY_FIRST_MILLIS;
                continue;
            }
            if (lostAt != 0 && System.nanoTime() - lostAt > GRACE_MILLIS * 1_000_000L) {
                for (ServerUser u : open) u.abandon();
                lostAt = 0;
            }
            if (open.isEmpty()) lostAt = 0;
            pauseOn(pause);
            pause = Math.min(2 * pause, RETRY_MAX_MILLIS);
        }
    }

    /** Waits on STATE for a change of the connection or the lines, at most millis (0: until one). */
    private static void pauseOn(long millis) {
        synchronized (STATE) {
            if (failed || suspect || exiting) return;
            try {
                STATE.wait(millis);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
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

    /**
     * The server's devices now, as the connection keeps them (the first call
     * after connecting waits for the server's lists), or null without a
     * server (or one that does not answer).
     */
    static ServerDevices devices() {
        Connection p = connection();
        if (p == null) return null;
        ServerDevices d = null;
        try {
            d = p.serverDevices(LIST_TIMEOUT_MILLIS);
            if (d != null) {
                String[] r = p.report();
                Log.onceAside("connected", System.Logger.Level.DEBUG, "qor-pulse: connected to "
                        + p.serverDescription() + " at " + (r != null && r[1] != null ? r[1] : serverSetting()));
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } catch (RuntimeException e) {
            // none
        }
        if (d == null) suspect(p);
        return d;
    }

    /**
     * The device of that name on that side (SINK, or SOURCE for sources and
     * monitors) as the server has it now; null when gone or no server.
     */
    static ServerDevices.Device device(DeviceKind side, String name) {
        ServerDevices d = devices();
        return d == null ? null : d.find(side, name);
    }
}
