package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.Random;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import qor.audio.pulse.sampled.scenarios.ApiStorm;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * The javax.sound.sampled API called at random from eight threads on a pool
 * of lines of every kind, with odd arguments (scenarios/ApiStorm, in a JVM
 * of its own, on a private server): once while the server lives, once with
 * the server killed halfway and started again on the same socket, once
 * with the server stopped twice for longer than the provider waits for an
 * answer (it hangs up and connects again while opens are under way). No call
 * throws what its javadoc does not name, none that does not wait for data
 * outlasts its bound, no read or write under way at the kill is still in
 * it at the end past the time its bytes take (scenarios/ApiStorm's "stuck"),
 * none is left blocked once its line is closed; the pool's lines then open and move audio as usual, and every thread,
 * descriptor and server stream of the storm is returned.
 *
 * <p>The seed is drawn anew for each run and printed in every failure; the
 * environment variable QOR_TEST_SEED (or the property qor.test.seed) replays
 * one.
 */
class ApiStormTest {
    private static final int SECONDS = 8, THREADS = 8;

    @TempDir
    Path tmp;

    static long seed() {
        String s = System.getProperty("qor.test.seed", System.getenv("QOR_TEST_SEED"));
        return s != null ? Long.parseLong(s.trim()) : new Random().nextLong();
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"plain", "restart", "hang:2"})
    void everyCallReturnsAsItsJavadocSaysAndEverythingIsReturned(String mode) throws Exception {
        long seed = seed();
        ChildJvm.Result r;
        // No ALSA devices: the JDK's own mixers would reach the same server through ALSA's pulse plugin.
        Path alsa = tmp.resolve("asound.conf");
        Files.writeString(alsa, "");
        try (TestServer.Private server = TestServer.startPrivate()) {
            r = ChildJvm.run(Map.of("PULSE_SERVER", server.address(), "ALSA_CONFIG_PATH", alsa.toString()),
                    ChildJvm.classPath(), ApiStorm.class.getName(), Long.toString(seed), Integer.toString(SECONDS),
                    Integer.toString(THREADS), mode, server.dir.toString(), TestServer.root().toString());
        }
        String replay = "seed " + seed + " (replay: QOR_TEST_SEED=" + seed + "): " + r;
        List<String> out = r.outLines();
        assertTrue(out.contains("done"), replay);
        for (String l : out) {
            assertTrue(!l.startsWith("unexpected ") && !l.startsWith("slow ") && !l.startsWith("hung ")
                    && !l.startsWith("stuck "), l + "; " + replay);
            if (l.startsWith("pool ")) assertTrue(l.endsWith(" ok"), l + "; " + replay);
            if (l.startsWith("threads ") || l.startsWith("descriptors ")) {
                String[] f = l.split(" ");
                assertTrue(Integer.parseInt(f[2]) <= Integer.parseInt(f[1]), l + " left behind; " + replay);
            }
        }
        assertEquals(7, out.stream().filter(l -> l.startsWith("pool ")).count(), replay);
        assertTrue(out.contains("streams 0"), replay);
        String calls = out.stream().filter(l -> l.startsWith("calls ")).findFirst().orElse("calls 0 refused 0");
        assertTrue(Long.parseLong(calls.split(" ")[1]) > 1000, "hardly any calls: " + calls + "; " + replay);
    }
}
