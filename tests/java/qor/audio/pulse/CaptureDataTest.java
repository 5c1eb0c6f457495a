package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.ConnectedProvider;

import qor.audio.pulse.testkit.TestServer;

/**
 * What a capture line delivers: bytes written into the pipe source arrive
 * unchanged through many small reads that never wait, bytes staged before a
 * flush survive it, the positions follow what was taken, and several lines
 * on one source each get everything.
 */
class CaptureDataTest {
    private static final long WAIT_MS = 10_000;
    /** One second of s16le stereo at 44100 Hz. */
    private static final int SECOND = 176_400;
    /** A read that takes this long is taken for a hang; reads are meant to return at once. */
    private static final long HANG_NANOS = 5_000_000_000L;

    @RegisterExtension
    static final ConnectedProvider<PulseMixerProvider> CONNECTED = ConnectedProvider.named("capture-data-test");




    static PulseTargetDataLine openReady(String source, int fragSize) throws InterruptedException {
        PulseTargetDataLine line = new PulseTargetDataLine(CONNECTED.get());
        line.open(source, 44100, 16, 16, 2, false, fragSize, 0);
        assertTrue(line.awaitReady(WAIT_MS), "stream not ready: " + line.events());
        return line;
    }

    /** Writes a block into the pipe source from a thread of its own, in pieces of whole frames. */
    static final class Feed {
        private final Thread writer;
        private volatile IOException failure;

        Feed(byte[] block) {
            writer = new Thread(() -> {
                try (OutputStream o = TestServer.pipeSourceWriter()) {
                    for (int off = 0; off < block.length; off += 4096) o.write(block, off, Math.min(4096, block.length - off));
                } catch (IOException e) {
                    failure = e;
                }
            }, "pipe-source-feed");
            writer.setDaemon(true);
            writer.start();
        }

        boolean done() {
            return !writer.isAlive();
        }

        void assertWritten() throws InterruptedException {
            writer.join(WAIT_MS);
            assertTrue(done(), "the writer is still blocked");
            assertNull(failure, "writing the pipe source failed");
        }
    }

    /** Polls one line with reads of a fixed size and keeps what came. */
    static final class Reader {
        final PulseTargetDataLine line;
        final int len;
        final byte[] buf;
        final ByteArrayOutputStream got = new ByteArrayOutputStream();
        int calls;
        long slowest;

        Reader(PulseTargetDataLine line, int len) {
            this.line = line;
            this.len = len;
            this.buf = new byte[len];
        }

        int read() throws IOException {
            long t0 = System.nanoTime();
            int n = line.read(buf, 0, len);
            long took = System.nanoTime() - t0;
            slowest = Math.max(slowest, took);
            assertTrue(took < HANG_NANOS, "a read call hung for " + took / 1_000_000 + " ms");
            assertTrue(n >= 0 && n <= len, "read returned " + n + " for " + len);
            calls++;
            got.write(buf, 0, n);
            return n;
        }

        byte[] bytes() {
            return got.toByteArray();
        }

        /** Where {@code block} starts in what came, once all of it came; -1 before. */
        int whole(byte[] block) {
            byte[] b = bytes();
            int at = TestServer.indexOf(b, Arrays.copyOf(block, 64));
            return at >= 0 && b.length >= at + block.length ? at : -1;
        }
    }

    /** Polls every reader (sleeping a little when none had data) until each holds the whole block. */
    static void readUntilWhole(List<Reader> readers, byte[] block) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + 30_000_000_000L;
        List<Reader> left = new ArrayList<>(readers);
        while (!left.isEmpty()) {
            if (System.nanoTime() > deadline) fail("the block did not arrive whole; got " + left.get(0).got.size());
            int n = 0;
            for (Reader r : left) n += r.read();
            if (n == 0) {
                Thread.sleep(2);
                left.removeIf(r -> r.whole(block) >= 0);
            }
        }
    }

    static void assertHoldsBlock(Reader r, byte[] block) {
        byte[] b = r.bytes();
        int at = r.whole(block);
        assertTrue(at >= 0, "block not found in " + b.length + " bytes");
        for (int i = 0; i < block.length; i++)
            if (b[at + i] != block[i]) fail("byte " + i + " of the block differs (found at " + at + ")");
    }

    /** After everything written was taken, every read finds nothing and returns 0 at once. */
    static void assertReadsFindNothing(Reader r) throws IOException, InterruptedException {
        for (int i = 0; i < 100; i++) {
            assertEquals(0, r.read(), "nothing more was written");
            Thread.sleep(1);
        }
    }

    @ParameterizedTest(name = "fragment size {0}, reads of {1}")
    @CsvSource({"-1, 1000", "4410, 1000", "17640, 333"})
    void bytesOfThePipeSourceArriveUnchanged(int fragSize, int readLen) throws Exception {
        byte[] block = TestServer.noise(SECOND, 41 + fragSize);
        assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
            try (PulseTargetDataLine line = openReady("pipesrc", fragSize)) {
                Reader r = new Reader(line, readLen);
                Feed feed = new Feed(block);
                readUntilWhole(List.of(r), block);
                feed.assertWritten();
                assertHoldsBlock(r, block);
                assertTrue(r.calls > SECOND / readLen, "many reads: " + r.calls);
                assertReadsFindNothing(r);
                line.disconnect();
            }
        });
    }

    @Test
    void severalLinesOnOneSourceEachGetTheWholeBlock() throws Exception {
        byte[] block = TestServer.noise(SECOND, 7);
        assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
            List<PulseTargetDataLine> lines = new ArrayList<>();
            try {
                int[][] shapes = {{-1, 1000}, {1764, 777}, {4000, 4096}};
                List<Reader> readers = new ArrayList<>();
                for (int[] s : shapes) {
                    PulseTargetDataLine l = openReady("pipesrc", s[0]);
                    lines.add(l);
                    readers.add(new Reader(l, s[1]));
                }
                Feed feed = new Feed(block);
                readUntilWhole(readers, block);
                feed.assertWritten();
                for (Reader r : readers) {
                    assertHoldsBlock(r, block);
                    assertReadsFindNothing(r);
                }
            } finally {
                for (PulseTargetDataLine l : lines) l.close();
            }
        });
    }

    @Test
    void bytesStagedBeforeAFlushAreStillDelivered() throws Exception {
        byte[] block = TestServer.noise(SECOND, 99);
        assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
            try (PulseTargetDataLine line = openReady("pipesrc", 4410)) {
                Reader r = new Reader(line, 100);
                Feed feed = new Feed(block);
                // Small reads until the block has begun and part of a fragment is staged.
                long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
                int at;
                while (true) {
                    assertTrue(System.nanoTime() < deadline, "the block did not begin");
                    if (r.read() == 0) Thread.sleep(1);
                    at = TestServer.indexOf(r.bytes(), Arrays.copyOf(block, 64));
                    if (at >= 0 && CaptureBufferTest.field(line, CaptureBufferTest.NBUFAVAIL) > 0) break;
                }
                int staged = CaptureBufferTest.field(line, CaptureBufferTest.NBUFAVAIL);
                int taken = r.got.size() - at;

                line.flush();
                assertTrue(line.events().await("flushed", WAIT_MS), "no flushed: " + line.events());
                assertEquals(List.of("streamReady", "flushed 1"), line.events().events());

                int before = r.got.size();
                while (r.got.size() - before < staged) assertTrue(r.read() > 0, "a staged byte went missing");
                assertEquals(staged, r.got.size() - before, "reads stop at the end of the staged fragment");
                byte[] b = r.bytes();
                for (int i = 0; i < staged; i++)
                    assertEquals(block[taken + i], b[before + i], "staged byte " + i + " after the flush");

                // Take the rest, so that the writer finishes.
                while (!feed.done()) if (r.read() == 0) Thread.sleep(1);
                feed.assertWritten();
                while (r.read() > 0) {
                    // what the server still held
                }
                line.disconnect();
                assertTrue(line.events().await("streamTerminated", WAIT_MS), line.events().toString());
            }
        });
    }

    /** Polls bytePosition (each call asks for fresh timing information) until it reaches {@code atLeast}. */
    static void awaitBytePosition(PulseTargetDataLine line, long atLeast) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
        long pos;
        while ((pos = line.bytePosition()) < atLeast) {
            assertTrue(System.nanoTime() < deadline, "bytePosition " + pos + " after reading " + atLeast);
            Thread.sleep(20);
        }
    }

    @Test
    void positionsFollowWhatWasTaken() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
            try (PulseTargetDataLine line = openReady("sine", 4410)) {
                assertEquals(0, line.bytePosition(), "no timing information yet on a fresh stream");
                Reader r = new Reader(line, 1000);
                while (r.got.size() < SECOND / 5) if (r.read() == 0) Thread.sleep(2);
                long read = r.got.size();

                awaitBytePosition(line, read);
                long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
                long u1;
                while ((u1 = line.usecPosition()) <= 0) {
                    assertTrue(System.nanoTime() < deadline, "no stream time");
                    line.bytePosition();
                    Thread.sleep(20);
                }
                // Another fifth of a second of audio, then the time must have moved on.
                int more = r.got.size() + SECOND / 5;
                while (r.got.size() < more) if (r.read() == 0) Thread.sleep(2);
                deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
                long u2;
                while ((u2 = line.usecPosition()) <= u1) {
                    assertTrue(System.nanoTime() < deadline, "usecPosition stayed at " + u2);
                    line.bytePosition();
                    r.read();
                    Thread.sleep(20);
                }
                awaitBytePosition(line, more);
                line.disconnect();
            }
        });
    }
}
