package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.ConnectedProvider;

import qor.audio.pulse.scenarios.CaptureScenario;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * How a capture line fails: what it writes and raises for each failure
 * (compared line by line in a JVM of its own), that the main loop's lock is
 * free afterwards, that a line holding no stream never hands libpulse a null
 * stream, and that a rejected open leaves the line as it was.
 */
class CaptureFailureTest {
    private static final long WAIT_MS = 10_000;
    private static final String SCENARIO = "qor.audio.pulse.scenarios.CaptureFailures";
    private static final String PE = "qor.audio.pulse.PulseException: ";

    private static ChildJvm.Result shared;
    private static ChildJvm.Result noServer;
    @RegisterExtension
    static final ConnectedProvider<PulseMixerProvider> CONNECTED = ConnectedProvider.named("capture-failure-test");

    @BeforeAll
    static void run() throws Exception {
        shared = ChildJvm.run(SCENARIO, "shared");
        Path none = Files.createTempDirectory("qor-capture-no-server");
        noServer = ChildJvm.run(Map.of("PULSE_SERVER", "unix:" + none.resolve("native")), ChildJvm.classPath(),
                SCENARIO, "no-server");
        Files.delete(none);
    }


    // ---- the failure rows, from the scenario's output

    /**
     * A row: the case, the exact lines on standard output and on standard
     * error while its call runs, and the call's outcome. An error line ending
     * in "*" is a prefix (the rest is the library's wording); the outcome
     * "PE=err" is a PulseException whose message is that error line.
     */
    static Stream<Arguments> rows() {
        String fmt = "PA: record sample format s16le";
        String invalid = "PulseAudio: sample spec invalid: *";
        String badPeek = "PulseAudio: Stream peek failed: Bad state";
        String badDisconnect = "PulseAudio: disconnect: Bad state";
        return Stream.of(
                Arguments.of("shared", "format-24-in-16", List.of(), List.of("*"), "PE=err"),
                Arguments.of("shared", "channels-0", List.of(fmt), List.of(invalid), "PE=err"),
                // Counts that the library's 8 bits would turn into others are refused before it sees them.
                Arguments.of("shared", "channels-256", List.of(), List.of(), PE + "Record sample specification"
                        + " invalid: 44100 Hz, 256 channels (the channel count must be 1 to 32)"),
                Arguments.of("shared", "channels--1", List.of(), List.of(), PE + "Record sample specification"
                        + " invalid: 44100 Hz, -1 channels (the channel count must be 1 to 32)"),
                Arguments.of("shared", "rate-0", List.of(fmt), List.of(invalid), "PE=err"),
                Arguments.of("shared", "rate--1", List.of(fmt), List.of(invalid), "PE=err"),
                Arguments.of("shared", "read-not-ready", List.of(fmt), List.of(badPeek), "java.io.IOException: Bad state"),
                Arguments.of("shared", "unknown-source", List.of(fmt), List.of(), "none"),
                Arguments.of("shared", "read-failed-stream", List.of(), List.of(badPeek), "java.io.IOException: Bad state"),
                Arguments.of("shared", "close-failed-stream", List.of(), List.of(badDisconnect), "none"),
                Arguments.of("shared", "no-stream-never-opened", List.of(), List.of(), "none"),
                Arguments.of("shared", "no-stream-open-rejected", List.of(), List.of(), "none"),
                Arguments.of("no-server", "connect-failed", List.of(fmt),
                        List.of("PulseAudio: Record connect failed: Bad state"), "PE=err"),
                Arguments.of("no-server", "close-connect-failed", List.of(), List.of(badDisconnect), "none"));
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("rows")
    void writesRaisesAndLeavesTheLockFree(String mode, String name, List<String> out, List<String> err,
                                           String outcome) {
        ChildJvm.Result r = mode.equals("shared") ? shared : noServer;
        List<String> gotOut = withoutConnectionLine(CaptureScenario.section(r.out, "case", name));
        List<String> gotErr = CaptureScenario.section(r.err, "case", name);
        Map<String, String> res = CaptureScenario.results(r.out, "after", name);
        String where = name + "\n" + r;

        assertEquals(out, gotOut, "standard output of " + where);
        assertEquals(err.size(), gotErr.size(), "standard error of " + where);
        for (int i = 0; i < err.size(); i++) {
            String e = err.get(i);
            if (e.endsWith("*")) {
                String prefix = e.substring(0, e.length() - 1);
                assertTrue(gotErr.get(i).startsWith(prefix) && gotErr.get(i).length() > prefix.length(),
                        "error line " + i + " of " + where);
            } else {
                assertEquals(e, gotErr.get(i), "error line " + i + " of " + where);
            }
        }
        if (outcome.equals("PE=err")) {
            assertEquals(PE + gotErr.get(0), res.get("outcome"), where);
        } else {
            assertEquals(outcome, res.get("outcome"), where);
        }
        if (name.equals("format-24-in-16"))
            assertTrue(gotErr.get(0).toLowerCase().contains("format"), "says what was rejected: " + gotErr);
        if (name.equals("unknown-source")) assertEquals("[streamFailed]", res.get("events"), where);
        if (name.startsWith("no-stream")) {
            assertEquals("0", res.get("available"), where);
            assertEquals("0", res.get("bytePosition"), where);
            assertEquals("0", res.get("usecPosition"), where);
            assertTrue(res.get("read").startsWith("java.io.IOException"), where);
            assertEquals("ok", res.get("reopen"), "a correct open of the same line afterwards: " + where);
        }
        // A new line of the same provider still works: the lock was released.
        assertEquals(mode.equals("shared") ? "ok" : PE + "PulseAudio: Record connect failed: Bad state",
                res.get("other"), where);
    }

    @Test
    void scenariosRanToTheEnd() {
        for (ChildJvm.Result r : List.of(shared, noServer)) {
            assertEquals(0, r.exit, r.toString());
            assertEquals("yes", CaptureScenario.results(r.out, "teardown", "provider").get("done"), r.toString());
        }
        assertEquals("READY", CaptureScenario.results(shared.out, "setup", "provider").get("context"));
        assertEquals("FAILED", CaptureScenario.results(noServer.out, "setup", "provider").get("context"));
    }

    /** The provider writes its connection line without a flush; it may come out with any later line. */
    private static List<String> withoutConnectionLine(List<String> lines) {
        List<String> l = new ArrayList<>(lines);
        l.remove("PA: Context ready");
        l.remove("PA: Context failed");
        return l;
    }

    // ---- in this JVM

    /** The record's fields from buffAttr to nBufPos, as bytes. */
    static byte[] recordFields(PulseTargetDataLine line) {
        ByteBuffer h = line.handleForTests().duplicate().order(ByteOrder.nativeOrder());
        byte[] b = new byte[CaptureBufferTest.NBUFPOS + 4 - CaptureBufferTest.BUFF_ATTR];
        h.position(CaptureBufferTest.BUFF_ATTR);
        h.get(b);
        return b;
    }

    @ParameterizedTest(name = "rate {0}, {1} of {2} bits, {3} channels")
    @CsvSource({"44100, 24, 16, 2", "44100, 16, 16, 0", "44100, 16, 16, 256", "0, 16, 16, 2"})
    void rejectedOpenLeavesStreamAndStagedBytesAsTheyWere(int rate, int valid, int bits, int channels)
            throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(30), () -> {
            try (PulseTargetDataLine line = new PulseTargetDataLine(CONNECTED.get())) {
                line.open("sine", 44100, 16, 16, 2, false, 4410, 0);
                assertTrue(line.awaitReady(WAIT_MS), line.events().toString());
                // A small read of a fragment leaves the rest of it staged.
                byte[] buf = new byte[1 << 20];
                long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
                while (CaptureBufferTest.field(line, CaptureBufferTest.NBUFAVAIL) == 0) {
                    assertTrue(System.nanoTime() < deadline, "no data from the sine source");
                    if (line.read(buf, 0, 10) == 0) Thread.sleep(2);
                }
                int staged = CaptureBufferTest.field(line, CaptureBufferTest.NBUFAVAIL);
                byte[] before = recordFields(line);

                assertThrows(PulseException.class,
                        () -> line.open("sine", rate, valid, bits, channels, false, -1, 100));

                assertArrayEquals(before, recordFields(line), "stream, buffer attributes and staging");
                assertEquals(staged, line.read(buf, 0, buf.length), "the staged bytes are still delivered");
                line.disconnect();
                assertTrue(line.events().await("streamTerminated", WAIT_MS), "the first stream still runs");
            }
        });
    }

    /**
     * The library keeps the low 8 bits of a channel count; the line refuses
     * a count that they would turn into another one.
     */
    @Test
    void channelCountKeepsItsLowEightBitsInTheLibraryAndTheLineRefusesWhatTheyWouldChange() throws Exception {
        String app = "capture-ch258-" + ProcessHandle.current().pid();
        try (PulseMixerProvider p = ConnectedProvider.open(app)) {
            try (PulseTargetDataLine line = new PulseTargetDataLine(p)) {
                for (int channels : new int[] {258, Integer.MIN_VALUE + 1}) {
                    PulseException e = assertThrows(PulseException.class,
                            () -> line.open("sine", 44100, 16, 16, channels, false, -1, 0));
                    assertTrue(e.getMessage().contains(channels + " channels"), e.getMessage());
                }
                assertEquals(PulseLine.StreamState.NONE, line.streamState());
                synchronized (line.core) {
                    line.open(line.core.live(), "sine", 44100, 16, 16, 258, false, -1, 0);
                }
                assertTrue(line.awaitReady(WAIT_MS), line.events().toString());
                assertEquals("s16le 2ch 44100Hz", sampleSpecOf(app));
            }
        }
    }

    /** The sample specification of the capture stream of application {@code app}, as pactl shows it. */
    static String sampleSpecOf(String app) throws Exception {
        String spec = null;
        for (String block : TestServer.pactl("list", "source-outputs").split("Source Output #")) {
            if (!block.contains("application.name = \"" + app + "\"")) continue;
            for (String l : block.split("\n")) {
                l = l.trim();
                if (l.startsWith("Sample Specification:")) spec = l.substring("Sample Specification:".length()).trim();
            }
        }
        return spec;
    }
}
