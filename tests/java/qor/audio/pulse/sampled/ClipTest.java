package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;
import static qor.audio.pulse.testkit.JavaxLines.CD;
import static qor.audio.pulse.testkit.JavaxLines.concat;
import static qor.audio.pulse.testkit.JavaxLines.frames;
import static qor.audio.pulse.testkit.JavaxLines.mixer;

import java.io.ByteArrayInputStream;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.Clip;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineEvent;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.ClassPipeSink;
import qor.audio.pulse.testkit.TestServer;

/**
 * Clips of this provider through javax.sound.sampled, on a pipe sink of the
 * shared server: in the mix of the clips there, and (with mixing off, as
 * for a format that is not mixed) on a line of their own.
 */
class ClipTest {
    private static final Duration WATCHDOG = Duration.ofSeconds(30);
    private static final int FRAMES = 44100 / 4; // a quarter second
    private static final int A = FRAMES / 4, B = FRAMES / 2; // loop region, inclusive
    @RegisterExtension
    static final ClassPipeSink sink = ClassPipeSink.cd();
    @RegisterExtension
    static final ClassPipeSink mono22 = new ClassPipeSink("s16le", 22050, 1);
    @RegisterExtension
    static final ClassPipeSink stereo48 = new ClassPipeSink("s16le", 48000, 2);

    /** A clip format beside CD's, with a pipe sink of its own in that format: the server plays it unchanged. */
    static final class Rate {
        final AudioFormat format;
        final ClassPipeSink sink;

        Rate(AudioFormat format, ClassPipeSink sink) {
            this.format = format;
            this.sink = sink;
        }

        int rate() {
            return (int) format.getSampleRate();
        }

        int frameSize() {
            return format.getFrameSize();
        }

        @Override
        public String toString() {
            return rate() + " Hz " + (format.getChannels() == 1 ? "mono" : "stereo");
        }
    }

    static final Rate[] RATES = {new Rate(CD, sink), new Rate(new AudioFormat(22050f, 16, 1, true, false), mono22),
            new Rate(new AudioFormat(48000f, 16, 2, true, false), stereo48)};

    static Clip openClip(byte[] data) throws Exception {
        Clip c = (Clip) mixer(sink.name()).getLine(new Line.Info(Clip.class));
        c.open(new AudioInputStream(new ByteArrayInputStream(data), CD, data.length / 4));
        return c;
    }

    /** A clip opened in the mix, or with {@code ownLine} on a line of its own. */
    static Clip openClip(byte[] data, boolean ownLine) throws Exception {
        if (!ownLine) return openClip(data);
        System.setProperty(ClipMix.MIX_CLIPS, "false");
        try {
            return openClip(data);
        } finally {
            System.clearProperty(ClipMix.MIX_CLIPS);
        }
    }

    /** Each row of the table once in the mix and once on the clip's own line; the second argument says which. */
    static Stream<Arguments> onBothOutputs(Stream<Arguments> rows) {
        return rows.flatMap(r -> Stream.of(false, true).map(own -> {
            Object[] a = r.get();
            Object[] b = new Object[a.length + 1];
            b[0] = a[0] + (own ? ", own line" : ", mixed");
            b[1] = own;
            System.arraycopy(a, 1, b, 2, a.length - 1);
            return arguments(b);
        }));
    }

    interface Plan {
        void start(Clip c);
    }

    static Stream<Arguments> plans() {
        return onBothOutputs(Stream.of(
                arguments("start", (Plan) Clip::start, new int[][] {{0, FRAMES}}),
                arguments("loop(0)", (Plan) c -> c.loop(0), new int[][] {{0, FRAMES}}),
                arguments("loop(2)", (Plan) c -> c.loop(2), new int[][] {{0, B + 1}, {A, B + 1}, {A, FRAMES}}),
                arguments("loop(3) from inside the region", (Plan) c -> {
                    c.setFramePosition(B - 100);
                    c.loop(3);
                }, new int[][] {{B - 100, B + 1}, {A, B + 1}, {A, B + 1}, {A, FRAMES}}),
                arguments("loop(2) from past the region", (Plan) c -> {
                    c.setFramePosition(B + 100);
                    c.loop(2);
                }, new int[][] {{B + 100, FRAMES}}),
                arguments("setFramePosition then start", (Plan) c -> {
                    c.setFramePosition(FRAMES / 3);
                    c.start();
                }, new int[][] {{FRAMES / 3, FRAMES}})));
    }

    /**
     * The clip plays what its plan says, bit for bit, and ends with STOP at
     * the end of the media: the loop region as many more times as asked.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("plans")
    void playsItsPlanBitExact(String name, boolean ownLine, Plan plan, int[][] segments) throws Exception {
        byte[] data = TestServer.noise(FRAMES * 4, name.hashCode());
        byte[][] parts = new byte[segments.length][];
        for (int i = 0; i < segments.length; i++) parts[i] = frames(data, segments[i][0], segments[i][1]);
        byte[] expected = concat(parts);
        assertTimeoutPreemptively(WATCHDOG, () -> {
            Clip c = openClip(data, ownLine);
            c.setLoopPoints(A, B);
            CountDownLatch stopped = new CountDownLatch(1);
            c.addLineListener(e -> {
                if (e.getType() == LineEvent.Type.STOP) stopped.countDown();
            });
            plan.start(c);
            assertTrue(stopped.await(20, TimeUnit.SECONDS), "no STOP at the end of the media");
            assertEquals(FRAMES, c.getFramePosition());
            c.close();
        });
        assertTrue(sink.awaitContains(expected, 3000), "the clip's output is not the plan's segments");
        byte[] got = sink.bytes();
        int at = TestServer.indexOf(got, expected);
        // Nothing more of the clip follows the end.
        byte[] after = Arrays.copyOfRange(got, at + expected.length, Math.min(got.length, at + expected.length + 4000));
        assertTrue(isSilence(after), "the clip played on after its end");
    }

    private static boolean isSilence(byte[] b) {
        for (byte x : b) if (x != 0) return false;
        return true;
    }

    /**
     * A clip looping continuously repeats its region until stopped; stop
     * keeps the position (inside the region), and a start goes on from there
     * to the end.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("outputs")
    void loopsContinuouslyUntilStoppedAndKeepsItsPosition(String output, boolean ownLine) throws Exception {
        byte[] data = TestServer.noise(FRAMES * 4, ownLine ? 78 : 77);
        byte[] region = frames(data, A, B + 1);
        byte[] threeTimes = concat(frames(data, 0, B + 1), region, region, region);
        assertTimeoutPreemptively(WATCHDOG, () -> {
            Clip c = openClip(data, ownLine);
            c.setLoopPoints(A, B);
            CountDownLatch ended = new CountDownLatch(1);
            c.addLineListener(e -> {
                if (e.getType() == LineEvent.Type.STOP && e.getFramePosition() == FRAMES) ended.countDown();
            });
            c.loop(Clip.LOOP_CONTINUOUSLY);
            while (TestServer.indexOf(sink.bytes(), threeTimes) < 0) Thread.sleep(20);
            c.stop();
            int at = c.getFramePosition();
            assertTrue(at >= A && at <= B + 1, "stopped at " + at + ", outside the loop region");
            assertTrue(!c.isRunning() && !c.isActive());
            c.start(); // from the stopped position, no more looping
            assertTrue(ended.await(20, TimeUnit.SECONDS), "no STOP at the end of the media");
            assertEquals(FRAMES, c.getFramePosition());
            c.close();
        });
    }

    /**
     * A short clip stopped, rewound and started again and again, each time
     * once it has played out and its output has gone idle (the mix corks
     * its stream then, and a start writes it from where the server stands):
     * each start plays it whole, from its first frame, bit for bit.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("outputs")
    void startedAgainOnceIdlePlaysWholeEachTime(String output, boolean ownLine) throws Exception {
        byte[] data = TestServer.noise(2000 * 4, ownLine ? 80 : 79);
        int starts = 4;
        assertTimeoutPreemptively(WATCHDOG, () -> {
            Clip c = openClip(data, ownLine);
            for (int i = 0; i < starts; i++) {
                CountDownLatch stopped = new CountDownLatch(1);
                javax.sound.sampled.LineListener l = e -> {
                    if (e.getType() == LineEvent.Type.STOP) stopped.countDown();
                };
                c.addLineListener(l);
                c.stop();
                c.setFramePosition(0);
                c.start();
                assertTrue(stopped.await(10, TimeUnit.SECONDS), "no STOP at the end of the media");
                c.removeLineListener(l);
                Thread.sleep(150);
            }
            c.close();
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(3);
            while (occurrences(sink.bytes(), data) < starts && System.nanoTime() < deadline) Thread.sleep(20);
        });
        assertEquals(starts, occurrences(sink.bytes(), data), "each start heard whole, once");
    }

    private static int occurrences(byte[] in, byte[] part) {
        int n = 0;
        for (int from = 0; ; n++) {
            int at = TestServer.indexOf(Arrays.copyOfRange(in, from, in.length), part);
            if (at < 0) return n;
            from += at + part.length;
        }
    }

    static Stream<Arguments> outputs() {
        return Stream.of(arguments("mixed", false), arguments("own line", true));
    }

    /**
     * Frames of 16-bit audio whose every frame says its own index: stereo
     * left (index >> 15) + 1, right index & 0x7fff; mono index + 1 (so at
     * most 32766 frames).
     */
    static byte[] counting(Rate r, int frames) {
        int fs = r.frameSize();
        byte[] b = new byte[frames * fs];
        for (int f = 0; f < frames; f++) {
            int l = fs == 2 ? f + 1 : (f >> 15) + 1, right = f & 0x7fff;
            b[fs * f] = (byte) l;
            b[fs * f + 1] = (byte) (l >> 8);
            if (fs == 4) {
                b[fs * f + 2] = (byte) right;
                b[fs * f + 3] = (byte) (right >> 8);
            }
        }
        return b;
    }

    /** The clip frames of {@link #counting} audio in the sink's output from byte {@code from} on; silence left out. */
    static int[] framesHeard(Rate r, byte[] pcm, int from) {
        int fs = r.frameSize();
        int[] got = new int[(pcm.length - from) / fs];
        int n = 0;
        for (int i = from - from % fs; i + fs <= pcm.length; i += fs) {
            int l = (short) (pcm[i] & 0xff | pcm[i + 1] << 8);
            if (l <= 0) continue;
            got[n++] = fs == 2 ? l - 1 : (l - 1) << 15 | (short) (pcm[i + 2] & 0xff | pcm[i + 3] << 8);
        }
        return Arrays.copyOf(got, n);
    }

    static Clip openClip(Rate r, byte[] data, boolean ownLine) throws Exception {
        Clip c = (Clip) mixer(r.sink.name()).getLine(new Line.Info(Clip.class));
        if (ownLine) System.setProperty(ClipMix.MIX_CLIPS, "false");
        try {
            c.open(r.format, data, 0, data.length);
        } finally {
            System.clearProperty(ClipMix.MIX_CLIPS);
        }
        return c;
    }

    /** What a change does to the clip, in place of the frame it moves to. */
    static final int STOPS = -1, GOES_ON = -2;

    static Stream<Arguments> changes() {
        Stream<Arguments> cd = Stream.of(
                arguments("stop", (ClipCall) Clip::stop, STOPS, RATES[0]),
                arguments("setFramePosition", (ClipCall) c -> c.setFramePosition(100), 100, RATES[0]),
                arguments("setLoopPoints and loop, then a move", (ClipCall) c -> {
                    c.setLoopPoints(100, 200);
                    c.loop(0);
                    c.setFramePosition(100);
                }, 100, RATES[0]));
        Stream<Arguments> others = Stream.of(RATES[1], RATES[2])
                .map(r -> arguments("stop at " + r, (ClipCall) Clip::stop, STOPS, r));
        // A clip's own line stops and starts again for a change of its loops,
        // as for a stop: only the mix goes on without a break.
        Stream<Arguments> mixedOnly = Stream.of(arguments("loop points and loop(1) behind it, mixed", false,
                (ClipCall) c -> {
                    c.setLoopPoints(100, 200);
                    c.loop(1);
                }, GOES_ON, RATES[0]));
        return Stream.concat(onBothOutputs(Stream.concat(cd, others)), mixedOnly);
    }

    /**
     * A change of a playing clip takes effect within 10 ms of audio: of
     * what the sink takes after the call has returned, at most that much
     * is still of where the clip was playing, but for a block that the
     * sink took at once while the call ran (the sink's own buffer, taken
     * before, plays out as it would for any line). A stop leaves the
     * position where it was heard, within those 10 ms of the position
     * before the call and never below it, and the next start goes on from
     * exactly there; a move puts it where the clip moved to, and the clip
     * is heard from there on (within those 10 ms); a change of the loops
     * that leaves the next frames as they were goes on without a break,
     * its position within those 10 ms of where it was. Frame after frame,
     * without a frame left out or played twice. Five times over: what is a
     * matter of timing (the sound taken late, the position, the first frame
     * after a move) is judged by the median of the rounds, so that one
     * round delayed by a loaded machine does not decide; a frame heard
     * again, left out or played twice, a position that goes back or a
     * start from elsewhere fails in any round. A stop also at 22.05 kHz
     * mono and 48 kHz stereo, each on a pipe sink of that format (which the
     * server feeds unchanged, a frame's index intact).
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("changes")
    void aChangeOfAPlayingClipTakesEffectAtOnce(String name, boolean ownLine, ClipCall change, int movedTo, Rate rate)
            throws Exception {
        ClassPipeSink sink = rate.sink;
        int most = rate.rate() / 100; // 10 ms
        int block = 4096 / rate.frameSize(); // what the pipe sink takes at once: PIPE_BUF
        int rounds = 5;
        int[] late = new int[rounds];
        int[] off = new int[rounds]; // how far the position, or the first frame after a move, is from where it should be
        List<String> seen = new ArrayList<>();
        assertTimeoutPreemptively(WATCHDOG, () -> {
            for (int k = 0; k < rounds; k++) {
                Clip c = openClip(rate, counting(rate, Math.min(4 * rate.rate(), 32766)), ownLine);
                int from = sink.size();
                c.start();
                Thread.sleep(500 + 37 * k);
                int before = c.getFramePosition();
                change.on(c);
                int took = sink.size();
                int after = c.getFramePosition();
                int restarted = -1;
                if (movedTo == STOPS) {
                    // Until the sink has put out 200 ms after the call (the
                    // stopped sound is all in that), then a start.
                    int quiet = took + rate.rate() / 5 * rate.frameSize();
                    for (int w = 0; w < 200 && sink.size() < quiet; w++) Thread.sleep(10);
                    restarted = sink.size();
                    c.start();
                }
                Thread.sleep(movedTo == STOPS ? 100 : 200);
                c.close();
                Thread.sleep(100); // the last of the sink's output on its way through the pipe
                byte[] got = sink.bytes();
                byte[] changed = restarted < 0 ? got : Arrays.copyOf(got, restarted); // up to a start again
                int[] heard = framesHeard(rate, changed, from);
                int last = 0; // the last frame heard of where the clip was playing
                while (last + 1 < heard.length && heard[last + 1] == heard[last] + 1) last++;
                int stoppedAt = heard[last] + 1;
                // The frames of where it was playing that the sink took after the call.
                late[k] = 0;
                if (movedTo != GOES_ON) {
                    for (int f : framesHeard(rate, changed, took)) if (f >= before - rate.rate() / 10 && f < stoppedAt) late[k]++;
                }
                System.out.println("clip change " + name + ": position " + before + " before the call, " + after
                        + " after; sounded up to frame " + stoppedAt + " (" + (stoppedAt - before) + " past the "
                        + "position before), of which " + late[k] + " taken by the sink after the call");
                if (movedTo == STOPS || movedTo == GOES_ON) {
                    assertTrue(after >= before, name + ": the position went back from " + before + " to " + after);
                    off[k] = Math.max(0, after - before - most);
                    seen.add("position " + before + " before the call, " + after + " after");
                    assertEquals(heard.length, last + 1, name + (movedTo == STOPS
                            ? ": the clip was heard again after it stopped" : ": frames left out or twice"));
                    if (movedTo == STOPS) {
                        // The start goes on from the position (what the sink held of it is heard again).
                        int[] again = framesHeard(rate, got, restarted);
                        int run = 0;
                        while (run + 1 < again.length && again[run + 1] == again[run] + 1) run++;
                        assertTrue(again.length > 0 && again[0] == after && run + 1 == again.length, name
                                + ": started again at position " + after + ", heard "
                                + (again.length == 0 ? "nothing" : "from " + again[0] + ", " + (run + 1) + " of "
                                        + again.length + " frames in a row"));
                    }
                } else {
                    // A block the sink took while the call returned may hold the first frames there.
                    assertTrue(last + 1 < heard.length, name + ": nothing heard after frame " + heard[last]);
                    int first = heard[last + 1];
                    off[k] = after < movedTo || first < movedTo ? Integer.MAX_VALUE
                            : Math.max(0, Math.max(after, first) - movedTo - most);
                    seen.add("position " + after + " after the move to " + movedTo + ", then heard from " + first);
                    int next = last + 1;
                    while (next + 1 < heard.length && heard[next + 1] == heard[next] + 1) next++;
                    assertEquals(heard.length, next + 1, name + ": frames left out or twice after the move");
                }
            }
            Arrays.sort(late);
            assertTrue(late[rounds / 2] <= most + block, name + ": the sink took " + Arrays.toString(late)
                    + " frames of where the clip was playing after the call");
            int[] sorted = off.clone();
            Arrays.sort(sorted);
            assertEquals(0, sorted[rounds / 2], name + ": in most rounds " + seen);
        });
    }

    interface ClipCall {
        void on(Clip c) throws Exception;
    }

    static Stream<Arguments> badClipCalls() {
        byte[] b = new byte[4000];
        return Stream.of(
                arguments("second open", IllegalStateException.class, (ClipCall) c -> c.open(CD, b, 0, b.length)),
                arguments("loop end before start", IllegalArgumentException.class,
                        (ClipCall) c -> c.setLoopPoints(500, 100)),
                arguments("loop start negative", IllegalArgumentException.class, (ClipCall) c -> c.setLoopPoints(-1, 100)),
                arguments("loop end past the media", IllegalArgumentException.class,
                        (ClipCall) c -> c.setLoopPoints(0, FRAMES)),
                arguments("negative loop count", IllegalArgumentException.class, (ClipCall) c -> c.loop(-2)),
                arguments("open without data", IllegalArgumentException.class, (ClipCall) Clip::open));
    }

    /** Refused calls leave the clip as it was: it still plays all of its data. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("badClipCalls")
    void badClipCallGivesTheDocumentedException(String name, Class<? extends Throwable> expected, ClipCall call)
            throws Exception {
        byte[] data = TestServer.noise(FRAMES * 4, ~name.hashCode());
        assertTimeoutPreemptively(WATCHDOG, () -> {
            Clip c = openClip(data);
            assertThrows(expected, () -> call.on(c));
            assertEquals(FRAMES, c.getFrameLength());
            c.start();
            c.drain();
            c.close();
        });
        assertTrue(sink.awaitContains(data, 3000), "the clip did not play its data intact");
    }

    /** Data of partial frames, and formats the lines do not take, are refused at open; the clip stays closed. */
    @Test
    void refusesPartialFramesAndUnsupportedFormats() throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            Clip c = (Clip) mixer(sink.name()).getLine(new Line.Info(Clip.class));
            assertThrows(IllegalArgumentException.class, () -> c.open(CD, new byte[4002], 0, 4002));
            assertThrows(IllegalArgumentException.class,
                    () -> c.open(new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, 8000f, 64, 1, 8, 8000f, false), new byte[8], 0, 8));
            assertThrows(ArrayIndexOutOfBoundsException.class, () -> c.open(CD, new byte[400], 200, 400));
            assertTrue(!c.isOpen());
            c.open(CD, new byte[400], 0, 400);
            c.close();
        });
    }
}
