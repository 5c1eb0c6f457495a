package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.Locale;
import java.util.regex.Pattern;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.ConnectedProvider;

import qor.audio.pulse.testkit.TestServer;

/**
 * A playback line's failures, in the test's own JVM: what Java receives, that
 * nothing reaches the stream, and that the main loop's lock is free
 * afterwards (another line of the same provider still works, under a
 * watchdog).
 */
class PlaybackFailureTest {
    private static final long WAIT_MS = 5000;
    @RegisterExtension
    static final ConnectedProvider<PulseMixerProvider> CONNECTED = ConnectedProvider.named("playback-failures");
    /** Set when a watchdog fired: the lock may be held for good, so nothing may wait for it any more. */



    /** Another line of the provider opens, writes, uncorks and drains within a bounded time. */
    static void assertLockFree() {
        try {
            assertTimeoutPreemptively(Duration.ofSeconds(15), () -> {
                try (PulseSourceDataLine other = new PulseSourceDataLine(CONNECTED.get())) {
                    other.open("null1", 44100, 16, 16, 2, false);
                    assertTrue(other.awaitReady(WAIT_MS), "other line not ready: " + other.events());
                    other.write(new byte[4000], 0, 4000);
                    other.cork(false);
                    other.drain();
                    assertTrue(other.events().await("drained 1", WAIT_MS), "other line: " + other.events());
                    other.disconnect();
                }
            }, "the main loop's lock is not free");
        } catch (AssertionError e) {
            CONNECTED.leaveOpen();
            throw e;
        }
    }

    @Test
    void unknownSinkFailsTheStreamAndWritesRaiseTheLibraryText() throws Exception {
        int before = TestServer.streams();
        try (PulseSourceDataLine line = new PulseSourceDataLine(CONNECTED.get())) {
            line.open("no_such_sink", 44100, 16, 16, 2, false);
            assertEquals("streamFailed", line.events().awaitAny(WAIT_MS, "streamReady", "streamFailed"));
            assertEquals(PulseLine.StreamState.FAILED, line.streamState());
            PulseException e = assertThrows(PulseException.class, () -> line.write(new byte[4000], 0, 4000));
            assertEquals("Bad state", e.getMessage());
            assertLockFree();
            assertEquals(-1, line.available());
            assertLockFree();
        }
        assertEquals(before, TestServer.streams());
    }

    @ParameterizedTest(name = "offset {1}, length {2} of {0} bytes")
    @CsvSource({
        "8000, 6000, 4000", // runs past the end, and longer than the staging buffer
        "8000, 7000, 1004", // runs past the end by a few bytes
        "8000,   -4,  400",
        "8000,    0,   -4",
    })
    void writeOutsideTheArrayHandsNothingToTheStream(int size, int offset, int len) throws Exception {
        byte[] first = TestServer.noise(4000, 11);
        byte[] last = TestServer.noise(4000, 12);
        byte[] bad = TestServer.noise(size, 13);
        try (TestServer.PipeSink sink = TestServer.pipeSink("s16le", 44100, 2);
             PulseSourceDataLine line = PlaybackDataTest.openReady(CONNECTED.get(), sink.name, 44100, 16, 16, 2, false)) {
            line.write(first, 0, first.length);
            assertThrows(ArrayIndexOutOfBoundsException.class, () -> line.write(bad, offset, len));
            assertLockFree();
            line.write(last, 0, last.length);
            PlaybackDataTest.playOut(line, WAIT_MS);

            byte[] both = new byte[first.length + last.length];
            System.arraycopy(first, 0, both, 0, first.length);
            System.arraycopy(last, 0, both, first.length, last.length);
            PlaybackDataTest.assertPlayedUnchanged(sink, both);
            assertEquals(both.length, PlaybackDataTest.awaitBytePosition(line, both.length));
        }
    }

    /** The message names what was refused: the format, or the rate or channel count as given. */
    @ParameterizedTest(name = "{0} Hz, {1} of {2} bits, {3} channels")
    @CsvSource({
        "44100, 20, 20,  2, Playback sample format invalid",
        "44100, 24, 16,  2, Playback sample format invalid",
        "44100, 16, 16,  0, (?<![\\d-])0 channels",
        "44100, 16, 16, -1, (?<![\\d-])-1 channels",
        "0,     16, 16,  2, (?<![\\d-])0 Hz",
    })
    void refusedFormatsCreateNothing(int rate, int valid, int bits, int channels, String message) throws Exception {
        int before = TestServer.streams();
        try (PulseSourceDataLine line = new PulseSourceDataLine(CONNECTED.get())) {
            PulseException e = assertThrows(PulseException.class,
                    () -> line.open("null1", rate, valid, bits, channels, false));
            assertTrue(Pattern.compile(message).matcher(e.getMessage()).find(), e.getMessage());
            assertTrue(e.getMessage().toLowerCase(Locale.ROOT).contains("invalid"), e.getMessage());
            PlaybackDataTest.Record r = new PlaybackDataTest.Record(line);
            assertEquals(0, r.paStream, "stream created");
            assertEquals(0, r.nativeBuf, "staging buffer allocated");
            assertEquals(0, r.nativeBufLen);
            assertEquals(before, TestServer.streams());
            assertLockFree();

            line.open("null1", 44100, 16, 16, 2, false);
            assertTrue(line.awaitReady(WAIT_MS), "correct open after the refusal: " + line.events());
            assertEquals(4096, new PlaybackDataTest.Record(line).nativeBufLen);
            line.write(new byte[4000], 0, 4000);
            line.cork(false);
            line.drain();
            assertTrue(line.events().await("drained 1", WAIT_MS), line.events().toString());
        }
    }
}
