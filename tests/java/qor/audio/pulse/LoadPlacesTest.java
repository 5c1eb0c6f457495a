package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.zip.ZipFile;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.TestServer;

/**
 * {@code java -jar qor-pulse.jar tone} where the system stands in the way
 * of the library's copy, for real: each case runs in a mount namespace of
 * its own (tests/namespace/run-case under {@code unshare -m}) with a
 * noexec, read-only or full tmpfs on /tmp, a user without a passwd entry
 * (setpriv), no place at all, no libpulse, or a copy of a JVM killed
 * outright. The jar either plays its tone from the next place, or says in
 * one line what to do; and it leaves nothing behind but the one shared copy.
 * Root only (the namespace and its mounts): elsewhere skipped, saying so.
 */
class LoadPlacesTest {
    private static final long WATCHDOG_SECONDS = 90;
    private static final String NOBODY = "54321"; // a uid without a passwd entry

    private static String version;

    @BeforeAll
    static void needsRootAndANamespace() throws Exception {
        assumeTrue(LibraryCopy.uid() == 0, "skipped: a mount namespace needs root (CI runs as root); uid "
                + LibraryCopy.uid());
        assumeTrue(!TestServer.build().startsWith("/tmp"), "skipped: the build directory is under /tmp, "
                + "which the cases mount over");
        Process p = new ProcessBuilder("unshare", "-m", "true").redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assumeTrue(p.waitFor() == 0, "skipped: unshare -m fails here: " + out.trim());
        try (ZipFile jar = new ZipFile(jar().toFile());
             InputStream in = jar.getInputStream(jar.getEntry("native/linux-" + arch() + "/libqorpulse.so"))) {
            version = LibraryCopy.hash(in.readAllBytes());
        }
    }

    private static Path jar() {
        return TestServer.build().resolve("qor-pulse.jar");
    }

    private static String arch() {
        return NativeLibrary.archFolder(System.getProperty("os.arch"));
    }

    /** The directory of the libpulse.so.0 that this JVM loaded with the library. */
    private static Path libpulseDir() throws IOException {
        NativeLibrary.load();
        for (String l : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int at = l.indexOf('/');
            if (at >= 0 && l.contains("/libpulse.so.0")) return Path.of(l.substring(at)).getParent();
        }
        throw new IllegalStateException("libpulse.so.0 is not mapped");
    }

    /**
     * The directory under /tmp where the sanitizers write their reports
     * (log_path of ASAN_OPTIONS), which the cases' JVMs must reach as well;
     * null when there is none.
     */
    private static String sanitizerLogs() {
        String options = System.getenv("ASAN_OPTIONS");
        if (options == null) return null;
        for (String o : options.split(":")) {
            if (!o.startsWith("log_path=")) continue;
            Path dir = Path.of(o.substring("log_path=".length())).getParent();
            if (dir != null && dir.startsWith("/tmp/") && Files.isDirectory(dir)) return dir.toString();
        }
        return null;
    }

    /** The files of the shared copy in dir (as run-case lists them). */
    private static List<String> sharedCopy(String dir) {
        return List.of(dir, dir + "/" + version, dir + "/" + version + ".lock", dir + "/" + version + "/libqorpulse.so");
    }

    /** What run-case printed, by the "=== " headings of its sections. */
    private static Map<String, List<String>> sections(String out) {
        Map<String, List<String>> s = new TreeMap<>();
        String current = "";
        s.put(current, new ArrayList<>());
        for (String line : out.split("\n")) {
            if (line.startsWith("=== ")) {
                current = line.substring(4);
                s.put(current, new ArrayList<>());
            } else if (!line.isEmpty()) {
                s.get(current).add(line);
            }
        }
        return s;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        // case | run-case's settings | java option | where the copy is | the one error line ("" where it plays)
        "noexec /tmp         | QOR_NS_TMP=noexec   |  | runtime/qor-pulse-root | ",
        "read-only /tmp      | QOR_NS_TMP=ro       |  | runtime/qor-pulse-root | ",
        "full /tmp           | QOR_NS_TMP=size=64k |  | runtime/qor-pulse-root | ",
        "no passwd entry     | QOR_NS_UID=" + NOBODY + " |  | tmp/qor-pulse-" + NOBODY + " | ",
        "nowhere             | QOR_NS_TMP=noexec QOR_NS_RUNTIME=none QOR_NS_HOME=noexec |  |  | "
                + "tone: could not extract /native/linux-ARCH/libqorpulse.so: /tmp (java.io.tmpdir): mounted noexec; "
                + "STAGE/home/.cache (the user's cache directory): mounted noexec; name a directory where this user "
                + "may write and run programs with -Dqor.pulse.tmpdir=DIR",
        "nowhere, but named  | QOR_NS_TMP=noexec QOR_NS_RUNTIME=none QOR_NS_HOME=noexec | -Dqor.pulse.tmpdir=STAGE/spare "
                + "| spare/qor-pulse-root | ",
        "no libpulse         | QOR_NS_NOPULSE=LIBPULSE |  | tmp/qor-pulse-root | "
                + "tone: the native library /tmp/qor-pulse-root/VERSION/libqorpulse.so could not be loaded: "
                + "libpulse.so.0: cannot open shared object file: No such file or directory; install libpulse0 "
                + "(Debian, Ubuntu), pulseaudio-libs (Fedora, RHEL) or libpulse (Arch, openSUSE)",
        "killed private copy | QOR_NS_PLANT=root QOR_NS_KILLED=yes |  |  | ",
    })
    void playsFromTheNextPlaceOrSaysWhatToDo(String name, String settings, String option, String copy, String error)
            throws Exception {
        Path stage = Files.createTempDirectory(TestServer.build(), "namespace-");
        try {
            String s = stage.toString();
            List<String> cmd = new ArrayList<>(List.of("unshare", "-m",
                    TestServer.root().resolve("tests/namespace/run-case").toString(),
                    Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xmx128m"));
            if (option != null) cmd.add(option.replace("STAGE", s));
            cmd.addAll(List.of("-jar", jar().toString()));
            ProcessBuilder pb = new ProcessBuilder(cmd);
            pb.environment().put("QOR_NS_STAGE", s);
            pb.environment().put("QOR_NS_SOCKET", TestServer.dir().resolve("native").toString());
            String logs = sanitizerLogs();
            if (logs != null) pb.environment().put("QOR_NS_KEEP", logs);
            for (String kv : settings.trim().split(" +")) {
                String[] p = kv.split("=", 2);
                pb.environment().put(p[0], p[1].equals("LIBPULSE") ? libpulseDir().toString() : p[1]);
            }
            Process p = pb.start();
            CompletableFuture<String> err = CompletableFuture.supplyAsync(() -> {
                try {
                    return new String(p.getErrorStream().readAllBytes(), StandardCharsets.UTF_8);
                } catch (IOException e) {
                    return e.toString();
                }
            });
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            if (!p.waitFor(WATCHDOG_SECONDS, TimeUnit.SECONDS)) p.destroyForcibly().waitFor();
            String said = "run-case exit " + p.exitValue() + "\n--- stdout\n" + out + "--- stderr\n" + err.get();
            Map<String, List<String>> sec = sections(out);

            String expectedError = error == null ? "" : error.replace("ARCH", arch()).replace("STAGE", s)
                    .replace("VERSION", version) + "\n";
            assertEquals(expectedError, err.get(), said);
            assertTrue(sec.containsKey("exit " + (error == null ? 0 : 1)), said);
            if (error == null) {
                assertEquals(1, sec.get("run").stream().filter(l -> l.startsWith("Played 1.0 s of a 440 Hz tone")
                        && l.contains(" on null1; heard back 1.00 s of sound")).count(), said);
            }
            TreeSet<String> expectedLeft = new TreeSet<>();
            if (copy != null) expectedLeft.addAll(sharedCopy(copy));
            if (settings.contains("QOR_NS_PLANT=root")) {
                // the other user's directory stays; this user's copies were private, and are gone
                expectedLeft.add("tmp/qor-pulse-root");
                List<String> killed = sec.get("killed");
                assertTrue(killed != null && killed.stream().anyMatch(l -> l.matches(
                        "tmp/qor-pulse-root-[0-9]+/private\\.lock")), "the killed JVM had a private copy: " + said);
            }
            assertEquals(expectedLeft, new TreeSet<>(sec.getOrDefault("left", List.of())), said);
        } finally {
            Files.deleteIfExists(stage);
        }
    }
}
