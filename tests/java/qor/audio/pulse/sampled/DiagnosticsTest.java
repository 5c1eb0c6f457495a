package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * What a program hears through the JDK's platform logging when something
 * is missing: a child JVM asks for the mixers three times
 * (scenarios/ListMixers); the one line about it comes once, on standard
 * error through java.util.logging's console, never on standard output.
 */
class DiagnosticsTest {
    @TempDir
    static Path tmp;

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        // case | mixers listed | the message, in parts
        "no server        | 0  | WARNING: qor-pulse: no sound server reachable at unix:NOWHERE: Connection refused",
        "no library       | 0  | WARNING: qor-pulse: no native library for Linux on ARCH: looked for "
                + "/native/linux-DIR/libqorpulse.so in file:CLASSES, and for libqorpulse.so on java.library.path",
        "broken library   | 0  | WARNING: qor-pulse: the native library BROKEN could not be loaded: file too short; no mixers",
        "connected        | 12 | FINE: qor-pulse: connected to pulseaudio 16.",
    })
    void saysOnceWhatIsMissing(String name, int mixers, String message) throws Exception {
        Path nowhere = tmp.resolve("no-server-here");
        Path broken = tmp.resolve("libbroken.so");
        Files.writeString(broken, "not a shared object");
        Path logging = tmp.resolve("logging.properties");
        Files.writeString(logging, "handlers=java.util.logging.ConsoleHandler\n"
                + "java.util.logging.ConsoleHandler.level=ALL\nqor.audio.pulse.level=ALL\n");
        String classes = TestServer.build().resolve("qor-pulse-classes.jar").toString();
        List<String> jvm = new ArrayList<>(List.of("-Djava.util.logging.config.file=" + logging));
        String classPath = ChildJvm.classPath(); // the classes jar carries no library
        Map<String, String> env = Map.of();
        switch (name.trim()) {
        case "no server":
            jvm.add("-Dqor.pulse.library=" + TestServer.library());
            env = Map.of("PULSE_SERVER", "unix:" + nowhere);
            break;
        case "no library": // the classes without the library, which is nowhere else either
            jvm.add("-Djava.library.path=" + tmp);
            break;
        case "broken library":
            jvm.add("-Dqor.pulse.library=" + broken);
            break;
        default:
            jvm.add("-Dqor.pulse.library=" + TestServer.library());
            break;
        }
        String expected = message.trim().replace("NOWHERE", nowhere.toString()).replace("CLASSES", classes)
                .replace("BROKEN", broken.toString()).replace("ARCH", System.getProperty("os.arch"))
                .replace("DIR", System.getProperty("os.arch").equals("amd64") ? "x86_64"
                        : System.getProperty("os.arch"));
        ChildJvm.Result r = ChildJvm.start(jvm, env, classPath, "qor.audio.pulse.sampled.scenarios.ListMixers")
                .finish();
        assertEquals(0, r.exit, r::toString);
        int listed = TestServer.count("sinks") + TestServer.count("sources") + 1; // and the default mixer
        String count = "mixers " + (mixers == 0 ? 0 : listed);
        assertEquals(List.of(count, count, count, "done", ""), r.outLines(), r::toString);
        assertEquals(1, occurrences(r.err, "qor-pulse: "), r::toString);
        assertTrue(r.err.contains(expected), "expected " + expected + " in\n" + r);
        assertFalse(r.out.contains("qor-pulse:"), r::toString);
    }

    private static int occurrences(String text, String part) {
        int n = 0;
        for (int at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) n++;
        return n;
    }
}
