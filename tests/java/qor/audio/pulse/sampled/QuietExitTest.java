package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import qor.audio.pulse.sampled.scenarios.QuietExit;
import qor.audio.pulse.testkit.ChildJvm;

/**
 * The javax.sound.sampled layer writes nothing on standard output or
 * error, the JVM's exit included: a program that plays a short sound,
 * drains, closes the line, leaves it open or leaves a thread writing to
 * it, and returns from main (scenarios/QuietExit) ends with both empty and
 * exit status 0, run after run. The server's events at the exit (a line's end, its device going
 * idle) race with the JVM going away; the connection has to end before it
 * does. The PipeWire run takes this test too.
 */
class QuietExitTest {
    private static final int RUNS = 20;

    @ParameterizedTest(name = "line left {0}")
    @ValueSource(strings = {"close", "open", "writing"})
    void nothingIsWrittenUpToTheLastMomentOfTheJvm(String how) throws Exception {
        List<String> noisy = new ArrayList<>();
        for (int run = 1; run <= RUNS; run++) {
            ChildJvm.Result r = ChildJvm.run(QuietExit.class.getName(), how);
            if (r.exit != 0 || !r.out.isEmpty() || !r.err.isEmpty()) noisy.add("run " + run + ": " + r);
        }
        assertTrue(noisy.isEmpty(), () -> noisy.size() + " of " + RUNS + " runs were not silent; the first: "
                + noisy.get(0));
    }
}
