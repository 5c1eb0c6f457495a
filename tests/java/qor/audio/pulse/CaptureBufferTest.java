package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.time.Duration;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.ConnectedProvider;
import qor.audio.pulse.testkit.RecordLayout;

/**
 * The capture line's staging buffer and buffer attributes as its record holds
 * them (read through the handle): the size open gives the buffer, growth to
 * the largest fragment, the counters, and the attributes of the stream.
 */
class CaptureBufferTest {
    private static final long WAIT_MS = 10_000;

    // The fields of the record that the tests read, where the build placed them.
    static final int BUFF_ATTR = RecordLayout.offset("capture.buffAttr");
    static final int FRAGSIZE = RecordLayout.offset("capture.buffAttr.fragsize");
    static final int PA_STREAM = RecordLayout.offset("capture.paStream");
    static final int NBUF = RecordLayout.offset("capture.nBuf");
    static final int NBUFSIZE = RecordLayout.offset("capture.nBufSize");
    static final int NBUFAVAIL = RecordLayout.offset("capture.nBufAvail");
    static final int NBUFPOS = RecordLayout.offset("capture.nBufPos");

    @RegisterExtension
    static final ConnectedProvider<PulseMixerProvider> CONNECTED = ConnectedProvider.named("capture-buffer-test");

    static ByteBuffer record(PulseLine line) {
        ByteBuffer h = line.handleForTests().duplicate().order(ByteOrder.nativeOrder());
        assertTrue(h.capacity() >= NBUFPOS + 4, "handle capacity " + h.capacity());
        return h;
    }

    static int field(PulseLine line, int offset) {
        return record(line).getInt(offset);
    }

    static long pointer(PulseLine line, int offset) {
        return record(line).getLong(offset);
    }

    /** The invariants of the staging fields. */
    static void assertStagingConsistent(PulseLine line) {
        int size = field(line, NBUFSIZE);
        int avail = field(line, NBUFAVAIL);
        long pos = Integer.toUnsignedLong(field(line, NBUFPOS));
        assertTrue(avail >= 0 && pos + avail <= size, "nBufSize " + size + ", nBufAvail " + avail + ", nBufPos " + pos);
    }

    /**
     * Reads a ready line with reads larger than any fragment until {@code bytes}
     * came, checking the staging invariants after each read; returns the
     * largest single read (one fragment).
     */
    static int readChecked(PulseTargetDataLine line, int bytes) throws Exception {
        byte[] buf = new byte[1 << 20];
        int got = 0, largest = 0;
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
        while (got < bytes) {
            assertTrue(System.nanoTime() < deadline, "only " + got + " bytes came");
            int n = line.read(buf, 0, buf.length);
            assertStagingConsistent(line);
            assertEquals(0, field(line, NBUFAVAIL), "a read of 1 MiB takes a whole fragment");
            if (n == 0) Thread.sleep(2);
            got += n;
            largest = Math.max(largest, n);
        }
        return largest;
    }

    @ParameterizedTest(name = "bufferSize {0}, fragment size {1}")
    @CsvSource({
        // bufferSize, paBufFragSize, nBufSize after open (0: the one it had)
        "100, 4410, 100",
        "4096, -1, 4096",
        "0, 4410, 0",
        "-1, -1, 0",
        "-4096, 1000, 0",
    })
    void openSizesTheStagingBufferAndReadsGrowIt(int bufferSize, int fragSize, int expectedSize) throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(30), () -> {
            try (PulseTargetDataLine line = new PulseTargetDataLine(CONNECTED.get())) {
                assertEquals(2048, field(line, NBUFSIZE), "init's staging buffer");
                assertEquals(0, field(line, NBUFAVAIL));
                assertEquals(0, field(line, NBUFPOS));
                assertEquals(0, pointer(line, PA_STREAM));
                long initBlock = pointer(line, NBUF);
                assertNotEquals(0, initBlock);

                line.open("sine", 44100, 16, 16, 2, false, fragSize, bufferSize);
                int size = field(line, NBUFSIZE);
                assertEquals(expectedSize == 0 ? 2048 : expectedSize, size);
                if (bufferSize <= 0) assertEquals(initBlock, pointer(line, NBUF), "the block is kept");
                assertEquals(0, field(line, NBUFAVAIL));
                assertEquals(0, field(line, NBUFPOS));
                assertNotEquals(0, pointer(line, PA_STREAM));
                ByteBuffer r = record(line);
                assertEquals(fragSize, r.getInt(FRAGSIZE), "fragsize");
                for (int i = 0; i < 4; i++)
                    assertEquals(-1, r.getInt(BUFF_ATTR + 4 * i), "maxlength, tlength, prebuf, minreq");

                assertTrue(line.awaitReady(WAIT_MS), line.events().toString());
                int largest = readChecked(line, 44100);
                int grown = field(line, NBUFSIZE);
                assertTrue(grown >= largest, "nBufSize " + grown + " holds the largest fragment " + largest);
                assertTrue(grown >= size, "the buffer never shrinks");
                if (bufferSize == 100) assertTrue(grown > 100, "a fragment larger than 100 bytes grew it");
                line.disconnect();
            }
        });
    }

    @Test
    void reopenDiscardsStagedBytesAndKeepsTheGrownBuffer() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(30), () -> {
            try (PulseTargetDataLine line = new PulseTargetDataLine(CONNECTED.get())) {
                line.open("sine", 44100, 16, 16, 2, false, 8820, 100);
                assertTrue(line.awaitReady(WAIT_MS), line.events().toString());
                byte[] buf = new byte[64];
                long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
                while (field(line, NBUFAVAIL) == 0) {
                    assertTrue(System.nanoTime() < deadline, "no data from the sine source");
                    if (line.read(buf, 0, 10) == 0) Thread.sleep(2);
                }
                assertTrue(field(line, NBUFPOS) > 0);
                int grown = field(line, NBUFSIZE);
                long block = pointer(line, NBUF);
                assertTrue(grown > 100, "grown to a fragment: " + grown);

                line.open("sine", 44100, 16, 16, 2, false, 8820, 0);
                assertEquals(0, field(line, NBUFAVAIL), "staged bytes of the earlier stream are discarded");
                assertEquals(0, field(line, NBUFPOS));
                assertEquals(grown, field(line, NBUFSIZE));
                assertEquals(block, pointer(line, NBUF));
                assertTrue(line.events().await("streamReady", 2, WAIT_MS), line.events().toString());
                readChecked(line, 17640);
                line.disconnect();
            }
        });
    }
}
