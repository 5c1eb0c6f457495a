package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.sampled.scenarios.BlockedAcrossRestarts;
import qor.audio.pulse.sampled.scenarios.FullLines;
import qor.audio.pulse.sampled.scenarios.ServerFaults;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * A javax.sound.sampled program (scenarios/ServerFaults, in a JVM of its
 * own) whose private server is killed, restarted on the same socket,
 * stopped and let go on (SIGSTOP, SIGCONT), or is a socket that accepts and
 * never answers. Every blocking call in progress (write, read, drain, a
 * clip's drain while it plays once and while it loops, an open) returns
 * within its bound, the lines are told (STOP; then CLOSE when the server
 * stays away, START when it comes back), and a line that was playing is
 * heard again at the pipe sink after the server's return without the
 * program doing anything. A line of any kind opened while the server is
 * away is refused at once.
 *
 * <p>The bounds carry slack for a loaded machine and the sanitizer run: the
 * design returns within 100 ms of a server that closes its socket, and
 * within the keeper's half-second question plus the two seconds a question
 * waits, while the client runs, before a server that stops answering counts
 * as hung; queries after the first bounded
 * connect answer at once.
 */
class ServerFaultTest {
    private static final long GONE_MS = 2000;
    private static final long STOPPED_MS = 4000;
    private static final List<String> CALLS = List.of("write", "drain", "read", "clip drain", "clip loop", "open");
    private static final List<String> RUNNING_LINES = List.of("play", "rec", "once", "looped");

    @TempDir
    Path tmp;

    static Stream<Arguments> faults() {
        return Stream.of(
                arguments("kill", GONE_MS),
                arguments("restart", GONE_MS),
                arguments("sigstop", STOPPED_MS),
                arguments("stopped", 0L),
                arguments("hung", 0L));
    }

    /**
     * The child's environment: the server, and an ALSA configuration without
     * devices. The JDK's own provider lists ALSA's devices, and ALSA's pulse
     * plugin would wait on the same silent server for a minute: that wait
     * is the JDK's, not this provider's.
     */
    private Map<String, String> env(String server) throws Exception {
        Path alsa = tmp.resolve("asound.conf");
        Files.writeString(alsa, "");
        return Map.of("PULSE_SERVER", server, "ALSA_CONFIG_PATH", alsa.toString());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faults")
    void blockingCallsReturnTheLinesAreToldAndPlaybackCarriesOn(String fault, long bound) throws Exception {
        ChildJvm.Result r;
        if (fault.equals("hung")) {
            r = onHungSocket();
        } else {
            r = onPrivateServer(ServerFaults.class, fault);
        }
        List<String> out = r.outLines();
        assertTrue(out.contains("done"), r::toString);
        Map<String, String> said = new HashMap<>();
        for (String l : out) {
            int sp = l.lastIndexOf(' ');
            if (sp > 0) said.put(l.startsWith("events ") ? l.split(" ")[1] : l.substring(0, sp), l);
        }
        if (fault.equals("hung") || fault.equals("stopped")) {
            List<Long> q = new ArrayList<>();
            for (String l : out) if (l.startsWith("query ")) q.add(Long.parseLong(l.substring(6)));
            assertEquals(9, q.size(), r::toString);
            assertTrue(q.get(0) <= ConnectionKeeper.CONNECT_TIMEOUT_MILLIS + 2000, "the first query waited " + q.get(0) + " ms");
            for (int i = 1; i < q.size(); i++)
                assertTrue(q.get(i) <= 1000, "query " + i + " waited " + q.get(i) + " ms: " + q);
            if (fault.equals("stopped")) {
                String up = said.get("picked up");
                assertTrue(up != null && up.startsWith("picked up "), r::toString);
                assertTrue(Long.parseLong(up.substring(10)) <= 10_000, up);
            }
            return;
        }
        for (String call : CALLS) {
            String l = said.get("returned " + call);
            assertTrue(l != null, call + " never returned: " + r);
            long ms = Long.parseLong(l.substring(l.lastIndexOf(' ') + 1));
            assertTrue(ms <= bound, call + " returned " + ms + " ms after the fault: " + r);
        }
        for (String line : RUNNING_LINES) {
            String l = said.get(line);
            assertTrue(l != null, "no events of " + line + ": " + r);
            String types = l.replaceAll("@[0-9]+", "").substring(("events " + line).length()).trim();
            if (fault.equals("kill")) assertEquals("Stop Close", types, line + ": " + r);
            else assertEquals("Stop Start", types, line + ": " + r);
        }
        if (fault.equals("kill")) {
            assertEquals("Close", said.get("held").replaceAll("@[0-9]+", "").substring(12).trim(), r::toString);
            assertEquals("lines left 0", said.get("lines left"), r::toString);
            // Opened while the server is away, every kind is refused at once, saying so, a clip
            // included while the mix of the clips still open waits for the server.
            for (String kind : List.of("playback", "capture", "mixed-clip", "own-clip", "port")) {
                String l = out.stream().filter(x -> x.startsWith("refused " + kind + " ")).findFirst().orElse(null);
                assertTrue(l != null, kind + " was not refused: " + r);
                String[] f = l.split(" ", 4);
                assertTrue(Long.parseLong(f[2]) <= GONE_MS, kind + " took " + f[2] + " ms to be refused");
                assertTrue(f[3].contains("no sound server"), kind + " was refused for another reason: " + l);
            }
            // While it had no server the line waited for the time the writes take: a few per second, not a spin.
            long dead = Long.parseLong(said.get("dead writes").substring(12));
            assertTrue(dead <= 100, "write calls while the server was away: " + dead);
        } else {
            assertEquals("heard again true", said.get("heard again"), r::toString);
            assertEquals("monotonic true", said.get("monotonic"), r::toString);
        }
    }

    /**
     * Lines whose buffers are full or empty when the server goes
     * (scenarios/FullLines): a capture line never read, whose fragments the
     * client could hold on to while the ring is full, a playback line never
     * written to and one written full and never started. Once the server is
     * killed, terminated or stopped until the provider gives up on it, each
     * close returns within the bound of the blocking calls, the started
     * lines were told (STOP), and after the server's return on the same
     * socket the mixers are back, a new line plays to its end and a new one
     * records.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("fullLineFaults")
    void fullAndEmptyLinesCloseAndTheProviderComesBack(String fault) throws Exception {
        ChildJvm.Result r = onPrivateServer(FullLines.class, fault);
        List<String> out = r.outLines();
        assertTrue(out.contains("done"), r::toString);
        Map<String, String> events = new HashMap<>();
        for (String l : out) {
            assertTrue(!l.startsWith("hung "), l + ": " + r);
            if (l.startsWith("closed ")) {
                long ms = Long.parseLong(l.substring(l.lastIndexOf(' ') + 1));
                assertTrue(ms <= GONE_MS, l + ": " + r);
            }
            if (l.startsWith("events ")) {
                String[] f = l.split(" ", 3);
                events.put(f[1], f.length > 2 ? f[2] : "");
            }
        }
        assertEquals(Map.of("unread", "Stop Close", "unwritten", "Stop Close", "full", "Close"), events, r::toString);
        assertTrue(out.stream().anyMatch(l -> l.startsWith("back ")), r::toString);
        String played = out.stream().filter(l -> l.startsWith("played ")).findFirst().orElse("played none");
        String[] p = played.split(" ");
        assertTrue(p.length == 3 && p[1].equals(p[2]), "a new line after the return: " + played + ": " + r);
        assertTrue(out.contains("recorded " + 4410 * 4), r::toString);
    }

    static Stream<String> fullLineFaults() {
        return Stream.of("kill", "term", "sigstop");
    }

    /**
     * Several threads blocked in read (or write) on one started line, left
     * running, while the server is killed and restarted on the same socket
     * twice (scenarios/BlockedAcrossRestarts): the line carries over each
     * time, and after the last restart every thread's calls move bytes
     * again; none is left in a call once the line is closed. On PulseAudio
     * only: against a private PipeWire restarted while the shared one runs
     * (the PipeWire run), the provider closes the line after the restart
     * in most runs, the client before these calls' changes included: the
     * line gets no stream there again, which is not what this checks.
     */
    @ParameterizedTest(name = "{0} on {1}, {2} threads")
    @CsvSource({"read, null1.monitor, 2", "read, null1.monitor, 7", "write, null1, 7"})
    void callsBlockedAcrossRestartsMoveBytesAgain(String call, String device, int threads) throws Exception {
        assumeFalse("pipewire".equals(System.getenv("QOR_TEST_SERVER_KIND")), "PulseAudio only");
        ChildJvm.Result r;
        try (TestServer.Private server = TestServer.startPrivate()) {
            r = ChildJvm.run(env(server.address()), ChildJvm.classPath(), BlockedAcrossRestarts.class.getName(), call,
                    device, Integer.toString(threads), "2", server.dir.toString(), TestServer.root().toString());
        }
        List<String> out = r.outLines();
        assertTrue(out.contains("done"), r::toString);
        for (String l : out) {
            assertTrue(!l.startsWith("hung "), l + ": " + r);
            if (l.startsWith("moved ")) assertTrue(Long.parseLong(l.split(" ")[2]) > 0, l + " after the last restart: " + r);
        }
        assertEquals(threads, out.stream().filter(l -> l.startsWith("moved ")).count(), r::toString);
    }

    /** The scenario in a JVM of its own on a private server: the fault, the server's directory, the project's root. */
    private ChildJvm.Result onPrivateServer(Class<?> scenario, String fault) throws Exception {
        try (TestServer.Private server = TestServer.startPrivate()) {
            return ChildJvm.run(env(server.address()), ChildJvm.classPath(), scenario.getName(), fault,
                    server.dir.toString(), TestServer.root().toString());
        }
    }

    /** The child against a unix socket that accepts connections and never says a word. */
    private ChildJvm.Result onHungSocket() throws Exception {
        Path socket = tmp.resolve("native");
        ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        {
            server.bind(UnixDomainSocketAddress.of(socket));
            List<SocketChannel> accepted = new ArrayList<>();
            Thread acceptor = new Thread(() -> {
                try {
                    while (true) accepted.add(server.accept());
                } catch (Exception closed) {
                    // the test is over
                }
            });
            acceptor.setDaemon(true);
            acceptor.start();
            try {
                return ChildJvm.run(env("unix:" + socket), ChildJvm.classPath(),
                        ServerFaults.class.getName(), "hung", tmp.toString(), TestServer.root().toString());
            } finally {
                server.close();
                for (SocketChannel c : accepted) c.close();
                Files.deleteIfExists(socket);
            }
        }
    }
}
