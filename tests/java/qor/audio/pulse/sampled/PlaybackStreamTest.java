package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import org.junit.jupiter.api.extension.RegisterExtension;
import qor.audio.pulse.testkit.ConnectedProvider;
import qor.audio.pulse.testkit.TestServer;

/** The buffered entries that the javax lines add to the playback stream, called directly. */
class PlaybackStreamTest {
    private static final long WAIT_MS = 5000;

    @RegisterExtension
    static final ConnectedProvider<Connection> CONNECTED = new ConnectedProvider<>("playback-stream",
            () -> new Connection(java.util.Map.of("application.name", "playback-stream")));

    /** A write through the stream's ring, counted as the playback line counts it. */
    private static int write(PlaybackStream s, byte[] b, int len, int minimum, long timeoutNanos, boolean flip) {
        int n = s.ring.transfer(b, 0, len, minimum, timeoutNanos, flip);
        if (n > 0) s.wrote(n);
        return n;
    }

    private static PlaybackStream corkedStream(int tlength) throws Exception {
        PlaybackStream line = new PlaybackStream(CONNECTED.get(), new Object(), 4, 44100);
        synchronized (line.callLock()) {
            line.openBuffered(line.liveHandle(), "null1", 44100, 16, 16, 2, false, Formats.NATIVE_PCM, tlength, -1, -1,
                    -1, Double.NaN, 0f, false, null);
        }
        assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
        line.openRing(tlength);
        return line;
    }

    /**
     * A ring asked for after the close let go of the stream's ring (the
     * connection's close of its lines runs beside an open that is about to
     * make its ring) is not made: it would stay tied to a stream whose
     * record the close frees next, on a main loop that goes with the
     * connection, and its kick descriptor's watch with it.
     */
    @Test
    void noRingIsMadeOnceTheCloseLetGoOfIt() throws Exception {
        PlaybackStream line = new PlaybackStream(CONNECTED.get(), new Object(), 4, 44100);
        try (line) {
            synchronized (line.callLock()) {
                line.openBuffered(line.liveHandle(), "null1", 44100, 16, 16, 2, false, Formats.NATIVE_PCM, 8000, -1,
                        -1, -1, Double.NaN, 0f, false, null);
            }
            assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
            line.closeRing(); // the close's first step, the ring not made yet
            line.openRing(8000); // the open's last
            assertEquals(null, line.ring(), "a ring made after the close let go of the stream's ring");
        }
    }

    /**
     * A corked stream takes its buffer and no more: the ring admits what the
     * server asked for, a write larger than that takes what fits, and a write
     * that may wait returns after its time with what it put. Nothing is
     * counted twice or lost on the way (the written count is what was put).
     */
    @Test
    void ringTakesWhatTheServerAskedForAndNoMore() throws Exception {
        try (PlaybackStream line = corkedStream(8000)) {
            int room = line.ring.movable();
            assertTrue(room >= 4000 && room <= 8000 && room % 4 == 0, "room of the fresh stream: " + room);
            byte[] data = new byte[3 * room];
            assertEquals(room - 400, write(line, data, room - 400, 1, 0, false), "filling the stream");
            int left = line.ring.movable();
            for (long end = System.nanoTime() + 5_000_000_000L; left < 400 && System.nanoTime() < end;) {
                Thread.sleep(1);
                left = line.ring.movable();
            }
            assertEquals(400, left, "room left");
            // While the event thread hands the ring's bytes to the server, the room
            // it shows may be less for a moment (the limit goes down before the
            // tail moves on), never more: writes larger than the room take it
            // all, in one write or more, and not a byte beyond.
            int taken = 0;
            for (long end = System.nanoTime() + 5_000_000_000L; taken < 400 && System.nanoTime() < end;) {
                int n = write(line, data, 1000, 1, 0, false);
                assertTrue(n >= 0 && taken + n <= 400, "a write larger than the room took " + n + " after " + taken);
                taken += n;
                if (n == 0) Thread.sleep(1);
            }
            assertEquals(400, taken, "writes larger than the room");
            assertEquals(0, write(line, data, 3 * room, 1, 0, false), "a write larger than the whole ring");
            long t0 = System.nanoTime();
            assertEquals(0, write(line, data, 100, 1, 50_000_000L, false), "no room comes while corked");
            assertTrue(System.nanoTime() - t0 >= 40_000_000L, "the write waited its time");
            assertEquals(room, line.written, "bytes counted as written");
            assertEquals(0, line.ring.movable());
        }
    }

    /**
     * A writer asleep in a full ring wakes when the line interrupts it (stop,
     * flush) and when the stream closes under it; after the close every
     * call answers -1, and nothing is freed under the sleeper.
     */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"interrupt", "flush", "close"})
    void writerAsleepInAFullRingWakes(String how) throws Exception {
        PlaybackStream line = corkedStream(8000);
        try {
            byte[] data = new byte[16000];
            int room = line.ring.movable();
            assertEquals(room, write(line, data, data.length, 1, 0, false), "a write of twice the ring");
            java.util.concurrent.CompletableFuture<Integer> writer = java.util.concurrent.CompletableFuture
                    .supplyAsync(() -> write(line, data, 4000, 1, 30_000_000_000L, false));
            Thread.sleep(200);
            assertTrue(!writer.isDone(), "the writer sleeps while the ring is full");
            switch (how) {
            case "interrupt" -> line.ring.interrupt();
            case "flush" -> {
                synchronized (line.callLock()) {
                    assertTrue(line.dropQueued(line.liveHandle()), "flush request made");
                }
                line.ring.interrupt();
            }
            default -> line.close();
            }
            int n = writer.get(5, java.util.concurrent.TimeUnit.SECONDS);
            if (how.equals("close")) {
                assertEquals(-1, n, "a writer whose ring closed");
                assertEquals(-1, write(line, data, 4, 1, 0, false), "a write after the close");
                assertEquals(-1, line.ring.movable());
            } else {
                assertTrue(n >= 0 && n <= 4000, "bytes put before the wake: " + n);
            }
        } finally {
            line.close();
        }
    }

    /** The loudest raw volume of the server's playback streams, from pactl. */
    private static long loudestStreamVolume() throws Exception {
        Matcher m = Pattern.compile("(?m)^\\s*Volume:.*$").matcher(TestServer.pactl("list", "sink-inputs"));
        long loudest = -1;
        while (m.find()) {
            Matcher v = Pattern.compile("(\\d+) /").matcher(m.group());
            while (v.find()) loudest = Math.max(loudest, Long.parseLong(v.group(1)));
        }
        return loudest;
    }

    /**
     * Whatever gain reaches the native entries, at the open or later, the
     * server never sets the stream louder than twice the amplitude (raw
     * volume 82570, the cube root of 2 times the norm); NaN changes nothing.
     */
    @ParameterizedTest(name = "{0} dB")
    @ValueSource(doubles = {Double.NaN, Double.POSITIVE_INFINITY, 100.0, 6.0206})
    void volumeNeverExceedsTwiceTheAmplitude(double db) throws Exception {
        long twice = 82570 + 50;
        try (PlaybackStream line = new PlaybackStream(CONNECTED.get(), new Object(), 4, 44100)) {
            synchronized (line.callLock()) {
                line.openBuffered(line.liveHandle(), "null1", 44100, 16, 16, 2, false, Formats.NATIVE_PCM, 8000, -1, -1,
                        -1, db, 0f, false, null);
            }
            assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
            long atOpen = loudestStreamVolume();
            assertTrue(atOpen > 0 && atOpen <= twice, "volume after the open " + atOpen);
            synchronized (line.callLock()) {
                ByteBuffer np = line.liveHandle();
                assertTrue(line.setVolumeDb(np, -6.0, 0f));
                assertEquals(!Double.isNaN(db), line.setVolumeDb(np, db, 0f), "request made");
            }
            long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
            long v;
            // The requests are not awaited: -6 dB (raw 52057) shows first, then the gain's volume.
            do {
                Thread.sleep(20);
                v = loudestStreamVolume();
            } while (!Double.isNaN(db) && v < 60000 && System.nanoTime() < deadline);
            assertTrue(v > 0 && v <= twice, "volume after setVolumeDb " + v);
        }
    }
}
