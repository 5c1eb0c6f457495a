package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static qor.audio.pulse.Scenarios.CONNECTED;
import static qor.audio.pulse.Scenarios.TERMINATED;
import static qor.audio.pulse.Scenarios.state;
import static qor.audio.pulse.Scenarios.text;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

import qor.audio.pulse.testkit.ConnectedProvider;
import qor.audio.pulse.testkit.TestServer;

/**
 * The provider's life: init, main loop and connect in either order, the
 * context's state lines and upcalls, refused connects, disconnect, the
 * client's properties on the server, and many providers at once.
 */
class ProviderTest {
    private static final String CONNECT_REFUSED = "connect threw PulseException [PulseAudio: Context connect failed\n]";

    /** Where a scenario's server is. */
    enum Server {
        SHARED,
        /** A socket path where nothing listens: libpulse fails at once. */
        ABSENT,
        /** A socket whose other end reads the first request and hangs up. */
        HANGS_UP,
        /** A private server that the scenario kills once the context is ready (step "kill"). */
        KILLED
    }

    static final class Sequence {
        final String name;
        final Server server;
        final String[] steps;
        final String out;
        final String err;

        Sequence(String name, Server server, String[] steps, String out, String err) {
            this.name = name;
            this.server = server;
            this.steps = steps;
            this.out = out;
            this.err = err;
        }

        @Override
        public String toString() {
            return name;
        }
    }

    private static String[] steps(String s) {
        return s.split(" ");
    }

    private static List<String> lines(String... l) {
        return List.of(l);
    }

    static Stream<Sequence> sequences() {
        String readyOnly = text(lines("upcall contextReady"));
        return Stream.of(
                new Sequence("mainLoop, then connect; disconnect when ready", Server.SHARED,
                        steps("init loop connect ready disconnect quit release"), text(CONNECTED, TERMINATED), readyOnly),
                new Sequence("connect before mainLoop", Server.SHARED,
                        steps("init connect loop ready disconnect quit release"), text(CONNECTED, TERMINATED), readyOnly),
                new Sequence("second connect is refused", Server.SHARED,
                        steps("init loop connect ready connect disconnect quit release"), text(CONNECTED, TERMINATED),
                        text(lines(CONNECT_REFUSED, "upcall contextReady"))),
                new Sequence("connect after disconnect is refused", Server.SHARED,
                        steps("init loop connect ready disconnect connect quit release"), text(CONNECTED, TERMINATED),
                        text(lines(CONNECT_REFUSED, "upcall contextReady"))),
                new Sequence("enumerateCards before connecting reports nothing", Server.SHARED,
                        steps("init loop enumerate connect ready disconnect quit release"), text(CONNECTED, TERMINATED),
                        readyOnly),
                // libpulse fails a connection to a socket path that does not
                // exist inside pa_context_connect, on the Java thread: the
                // upcall runs there, and connect's own JNI calls follow it
                // without an exception check between them, which the JVM's
                // JNI checks report (the library never checks for pending
                // exceptions). This row runs without them.
                new Sequence("no server: contextFailed, connect refused, also again", Server.ABSENT,
                        steps("init loop connect failed connect disconnect quit release"),
                        text(lines(state(1), state(1), state(5), "PA: Context failed")),
                        text(lines(CONNECT_REFUSED, CONNECT_REFUSED, "upcall contextFailed"))),
                // Here the failure arrives later, on the event thread.
                new Sequence("server hangs up while authorizing: contextFailed, then connect refused", Server.HANGS_UP,
                        steps("init loop connect failed connect disconnect quit release"),
                        text(lines(state(1), state(1), state(2), state(2), state(5), "PA: Context failed")),
                        text(lines(CONNECT_REFUSED, "upcall contextFailed"))),
                new Sequence("server killed when ready: contextFailed after contextReady", Server.KILLED,
                        steps("init loop connect ready kill failed connect disconnect quit release"),
                        text(CONNECTED, lines(state(5), "PA: Context failed")),
                        text(lines(CONNECT_REFUSED, "upcall contextReady", "upcall contextFailed"))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("sequences")
    void connectionWritesExactlyItsStateLines(Sequence seq) throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(150), () -> {
            List<String> steps = new ArrayList<>(List.of(seq.steps));
            Scenarios.Output r;
            switch (seq.server) {
                case SHARED:
                    r = Scenarios.steps(seq.steps);
                    break;
                case ABSENT:
                    r = Scenarios.stepsAt(Map.of("PULSE_SERVER", "unix:/nonexistent/qor-pulse/native"), seq.steps);
                    break;
                case HANGS_UP:
                    try (HangUpSocket s = new HangUpSocket()) {
                        r = Scenarios.stepsAt(Map.of("PULSE_SERVER", s.address()), seq.steps);
                    }
                    break;
                default:
                    try (TestServer.Private server = TestServer.startPrivate()) {
                        String pid = Files.readString(server.dir.resolve("server.pid")).trim();
                        steps.replaceAll(s -> s.equals("kill") ? "kill=" + pid : s);
                        r = Scenarios.stepsAt(Map.of("PULSE_SERVER", server.address()), steps.toArray(new String[0]));
                    }
                    break;
            }
            assertEquals(0, r.exit, r::toString);
            assertEquals(seq.out, r.out, r::toString);
            assertEquals(seq.err, r.err, r::toString);
        });
    }

    /** A Unix socket whose accepting side reads the client's first bytes and closes the connection. */
    private static final class HangUpSocket implements AutoCloseable {
        private final Path dir = Files.createTempDirectory("qor-pulse-hangup");
        private final Path path = dir.resolve("native");
        private final ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        private final Thread acceptor;

        HangUpSocket() throws IOException {
            server.bind(UnixDomainSocketAddress.of(path));
            acceptor = new Thread(() -> {
                try (SocketChannel c = server.accept()) {
                    c.read(ByteBuffer.allocate(4096));
                } catch (IOException ignored) {
                    // closed by close()
                }
            }, "hang-up-socket");
            acceptor.setDaemon(true);
            acceptor.start();
        }

        String address() {
            return "unix:" + path;
        }

        @Override
        public void close() throws IOException {
            server.close();
            try {
                acceptor.join(5000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            Files.deleteIfExists(path);
            Files.deleteIfExists(dir);
        }
    }

    // ---- the client as the server sees it

    static final class Props {
        final String applicationName, iconName; // as passed to init
        final String shownName;                 // application.name on the server
        final String shownIcon;                 // application.icon_name, null: not set

        Props(String applicationName, String iconName, String shownName, String shownIcon) {
            this.applicationName = applicationName;
            this.iconName = iconName;
            this.shownName = shownName;
            this.shownIcon = shownIcon;
        }

        @Override
        public String toString() {
            return "name " + quote(applicationName) + ", icon " + quote(iconName);
        }

        private static String quote(String s) {
            return s == null ? "null" : "\"" + s + "\"";
        }
    }

    static Stream<Props> properties() {
        return Stream.of(
                new Props("qor-props", "audio-card", "qor-props", "audio-card"),
                new Props(null, null, "OXL", null),
                new Props(null, "qor-icon", "OXL", "qor-icon"),
                new Props("", null, "", null),
                // Lengths in bytes, not in characters: a shorter length would
                // cut the value and drop its terminating zero.
                new Props("Zoë ♪ player", "ïcon-ñame", "Zoë ♪ player", "ïcon-ñame"));
    }

    /**
     * pactl shows a property as a quoted string only when its stored value
     * ends with its zero byte (and holds no other); otherwise as hex bytes.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("properties")
    void serverSeesTheClientProperties(Props row) throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
            Set<Integer> before = ServerView.clients().keySet();
            ProviderProbe p = new ProviderProbe();
            p.startReady(row.applicationName, row.iconName);
            List<ServerView.Block> mine;
            try {
                mine = newClients(before);
                assertEquals(1, mine.size(), "clients of this process: " + mine.size());
                Map<String, String> props = mine.get(0).properties();
                assertEquals(row.shownName, props.get("application.name"), props::toString);
                assertEquals(row.shownIcon, props.get("application.icon_name"), props::toString);
            } finally {
                p.teardown();
            }
            assertEquals(List.of(), awaitClientsGone(mine), "clients left on the server after teardown");
        });
    }

    // ---- many providers

    private static final int MANY = 16;

    @Test
    void sixteenProvidersInOneProcess() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(120), () -> {
            ServerView server = ServerView.devices();
            Set<Integer> before = ServerView.clients().keySet();
            int loopsBefore = eventThreads();
            List<ProviderProbe> ps = new ArrayList<>();
            try {
                for (int i = 0; i < MANY; i++) {
                    ProviderProbe p = new ProviderProbe();
                    ps.add(p);
                    if (!p.callInit("qor-many-" + i, null)) throw new AssertionError("init " + i + " returned no handle");
                    p.callMainLoop();
                }
                // One connection after the other: the server's listening
                // socket has a short backlog, and a connect that finds it full
                // fails at once (EAGAIN), which is the server's limit, not the
                // library's.
                for (ProviderProbe p : ps) {
                    p.callConnect();
                    p.awaitOrFail("contextReady", 1);
                }
                assertEquals(loopsBefore + MANY, eventThreads(), "event threads while all run");
                List<ServerView.Block> mine = newClients(before);
                List<String> names = new ArrayList<>();
                for (ServerView.Block b : mine) names.add(b.properties().get("application.name"));
                for (int i = 0; i < MANY; i++) assertEquals(1, names.stream().filter(("qor-many-" + i)::equals).count(), names::toString);

                // All enumerate at once; each hears the whole listing, once.
                for (ProviderProbe p : ps) p.callEnumerateCards();
                List<String> expected = new ArrayList<>(List.of("contextReady"));
                expected.addAll(server.enumerationUpcalls());
                for (ProviderProbe p : ps) {
                    p.awaitOrFail("sinkInfoListEnd", 1);
                    assertEquals(expected, p.upcalls());
                }

                for (ProviderProbe p : ps) p.teardown();
                ps.clear();
                assertEquals(loopsBefore, eventThreads(), "event threads after mainLoopQuit");
                assertEquals(List.of(), awaitClientsGone(mine), "clients left on the server after teardown");
            } finally {
                for (ProviderProbe p : ps) p.teardown();
            }
        });
    }

    // ---- helpers

    /** Clients of this process that were not there before. */
    private static List<ServerView.Block> newClients(Set<Integer> before) throws IOException, InterruptedException {
        String pid = Long.toString(ProcessHandle.current().pid());
        List<ServerView.Block> l = new ArrayList<>();
        for (ServerView.Block b : ServerView.clients().values())
            if (!before.contains(b.index) && pid.equals(b.properties().get("application.process.id"))) l.add(b);
        return l;
    }

    /** Waits (bounded) until the server has dropped these clients; returns the indexes still there. */
    private static List<Integer> awaitClientsGone(List<ServerView.Block> clients) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + ProviderProbe.WAIT_MS * 1_000_000L;
        while (true) {
            Set<Integer> now = ServerView.clients().keySet();
            List<Integer> left = new ArrayList<>();
            for (ServerView.Block b : clients) if (now.contains(b.index)) left.add(b.index);
            if (left.isEmpty() || System.nanoTime() > deadline) return left;
            Thread.sleep(50);
        }
    }

    /** Threads of this process that libpulse's threaded main loops run on (named by libpulse). */
    static int eventThreads() throws IOException {
        int n = 0;
        try (Stream<Path> tasks = Files.list(Path.of("/proc/self/task"))) {
            for (Path t : (Iterable<Path>) tasks::iterator) {
                try {
                    if (Files.readString(t.resolve("comm")).trim().equals("threaded-ml")) n++;
                } catch (IOException gone) {
                    // the thread ended meanwhile
                }
            }
        }
        return n;
    }

    @Test
    void recordHoldsItsProviderOnlyWeakly() throws Exception {
        // A provider that nobody references any more (never connected, so no
        // upcall can come) must be collectable although its record exists.
        ProviderProbe p = new ProviderProbe();
        assertTrue(p.callInit("qor-weak", null));
        ByteBuffer np = p.handle();
        WeakReference<ProviderProbe> ref = new WeakReference<>(p);
        p = null;
        long deadline = System.nanoTime() + ProviderProbe.WAIT_MS * 1_000_000L;
        while (ref.get() != null && System.nanoTime() < deadline) {
            System.gc();
            Thread.sleep(20);
        }
        assertNull(ref.get(), "the provider object stayed reachable through its native record");
        // release reads nothing but its handle: another provider object frees the record.
        new ProviderProbe().release(np);
    }
    /** Where a line is asked for while its provider closes. */
    enum LateLine {
        /** The close is closing the lines it found (one that waits in its close), and a new one is asked for. */
        WHILE_ITS_LINES_CLOSE,
        /** The line's init is under way when the close begins. */
        INIT_UNDER_WAY
    }

    /**
     * A line made while its provider closes is released with it, or refused:
     * a record that outlived its provider's release would reach the freed
     * main loop and context at its next native call (its stream made in
     * freed memory, its lock taken there).
     */
    @ParameterizedTest(name = "{0}")
    @EnumSource(LateLine.class)
    void noLineOutlivesItsProvidersClose(LateLine when) throws Exception {
        PulseMixerProvider p = ConnectedProvider.open("qor-late-line");
        CountDownLatch reached = new CountDownLatch(1), go = new CountDownLatch(1);
        Thread closer = new Thread(p::close, "closer");
        PulseSourceDataLine[] late = new PulseSourceDataLine[1];
        RuntimeException[] refused = new RuntimeException[1];
        Thread maker = new Thread(() -> {
            try {
                late[0] = when == LateLine.INIT_UNDER_WAY ? new PulseSourceDataLine(p) {
                    @Override
                    protected ByteBuffer init(ByteBuffer mpNp) {
                        ByteBuffer h = super.init(mpNp);
                        reached.countDown();
                        awaitLatch(go);
                        return h;
                    }
                } : new PulseSourceDataLine(p);
            } catch (IllegalStateException | PulseException e) {
                refused[0] = e;
            }
        }, "maker");
        if (when == LateLine.WHILE_ITS_LINES_CLOSE) {
            PulseSourceDataLine first = new PulseSourceDataLine(p) {
                @Override
                protected void closing() {
                    reached.countDown();
                    awaitLatch(go);
                }
            };
            assertTrue(!first.isReleased());
            closer.start();
            reached.await();
            maker.start();
            maker.join();
            go.countDown();
        } else {
            maker.start();
            reached.await();
            closer.start();
            // The close has gone as far as it can while the init runs.
            while (closer.getState() != Thread.State.BLOCKED && closer.isAlive()) Thread.sleep(1);
            go.countDown();
            maker.join();
        }
        closer.join();
        assertEquals(PulseMixerProvider.State.CLOSED, p.state());
        assertTrue(late[0] == null ? refused[0] != null : late[0].isReleased(),
                "a line made while its provider closed outlives the provider's release");
    }

    private static void awaitLatch(CountDownLatch l) {
        try {
            if (!l.await(60, TimeUnit.SECONDS)) throw new IllegalStateException("never let go");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
