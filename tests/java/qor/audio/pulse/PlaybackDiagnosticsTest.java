package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

import qor.audio.pulse.scenarios.PlaybackSteps;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * The playback line's diagnostic lines and upcalls, compared to the
 * character, from scenarios that run in a JVM of their own (so that their
 * standard output and error are theirs alone, and a crash stays there).
 */
class PlaybackDiagnosticsTest {
    private static final String SCENARIOS = "qor.audio.pulse.scenarios.";

    /** A scenario's output, step by step, without the provider's connection lines. */
    static final class Run {
        final ChildJvm.Result result;
        final Map<String, List<String>> out;
        final Map<String, List<String>> err;

        Run(String scenario, String... args) throws Exception {
            this(Map.of(), scenario, args);
        }

        /** Runs the scenario with extra environment (PULSE_SERVER for a server of the test's own). */
        Run(Map<String, String> env, String scenario, String... args) throws Exception {
            result = ChildJvm.run(env, ChildJvm.classPath(), SCENARIOS + scenario, args);
            out = PlaybackSteps.steps(withoutProviderLines(result.out));
            err = PlaybackSteps.steps(result.err);
        }

        private static String withoutProviderLines(String text) {
            StringBuilder b = new StringBuilder();
            for (String line : text.split("\n", -1)) {
                if (line.startsWith("PA: context state callback ") || line.equals("PA: Context ready")
                        || line.equals("PA: Context failed")) continue;
                b.append(line).append('\n');
            }
            return b.toString();
        }

        List<String> out(String step) {
            assertTrue(out.containsKey(step), "no step \"" + step + "\" in\n" + result);
            return out.get(step);
        }

        List<String> err(String step) {
            assertTrue(err.containsKey(step), "no step \"" + step + "\" in\n" + result);
            return err.get(step);
        }

        void assertOut(String step, String... lines) {
            assertEquals(List.of(lines), out(step), "standard output of \"" + step + "\"\n" + result);
        }

        /** Standard output of a step is one of the sequences (where a completion may overtake its request's line). */
        void assertOutOneOf(String step, List<String> one, List<String> other) {
            List<String> got = out(step);
            assertTrue(got.equals(one) || got.equals(other),
                    "standard output of \"" + step + "\": " + got + "\n" + result);
        }

        void assertErr(String step, String... lines) {
            assertEquals(List.of(lines), err(step), "standard error of \"" + step + "\"\n" + result);
        }

        /** The scenario's own result lines of a step ("-- ..."), without the library's. */
        List<String> said(String step) {
            List<String> s = new ArrayList<>();
            for (String l : out(step)) if (l.startsWith("-- ")) s.add(l.substring(3));
            return s;
        }
    }

    @Test
    void corkFlushDrainCycle() throws Exception {
        Run r = assertTimeoutPreemptively(Duration.ofSeconds(180), () -> {
            try (TestServer.Private server = TestServer.startPrivate()) {
                String pid = Files.readString(server.dir.resolve("server.pid")).trim();
                return new Run(Map.of("PULSE_SERVER", server.address()), "PlaybackCorkCycle", "null1", pid);
            }
        });
        assertEquals(0, r.result.exit, r.result.toString());

        // Before the stream is ready no request gets an operation, and none is answered.
        r.assertOut("not ready",
                "PA: playback sample format s16le", "PA: trigger", "PA: flush", "PA: drain",
                "-- events before ready []", "-- events [streamReady]");
        r.assertErr("not ready", "Cork pa_operation == NULL !", "Cork pa_operation == NULL !");

        // A fresh ready stream is corked.
        r.assertOut("cork while corked", "-- events []");
        r.assertErr("cork while corked", "Stream already in corked state 1!");

        List<String> said = r.said("write");
        String avail = said.get(0).substring("available ".length());
        assertTrue(Integer.parseInt(avail) > 0, said.toString());
        r.assertOut("write",
                "PA: write 4400 bytes...", "PA: write 4400 bytes",
                "PA: write 4400 bytes...", "PA: write 4400 bytes",
                "PA: write 4400 bytes...", "PA: write 4400 bytes",
                "PA: write 4400 bytes...", "PA: write 4400 bytes",
                "PA: avail...", "PA: avail " + avail + " bytes",
                "-- available " + avail, "-- events []");
        r.assertErr("write");

        List<String> uncork = r.said("uncork");
        assertEquals(1, uncork.size(), uncork.toString());
        assertTrue(uncork.get(0).matches("events \\[corkStatusChanged -?\\d+\\]"), uncork.toString());
        assertNotEquals("events [corkStatusChanged 0]", uncork.get(0));
        r.assertOut("uncork", "-- " + uncork.get(0));
        r.assertErr("uncork");

        r.assertOut("uncork while playing", "-- events []");
        r.assertErr("uncork while playing", "Stream already in corked state 0!");
        r.assertOut("cork", "-- events [corkStatusChanged 1]");
        r.assertErr("cork");
        r.assertOut("uncork again", "-- events [corkStatusChanged 1]");
        r.assertErr("uncork again");

        r.assertOutOneOf("flush",
                List.of("PA: write 17640 bytes...", "PA: write 17640 bytes", "PA: flush", "PA: flush callback",
                        "-- events [flushed 1]"),
                List.of("PA: write 17640 bytes...", "PA: write 17640 bytes", "PA: flush callback", "PA: flush",
                        "-- events [flushed 1]"));
        r.assertErr("flush");

        r.assertOut("drain",
                "PA: write 17640 bytes...", "PA: write 17640 bytes", "PA: drain", "PA: drained1 1",
                "-- events [drained 1]");
        r.assertErr("drain");

        r.assertOut("disconnect", "PA: play stream disconnect", "-- events [streamTerminated]");
        r.assertErr("disconnect");
        r.assertOut("release", "-- released");
        r.assertErr("release");
        assertEquals("done", r.said("end").get(r.said("end").size() - 1));
    }

    @Test
    void failuresAndRefusals() throws Exception {
        Run r = new Run("PlaybackFailures", "null1");
        assertEquals(0, r.result.exit, r.result.toString());

        r.assertOut("unknown sink", "PA: playback sample format s16le", "-- events [streamFailed]");
        r.assertErr("unknown sink");
        r.assertOut("write to failed stream", "PA: write 4000 bytes...", "-- write: PulseException: Bad state");
        r.assertErr("write to failed stream", "PA: write res -15 Bad state");
        r.assertOut("available on failed stream", "PA: avail...", "PA: avail -1 bytes", "-- available -1");
        r.assertErr("available on failed stream");
        r.assertOut("disconnect failed stream", "-- events []");
        r.assertErr("disconnect failed stream", "PA: play stream disconnect: Bad state");

        r.assertOut("no format", "-- open: PulseException: Playback sample format invalid");
        r.assertErr("no format", "PA: playback sample format invalid");
        List<String> noChannels = r.out("no channels");
        assertEquals(2, noChannels.size(), noChannels.toString());
        assertEquals("PA: playback sample format s16le", noChannels.get(0));
        assertTrue(noChannels.get(1).startsWith("-- open: PulseException: "), noChannels.toString());
        r.assertErr("no channels", "PA: sample spec invalid res 0");

        r.assertOut("open after refusals", "PA: playback sample format s16le", "-- events [streamReady]");
        r.assertErr("open after refusals");

        // The copy fails: the line before it, the Java exception, and nothing handed to the stream.
        assertCopyFailed(r, "range past the end", 4000);
        assertCopyFailed(r, "negative offset", 400);
        assertCopyFailed(r, "negative length", -4);

        r.assertOut("write after range errors", "PA: write 4000 bytes...", "PA: write 4000 bytes");
        r.assertErr("write after range errors");
        r.assertOut("disconnect", "PA: play stream disconnect", "-- events [streamTerminated]");
        r.assertErr("disconnect");
        assertEquals(List.of("done"), r.said("end"));
    }

    /** The write's first line, the Java exception of the copy, and neither the second line nor an error line. */
    private static void assertCopyFailed(Run r, String step, int len) {
        List<String> out = r.out(step);
        assertEquals(2, out.size(), out.toString());
        assertEquals("PA: write " + len + " bytes...", out.get(0));
        assertTrue(out.get(1).startsWith("-- write: ArrayIndexOutOfBoundsException"), out.toString());
        r.assertErr(step);
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"never-opened", "no-format", "no-channels"})
    void callsOnALineWithoutStream(String how) throws Exception {
        Run r = new Run("PlaybackNoStream", "null1", how);
        assertEquals(0, r.result.exit, r.result.toString());
        List<String> calls = r.said("calls");
        assertEquals(11, calls.size(), calls.toString());
        List<String> refused = List.of("write", "cork true", "cork false", "trigger", "flush", "drain");
        for (int i = 0; i < refused.size(); i++)
            assertTrue(calls.get(i).startsWith(refused.get(i) + ": PulseException: "), calls.toString());
        assertEquals(List.of("available 0", "bytePosition 0", "usecPosition 0", "disconnect: no exception",
                "events []"), calls.subList(6, calls.size()));
        // close finds no stream to disconnect: nothing is requested, nothing is written.
        for (String l : r.out("calls")) assertTrue(!l.startsWith("PA: play stream disconnect"), r.result.toString());
        for (String l : r.err("calls")) assertTrue(!l.startsWith("PA: play stream disconnect"), r.result.toString());
        assertEquals(List.of("events [streamReady]", "events [corkStatusChanged 1, drained 1]"), r.said("open"));
        assertEquals(List.of("done"), r.said("end"));
    }
}
