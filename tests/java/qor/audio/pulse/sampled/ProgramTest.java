package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.TestServer;

/**
 * A plain javax.sound.sampled program (scenarios/Program, run from
 * its source with build/qor-pulse.jar alone on the class path and no
 * library property, so the library comes out of the jar) against real
 * servers.
 */
class ProgramTest {
    private static final long WATCHDOG_SECONDS = 60;

    @TempDir
    Path tmp;

    /** A run of the program whose output lines can be awaited while it runs. */
    static final class Program implements AutoCloseable {
        final Process process;
        private final List<String> lines = new ArrayList<>();
        private final ByteArrayOutputStream err = new ByteArrayOutputStream();

        Program(String server, String... args) throws IOException {
            this(Map.of(), server, args);
        }

        Program(Map<String, String> env, String server, String... args) throws IOException {
            Path src = TestServer.root().resolve("tests/java/qor/audio/pulse/sampled/scenarios/Program.java");
            List<String> cmd = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-Xmx256m", "-cp", TestServer.build().resolve("qor-pulse.jar").toString(), src.toString()));
            cmd.addAll(Arrays.asList(args));
            ProcessBuilder pb = new ProcessBuilder(cmd);
            pb.environment().putAll(env);
            pb.environment().put("PULSE_SERVER", server);
            process = pb.start();
            Thread out = new Thread(() -> {
                try (BufferedReader r = new BufferedReader(
                        new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                    String l;
                    while ((l = r.readLine()) != null) {
                        synchronized (lines) {
                            lines.add(l);
                            lines.notifyAll();
                        }
                    }
                } catch (IOException ignored) {
                    // the process went away
                }
            });
            out.setDaemon(true);
            out.start();
            Thread e = new Thread(() -> {
                try {
                    process.getErrorStream().transferTo(err);
                } catch (IOException ignored) {
                    // the process went away
                }
            });
            e.setDaemon(true);
            e.start();
        }

        /** Waits for a line starting with prefix; false when the program ended or time ran out first. */
        boolean await(String prefix, long seconds) throws InterruptedException {
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
            synchronized (lines) {
                while (true) {
                    for (String l : lines) if (l.startsWith(prefix)) return true;
                    long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
                    if (left <= 0) return false;
                    lines.wait(Math.min(left, 100));
                    if (!process.isAlive() && left > 200) deadline = Math.min(deadline, System.nanoTime() + 200_000_000L);
                }
            }
        }

        /** Waits for the end (killing it at the watchdog) and returns its exit status. */
        int finish() throws InterruptedException {
            if (!process.waitFor(WATCHDOG_SECONDS, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor();
                return -1;
            }
            return process.exitValue();
        }

        List<String> lines() {
            synchronized (lines) {
                return new ArrayList<>(lines);
            }
        }

        @Override
        public String toString() {
            return "stdout " + lines() + "\nstderr " + err.toString(StandardCharsets.UTF_8);
        }

        @Override
        public void close() {
            process.destroyForcibly();
        }
    }


    /** Every device is listed as "Description [name]", as the JDK names its own devices' mixers. */
    @Test
    void listsEveryDeviceOfTheServerByItsNameAndNoneWithoutServer() throws Exception {
        Set<String> expected = new TreeSet<>();
        for (String kind : new String[] {"sinks", "sources"})
            for (String entry : TestServer.pactl("list", kind).split("\n\n")) {
                java.util.regex.Matcher name = java.util.regex.Pattern.compile("(?m)^\\s+Name: (.*)$").matcher(entry);
                java.util.regex.Matcher desc = java.util.regex.Pattern.compile("(?m)^\\s+Description: (.*)$")
                        .matcher(entry);
                if (name.find() && desc.find()) expected.add(desc.group(1) + " [" + name.group(1) + "]");
            }
        assertEquals(TestServer.count("sinks") + TestServer.count("sources"), expected.size(), expected::toString);
        expected.add("default");

        Set<String> listed = new TreeSet<>();
        try (Program p = new Program(TestServer.address(), "devices")) {
            assertEquals(0, p.finish(), p::toString);
            for (String l : p.lines())
                if (l.startsWith("mixer ") && l.endsWith("|qor-pulse")) listed.add(l.substring(6, l.length() - 10));
            assertTrue(p.lines().contains("done"), p::toString);
        }
        assertEquals(expected, listed);

        try (Program p = new Program("unix:" + tmp.resolve("no-server-here"), "devices")) {
            assertEquals(0, p.finish(), p::toString);
            // Neither a mixer nor the default one: AudioSystem.getMixer(null) is left to the other providers.
            assertFalse(p.lines().stream().anyMatch(l -> l.endsWith("|qor-pulse")), p::toString);
            assertTrue(p.lines().stream().anyMatch(l -> l.startsWith("default mixer ")), p::toString);
        }
    }

    /**
     * Noise written in 10 ms pieces through SourceDataLine.write, drained and
     * closed at once: the sink received all of it, bit for bit (a drain that
     * returned early would have had its tail cut off by the close), and the
     * listener saw OPEN, START, STOP, CLOSE.
     */
    @ParameterizedTest(name = "{0} {1} Hz {5} ch")
    @CsvSource({
        // pipe sink format, rate, bits, frame bytes per channel, signed, channels, big-endian, buffer ms
        "s16le, 44100, 16, 2, true, 2, false, 50",
        "s16be, 48000, 16, 2, true, 1, true, 20",
        "u8, 22050, 8, 1, false, 2, false, 100",
        "s24le, 44100, 24, 3, true, 2, false, 50",
        "s24-32be, 32000, 24, 4, true, 1, true, 50",
        "s32le, 8000, 32, 4, true, 3, false, 200",
    })
    void playsNoiseBitExactAndReportsTheEventsInOrder(String sinkFormat, int rate, int bits, int bytes, boolean signed,
                                                      int channels, boolean bigEndian, int bufferMillis) throws Exception {
        int frame = bytes * channels;
        byte[] data = TestServer.noise(rate / 2 * frame, rate * 31L + channels); // half a second
        Path file = tmp.resolve("noise.raw");
        Files.write(file, data);
        int buffer = rate * bufferMillis / 1000 * frame;
        try (TestServer.PipeSink sink = TestServer.pipeSink(sinkFormat, rate, channels);
             Program p = new Program(TestServer.address(), "play", sink.name, file.toString(), String.valueOf(rate),
                     String.valueOf(bits), String.valueOf(bytes), String.valueOf(channels), String.valueOf(signed),
                     String.valueOf(bigEndian), String.valueOf(buffer))) {
            assertEquals(0, p.finish(), p::toString);
            assertTrue(p.lines().contains("events [Open, Start, Stop, Close]"), p::toString);
            assertTrue(sink.awaitContains(data, 3000), "the sink did not receive the noise intact");
        }
    }

    /**
     * Noise fed to the pipe source at the pace of a real device, between
     * stretches of silence, read through TargetDataLine.read in pieces of one
     * frame, an odd number of frames and more than a fragment: the noise is
     * in what the program read, bit for bit.
     *
     * <p>The program reads as much as is written (silence, noise, silence);
     * should the start of capture miss some of the leading silence, more
     * silence follows, in small pieces, while the program still reads, so
     * that little is left in the FIFO for the next reader.
     */
    @ParameterizedTest(name = "reads of {0} bytes")
    @CsvSource({"4", "1996", "65536"})
    void recordsNoiseBitExact(int chunk) throws Exception {
        byte[] data = TestServer.noise(44100 * 4 / 2, chunk); // half a second, 16-bit stereo
        int piece = 44100 * 4 / 100;                // 10 ms
        byte[] silence = new byte[piece * 10];
        Path file = tmp.resolve("recorded.raw");
        try (Program p = new Program(TestServer.address(), "record", "pipesrc", file.toString(),
                String.valueOf(2 * silence.length + data.length), String.valueOf(chunk))) {
            assertTrue(p.await("recording", WATCHDOG_SECONDS), p::toString);
            try (OutputStream fifo = TestServer.pipeSourceWriter()) {
                long next = System.nanoTime();
                long deadline = next + TimeUnit.SECONDS.toNanos(WATCHDOG_SECONDS);
                byte[][] parts = {silence, data, silence};
                for (int k = 0; p.process.isAlive() && System.nanoTime() < deadline; k++) {
                    byte[] part = k < parts.length ? parts[k] : new byte[piece];
                    for (int off = 0; off < part.length; off += piece) {
                        fifo.write(part, off, Math.min(piece, part.length - off));
                        fifo.flush();
                        next += 10_000_000L;
                        long wait = next - System.nanoTime();
                        if (wait > 0) TimeUnit.NANOSECONDS.sleep(wait);
                    }
                }
            }
            assertEquals(0, p.finish(), p::toString);
            assertTrue(p.lines().contains("done"), p::toString);
        }
        assertTrue(TestServer.indexOf(Files.readAllBytes(file), data) >= 0, "the noise did not arrive intact");
    }

    /** drain on a line that holds data and never runs returns once the server is killed. */
    /**
     * A black-box program written from the javadoc and the README alone
     * (tests/blackbox, not against these tests), with only the jar on its
     * class path: listing, bit-exact playback and capture, Clip loops, bad
     * inputs, positions and events, a PASS or FAIL line each.
     */
    @ParameterizedTest(name = "on the {0}")
    @CsvSource({"class path, -cp", "module path, -p"})
    void anIndependentProgramPassesAllItsChecks(String way, String option) throws Exception {
        Path src = TestServer.root().resolve("tests/blackbox/IndependentCheck.java");
        List<String> cmd = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xmx256m", "-Dpipe.raw=" + TestServer.dir().resolve("pipe1.raw"), option,
                TestServer.build().resolve("qor-pulse.jar").toString()));
        // On the module path the provider is a module that the program's
        // unnamed module reads once it is resolved.
        if (option.equals("-p")) cmd.addAll(List.of("--add-modules", "qor.audio.pulse"));
        cmd.add(src.toString());
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        pb.environment().put("PULSE_SERVER", TestServer.address());
        Process p = pb.start();
        // The program stops itself after 60 s; its output ends when it does.
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(WATCHDOG_SECONDS, TimeUnit.SECONDS), out);
        assertEquals(0, p.exitValue(), out);
        assertFalse(out.contains("FAIL"), out);
    }

    /**
     * The same noise played over TCP (PULSE_SERVER=tcp:127.0.0.1:PORT, the
     * server's TCP module listening on the loopback address only, the
     * client showing the server's cookie) arrives bit for bit.
     */
    @Test
    void playsBitExactOverTcp() throws Exception {
        int port = 0;
        String module = null;
        for (int attempt = 0; module == null; attempt++) {
            try (java.net.ServerSocket probe = new java.net.ServerSocket(0, 1,
                    java.net.InetAddress.getLoopbackAddress())) {
                port = probe.getLocalPort();
            }
            try {
                module = TestServer.pactl("load-module", "module-native-protocol-tcp", "listen=127.0.0.1",
                        "port=" + port).trim();
            } catch (IOException taken) {
                if (attempt == 4) throw taken; // the port was taken in between, five times
            }
        }
        try (TestServer.PipeSink sink = TestServer.pipeSink("s16le", 44100, 2)) {
            byte[] data = TestServer.noise(44100 * 4 / 2, port);
            Path file = tmp.resolve("tcp.raw");
            Files.write(file, data);
            Map<String, String> cookie = Map.of("PULSE_COOKIE",
                    TestServer.dir().resolve("config/pulse/cookie").toString());
            try (Program p = new Program(cookie, "tcp:127.0.0.1:" + port, "play", sink.name, file.toString(),
                    "44100", "16", "2", "2", "true", "false", String.valueOf(44100 * 4 / 20))) {
                assertEquals(0, p.finish(), p::toString);
                assertTrue(sink.awaitContains(data, 3000), "the sink did not receive the noise intact over TCP");
            }
        } finally {
            TestServer.pactl("unload-module", module);
        }
    }

    @Test
    void drainReturnsWhenTheServerIsKilled() throws Exception {
        try (TestServer.Private server = TestServer.startPrivate()) {
            long pid = Long.parseLong(Files.readString(server.dir.resolve("server.pid")).trim());
            try (Program p = new Program(server.address(), "drainkill", String.valueOf(pid))) {
                assertEquals(0, p.finish(), p::toString);
                List<String> l = p.lines();
                assertEquals(List.of("draining", "killing the server", "drain returned", "done"), l, p::toString);
            }
        }
    }
}
