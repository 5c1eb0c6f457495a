package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import javax.sound.sampled.Clip;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The frame arithmetic of a clip's plans, without a server: each row is a
 * plan and the runs of clip frames it plays, [from, to) each. The walk
 * that the feeder and the mix make, the length, the position after any
 * number of frames played and the plan of what is left all have to tell
 * the same frames; a plan that loops without end is checked over its first
 * runs.
 */
class ClipPlanTest {
    private static final int F = 10; // frames of the clip in most rows
    private static final int FOREVER = Clip.LOOP_CONTINUOUSLY;

    static Stream<Arguments> plans() {
        return Stream.of(
                // name, {from, loopStart, loopEnd, loops, frames}, the runs it plays
                arguments("no loops", new int[] {0, 3, 6, 0, F}, runs(0, F)),
                arguments("one loop", new int[] {0, 3, 6, 1, F}, runs(0, 7, 3, F)),
                arguments("three loops", new int[] {0, 3, 6, 3, F}, runs(0, 7, 3, 7, 3, 7, 3, F)),
                arguments("without end", new int[] {0, 3, 6, FOREVER, F}, runs(0, 7, 3, 7, 3, 7, 3, 7)),
                arguments("from inside the region", new int[] {5, 3, 6, 2, F}, runs(5, 7, 3, 7, 3, F)),
                arguments("from the region's start", new int[] {3, 3, 6, 1, F}, runs(3, 7, 3, F)),
                arguments("from the region's last frame", new int[] {6, 3, 6, 1, F}, runs(6, 7, 3, F)),
                arguments("from inside the region, without end", new int[] {4, 3, 6, FOREVER, F},
                        runs(4, 7, 3, 7, 3, 7)),
                arguments("from past the region", new int[] {8, 3, 6, 2, F}, runs(8, F)),
                arguments("from past the region, without end", new int[] {7, 3, 6, FOREVER, F}, runs(7, F)),
                arguments("from the end", new int[] {F, 3, 6, 2, F}, runs()),
                arguments("the whole clip as the region", new int[] {0, 0, F - 1, 2, F}, runs(0, F, 0, F, 0, F)),
                arguments("the region at the start", new int[] {0, 0, 2, 1, F}, runs(0, 3, 0, F)),
                arguments("the region at the end", new int[] {4, 7, F - 1, 2, F}, runs(4, F, 7, F, 7, F)),
                arguments("a region of one frame", new int[] {0, 5, 5, 3, F}, runs(0, 6, 5, 6, 5, 6, 5, F)),
                arguments("a clip of one frame, without end", new int[] {0, 0, 0, FOREVER, 1}, runs(0, 1, 0, 1, 0, 1)),
                arguments("an empty clip, without end", new int[] {0, 0, -1, FOREVER, 0}, runs()));
    }

    private static int[][] runs(int... bounds) {
        int[][] r = new int[bounds.length / 2][];
        for (int i = 0; i < r.length; i++) r[i] = new int[] {bounds[2 * i], bounds[2 * i + 1]};
        return r;
    }

    private static ClipPlan plan(int[] p) {
        return new ClipPlan(p[0], p[1], p[2], p[3], p[4]);
    }

    private static boolean endless(ClipPlan p) {
        return p.loops < 0 && p.from <= p.loopEnd;
    }

    /** The clip frames the runs play, one after the other. */
    private static List<Integer> framesOf(int[][] runs) {
        List<Integer> out = new ArrayList<>();
        for (int[] r : runs) for (int f = r[0]; f < r[1]; f++) out.add(f);
        return out;
    }

    /** The first {@code limit} frames a cursor walks, moving at most {@code step} at a time. */
    private static List<Integer> walk(ClipPlan p, int step, int limit) {
        List<Integer> out = new ArrayList<>();
        ClipPlan.Cursor c = p.cursor();
        for (int n; out.size() < limit && (n = Math.min(step, c.run())) > 0; c.advance(n))
            for (int i = 0; i < n; i++) out.add(c.frame() + i);
        return out;
    }

    /** The cursor's runs, jump to jump, are the plan's; one that loops without end is not over after them. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("plans")
    void theCursorWalksThePlansRuns(String name, int[] args, int[][] runs) {
        ClipPlan p = plan(args);
        ClipPlan.Cursor c = p.cursor();
        List<List<Integer>> got = new ArrayList<>();
        for (int i = 0; i < runs.length; i++) {
            int n = c.run();
            assertTrue(n > 0, "the walk ended after " + i + " runs");
            got.add(List.of(c.frame(), c.frame() + n));
            c.advance(n);
        }
        List<List<Integer>> expected = new ArrayList<>();
        for (int[] r : runs) expected.add(List.of(r[0], r[1]));
        assertEquals(expected, got);
        assertEquals(endless(p), c.run() > 0, "whether the walk goes on after the runs");
    }

    /**
     * Walked in pieces that cut across the runs (as the mix's blocks and
     * the feeder's short writes do), the plan plays the same frames; its
     * length is their count.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("plans")
    void piecesOfAnySizePlayTheSameFrames(String name, int[] args, int[][] runs) {
        ClipPlan p = plan(args);
        List<Integer> frames = framesOf(runs);
        for (int step : new int[] {1, 2, 3, 4, 7, 1000})
            assertEquals(frames, walk(p, step, frames.size() + (endless(p) ? 0 : 1)), "in pieces of " + step);
        assertEquals(endless(p) ? Long.MAX_VALUE : frames.size(), p.length());
    }

    /**
     * After any count of frames played the position is the frame playing
     * then (the clip's end once all have played), and the plan of what is
     * left plays exactly the rest: what a clip that stops, or loses its
     * server, and goes on again plays.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("plans")
    void positionAndWhatIsLeftFollowTheFramesPlayed(String name, int[] args, int[][] runs) {
        ClipPlan p = plan(args);
        List<Integer> frames = framesOf(runs);
        // Played counts past the end stay at the end; one without end is checked over its runs.
        int last = endless(p) ? frames.size() - 1 : frames.size() + 3;
        for (int k = 0; k <= last; k++) {
            int playing = k < frames.size() ? frames.get(k) : p.frames;
            assertEquals(playing, p.positionAfter(k), "position after " + k + " frames");
            ClipPlan rest = p.rest(k);
            assertEquals(playing, rest.from, "the rest's first frame after " + k);
            List<Integer> left = frames.subList(Math.min(k, frames.size()), frames.size());
            assertEquals(left, walk(rest, Integer.MAX_VALUE, left.size() + (endless(p) ? 0 : 1)),
                    "what is left after " + k + " frames");
            assertEquals(endless(p), endless(rest), "whether what is left after " + k + " frames loops without end");
        }
    }
}
