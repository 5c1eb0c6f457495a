package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;
import qor.audio.pulse.testkit.ConnectedProvider;
import qor.audio.pulse.testkit.RecordLayout;

import qor.audio.pulse.testkit.TestServer;

/**
 * What a playback line does with the bytes it is given: they reach the sink
 * unchanged, the positions count them, the staging buffer only grows, and a
 * second open leaves nothing of the first stream behind.
 */
class PlaybackDataTest {
    private static final long WAIT_MS = 5000;
    @RegisterExtension
    static final ConnectedProvider<PulseMixerProvider> CONNECTED = ConnectedProvider.named("playback-data");



    /** Random bytes, the same for every run of a case. */

    static PulseSourceDataLine openReady(PulseMixerProvider p, String sink, int rate, int valid, int bits,
                                         int channels, boolean bigEndian) throws InterruptedException {
        PulseSourceDataLine line = new PulseSourceDataLine(p);
        line.open(sink, rate, valid, bits, channels, bigEndian);
        assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
        return line;
    }

    /** Writes {@code data} in pieces of varying whole-frame sizes, small and large. */
    static void writeInPieces(PulseSourceDataLine line, byte[] data, int frameSize) {
        int[] frames = {1, 97, 1024, 4000, 333, 2048, 17};
        int off = 0;
        for (int i = 0; off < data.length; i++) {
            int len = Math.min(frames[i % frames.length] * frameSize, data.length - off);
            line.write(data, off, len);
            off += len;
        }
    }

    static void playOut(PulseSourceDataLine line, long timeoutMillis) throws InterruptedException {
        line.cork(false);
        line.drain();
        assertTrue(line.events().await("drained", timeoutMillis), "no drained: " + line.events());
        assertEquals(1, line.events().count("drained 1"), line.events().toString());
    }

    /**
     * bytePosition, asked again for a little while until it shows
     * {@code expected}: each call reads the latest timing update, and the one
     * that follows a drain comes a few milliseconds after it.
     */
    static long awaitBytePosition(PulseSourceDataLine line, long expected) throws InterruptedException {
        long pos = line.bytePosition();
        long deadline = System.nanoTime() + 2_000_000_000L;
        while (pos != expected && System.nanoTime() < deadline) {
            Thread.sleep(20);
            pos = line.bytePosition();
        }
        return pos;
    }

    /** Waits until everything in {@code block} has come out of the sink, and compares it all. */
    static void assertPlayedUnchanged(TestServer.PipeSink sink, byte[] block) throws InterruptedException {
        byte[] head = Arrays.copyOf(block, 64);
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
        byte[] out;
        int at;
        do {
            out = sink.bytes();
            at = TestServer.indexOf(out, head);
            if (at >= 0 && out.length - at >= block.length) break;
            Thread.sleep(50);
        } while (System.nanoTime() < deadline);
        if (at < 0) fail("the start of the written block never came out of the sink (" + out.length + " bytes out)");
        if (out.length - at < block.length)
            fail("only " + (out.length - at) + " of " + block.length + " bytes came out of the sink");
        for (int i = 0; i < block.length; i++) {
            if (out[at + i] != block[i])
                fail("byte " + i + " of " + block.length + " changed: wrote " + block[i] + ", sink gave " + out[at + i]);
        }
    }

    /** The line's native record, read through its handle at the offsets the build placed its fields. */
    static final class Record {
        static final int PA_STREAM = RecordLayout.offset("playback.paStream");
        static final int NATIVE_BUF = RecordLayout.offset("playback.nativeBuf");
        static final int NATIVE_BUF_LEN = RecordLayout.offset("playback.nativeBufLen");
        final long paStream, nativeBuf;
        final int nativeBufLen;

        Record(PulseLine line) {
            synchronized (line.core) {
                ByteBuffer h = line.core.live().duplicate().order(ByteOrder.nativeOrder());
                assertTrue(h.capacity() >= NATIVE_BUF_LEN + 4, "record of " + h.capacity() + " bytes");
                paStream = h.getLong(PA_STREAM);
                nativeBuf = h.getLong(NATIVE_BUF);
                nativeBufLen = h.getInt(NATIVE_BUF_LEN);
            }
        }
    }

    @ParameterizedTest(name = "{0} {1} Hz {2} ch, {6} ms")
    @CsvSource({
        // pipe format, rate, channels, valid bits, sample bits, big-endian, milliseconds
        "s16le,    44100, 2, 16, 16, false, 2000",
        "s16be,    48000, 2, 16, 16, true,  300",
        "u8,       22050, 1,  8,  8, false, 300",
        "s24le,    44100, 2, 24, 24, false, 300",
        "s24be,    48000, 1, 24, 24, true,  300",
        "s24-32le, 44100, 2, 24, 32, false, 300",
        "s32le,    48000, 2, 32, 32, false, 300",
        "s32be,    44100, 2, 32, 32, true,  300",
    })
    void bytesReachTheSinkUnchanged(String format, int rate, int channels, int valid, int bits, boolean bigEndian,
                                    int millis) throws Exception {
        int frameSize = channels * bits / 8;
        byte[] block = TestServer.noise(rate * millis / 1000 * frameSize, format.hashCode());
        try (TestServer.PipeSink sink = TestServer.pipeSink(format, rate, channels);
             PulseSourceDataLine line = openReady(CONNECTED.get(), sink.name, rate, valid, bits, channels, bigEndian)) {
            writeInPieces(line, block, frameSize);
            playOut(line, millis + WAIT_MS);
            assertPlayedUnchanged(sink, block);
        }
    }

    @Test
    void positionsCountWhatWasPlayed() throws Exception {
        int bytes = 88200; // 0.5 s at 44100 Hz, 16-bit stereo
        long micros = 500_000;
        try (PulseSourceDataLine line = new PulseSourceDataLine(CONNECTED.get())) {
            line.open("pipe1", 44100, 16, 16, 2, false);
            long notReadyBytes = line.bytePosition(), notReadyUsec = line.usecPosition();
            // The server may have answered already (a slow JVM, the
            // sanitizer): only a line still not ready after both calls
            // was not ready during them. The state never goes back.
            if (line.streamState() != PulseLine.StreamState.READY) {
                assertEquals(0, notReadyBytes, "line not ready yet");
                assertEquals(0, notReadyUsec, "line not ready yet");
            }
            assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
            assertEquals(0, line.bytePosition(), "fresh corked line");
            Thread.sleep(300); // timing updates have come by now
            assertEquals(0, line.bytePosition(), "corked line with nothing written");

            writeInPieces(line, TestServer.noise(bytes, 7), 4);
            playOut(line, WAIT_MS);
            assertEquals(bytes, awaitBytePosition(line, bytes), "bytePosition after the drain");
            long usec = line.usecPosition();
            // The duration less the sink's latency, which the pipe sink keeps
            // well below half a second.
            assertTrue(usec > micros - 450_000 && usec <= micros + 100_000,
                    "usecPosition " + usec + " for " + micros + " us played");
        }
    }

    @Test
    void stagingBufferGrowsOnlyForLongerWrites() throws Exception {
        try (PulseSourceDataLine line = openReady(CONNECTED.get(), "null1", 44100, 16, 16, 2, false)) {
            assertEquals(4096, new Record(line).nativeBufLen, "after open");
            byte[] data = new byte[20000];
            line.write(data, 0, 10000);
            Record grown = new Record(line);
            assertEquals(10000, grown.nativeBufLen, "after a write of 10000");
            line.write(data, 0, 5000);
            assertEquals(10000, new Record(line).nativeBufLen, "after a write of 5000");
            for (int i = 0; i < 5; i++) line.write(data, i * 4, 10000);
            Record steady = new Record(line);
            assertEquals(10000, steady.nativeBufLen, "after writes of 10000");
            assertEquals(grown.nativeBuf, steady.nativeBuf, "writes of steady size reallocated the buffer");
            line.write(data, 0, 12000);
            assertEquals(12000, new Record(line).nativeBufLen, "after a write of 12000");
        }
    }

    @ParameterizedTest(name = "close before the second open: {0}")
    @ValueSource(booleans = {true, false})
    void secondOpenDropsTheFirstStream(boolean closeFirst) throws Exception {
        int before = TestServer.streams();
        try (PulseSourceDataLine line = openReady(CONNECTED.get(), "null1", 44100, 16, 16, 2, false)) {
            assertEquals(before + 1, TestServer.streams());
            line.write(new byte[10000], 0, 10000);
            if (closeFirst) {
                line.disconnect();
                assertTrue(line.events().await("streamTerminated", WAIT_MS), line.events().toString());
            }
            int eventsBefore = line.events().events().size();
            line.open("null48", 48000, 16, 16, 2, false);
            assertEquals(4096, new Record(line).nativeBufLen, "staging buffer of the second open");
            assertTrue(line.events().await("streamReady", 2, WAIT_MS), "second stream not ready: " + line.events());
            assertEquals(before + 1, TestServer.awaitStreamsAtMost(before + 1, WAIT_MS),
                    "the first stream is still on the server");

            byte[] block = TestServer.noise(19200, 3); // 0.1 s
            line.write(block, 0, block.length);
            playOut(line, WAIT_MS);
            assertEquals(block.length, awaitBytePosition(line, block.length), "bytePosition of the second stream");
            // Nothing of the first stream reached the line after the second open.
            assertEquals(List.of("streamReady", "corkStatusChanged 1", "drained 1"),
                    line.events().events().subList(eventsBefore, line.events().events().size()));
            assertEquals(PulseLine.StreamState.READY, line.streamState());
        }
        assertEquals(before, TestServer.awaitStreamsAtMost(before, WAIT_MS), "stream left after release");
    }
}
