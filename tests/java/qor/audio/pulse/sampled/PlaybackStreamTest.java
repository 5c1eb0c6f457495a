package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import qor.audio.pulse.testkit.ConnectedProvider;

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
}
