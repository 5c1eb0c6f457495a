package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.InputStream;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import java.util.zip.ZipFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import qor.audio.pulse.testkit.TestServer;

/**
 * The jar's library extracted by JVMs that run with the jar alone and a
 * temporary directory of the test's: one copy per version and user, reused,
 * and stale copies (of JVMs killed outright) removed at the next start
 * unless a live JVM holds them.
 */
class LibraryCopyTest {
    private static final long WATCHDOG_SECONDS = 60;

    @TempDir
    Path tmp;

    private Path base() {
        return tmp.resolve("qor-pulse-" + System.getProperty("user.name").replaceAll("[^A-Za-z0-9._-]", "_"));
    }

    /** A JVM with the jar alone, recording from the sine source for a minute: it stays until killed. */
    private Process holder() throws Exception {
        ProcessBuilder pb = new ProcessBuilder(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xmx128m", "-Djava.io.tmpdir=" + tmp, "-cp", TestServer.build().resolve("qor-pulse.jar").toString(),
                "qor.audio.pulse.cli.Main", "record", tmp.resolve("rec.wav").toString(), "--seconds", "60",
                "--device", "sine").redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD);
        pb.environment().put("PULSE_SERVER", TestServer.address());
        return pb.start();
    }

    /** Waits until some JVM holds the lock of the version: this one cannot take it exclusively. */
    private static void awaitHeld(Path lock) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WATCHDOG_SECONDS);
        while (true) {
            assertTrue(System.nanoTime() < deadline, "no JVM took the lock " + lock);
            if (Files.exists(lock)) {
                try (FileChannel ch = FileChannel.open(lock, StandardOpenOption.WRITE)) {
                    FileLock l = ch.tryLock();
                    if (l == null) return;
                    l.release();
                }
            }
            Thread.sleep(50);
        }
    }

    private static void kill(Process p) throws Exception {
        p.destroyForcibly();
        assertTrue(p.waitFor(WATCHDOG_SECONDS, TimeUnit.SECONDS));
    }

    /**
     * The entries of the shared directory once they are {@code expected},
     * or as they are at the watchdog: a JVM removes stale copies just after
     * it has taken its own lock.
     */
    private Set<String> awaitEntries(Set<String> expected) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WATCHDOG_SECONDS);
        Set<String> now;
        while (!(now = entries()).equals(expected) && System.nanoTime() < deadline) Thread.sleep(50);
        return now;
    }

    private Set<String> entries() throws Exception {
        Set<String> names = new TreeSet<>();
        try (Stream<Path> s = Files.list(base())) {
            s.forEach(p -> names.add(p.getFileName().toString()));
        }
        return names;
    }

    /** A copy of another version as a killed JVM leaves it. */
    private void plant(String version) throws Exception {
        Files.createDirectories(base().resolve(version));
        Files.write(base().resolve(version).resolve("libqorpulse.so"), new byte[366_000]);
        Files.createFile(base().resolve(version + ".lock"));
    }

    /** The jar's library for this machine. */
    private static byte[] library() throws Exception {
        try (ZipFile jar = new ZipFile(TestServer.build().resolve("qor-pulse.jar").toFile());
             InputStream in = jar.getInputStream(jar.getEntry("native/linux-"
                     + NativeLibrary.archFolder(System.getProperty("os.arch")) + "/libqorpulse.so"))) {
            return in.readAllBytes();
        }
    }

    /**
     * A copy of this version that is not the library (a JVM finds its copy
     * by name, not by reading the jar's) is written anew, and the library
     * loads.
     */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"a byte changed", "cut short", "empty"})
    void aCopyThatIsNotTheLibraryIsWrittenAnew(String how) throws Exception {
        byte[] lib = library();
        Path copy = base().resolve(LibraryCopy.hash(lib)).resolve("libqorpulse.so");
        byte[] bad = how.equals("empty") ? new byte[0] : how.equals("cut short")
                ? java.util.Arrays.copyOf(lib, lib.length / 2) : lib.clone();
        if (how.equals("a byte changed")) bad[bad.length / 2] ^= 0x40;
        Files.createDirectories(copy.getParent());
        Files.write(copy, bad);
        ProcessBuilder pb = new ProcessBuilder(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xmx128m", "-Djava.io.tmpdir=" + tmp, "-jar", TestServer.build().resolve("qor-pulse.jar").toString(),
                "devices").redirectErrorStream(true);
        pb.environment().put("PULSE_SERVER", TestServer.address());
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        assertTrue(p.waitFor(WATCHDOG_SECONDS, TimeUnit.SECONDS), out);
        assertEquals(0, p.exitValue(), out);
        assertTrue(out.contains("null1"), out);
        assertArrayEquals(lib, Files.readAllBytes(copy));
    }

    @Test
    void oneCopyPerVersionReusedAndStaleCopiesRemoved() throws Exception {
        byte[] lib = library();
        String version = LibraryCopy.hash(lib);
        Path lock = base().resolve(version + ".lock");
        Files.createDirectories(base());
        plant("00000000000000aa");
        plant("00000000000000bb");
        // A live JVM's copy of another version: this JVM holds its lock.
        try (FileChannel other = FileChannel.open(base().resolve("00000000000000bb.lock"), StandardOpenOption.READ,
                StandardOpenOption.WRITE)) {
            other.lock(0, Long.MAX_VALUE, true); // released with the channel
            List<Process> live = new ArrayList<>();
            try {
                // Two JVMs killed outright, then two alive at once.
                for (int round = 0; round < 4; round++) {
                    Process p = holder();
                    awaitHeld(lock);
                    if (round < 2) kill(p);
                    else live.add(p);
                }
                Set<String> kept = Set.of(version, version + ".lock", "00000000000000bb", "00000000000000bb.lock");
                assertEquals(kept, awaitEntries(kept),
                        "the stale copy of a killed JVM is gone, the held one and this version's stay");
                try (Stream<Path> s = Files.list(base().resolve(version))) {
                    assertEquals(List.of(base().resolve(version).resolve("libqorpulse.so")), s.toList());
                }
                assertArrayEquals(lib, Files.readAllBytes(base().resolve(version).resolve("libqorpulse.so")));
                Set<String> inTmp = new TreeSet<>(List.of(tmp.toFile().list()));
                inTmp.removeIf(n -> n.equals("rec.wav") || n.startsWith("hsperfdata"));
                assertEquals(Set.of(base().getFileName().toString()), inTmp, "no copies beside the shared directory");
            } finally {
                for (Process p : live) kill(p);
            }
        }
        // Released now: the next start removes it.
        Process p = holder();
        awaitHeld(lock);
        Set<String> left = awaitEntries(Set.of(version, version + ".lock"));
        kill(p);
        assertEquals(Set.of(version, version + ".lock"), left);
        assertFalse(Files.exists(base().resolve("00000000000000bb")));
    }
}
