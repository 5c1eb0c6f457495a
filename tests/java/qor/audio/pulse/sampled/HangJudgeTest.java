package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.sampled.HangJudge.Verdict;

/**
 * The keeper's judgement of a server that keeps its socket open, on a fake
 * clock: a question asked at 0 (no answers, no beats yet), then one look,
 * with a span of 2 s and 10 beats of the event thread (it beats every
 * 100 ms while it runs).
 */
class HangJudgeTest {
    private static final long MS = 1_000_000L;

    private static HangJudge judge() {
        return new HangJudge(2000 * MS, 10);
    }

    static Stream<Arguments> looks() {
        return Stream.of(
                arguments("answered at once", 100, 1, 1, Verdict.ANSWERED),
                arguments("answered after the JVM stood still for 3 s", 3150, 1, 2, Verdict.ANSWERED),
                arguments("answered after a minute of a busy server", 60_000, 1, 600, Verdict.ANSWERED),
                arguments("not yet the span, the client running", 1900, 0, 19, Verdict.WAITING),
                arguments("the span, the client running", 2000, 0, 20, Verdict.HUNG),
                arguments("the span, the client ran just enough", 2000, 0, 10, Verdict.HUNG),
                arguments("long past the span, the JVM stopped meanwhile", 3000, 0, 1, Verdict.WAITING),
                arguments("long past the span, the event thread held up", 30_000, 0, 9, Verdict.WAITING),
                arguments("many beats, not yet the span", 1000, 0, 50, Verdict.WAITING));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("looks")
    void aQuestionCountsAgainstTheServerOnlyAfterItsSpanWhileTheClientRan(String name, long atMs, long answers,
                                                                           long beats, Verdict expected) {
        HangJudge j = judge();
        j.asked(0, 0, 0);
        assertEquals(expected, j.look(atMs * MS, answers, beats));
        assertEquals(expected != Verdict.ANSWERED, j.asking());
    }

    @Test
    void nothingAskedIsNeverHungAndEachQuestionIsJudgedFromItsOwnAsking() {
        HangJudge j = judge();
        assertEquals(Verdict.ANSWERED, j.look(10_000 * MS, 0, 100));
        assertFalse(j.asking());
        j.asked(0, 0, 0);
        assertEquals(Verdict.ANSWERED, j.look(500 * MS, 1, 5));
        j.asked(500 * MS, 1, 5);
        assertEquals(Verdict.WAITING, j.look(2400 * MS, 1, 24));
        assertEquals(Verdict.HUNG, j.look(2600 * MS, 1, 26));
        assertTrue(j.asking());
        // The answer comes after all: the next look sees it.
        assertEquals(Verdict.ANSWERED, j.look(2700 * MS, 2, 27));
    }
}
