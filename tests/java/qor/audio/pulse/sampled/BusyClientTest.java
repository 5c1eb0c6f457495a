package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import qor.audio.pulse.sampled.scenarios.BusyClient;
import qor.audio.pulse.testkit.ChildJvm;

/**
 * A client that is busy, or stands still, while its server is fine is not
 * taken for one whose server died or hung (scenarios/BusyClient, in a JVM
 * of its own on the shared server): a line that plays meanwhile is told
 * nothing (a false alarm stops it and gives it a new stream: STOP, START)
 * and plays on, and after a control storm with every core busy a line
 * opens again and plays.
 */
class BusyClientTest {
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"storm", "stopped"})
    void theConnectionOutlivesABusyOrStoppedClient(String what) throws Exception {
        ChildJvm.Result r = ChildJvm.run(BusyClient.class.getName(), what);
        List<String> out = r.outLines();
        assertTrue(out.contains("done"), r::toString);
        if (what.equals("storm")) {
            assertTrue(out.contains("reopened OK"), r::toString);
            assertTrue(out.contains("played " + 44100 * 4 * 3 / 10), r::toString);
        } else {
            assertTrue(out.contains("resumed true"), r::toString);
        }
        assertEquals("bystander events ", out.stream().filter(l -> l.startsWith("bystander events")).findFirst()
                .orElse("none"), r::toString);
        assertTrue(out.contains("bystander advanced true"), r::toString);
    }
}
