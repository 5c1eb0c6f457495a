package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;
import static qor.audio.pulse.testkit.JavaxLines.CD;
import static qor.audio.pulse.testkit.JavaxLines.concat;
import static qor.audio.pulse.testkit.JavaxLines.frames;
import static qor.audio.pulse.testkit.JavaxLines.mixer;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Clip;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineUnavailableException;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.ClassPipeSink;
import qor.audio.pulse.testkit.TestServer;

/**
 * The process's clips on one device mixed into one stream: more clips at
 * once than the server mixes, each clip's gain and mute in the sum, plans
 * of overlapping clips, and which clips share a stream. The pipe sink's
 * output is the sum, sample for sample: one input at 100 % in the sink's
 * own format passes unchanged.
 */
class ClipMixTest {
    private static final Duration WATCHDOG = Duration.ofSeconds(60);
    @RegisterExtension
    static final ClassPipeSink sink = ClassPipeSink.cd();

    static Clip clip(AudioFormat f, byte[] data) throws Exception {
        Clip c = (Clip) mixer(sink.name()).getLine(new Line.Info(Clip.class));
        c.open(f, data, 0, data.length);
        return c;
    }

    /** Frames of CD audio whose every sample is {@code v}. */
    static byte[] constant(int frames, int v) {
        byte[] b = new byte[frames * 4];
        for (int i = 0; i < b.length; i += 2) {
            b[i] = (byte) v;
            b[i + 1] = (byte) (v >> 8);
        }
        return b;
    }

    /** The longest run of whole frames at or after byte {@code from} whose every sample is {@code v}. */
    static int longestRun(byte[] pcm, int from, int v) {
        int best = 0, run = 0;
        for (int i = from - from % 4; i + 4 <= pcm.length; i += 4) {
            boolean all = (short) (pcm[i] & 0xff | pcm[i + 1] << 8) == v && (short) (pcm[i + 2] & 0xff | pcm[i + 3] << 8) == v;
            run = all ? run + 1 : 0;
            best = Math.max(best, run);
        }
        return best;
    }

    /** The largest sample at or after byte {@code from}. */
    static int loudest(byte[] pcm, int from) {
        int max = 0;
        for (int i = from - from % 2; i + 2 <= pcm.length; i += 2) max = Math.max(max, (short) (pcm[i] & 0xff | pcm[i + 1] << 8));
        return max;
    }

    /** The sink inputs that the server has on the pipe sink now. */
    static int inputsOnSink() throws Exception {
        String index = null;
        for (String l : TestServer.pactl("list", "short", "sinks").split("\n")) {
            String[] f = l.split("\t");
            if (f.length > 1 && f[1].equals(sink.name())) index = f[0];
        }
        int n = 0;
        for (String l : TestServer.pactl("list", "short", "sink-inputs").split("\n")) {
            String[] f = l.split("\t");
            if (f.length > 1 && f[1].equals(index)) n++;
        }
        return n;
    }

    /** Waits a while for the server to have let the closed streams go; the inputs left. */
    static int awaitNoInputs() throws Exception {
        long deadline = System.nanoTime() + 3_000_000_000L;
        int n;
        while ((n = inputsOnSink()) > 0 && System.nanoTime() < deadline) Thread.sleep(50);
        return n;
    }

    static CountDownLatch stops(List<Clip> clips) {
        CountDownLatch stopped = new CountDownLatch(clips.size());
        for (Clip c : clips)
            c.addLineListener(e -> {
                if (e.getType() == LineEvent.Type.STOP) stopped.countDown();
            });
        return stopped;
    }

    /**
     * 40 clips started together, more than a sink mixes streams, all play
     * at once through one stream: for the whole of the time they overlap,
     * the sink gets the sum of all 40, and never more.
     */
    @Test
    void moreClipsThanTheServerMixesPlayTogetherInOneStream() throws Exception {
        int n = 40, frames = 44100 / 2;
        int from = sink.size();
        assertTimeoutPreemptively(WATCHDOG, () -> {
            List<Clip> clips = new ArrayList<>();
            int sum = 0;
            for (int i = 1; i <= n; i++) {
                clips.add(clip(CD, constant(frames, 10 * i)));
                sum += 10 * i;
            }
            CountDownLatch stopped = stops(clips);
            for (Clip c : clips) c.start();
            assertEquals(1, inputsOnSink(), "sink inputs of 40 playing clips");
            assertTrue(stopped.await(20, TimeUnit.SECONDS), "not every clip sent STOP");
            for (Clip c : clips) assertEquals(frames, c.getFramePosition());
            for (Clip c : clips) c.close();
            assertEquals(0, awaitNoInputs(), "the stream outlived its clips");
            Thread.sleep(200); // the last of the sink's output on its way through the pipe
            byte[] got = sink.bytes();
            // The starts are calls in a row: they land within a few of the mix's blocks.
            int together = longestRun(got, from, sum);
            assertTrue(together >= frames - 4410, "all 40 clips sounded together for " + together + " frames of "
                    + frames);
            assertEquals(sum, loudest(got, from), "more than the 40 clips' sum");
        });
    }

    static Stream<Arguments> moves() {
        int block = 1100;
        return Stream.of(
                // {stream started, bytes of the last block left, room in the ring}, the move
                arguments("corked, room for a block", false, 0, block, ClipMix.WRITE),
                arguments("corked, filled", false, 0, block - 4, ClipMix.START),
                arguments("corked, a block's rest and no room", false, 400, 0, ClipMix.START),
                arguments("corked, a block's rest and room for less", false, 400, 396, ClipMix.START),
                arguments("corked, room for the rest, not for a block", false, 400, 400, ClipMix.WRITE),
                arguments("playing, room for a block", true, 0, 2 * block, ClipMix.WRITE),
                arguments("playing, full", true, 0, block - 4, ClipMix.AWAIT),
                arguments("playing, a block's rest and no room", true, block, 0, ClipMix.AWAIT),
                arguments("playing, room for the rest", true, 8, 8, ClipMix.WRITE));
    }

    /**
     * The mix's thread writes what comes next only where it fits, the rest
     * of a block left in part as well as a new block; else it starts a
     * corked stream (filled: it asks for nothing more, and a rest left over
     * would wait for room for good, the stream never started and its clips
     * never heard) or waits for room in one that plays. A cut writes the
     * stream anew between the thread's look at the room and its write, so
     * a block is left in part now and then.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("moves")
    void theMixWritesWhatFitsAndElseStartsOrWaits(String name, boolean started, int left, int room, int move) {
        assertEquals(move, ClipMix.nextMove(started, left, 1100, room));
    }

    /** The first byte at or after {@code from} of a frame with a sample of at least {@code least}; -1 when none. */
    static int firstAtLeast(byte[] pcm, int from, int least) {
        for (int i = from - from % 4; i + 2 <= pcm.length; i += 2)
            if ((short) (pcm[i] & 0xff | pcm[i + 1] << 8) >= least) return i - i % 4;
        return -1;
    }

    /**
     * A game's pattern, round after round: 32 clips preloaded, a short shot
     * triggered 30 times over (stop, back to its first frame, start), and
     * once the shot has played out and the mix has been idle a while (its
     * stream corked), 16 of the preloaded clips started at once. Each start
     * writes the stream anew while the mix's thread fills it, so the room
     * it found can be gone by the time it writes, and a block is left in
     * part; the corked stream must be started all the same. Every burst is
     * heard at the sink and plays to its end (STOP from each clip). The
     * shot's samples (3) are below any sum of the burst's (7 each), so the
     * first sample of 7 or more after the starts is the burst's. The gaps
     * between the triggers and the idle time before a burst change from
     * round to round (a fixed seed); {@code -Dqor.test.burstRounds=N} runs
     * more rounds.
     */
    @Test
    void aBurstOfClipsAfterAnIdleMixIsHeardEveryTime() throws Exception {
        int rounds = Integer.getInteger("qor.test.burstRounds", 8);
        int preloaded = 32, burst = 16, clipFrames = 44100 * 3 / 10, shotFrames = 44100 / 20;
        java.util.Random random = new java.util.Random(11);
        List<String> missed = new ArrayList<>();
        assertTimeoutPreemptively(Duration.ofSeconds(30L + 20L * rounds), () -> {
            List<Clip> clips = new ArrayList<>();
            try {
                for (int i = 0; i < preloaded; i++) clips.add(clip(CD, constant(clipFrames, 7)));
                Clip shot = clip(CD, constant(shotFrames, 3));
                clips.add(shot);
                for (int round = 0; round < rounds; round++) {
                    for (int t = 0; t < 30; t++) {
                        shot.stop();
                        shot.setFramePosition(0);
                        shot.start();
                        Thread.sleep(random.nextInt(20));
                    }
                    CountDownLatch shotDone = stops(List.of(shot));
                    if (!shot.isActive()) shotDone.countDown();
                    assertTrue(shotDone.await(10, TimeUnit.SECONDS), "round " + round + ": the shot never ended");
                    int idle = random.nextInt(300);
                    Thread.sleep(idle);
                    List<Clip> some = clips.subList((round % 2) * burst, (round % 2) * burst + burst);
                    for (Clip c : some) c.setFramePosition(0);
                    CountDownLatch ended = stops(some);
                    int from = sink.size();
                    for (Clip c : some) c.start();
                    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
                    int at;
                    while ((at = firstAtLeast(sink.bytes(), from, 7)) < 0 && System.nanoTime() < deadline)
                        Thread.sleep(10);
                    int active = 0;
                    for (Clip c : some) if (c.isActive()) active++;
                    boolean allEnded = ended.await(10, TimeUnit.SECONDS);
                    if (at < 0 || !allEnded)
                        missed.add("round " + round + " (idle " + idle + " ms): " + (at < 0 ? "not heard in 5 s, "
                                + active + " of " + burst + " clips active then" : "heard") + (allEnded ? ""
                                : ", not every clip ended in 10 s more"));
                    for (Clip c : some) c.stop();
                }
            } finally {
                for (Clip c : clips) c.close();
            }
        });
        assertEquals(List.of(), missed, "bursts of clips not heard");
    }

    static Stream<Arguments> gains() {
        AudioFormat u8 = new AudioFormat(AudioFormat.Encoding.PCM_UNSIGNED, 44100f, 8, 2, 2, 44100f, false);
        AudioFormat s8 = new AudioFormat(44100f, 8, 2, true, false);
        AudioFormat be = new AudioFormat(44100f, 16, 2, true, true);
        return Stream.of(
                // {format of each clip, sample value, gain in dB (NaN: none set), muted}, the sum heard
                arguments("unity", new Object[][] {{CD, 1000, Float.NaN, false}, {CD, 300, Float.NaN, false}}, 1300),
                arguments("half", new Object[][] {{CD, 1000, -6.0206f, false}, {CD, 300, 0f, false}}, 800),
                arguments("muted", new Object[][] {{CD, 1000, Float.NaN, false}, {CD, 300, Float.NaN, true}}, 1000),
                arguments("muted at full gain", new Object[][] {{CD, 1000, 6.0206f, true}, {CD, 7, Float.NaN, false}},
                        7),
                arguments("least gain", new Object[][] {{CD, 10000, -80f, false}, {CD, 300, Float.NaN, false}}, 301),
                arguments("saturates high", new Object[][] {{CD, 20000, 6.0206f, false}, {CD, 10000, Float.NaN, false}},
                        32767),
                arguments("saturates low", new Object[][] {{CD, -20000, Float.NaN, false},
                        {CD, -20000, Float.NaN, false}}, -32768),
                arguments("8-bit and big-endian in the same mix", new Object[][] {{u8, 0x90, Float.NaN, false},
                        {s8, -2, Float.NaN, false}, {be, 1000, Float.NaN, false}}, 4096 - 512 + 1000));
    }

    /** Each clip's MASTER_GAIN and MUTE scale its own samples in the sum, which saturates at the sample range. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("gains")
    void eachClipsGainAndMuteAreHeardInTheSum(String name, Object[][] clipRows, int expected) throws Exception {
        int frames = 44100 / 4;
        int from = sink.size();
        assertTimeoutPreemptively(WATCHDOG, () -> {
            List<Clip> clips = new ArrayList<>();
            for (Object[] r : clipRows) {
                AudioFormat f = (AudioFormat) r[0];
                int v = (Integer) r[1];
                byte[] data = f.getSampleSizeInBits() == 8 ? filled(frames * 2, v)
                        : f.isBigEndian() ? swapped(constant(frames, v)) : constant(frames, v);
                Clip c = clip(f, data);
                if (!Float.isNaN((Float) r[2])) ((FloatControl) c.getControl(FloatControl.Type.MASTER_GAIN))
                        .setValue((Float) r[2]);
                ((BooleanControl) c.getControl(BooleanControl.Type.MUTE)).setValue((Boolean) r[3]);
                clips.add(c);
            }
            CountDownLatch stopped = stops(clips);
            for (Clip c : clips) c.start();
            assertTrue(stopped.await(20, TimeUnit.SECONDS), "not every clip sent STOP");
            for (Clip c : clips) c.close();
            Thread.sleep(200);
            int run = longestRun(sink.bytes(), from, expected);
            assertTrue(run >= frames / 2, "the sum " + expected + " lasted " + run + " frames of " + frames);
        });
    }

    private static byte[] filled(int n, int v) {
        byte[] b = new byte[n];
        Arrays.fill(b, (byte) v);
        return b;
    }

    private static byte[] swapped(byte[] le) {
        for (int i = 0; i < le.length; i += 2) {
            byte t = le[i];
            le[i] = le[i + 1];
            le[i + 1] = t;
        }
        return le;
    }

    /**
     * A clip that loops twice while another loops on under it: the first is
     * heard bit for bit (plus the other's constant samples), ends with STOP
     * at its end, and the other keeps playing inside its loop region until
     * stopped, where it stays.
     */
    @Test
    void overlappingClipsKeepTheirOwnLoopsAndPositions() throws Exception {
        int frames = 44100 / 4, a = frames / 4, b = frames / 2;
        int bed = 250;
        byte[] data = new byte[frames * 4];
        java.util.Random r = new java.util.Random(5);
        for (int i = 0; i < data.length; i += 2) {
            int v = r.nextInt(8000) - 4000;
            data[i] = (byte) v;
            data[i + 1] = (byte) (v >> 8);
        }
        byte[] plan = concat(frames(data, 0, b + 1), frames(data, a, b + 1),
                frames(data, a, frames));
        byte[] heard = plan.clone();
        for (int i = 0; i < heard.length; i += 2) {
            int v = (short) (heard[i] & 0xff | heard[i + 1] << 8) + bed;
            heard[i] = (byte) v;
            heard[i + 1] = (byte) (v >> 8);
        }
        assertTimeoutPreemptively(WATCHDOG, () -> {
            Clip under = clip(CD, constant(frames, bed));
            under.setLoopPoints(a, b);
            Clip looped = clip(CD, data);
            looped.setLoopPoints(a, b);
            List<String> events = java.util.Collections.synchronizedList(new ArrayList<>());
            CountDownLatch stopped = new CountDownLatch(1), closed = new CountDownLatch(1);
            looped.addLineListener(e -> {
                events.add(e.getType() + "@" + e.getFramePosition());
                if (e.getType() == LineEvent.Type.STOP) stopped.countDown();
                if (e.getType() == LineEvent.Type.CLOSE) closed.countDown();
            });
            under.loop(Clip.LOOP_CONTINUOUSLY);
            Thread.sleep(100);
            looped.loop(2);
            assertTrue(stopped.await(20, TimeUnit.SECONDS), "no STOP at the end of the media");
            assertEquals(frames, looped.getFramePosition());
            assertTrue(under.isRunning(), "the other clip stopped with the first");
            int at = under.getFramePosition();
            assertTrue(at >= a && at <= b, "the clip looping on under it is at " + at);
            under.stop();
            int stoppedAt = under.getFramePosition();
            assertTrue(stoppedAt >= a && stoppedAt <= b + 1, "stopped at " + stoppedAt);
            Thread.sleep(100);
            assertEquals(stoppedAt, under.getFramePosition(), "the stopped clip's position moved");
            looped.close();
            under.close();
            assertTrue(closed.await(5, TimeUnit.SECONDS), "no CLOSE");
            assertEquals(List.of("Start@0", "Stop@" + frames, "Close@" + frames), events);
        });
        assertTrue(sink.awaitContains(heard, 3000), "the looping clip was not heard bit for bit over the other");
    }

    static Stream<Arguments> sharing() {
        return Stream.of(arguments("mixed", null, 4), arguments("each clip its own stream", "false", 6));
    }

    /**
     * The streams that open clips hold: one per rate, channel count and
     * sample type (16-bit and 8-bit PCM mix together, float apart), a
     * stream of its own for a clip that is not mixed (mu-law); one per
     * clip when the system property turns mixing off; none once all are
     * closed.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("sharing")
    void clipsShareAStreamByRateChannelsAndSampleType(String name, String property, int streams) throws Exception {
        AudioFormat[] formats = {CD, new AudioFormat(AudioFormat.Encoding.PCM_UNSIGNED, 44100f, 8, 2, 2, 44100f, false),
                new AudioFormat(44100f, 16, 2, true, true),
                new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, 44100f, 32, 2, 8, 44100f, false),
                new AudioFormat(22050f, 16, 2, true, false),
                new AudioFormat(AudioFormat.Encoding.ULAW, 44100f, 8, 2, 2, 44100f, false)};
        assertTimeoutPreemptively(WATCHDOG, () -> {
            if (property != null) System.setProperty(ClipMix.MIX_CLIPS, property);
            List<Clip> clips = new ArrayList<>();
            try {
                for (AudioFormat f : formats) clips.add(clip(f, new byte[f.getFrameSize() * 4410]));
                for (Clip c : clips) c.loop(Clip.LOOP_CONTINUOUSLY);
                assertEquals(streams, inputsOnSink());
            } finally {
                System.clearProperty(ClipMix.MIX_CLIPS);
                for (Clip c : clips) c.close();
            }
            assertEquals(0, awaitNoInputs(), "streams left after the clips closed");
        });
    }

    /**
     * Clips opened all at once from many threads, in two formats that mix
     * apart, share two streams: the first clip of each opens its stream,
     * and the others join that one rather than opening more.
     */
    @Test
    void clipsOpenedTogetherShareTheStreamTheFirstOpens() throws Exception {
        AudioFormat[] formats = {CD, new AudioFormat(22050f, 16, 2, true, false)};
        int each = 12;
        assertTimeoutPreemptively(WATCHDOG, () -> {
            ExecutorService pool = Executors.newFixedThreadPool(2 * each);
            List<Clip> clips = new ArrayList<>();
            try {
                CountDownLatch go = new CountDownLatch(1);
                List<Future<Clip>> opens = new ArrayList<>();
                for (int i = 0; i < 2 * each; i++) {
                    AudioFormat f = formats[i % 2];
                    opens.add(pool.submit(() -> {
                        go.await();
                        return clip(f, new byte[f.getFrameSize() * 4410]);
                    }));
                }
                go.countDown();
                for (Future<Clip> o : opens) clips.add(o.get());
                for (Clip c : clips) c.loop(Clip.LOOP_CONTINUOUSLY);
                assertEquals(2, inputsOnSink(), "streams of " + 2 * each + " clips in two formats");
            } finally {
                for (Clip c : clips) c.close();
                pool.shutdownNow();
            }
            assertEquals(0, awaitNoInputs(), "streams left after the clips closed");
        });
    }

    /**
     * A mix whose stream could not be opened (its sink gone) is not kept:
     * once the sink is back, the next clip there opens a stream and plays.
     */
    @Test
    void aMixWhoseOpenFailedIsNotKept() throws Exception {
        String name = "clipmix_gone_" + ProcessHandle.current().pid();
        assertTimeoutPreemptively(WATCHDOG, () -> {
            String module = loadNullSink(name);
            Clip first = (Clip) mixer(name).getLine(new Line.Info(Clip.class));
            Clip second = (Clip) mixer(name).getLine(new Line.Info(Clip.class));
            TestServer.pactl("unload-module", module);
            awaitSink(name, false);
            byte[] data = new byte[4 * 4410];
            assertThrows(LineUnavailableException.class, () -> first.open(CD, data, 0, data.length));
            assertFalse(first.isOpen());
            module = loadNullSink(name);
            try {
                awaitSink(name, true);
                second.open(CD, data, 0, data.length);
                second.loop(Clip.LOOP_CONTINUOUSLY);
                assertTrue(second.isRunning());
                second.close();
            } finally {
                TestServer.pactl("unload-module", module);
            }
        });
    }

    private static String loadNullSink(String name) throws Exception {
        return TestServer.pactl("load-module", "module-null-sink", "sink_name=" + name).trim();
    }

    /** Waits a while for the provider's list of the server's devices to have (or no longer have) the sink. */
    private static void awaitSink(String name, boolean present) throws Exception {
        long deadline = System.nanoTime() + 5_000_000_000L;
        while ((ConnectionKeeper.device(DeviceKind.SINK, name) != null) != present && System.nanoTime() < deadline)
            Thread.sleep(20);
        assertEquals(present, ConnectionKeeper.device(DeviceKind.SINK, name) != null,
                "the sink " + name + " in the server's devices");
    }
}
