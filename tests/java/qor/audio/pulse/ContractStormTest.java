package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.Map;
import java.util.Random;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import qor.audio.pulse.scenarios.ContractStorm;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * The contract classes called at random from eight threads on a pool of
 * providers and lines, with odd arguments and hooks that call back
 * (scenarios/ContractStorm, in a JVM of its own, on a private server): once
 * while the server lives, once with the server killed halfway and started
 * again on the same socket. No call throws what the contract does not
 * name, none outlasts its bound, and every thread, descriptor and server
 * stream is returned, of what was closed and of what was dropped.
 *
 * <p>The seed is drawn anew for each run and printed in every failure; the
 * environment variable QOR_TEST_SEED (or the property qor.test.seed) replays
 * one.
 */
class ContractStormTest {
    private static final int SECONDS = 8, THREADS = 8;

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"plain", "restart"})
    void everyCallReturnsAsTheContractSaysAndEverythingIsReturned(String mode) throws Exception {
        String s = System.getProperty("qor.test.seed", System.getenv("QOR_TEST_SEED"));
        long seed = s != null ? Long.parseLong(s.trim()) : new Random().nextLong();
        ChildJvm.Result r;
        try (TestServer.Private server = TestServer.startPrivate()) {
            r = ChildJvm.run(Map.of("PULSE_SERVER", server.address()), ChildJvm.classPath(),
                    ContractStorm.class.getName(), Long.toString(seed), Integer.toString(SECONDS),
                    Integer.toString(THREADS), mode, server.dir.toString(), TestServer.root().toString());
        }
        String replay = "seed " + seed + " (replay: QOR_TEST_SEED=" + seed + "): " + r;
        List<String> out = r.outLines();
        assertTrue(out.contains("done"), replay);
        for (String l : out) {
            assertTrue(!l.startsWith("unexpected ") && !l.startsWith("slow ") && !l.startsWith("hung "), l + "; " + replay);
            if (l.startsWith("threads ") || l.startsWith("descriptors ")) {
                String[] f = l.split(" ");
                assertTrue(Integer.parseInt(f[2]) <= Integer.parseInt(f[1]), l + " left behind; " + replay);
            }
        }
        assertTrue(out.contains("streams 0"), replay);
        String calls = out.stream().filter(l -> l.startsWith("calls ")).findFirst().orElse("calls 0 refused 0");
        assertTrue(Long.parseLong(calls.split(" ")[1]) > 1000, "hardly any calls: " + calls + "; " + replay);
    }
}
