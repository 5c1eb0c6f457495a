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
    static final ConnectedProvider<Connection> CONNECTED = new ConnectedProvider<>("playback-stream", Connection::new);

    /**
     * The quiet write hands over nothing while fewer than min(len, minimum)
     * bytes fit, and all that fits otherwise. The stream stays corked, so
     * the room only shrinks by what is written.
     */
    @Test
    void quietWriteHandsOverNothingBelowItsMinimum() throws Exception {
        try (PlaybackStream line = new PlaybackStream(CONNECTED.get(), new Object())) {
            synchronized (line.callLock()) {
                ByteBuffer np = line.liveHandle();
                line.openBuffered(np, "null1", 44100, 16, 16, 2, false, Formats.NATIVE_PCM, 8000, -1, -1, -1, Double.NaN,
                        false, null);
            }
            assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
            synchronized (line.callLock()) {
                ByteBuffer np = line.liveHandle();
                int room = line.writableSize(np);
                assertTrue(room >= 4000 && room % 4 == 0, "room of the fresh stream: " + room);
                byte[] data = new byte[room];
                assertEquals(room - 400, line.writeQuiet(np, data, 0, room - 400, 1), "filling the stream");
                int[][] cases = { // len, minimum, taken; 400 bytes fit at first
                    {1000, 800, 0}, {1000, 404, 0}, {200, 800, 200}, {1000, 200, 200}, {4, 1, 0},
                };
                for (int[] c : cases) {
                    assertEquals(c[2], line.writeQuiet(np, data, 0, c[0], c[1]),
                            "len " + c[0] + ", minimum " + c[1]);
                }
                assertEquals(0, line.writableSize(np), "room left");
            }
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
        try (PlaybackStream line = new PlaybackStream(CONNECTED.get(), new Object())) {
            synchronized (line.callLock()) {
                line.openBuffered(line.liveHandle(), "null1", 44100, 16, 16, 2, false, Formats.NATIVE_PCM, 8000, -1, -1,
                        -1, db, false, null);
            }
            assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
            long atOpen = loudestStreamVolume();
            assertTrue(atOpen > 0 && atOpen <= twice, "volume after the open " + atOpen);
            synchronized (line.callLock()) {
                ByteBuffer np = line.liveHandle();
                assertTrue(line.setVolumeDb(np, -6.0));
                assertEquals(!Double.isNaN(db), line.setVolumeDb(np, db), "request made");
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
