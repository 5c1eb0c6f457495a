package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

import org.junit.jupiter.api.Test;

import qor.audio.pulse.testkit.ConnectedProvider;
import qor.audio.pulse.testkit.TestServer;

/**
 * Ending playback lines: back to back while their streams connect, play,
 * flush and drain, and under a server that dies.
 */
class PlaybackTeardownTest {
    private static final long WAIT_MS = 5000;
    private static final int ROUNDS = 300;

    /** One round of a line's life; {@code kind} picks how far it gets before it is released. */
    private static PulseSourceDataLine round(PulseMixerProvider p, int kind, byte[] data) throws InterruptedException {
        PulseSourceDataLine line = new PulseSourceDataLine(p);
        line.open("null1", 44100, 16, 16, 2, false);
        switch (kind) {
            case 0: // released at once, still connecting
                break;
            case 1: // every request while still connecting, then closed and released
                request(line, data);
                line.disconnect();
                break;
            case 2: // ready, every request, closed, released with completions pending
                assertTrue(line.awaitReady(WAIT_MS), line.events().toString());
                request(line, data);
                line.disconnect();
                break;
            default: // ready, every request, released without close
                assertTrue(line.awaitReady(WAIT_MS), line.events().toString());
                request(line, data);
                break;
        }
        line.close();
        return line;
    }

    private static void request(PulseSourceDataLine line, byte[] data) {
        try {
            line.write(data, 0, data.length);
        } catch (PulseException notReadyYet) {
            // "Bad state" while the stream is connecting
        }
        line.cork(false);
        line.flush();
        try {
            line.write(data, 0, data.length);
        } catch (PulseException notReadyYet) {
            // as above
        }
        line.drain();
    }

    @Test
    void hundredsOfLinesEndedBackToBackLeaveNothingBehind() throws Exception {
        int before = TestServer.streams();
        byte[] data = new byte[8820];
        try (PulseMixerProvider p = ConnectedProvider.open("playback-teardown")) {
            List<PulseSourceDataLine> ended = new ArrayList<>();
            List<Integer> eventsAtRelease = new ArrayList<>();
            assertTimeoutPreemptively(Duration.ofSeconds(120), () -> {
                for (int i = 0; i < ROUNDS; i++) {
                    PulseSourceDataLine line = round(p, i % 4, data);
                    ended.add(line);
                    eventsAtRelease.add(line.events().events().size());
                }
            }, "the rounds did not finish");

            // The provider still works: a line plays to the end.
            assertTimeoutPreemptively(Duration.ofSeconds(20), () -> {
                try (PulseSourceDataLine line = new PulseSourceDataLine(p)) {
                    line.open("null1", 44100, 16, 16, 2, false);
                    assertTrue(line.awaitReady(WAIT_MS), line.events().toString());
                    line.write(data, 0, data.length);
                    line.cork(false);
                    line.drain();
                    assertTrue(line.events().await("drained 1", WAIT_MS), line.events().toString());
                }
            }, "the provider no longer works after the rounds");

            assertEquals(before, TestServer.awaitStreamsAtMost(before, 20_000),
                    "streams left on the server after " + ROUNDS + " released lines");
            // No upcall reached a line after its release.
            for (int i = 0; i < ended.size(); i++)
                assertEquals((int) eventsAtRelease.get(i), ended.get(i).events().events().size(),
                        "line of round " + i + " heard of its stream after release: " + ended.get(i).events());
        }
        assertEquals(before, TestServer.awaitStreamsAtMost(before, WAIT_MS));
    }

    @Test
    void serverKilledUnderAPlayingLine() {
        assertTimeoutPreemptively(Duration.ofSeconds(180), PlaybackTeardownTest::killServerUnderAPlayingLine);
    }

    private static void killServerUnderAPlayingLine() throws Exception {
        try (TestServer.Private server = TestServer.startPrivate()) {
            String pid = Files.readString(server.dir.resolve("server.pid")).trim();
            PlaybackDiagnosticsTest.Run r = new PlaybackDiagnosticsTest.Run(
                    Map.of("PULSE_SERVER", server.address()), "PlaybackServerDeath", "null1", pid);
            assertEquals(0, r.result.exit, r.result.toString());

            assertEquals(List.of("events [streamReady]", "events [corkStatusChanged 1]"), r.said("play"));
            r.assertOut("kill", "-- provider events [contextFailed]", "-- line events [streamFailed]",
                    "-- provider state FAILED", "-- line state FAILED");
            r.assertOut("calls",
                    "PA: write 4096 bytes...", "-- write: PulseException: Bad state",
                    "PA: avail...", "PA: avail -1 bytes", "-- available -1",
                    "-- cork: no exception",
                    "PA: trigger", "-- trigger: no exception",
                    "PA: flush", "-- flush: no exception",
                    "PA: drain", "-- drain: no exception",
                    "-- bytePosition 0", "-- usecPosition 0",
                    "-- disconnect: no exception", "-- events []");
            r.assertErr("calls",
                    "PA: write res -15 Bad state", "Cork pa_operation == NULL !",
                    "PA: play stream disconnect: Bad state");
            // The connection request itself fails now; the line holds an unconnected stream.
            r.assertOut("open after the server went", "PA: playback sample format s16le",
                    "-- open: PulseException: Bad state", "-- disconnect: no exception", "-- events []");
            r.assertErr("open after the server went", "PA: playback connect: Bad state",
                    "PA: play stream disconnect: Bad state");
            r.assertOut("teardown", "-- line released", "-- provider closed");
            r.assertErr("teardown");
        }
    }
}
