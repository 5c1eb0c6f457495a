package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * Which library a JVM with the jar alone takes, and what it says when it
 * may not take one: a child JVM lists the mixers three times
 * (sampled/scenarios/ListMixers) with java.util.logging's console at every
 * level, so the one line the provider logs can be counted.
 */
class NativeLibraryTest {
    @TempDir
    Path tmp;

    private static Path jar() {
        return TestServer.build().resolve("qor-pulse.jar");
    }

    private List<String> logging() throws Exception {
        Path logging = tmp.resolve("logging.properties");
        Files.writeString(logging, "handlers=java.util.logging.ConsoleHandler\n"
                + "java.util.logging.ConsoleHandler.level=ALL\nqor.audio.pulse.level=ALL\n");
        return new ArrayList<>(List.of("-Djava.util.logging.config.file=" + logging, "-Djava.io.tmpdir=" + tmp));
    }

    private static int occurrences(String text, String part) {
        int n = 0;
        for (int at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) n++;
        return n;
    }

    private static List<String> mixerLines(ChildJvm.Result r) {
        return r.outLines().stream().filter(l -> l.startsWith("mixers ")).collect(Collectors.toList());
    }

    /**
     * The folder of the jar that os.arch names is the one extracted and
     * loaded: on this x86_64 machine the two arm libraries are found, copied
     * out and refused by the linker for their machine type, and an
     * architecture the jar does not carry is said to be missing.
     */
    @ParameterizedTest(name = "os.arch={0}")
    @CsvSource(delimiter = '|', value = {
        // os.arch | the jar's folder | what the one log line says, or "" where the library loads
        "amd64     | x86_64  | ",
        "aarch64   | aarch64 | can't load AARCH64 .so on a AMD 64 platform",
        "arm       | arm     | can't load ARM .so on a AMD 64 platform",
        "riscv64   |         | no native library for Linux on riscv64: looked for /native/linux-riscv64/libqorpulse.so in file:JAR",
    })
    void takesTheFolderOfOsArch(String osArch, String folder, String says) throws Exception {
        assumeTrue(System.getProperty("os.arch").equals("amd64"), "the refusals expected are an x86_64 machine's");
        List<String> jvm = logging();
        jvm.add("-Dos.arch=" + osArch);
        ChildJvm.Result r = ChildJvm.start(jvm, Map.of(), jar() + ":" + TestServer.build().resolve("qor-pulse-tests.jar"),
                "qor.audio.pulse.sampled.scenarios.ListMixers").finish();
        assertEquals(0, r.exit, r::toString);
        if (says == null) {
            assertFalse(mixerLines(r).contains("mixers 0"), r::toString);
            assertEquals(0, occurrences(r.err, "WARNING"), r::toString);
        } else {
            assertEquals(List.of("mixers 0", "mixers 0", "mixers 0"), mixerLines(r), r::toString);
            assertEquals(1, occurrences(r.err, "qor-pulse: "), r::toString);
            assertTrue(r.err.contains(says.replace("JAR", jar().toString())), r::toString);
        }
        // What was extracted is the jar's copy for that folder, byte for byte.
        List<String> copies = new ArrayList<>();
        try (var files = Files.walk(tmp)) {
            files.filter(f -> f.getFileName().toString().equals("libqorpulse.so"))
                    .forEach(f -> copies.add(f.getParent().getFileName().toString()));
        }
        if (folder == null) {
            assertEquals(List.of(), copies);
        } else {
            try (ZipFile z = new ZipFile(jar().toFile())) {
                ZipEntry e = z.getEntry("native/linux-" + folder + "/libqorpulse.so");
                assertTrue(e != null, "the jar has no " + folder + " library");
                assertEquals(List.of(LibraryCopy.hash(z.getInputStream(e).readAllBytes())), copies);
            }
        }
    }

    /**
     * Java 24 and later under --illegal-native-access=deny: the provider
     * logs one warning naming the flag for where it runs (the class path's
     * ALL-UNNAMED, the module's name) and offers no mixers; the command line
     * says the same in its one error line.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "class path  | ALL-UNNAMED     | qor-pulse (file:JAR)",
        "module path | qor.audio.pulse | the module qor.audio.pulse",
    })
    void deniedNativeAccess(String where, String flag, String who) throws Exception {
        assumeTrue(Runtime.version().feature() >= 24, "native access can be denied from Java 24 on; this is "
                + Runtime.version());
        boolean modules = where.trim().equals("module path");
        String tests = TestServer.build().resolve("qor-pulse-tests.jar").toString();
        List<String> place = modules ? List.of("-p", jar().toString(), "--add-modules", "qor.audio.pulse", "-cp", tests)
                : List.of("-cp", jar() + ":" + tests);
        String advice = "native access is denied to " + who.replace("JAR", jar().toString())
                + ": run java with --enable-native-access=" + flag;

        List<String> listing = logging();
        listing.add("--illegal-native-access=deny");
        listing.addAll(place);
        listing.add("qor.audio.pulse.sampled.scenarios.ListMixers");
        ChildJvm.Result r = ChildJvm.java(listing, Map.of()).finish();
        assertEquals(0, r.exit, r::toString);
        assertEquals(List.of("mixers 0", "mixers 0", "mixers 0", "done", ""), r.outLines(), r::toString);
        assertEquals(1, occurrences(r.err, "qor-pulse: "), r::toString);
        assertTrue(r.err.contains("WARNING: qor-pulse: " + advice + "; no mixers are offered"), r::toString);

        List<String> cli = new ArrayList<>(List.of("--illegal-native-access=deny"));
        cli.addAll(modules ? List.of("-p", jar().toString(), "-m", "qor.audio.pulse/qor.audio.pulse.cli.Main")
                : List.of("-cp", jar().toString(), "qor.audio.pulse.cli.Main"));
        cli.add("devices");
        r = ChildJvm.java(cli, Map.of()).finish();
        assertEquals(1, r.exit, r::toString);
        assertEquals("devices: " + advice + "\n", r.err, r::toString);
    }

    /**
     * java -jar needs no flag on any Java: the manifest grants the jar's
     * code native access, and the JVM warns about nothing.
     */
    @Test
    void javaJarWarnsOfNothing() throws Exception {
        ChildJvm.Result r = ChildJvm.java(List.of("-Djava.io.tmpdir=" + tmp, "-jar", jar().toString(), "devices"),
                Map.of()).finish();
        assertEquals(0, r.exit, r::toString);
        assertEquals("", r.err, r::toString);
        assertTrue(Arrays.asList(r.out.split("\n")).contains("Playback devices (sinks):"), r::toString);
    }
}
