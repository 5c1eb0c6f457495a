package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;
import static qor.audio.pulse.testkit.JavaxLines.CD;
import static qor.audio.pulse.testkit.JavaxLines.concat;
import static qor.audio.pulse.testkit.JavaxLines.mixer;
import static qor.audio.pulse.testkit.JavaxLines.playback;

import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;
import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.Line;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;
import qor.audio.pulse.sampled.scenarios.SteadyCalls;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.ClassPipeSink;
import qor.audio.pulse.testkit.TestServer;

/**
 * The playback and capture lines through javax.sound.sampled in this JVM
 * (AudioSystem finds the provider through its service registration), on the
 * shared server: latency, gain and mute, the javadoc's bad inputs, and the
 * early returns of blocking calls.
 */
class DataLinesTest {
    private static final Duration WATCHDOG = Duration.ofSeconds(30);
    @RegisterExtension
    static final ClassPipeSink sink = ClassPipeSink.cd();

    // ---- latency

    /**
     * A click written behind a full buffer reaches the sink's monitor after
     * about the buffer's length: a small buffer gives a clearly smaller
     * delay than a large one.
     */
    @Test
    void latencyFollowsTheBufferSize() throws Exception {
        String name = "latency_" + ProcessHandle.current().pid();
        String module = TestServer.pactl("load-module", "module-null-sink", "sink_name=" + name, "rate=44100",
                "norewinds=1").trim();
        try {
            long small = clickDelayNanos(name, 44100 * 4 / 50);  // 20 ms
            long large = clickDelayNanos(name, 44100 * 4 / 2);   // 500 ms
            assertTrue(small * 2 < large, "delay with a 20 ms buffer " + small / 1_000_000 + " ms, with a 500 ms buffer "
                    + large / 1_000_000 + " ms");
        } finally {
            TestServer.pactl("unload-module", module);
        }
    }

    private static long clickDelayNanos(String sinkName, int bufferSize) throws Exception {
        return assertTimeoutPreemptively(WATCHDOG, () -> {
            TargetDataLine monitor = (TargetDataLine) mixer(sinkName + ".monitor")
                    .getLine(new DataLine.Info(TargetDataLine.class, CD));
            SourceDataLine out = playback(sinkName);
            monitor.open(CD, 44100 * 4 / 50);
            out.open(CD, bufferSize);
            AtomicLong clickWritten = new AtomicLong();
            AtomicLong clickHeard = new AtomicLong();
            Thread writer = new Thread(() -> {
                byte[] silence = new byte[220 * 4]; // 5 ms
                byte[] click = new byte[silence.length];
                for (int i = 0; i < click.length; i += 2) click[i + 1] = 0x60;
                long end = System.nanoTime() + 3_000_000_000L;
                int pieces = 0;
                while (System.nanoTime() < end && out.isOpen() && clickHeard.get() == 0) {
                    // A second of silence first: the buffer is full when the click comes.
                    if (++pieces == 200) {
                        out.write(click, 0, click.length);
                        clickWritten.set(System.nanoTime());
                    } else {
                        out.write(silence, 0, silence.length);
                    }
                }
            });
            try {
                monitor.start();
                out.start();
                writer.start();
                byte[] buf = new byte[220 * 4];
                long end = System.nanoTime() + 5_000_000_000L;
                while (clickHeard.get() == 0 && System.nanoTime() < end) {
                    int n = monitor.read(buf, 0, buf.length);
                    for (int i = 0; i + 1 < n; i += 2) {
                        if (Math.abs((short) ((buf[i] & 0xff) | (buf[i + 1] << 8))) > 8000 && clickWritten.get() != 0) {
                            clickHeard.set(System.nanoTime());
                            break;
                        }
                    }
                }
                writer.join();
            } finally {
                out.close();
                monitor.close();
            }
            assertTrue(clickHeard.get() != 0, "the click was not heard on the monitor");
            return clickHeard.get() - clickWritten.get();
        });
    }

    /**
     * What a line is heard after, as the server has it: what the server
     * holds of the line (its target length) and the sink's latency. A line
     * that has its sink to itself gets its buffer for the two together;
     * with more than four of the program's lines on the sink, each holds
     * its whole buffer (and the sink most of another: what carries many
     * lines over a server that is late with its requests), and with four
     * again they go back. getBufferSize() is the buffer asked for
     * throughout. Large buffers (requests of a sixteenth) are heard within
     * theirs too.
     */
    @ParameterizedTest(name = "buffer {0} ms")
    @ValueSource(ints = {10, 20, 50, 100, 200})
    void aLineAloneOnItsSinkIsHeardAfterItsBuffer(int bufferMs) throws Exception {
        // PipeWire's pulse server sets its graph's quantum itself and shows no
        // latency a sink's streams asked for.
        org.junit.jupiter.api.Assumptions.assumeFalse("pipewire".equals(System.getenv("QOR_TEST_SERVER_KIND")),
                "the sink's latency as asked for is PulseAudio's");
        String name = "alone_" + ProcessHandle.current().pid();
        String module = TestServer.pactl("load-module", "module-null-sink", "sink_name=" + name, "rate=44100",
                "norewinds=1").trim();
        int size = 44100 * 4 * bufferMs / 1000;
        List<SourceDataLine> lines = new java.util.ArrayList<>();
        try {
            assertTimeoutPreemptively(WATCHDOG, () -> {
                // From 100 ms on the sink's own most latency (50 ms for a null
                // sink here) is below what a crowded sink's lines ask for:
                // those buffers are checked alone.
                for (int n : bufferMs >= 100 ? new int[] {1} : new int[] {1, 5, 4}) {
                    while (lines.size() > n) lines.remove(lines.size() - 1).close();
                    while (lines.size() < n) {
                        SourceDataLine out = playback(name);
                        out.open(CD, size);
                        out.start();
                        lines.add(out);
                    }
                    String held = awaitHeld(name, lines, size, n > 4);
                    assertTrue(held.isEmpty(), n + " lines of " + bufferMs + " ms on the sink: " + held);
                    for (SourceDataLine out : lines) assertEquals(size, out.getBufferSize());
                }
            });
        } finally {
            for (SourceDataLine out : lines) out.close();
            TestServer.pactl("unload-module", module);
        }
    }

    /**
     * Waits (5 s at most) until every line's target length and the sink's
     * latency are as a line alone (crowded false) or among many should have
     * them; what is not, or "" when all are.
     */
    private static String awaitHeld(String sinkName, List<SourceDataLine> lines, int size, boolean crowded)
            throws Exception {
        long bufferUs = size / 4 * 1_000_000L / 44100;
        String wrong = "";
        for (long end = System.nanoTime() + 5_000_000_000L; System.nanoTime() < end; Thread.sleep(20)) {
            long sinkUs = configuredLatencyUs(sinkName);
            StringBuilder w = new StringBuilder();
            for (SourceDataLine out : lines) {
                SourceLine line = (SourceLine) out;
                int[] attr = new int[5];
                if (!line.request(line.stream, (st, np) -> st.bufferAttr(np, attr))) {
                    w.append("no buffer metrics; ");
                    continue;
                }
                long heldUs = attr[1] / 4 * 1_000_000L / 44100;
                boolean ok = crowded ? attr[1] == size && sinkUs > bufferUs / 2
                        : heldUs + sinkUs <= bufferUs + 100 && heldUs > bufferUs / 2;
                if (!ok) w.append("held ").append(heldUs).append(" us with the sink at ").append(sinkUs).append(" us; ");
            }
            wrong = w.toString();
            if (wrong.isEmpty()) break;
        }
        return wrong;
    }

    /** The sink's latency as its streams have asked for it ("configured" in pactl's listing), in us. */
    private static long configuredLatencyUs(String sinkName) throws Exception {
        boolean in = false;
        for (String l : TestServer.pactl("list", "sinks").split("\n")) {
            String t = l.trim();
            if (t.startsWith("Name: ")) in = t.substring(6).equals(sinkName);
            java.util.regex.Matcher m = java.util.regex.Pattern.compile("configured (\\d+) usec").matcher(t);
            if (in && t.startsWith("Latency: ") && m.find()) return Long.parseLong(m.group(1));
        }
        return -1;
    }

    // ---- gain and mute

    private static long sumOfMagnitudes(byte[] b, int from, int to) {
        long s = 0;
        for (int i = from; i + 1 < to; i += 2) s += Math.abs((short) ((b[i] & 0xff) | (b[i + 1] << 8)));
        return s;
    }

    /**
     * The sink receives the noise as written at 0 dB, at half its amplitude
     * at -6 dB, and nothing but zeros when muted.
     */
    @ParameterizedTest(name = "{0} dB, muted {1}")
    @CsvSource({"0, false", "-6.0206, false", "0, true"})
    void gainAndMuteChangeWhatTheSinkReceives(float db, boolean muted) throws Exception {
        try (TestServer.PipeSink own = TestServer.pipeSink("s16le", 44100, 2)) {
            byte[] data = TestServer.noise(44100 * 4 / 4, Float.floatToIntBits(db) + (muted ? 1 : 0));
            assertTimeoutPreemptively(WATCHDOG, () -> {
                SourceDataLine line = playback(own.name);
                line.open(CD);
                if (db != 0) ((FloatControl) line.getControl(FloatControl.Type.MASTER_GAIN)).setValue(db);
                if (muted) ((BooleanControl) line.getControl(BooleanControl.Type.MUTE)).setValue(true);
                line.start();
                line.write(data, 0, data.length);
                line.drain();
                line.close();
            });
            byte[] got = own.bytes();
            if (muted) {
                assertTrue(got.length >= data.length, "the sink wrote less than was played");
                assertEquals(0, sumOfMagnitudes(got, 0, got.length), "a muted line was heard");
            } else if (db == 0) {
                assertTrue(own.awaitContains(data, 3000), "the noise did not arrive intact");
            } else {
                double ratio = (double) sumOfMagnitudes(got, 0, got.length) / sumOfMagnitudes(data, 0, data.length);
                assertTrue(Math.abs(ratio - 0.5) < 0.02, "amplitude ratio " + ratio);
            }
        }
    }

    /** Noise of 16-bit samples within +-8192: twice as loud still fits. */
    static byte[] quietNoise(int bytes, long seed) {
        byte[] b = TestServer.noise(bytes, seed);
        for (int i = 0; i + 1 < b.length; i += 2) b[i + 1] = (byte) (b[i + 1] >> 2);
        return b;
    }

    private static int peak(byte[] b) {
        int p = 0;
        for (int i = 0; i + 1 < b.length; i += 2) p = Math.max(p, Math.abs((short) ((b[i] & 0xff) | (b[i + 1] << 8))));
        return p;
    }

    static Stream<Arguments> gains() {
        float max = GainControls.MAX_DB;
        Stream.Builder<Arguments> b = Stream.builder();
        for (boolean beforeOpen : new boolean[] {true, false}) {
            // value, refused, expected amplitude ratio
            b.add(arguments(0f, false, 1.0, beforeOpen));
            b.add(arguments(max, false, 2.0, beforeOpen));
            b.add(arguments(-6.0206f, false, 0.5, beforeOpen));
            b.add(arguments(GainControls.MIN_DB, false, 0.0, beforeOpen));
            b.add(arguments(40f, true, 1.0, beforeOpen));
            b.add(arguments(-100f, true, 1.0, beforeOpen));
            b.add(arguments(Float.NaN, true, 1.0, beforeOpen));
            b.add(arguments(Float.POSITIVE_INFINITY, true, 1.0, beforeOpen));
            b.add(arguments(Float.NEGATIVE_INFINITY, true, 1.0, beforeOpen));
        }
        return b.build();
    }

    /**
     * MASTER_GAIN set before the open or while the line plays: values in
     * range reach the sink as their amplitude, the others (out of range,
     * NaN, infinities) are refused and leave the gain as it was; nothing
     * at the sink is ever louder than the maximum, twice the amplitude.
     */
    @ParameterizedTest(name = "{0} dB, set before the open {3}")
    @MethodSource("gains")
    void gainIsNeverLouderThanItsMaximumAtTheSink(float db, boolean refused, double ratio, boolean beforeOpen)
            throws Exception {
        try (TestServer.PipeSink own = TestServer.pipeSink("s16le", 44100, 2)) {
            byte[] data = quietNoise(44100 * 4 / 4, Float.floatToIntBits(db) + (beforeOpen ? 1 : 0));
            assertTimeoutPreemptively(WATCHDOG, () -> {
                SourceDataLine line = playback(own.name);
                FloatControl gain = (FloatControl) line.getControl(FloatControl.Type.MASTER_GAIN);
                Runnable set = () -> {
                    if (refused) assertThrows(IllegalArgumentException.class, () -> gain.setValue(db));
                    else gain.setValue(db);
                    assertEquals(refused ? 0f : db, gain.getValue(), "the control's value");
                };
                if (beforeOpen) set.run();
                line.open(CD);
                line.start();
                if (!beforeOpen) set.run();
                line.write(data, 0, data.length);
                line.drain();
                line.close();
            });
            byte[] got = own.bytes();
            assertTrue(got.length >= data.length, "the sink wrote less than was played");
            assertTrue(peak(got) <= 2 * peak(data) + 2, "peak " + peak(got) + " above twice the input's " + peak(data));
            double measured = (double) sumOfMagnitudes(got, 0, got.length) / sumOfMagnitudes(data, 0, data.length);
            assertEquals(ratio, measured, 0.02 + ratio * 0.02, "amplitude ratio at the sink");
        }
    }

    // ---- bad input

    interface Call {
        void on(SourceDataLine line, byte[] b) throws Exception;
    }

    static Stream<Arguments> badPlaybackCalls() {
        return Stream.of(
                arguments("partial frame", IllegalArgumentException.class, (Call) (l, b) -> l.write(b, 0, 6)),
                arguments("negative length", IllegalArgumentException.class, (Call) (l, b) -> l.write(b, 0, -4)),
                arguments("negative offset", ArrayIndexOutOfBoundsException.class, (Call) (l, b) -> l.write(b, -4, 4)),
                arguments("offset past the end", ArrayIndexOutOfBoundsException.class,
                        (Call) (l, b) -> l.write(b, b.length - 4, 8)),
                arguments("no array", NullPointerException.class, (Call) (l, b) -> l.write(null, 0, 4)),
                arguments("second open, other format", IllegalStateException.class,
                        (Call) (l, b) -> l.open(new AudioFormat(48000f, 16, 1, true, true))),
                arguments("unsupported control", IllegalArgumentException.class,
                        (Call) (l, b) -> l.getControl(FloatControl.Type.SAMPLE_RATE)),
                arguments("gain above the maximum", IllegalArgumentException.class,
                        (Call) (l, b) -> ((FloatControl) l.getControl(FloatControl.Type.MASTER_GAIN)).setValue(40f)));
    }

    /** A refused call between two writes: the sink receives both writes and nothing between them. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("badPlaybackCalls")
    void badPlaybackCallGivesTheDocumentedExceptionAndLosesNothing(String name, Class<? extends Throwable> expected,
                                                                    Call call) throws Exception {
        byte[] first = TestServer.noise(44100 * 4 / 10, name.hashCode());
        byte[] second = TestServer.noise(44100 * 4 / 10, ~name.hashCode());
        assertTimeoutPreemptively(WATCHDOG, () -> {
            SourceDataLine line = playback(sink.name());
            line.open(CD);
            line.start();
            assertEquals(first.length, line.write(first, 0, first.length));
            assertThrows(expected, () -> call.on(line, second));
            assertEquals(second.length, line.write(second, 0, second.length));
            line.drain();
            line.close();
        });
        assertTrue(sink.awaitContains(concat(first, second), 3000), "the two writes did not arrive intact");
    }

    static Stream<Arguments> refusedFormats() {
        AudioFormat.Encoding s = AudioFormat.Encoding.PCM_SIGNED;
        int ns = AudioSystem.NOT_SPECIFIED;
        return Stream.of(
                arguments(new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, 44100f, 64, 2, 16, 44100f, false), ns),
                arguments(new AudioFormat(AudioFormat.Encoding.ULAW, 8000f, 16, 1, 2, 8000f, false), ns),
                arguments(new AudioFormat(new AudioFormat.Encoding("OPUS"), 8000f, 8, 1, 1, 8000f, false), ns),
                arguments(new AudioFormat(s, 44100f, 12, 2, 4, 44100f, false), ns), // 12 bits
                arguments(new AudioFormat(s, 44100f, 16, 2, 6, 44100f, false), ns), // frame of 3 bytes a sample
                arguments(new AudioFormat(s, ns, 16, 2, 4, ns, false), ns),         // no rate
                arguments(new AudioFormat(s, 0.4f, 16, 2, 4, 0.4f, false), ns),   // rounds to 0 Hz
                arguments(new AudioFormat(s, 1_000_000f, 16, 2, 4, 1_000_000f, false), ns),
                arguments(new AudioFormat(s, 44100f, 16, 33, 66, 44100f, false), ns),
                arguments(CD, 1001),                                                 // buffer of partial frames
                arguments(CD, -8));
    }

    /** Refused formats and buffer sizes leave both kinds of line closed and ready to open. */
    @ParameterizedTest(name = "{0}, buffer {1}")
    @MethodSource("refusedFormats")
    void refusedFormatLeavesTheLineClosed(AudioFormat format, int bufferSize) throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            SourceDataLine out = playback(sink.name());
            TargetDataLine in = (TargetDataLine) mixer("sine").getLine(new DataLine.Info(TargetDataLine.class, CD));
            assertThrows(IllegalArgumentException.class, () -> out.open(format, bufferSize));
            assertThrows(IllegalArgumentException.class, () -> in.open(format, bufferSize));
            assertFalse(out.isOpen());
            assertFalse(in.isOpen());
            out.open(CD);
            in.open(CD);
            out.close();
            in.close();
        });
    }

    interface CaptureCall {
        void on(TargetDataLine line, byte[] b) throws Exception;
    }

    static Stream<Arguments> badCaptureCalls() {
        return Stream.of(
                arguments("partial frame", IllegalArgumentException.class, (CaptureCall) (l, b) -> l.read(b, 0, 6)),
                arguments("negative length", IllegalArgumentException.class, (CaptureCall) (l, b) -> l.read(b, 0, -4)),
                arguments("negative offset", ArrayIndexOutOfBoundsException.class,
                        (CaptureCall) (l, b) -> l.read(b, -4, 4)),
                arguments("offset past the end", ArrayIndexOutOfBoundsException.class,
                        (CaptureCall) (l, b) -> l.read(b, b.length - 4, 8)),
                arguments("no array", NullPointerException.class, (CaptureCall) (l, b) -> l.read(null, 0, 4)),
                arguments("second open, other format", IllegalStateException.class,
                        (CaptureCall) (l, b) -> l.open(new AudioFormat(48000f, 16, 1, true, true))),
                arguments("any control", IllegalArgumentException.class,
                        (CaptureCall) (l, b) -> l.getControl(FloatControl.Type.MASTER_GAIN)));
    }

    /** A refused read leaves the line reading: the next reads fill their arrays. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("badCaptureCalls")
    void badCaptureCallGivesTheDocumentedException(String name, Class<? extends Throwable> expected, CaptureCall call)
            throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            TargetDataLine line = (TargetDataLine) mixer("sine").getLine(new DataLine.Info(TargetDataLine.class, CD));
            line.open(CD);
            line.start();
            byte[] b = new byte[4410 * 4];
            assertThrows(expected, () -> call.on(line, b));
            assertEquals(b.length, line.read(b, 0, b.length));
            assertTrue(sumOfMagnitudes(b, 0, b.length) > 0, "the sine source gave silence");
            line.close();
        });
    }

    /** A closed line takes and gives nothing, raises nothing, and opens again. */
    @Test
    void closedLinesDoNothingAndOpenAgain() throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            SourceDataLine out = playback(sink.name());
            TargetDataLine in = (TargetDataLine) mixer("sine").getLine(new DataLine.Info(TargetDataLine.class, CD));
            for (int round = 0; round < 2; round++) {
                out.open(CD);
                in.open(CD);
                out.close();
                in.close();
                byte[] b = new byte[400];
                assertEquals(0, out.write(b, 0, b.length));
                assertEquals(0, in.read(b, 0, b.length));
                assertEquals(0, out.available());
                assertEquals(0, in.available());
                out.start();
                out.drain();
                out.flush();
                out.stop();
                in.start();
                in.drain();
                in.flush();
                in.stop();
                assertFalse(out.isRunning() || in.isRunning() || out.isOpen() || in.isOpen());
            }
        });
    }

    // ---- blocking calls that return early

    static Stream<Arguments> interruptions() {
        return Stream.of(
                arguments("stop", (Consumer<DataLine>) DataLine::stop),
                arguments("flush", (Consumer<DataLine>) DataLine::flush),
                arguments("close", (Consumer<DataLine>) DataLine::close));
    }

    /**
     * A write of ten seconds into a running 50 ms line, and a read of ten
     * seconds from a running line, return with what they moved so far when
     * another thread stops, flushes or closes the line while they wait.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("interruptions")
    void blockingWriteAndReadReturnEarly(String name, Consumer<DataLine> interrupt) throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            SourceDataLine out = playback(sink.name());
            TargetDataLine in = (TargetDataLine) mixer("sine").getLine(new DataLine.Info(TargetDataLine.class, CD));
            out.open(CD, 44100 * 4 / 20);
            in.open(CD);
            out.start();
            in.start();
            byte[] big = new byte[44100 * 4 * 10];
            AtomicInteger written = new AtomicInteger(-1);
            AtomicInteger read = new AtomicInteger(-1);
            Thread w = new Thread(() -> written.set(out.write(big, 0, big.length)));
            Thread r = new Thread(() -> read.set(in.read(new byte[big.length], 0, big.length)));
            w.start();
            r.start();
            // Ten seconds of audio take ten seconds: both are inside the call.
            Thread.sleep(300);
            assertTrue(w.isAlive() && r.isAlive(), "both calls still waiting");
            interrupt.accept(out);
            interrupt.accept(in);
            w.join();
            r.join();
            assertTrue(written.get() > 0 && written.get() < big.length, "write returned " + written.get());
            assertTrue(read.get() >= 0 && read.get() < big.length, "read returned " + read.get());
            out.close();
            in.close();
        });
    }

    /**
     * Many lines on the one connection, each fed from its own thread in
     * writes far smaller than what the server asks for at once, so that
     * every line depends on its writes waking the event thread: each plays
     * all it was given, and drains. Some close while others still play,
     * and a line opened after all closed plays as well.
     */
    @Test
    void manyLinesFedInSliversAllPlayOut() throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            int lines = 16;
            int frames = 44100 / 2;
            List<SourceDataLine> open = new java.util.ArrayList<>();
            try {
                for (int i = 0; i < lines; i++) {
                    SourceDataLine out = playback("null1");
                    out.open(CD, 44100 * 4 / 50);  // 20 ms
                    out.start();
                    open.add(out);
                }
                List<java.util.concurrent.CompletableFuture<Long>> played = new java.util.ArrayList<>();
                for (int i = 0; i < lines; i++) {
                    SourceDataLine out = open.get(i);
                    boolean closesEarly = i % 4 == 3;
                    played.add(java.util.concurrent.CompletableFuture.supplyAsync(() -> {
                        byte[] sliver = new byte[44 * 4];  // 1 ms
                        int total = closesEarly ? frames / 4 : frames;
                        for (int f = 0; f < total; f += 44) out.write(sliver, 0, sliver.length);
                        out.drain();
                        long at = out.getLongFramePosition();
                        if (closesEarly) out.close();
                        return at;
                    }));
                }
                for (int i = 0; i < lines; i++) {
                    int expected = ((i % 4 == 3 ? frames / 4 : frames) + 43) / 44 * 44;
                    assertEquals(expected, (long) played.get(i).get(), "frames played by line " + i);
                }
            } finally {
                open.forEach(Line::close);
            }
            try (SourceDataLine out = playback("null1")) {
                out.open(CD, 44100 * 4 / 50);
                out.start();
                byte[] b = new byte[44100 / 10 * 4];
                assertEquals(b.length, out.write(b, 0, b.length));
                out.drain();
                assertEquals(44100 / 10, out.getLongFramePosition(), "a line opened after all had closed");
            }
        });
    }

    /**
     * A started line that holds nothing plays a short sound written to it,
     * without a drain and without more writes behind it: programs keep a
     * line started and write a sound now and then. The sound is a tenth of
     * the buffer, less than the server waits for before it plays a stream
     * that ran dry; the line may be started empty, have run dry, or have
     * been flushed while it ran.
     */
    @ParameterizedTest(name = "{0}, buffer {1} ms")
    @CsvSource({"ran dry, 50", "ran dry, 200", "ran dry, 1000", "started empty, 200", "flushed running, 200"})
    void aShortSoundOnAStartedLineThatHoldsNothingPlays(String before, int bufferMs) throws Exception {
        byte[] sound = TestServer.noise(44100 * bufferMs / 1000 / 10 * 4, bufferMs);
        assertTimeoutPreemptively(WATCHDOG, () -> {
            try (SourceDataLine line = playback(sink.name())) {
                line.open(CD, 44100 * bufferMs / 1000 * 4);
                line.start();
                byte[] first = TestServer.noise(line.getBufferSize() / 4 * 4, ~bufferMs);
                switch (before) {
                    case "ran dry":
                        line.write(first, 0, first.length);
                        Thread.sleep(bufferMs * 2L + 200);  // played out
                        break;
                    case "flushed running":
                        line.write(first, 0, first.length);
                        line.flush();
                        Thread.sleep(100);
                        break;
                    default:
                        Thread.sleep(bufferMs + 100);
                }
                assertEquals(sound.length, line.write(sound, 0, sound.length));
                assertTrue(sink.awaitContains(sound, bufferMs * 3L + 2000), "the short sound did not play");
            }
        });
    }

    /** drain on a stopped line that holds data returns when another thread closes the line. */
    @Test
    void drainReturnsWhenTheLineIsClosed() throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            SourceDataLine out = playback(sink.name());
            out.open(CD);
            byte[] b = new byte[out.getBufferSize() / 4 * 4];
            out.write(b, 0, b.length);
            Thread d = new Thread(out::drain);
            d.start();
            while (d.getState() != Thread.State.WAITING) Thread.sleep(10);
            out.close();
            d.join();
        });
    }

    static Stream<Arguments> drainsEnded() {
        Map<String, Consumer<DataLine>> calls = new java.util.LinkedHashMap<>();
        calls.put("stop", DataLine::stop);
        calls.put("flush", DataLine::flush);
        calls.put("close", DataLine::close);
        return Stream.of("playback line", "mixed clip", "clip on its own line")
                .flatMap(kind -> calls.entrySet().stream().map(c -> arguments(kind, c.getKey(), c.getValue())));
    }

    /**
     * A drain blocked on a playing line (or clip) returns when another
     * thread stops, flushes or closes it, long before the audio would have
     * played out: programs that stop a draining player rely on it.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @MethodSource("drainsEnded")
    void drainReturnsWhenAnotherThreadEndsIt(String kind, String call, Consumer<DataLine> end) throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            DataLine line;
            if (kind.equals("playback line")) {
                SourceDataLine out = playback(sink.name());
                out.open(CD, 44100 * 4 * 2);
                out.start();
                byte[] b = new byte[out.getBufferSize()];
                out.write(b, 0, b.length);
                line = out;
            } else {
                byte[] tenSeconds = new byte[44100 * 4 * 10];
                if (kind.equals("clip on its own line")) System.setProperty(ClipMix.MIX_CLIPS, "false");
                try {
                    Clip c = (Clip) mixer(sink.name()).getLine(new Line.Info(Clip.class));
                    c.open(CD, tenSeconds, 0, tenSeconds.length);
                    c.start();
                    line = c;
                } finally {
                    System.clearProperty(ClipMix.MIX_CLIPS);
                }
            }
            Thread d = new Thread(line::drain);
            d.start();
            while (d.getState() != Thread.State.WAITING) Thread.sleep(10);
            end.accept(line);
            d.join(10_000);
            assertFalse(d.isAlive(), "drain still blocked 10 s after " + call);
            line.close();
        });
    }

    static Stream<Arguments> endsOnTheWayIn() {
        return Stream.of(
                arguments("drain", "stop"), arguments("drain", "flush"), arguments("drain", "close"),
                arguments("read", "stop"), arguments("read", "flush"),
                arguments("write", "stop"), arguments("write", "flush"));
    }

    /**
     * A stop, flush or close that another thread makes while a blocking
     * call is on its way in, before it has begun to wait, ends that call as
     * one made during its wait does. The call is held at the next lock it
     * takes, held by the test: the line's own for a drain (as a close or an
     * open under way holds it), the ring's for a read or write. Nothing
     * would end the calls otherwise: the drain's line plays on a suspended
     * sink, the read waits for twenty seconds of a pipe source fed nothing,
     * the write for room in a full twenty-second line on the suspended sink.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @MethodSource("endsOnTheWayIn")
    void aStopFlushOrCloseOnTheWayInEndsTheCall(String call, String end) throws Exception {
        String name = "suspended_" + ProcessHandle.current().pid();
        String module = TestServer.pactl("load-module", "module-null-sink", "sink_name=" + name, "rate=44100").trim();
        try {
            TestServer.pactl("suspend-sink", name, "1");
            assertTimeoutPreemptively(WATCHDOG, () -> {
                int twenty = 44100 * 4 * 20;
                DataLineBase<?> line;
                Runnable blocking;
                if (call.equals("read")) {
                    TargetLine in = (TargetLine) mixer("pipesrc").getLine(new DataLine.Info(TargetDataLine.class, CD));
                    in.open(CD, twenty);
                    byte[] b = new byte[twenty];
                    blocking = () -> in.read(b, 0, b.length);
                    line = in;
                } else {
                    SourceLine out = (SourceLine) playback(name);
                    out.open(CD, call.equals("write") ? twenty : 44100 * 4 * 2);
                    byte[] b = new byte[out.getBufferSize()];
                    out.write(b, 0, out.available() / 4 * 4);
                    blocking = call.equals("write") ? () -> out.write(b, 0, b.length) : out::drain;
                    line = out;
                }
                line.start();
                Object held = call.equals("drain") ? line.lock : line.stream.ring();
                Thread t = new Thread(blocking);
                synchronized (held) {
                    t.start();
                    while (t.getState() != Thread.State.BLOCKED) Thread.sleep(5);
                    if (end.equals("stop")) line.stop();
                    else if (end.equals("flush")) line.flush();
                    else line.close();
                }
                t.join(8000);
                boolean alive = t.isAlive();
                line.close();
                t.join();
                assertFalse(alive, call + " still blocked 8 s after the " + end + " made on its way in");
            });
        } finally {
            TestServer.pactl("unload-module", module);
        }
    }

    /**
     * Several threads that read one running line at once share its bytes:
     * each frame that the pipe source is fed (its number in its four
     * bytes) comes out of at most one read, and the frames of a read are in
     * the order they were fed. Fed faster than it plays, the source may
     * drop some when the line is full, so frames may be missing, never
     * doubled nor made up.
     */
    @ParameterizedTest(name = "{0} readers, reads of {1} frames")
    @CsvSource({"2, 441", "7, 441", "7, 4410"})
    void readersOfOneLineShareItsFramesWithoutDoublingAny(int readers, int frames) throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            int total = 44100 * 20;
            byte[] fed = new byte[total * 4];
            for (int i = 0; i < total; i++) {
                fed[4 * i] = (byte) i;
                fed[4 * i + 1] = (byte) (i >> 8);
                fed[4 * i + 2] = (byte) (i >> 16);
                fed[4 * i + 3] = (byte) (i >> 24);
            }
            TargetDataLine in = (TargetDataLine) mixer("pipesrc").getLine(new DataLine.Info(TargetDataLine.class, CD));
            in.open(CD, 44100 * 4 / 10);
            in.start();
            java.util.BitSet seen = new java.util.BitSet(total);
            List<String> faults = java.util.Collections.synchronizedList(new java.util.ArrayList<>());
            AtomicInteger last = new AtomicInteger(-1);
            List<Thread> threads = new java.util.ArrayList<>();
            for (int r = 0; r < readers; r++) {
                Thread t = new Thread(() -> {
                    byte[] b = new byte[frames * 4];
                    while (in.isRunning() && last.get() < total - 1) {
                        int n = in.read(b, 0, b.length);
                        int before = -1;
                        for (int f = 0; f < n / 4; f++) {
                            int i = (b[4 * f] & 0xff) | (b[4 * f + 1] & 0xff) << 8 | (b[4 * f + 2] & 0xff) << 16
                                    | (b[4 * f + 3] & 0xff) << 24;
                            if (i < 0 || i >= total || i <= before) {
                                faults.add("frame " + i + " after " + before + " in one read");
                                return;
                            }
                            before = i;
                            synchronized (seen) {
                                if (seen.get(i)) {
                                    faults.add("frame " + i + " read twice");
                                    return;
                                }
                                seen.set(i);
                            }
                            last.accumulateAndGet(i, Math::max);
                        }
                    }
                });
                threads.add(t);
                t.start();
            }
            try (java.io.OutputStream o = TestServer.pipeSourceWriter()) {
                for (int off = 0; off < fed.length && faults.isEmpty(); off += 4096) o.write(fed, off, Math.min(4096, fed.length - off));
            }
            // Until the last frame came, or none for a second (the line may have dropped the last ones).
            for (int was = -2; last.get() < total - 1 && faults.isEmpty() && last.get() != was; ) {
                was = last.get();
                Thread.sleep(1000);
            }
            in.stop();
            for (Thread t : threads) t.join();
            in.close();
            assertTrue(faults.isEmpty(), faults.toString());
            assertTrue(seen.cardinality() > 0, "nothing was read");
        });
    }

    // ---- positions

    /**
     * The frame position counts what the line has played: after a drain it
     * is everything written, and it stays there while the line has nothing
     * to play (the server's clock runs on); frames a flush drops from a
     * stopped line never count.
     */
    @ParameterizedTest(name = "{0} frames")
    @ValueSource(ints = {1000, 4410, 44100})
    void framePositionCountsPlayedFramesOnly(int frames) throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            try (SourceDataLine out = playback("null1")) {
                out.open(CD, 44100 * 4 / 20); // 50 ms
                out.start();
                byte[] block = TestServer.noise(frames * 4, frames);
                out.write(block, 0, block.length);
                out.drain();
                assertEquals(frames, out.getLongFramePosition(), "frames after the drain");
                assertEquals(frames * 1_000_000L / 44100, out.getMicrosecondPosition(), "microseconds after the drain");
                Thread.sleep(300);
                assertEquals(frames, out.getLongFramePosition(), "frames 300 ms after the drain");
                out.write(block, 0, block.length);
                out.drain();
                assertEquals(2L * frames, out.getLongFramePosition(), "frames after the second drain");
                out.stop();
                assertTrue(out.write(block, 0, Math.min(block.length, out.available())) > 0, "a stopped line takes some");
                out.flush();
                out.start();
                Thread.sleep(100);
                assertEquals(2L * frames, out.getLongFramePosition(), "frames after a flush of what was not played");
            }
        });
    }

    /**
     * After the line has run dry for a while, the position follows what
     * plays again, not the server's clock that ran on meanwhile: while the
     * writes keep the buffer full, part of what was written is still to
     * play (seen at least once in a row of looks, so that a stall of this
     * thread does not count).
     */
    /**
     * Steady-state writes, reads and position queries allocate nothing on
     * the calling thread. Run in an interpreting JVM: the JIT's escape
     * analysis can hide a capturing lambda or a boxed result in the data
     * path, which is garbage on every call until it compiles.
     */
    @Test
    void steadyStateCallsAllocateNothing() throws Exception {
        try (ChildJvm.Running child = ChildJvm.start(List.of("-Xint", "-Dqor.pulse.library=" + TestServer.library()),
                Map.of(), ChildJvm.classPath(), SteadyCalls.class.getName())) {
            ChildJvm.Result r = child.finish();
            assertEquals(0, r.exit, r::toString);
            assertTrue(r.out.contains("allocated 0 0 0"), "bytes allocated by writes, reads, positions: " + r);
        }
    }

    @Test
    void positionFollowsPlaybackAgainAfterRunningDry() throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            try (SourceDataLine out = playback("null1")) {
                out.open(CD, 44100 * 4 / 20); // 50 ms
                out.start();
                out.write(new byte[4000], 0, 4000);
                out.drain();
                Thread.sleep(500);
                assertEquals(1000, out.getLongFramePosition(), "after 500 ms with nothing to play");
                byte[] piece = new byte[441 * 4]; // 10 ms
                long written = 1000;
                StringBuilder seen = new StringBuilder();
                boolean behind = false;
                for (int i = 0; i < 40; i++) {
                    out.write(piece, 0, piece.length);
                    written += 441;
                    if (i < 10) continue;
                    long at = out.getLongFramePosition();
                    seen.append(' ').append(at).append('/').append(written);
                    behind |= at < written;
                }
                assertTrue(behind, "positions / frames written:" + seen);
                out.drain();
                assertEquals(written, out.getLongFramePosition(), "after the drain");
            }
        });
    }
}
