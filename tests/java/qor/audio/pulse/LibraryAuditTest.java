package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import qor.audio.pulse.testkit.TestServer;

/**
 * scripts/audit-library, which the build runs after each link: it passes
 * the jar's libraries and names every way a library breaks the baseline
 * (tests/audit/above_baseline.cpp).
 */
class LibraryAuditTest {
    @TempDir
    Path tmp;

    private static final class Audit {
        final int exit;
        final List<String> lines;

        Audit(int exit, List<String> lines) {
            this.exit = exit;
            this.lines = lines;
        }

        @Override
        public String toString() {
            return "exit " + exit + "\n" + String.join("\n", lines);
        }
    }

    private static Audit audit(List<Path> libraries) throws Exception {
        List<String> cmd = new ArrayList<>(List.of(TestServer.root().resolve("scripts/audit-library").toString()));
        for (Path l : libraries) cmd.add(l.toString());
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        CompletableFuture<String> out = CompletableFuture.supplyAsync(() -> {
            try {
                return new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            } catch (java.io.IOException e) {
                return e.toString();
            }
        });
        int exit = p.waitFor();
        List<String> lines = new ArrayList<>();
        for (String l : out.get().split("\n")) if (!l.isEmpty()) lines.add(l);
        return new Audit(exit, lines);
    }

    /** The jar's libraries but one built with the sanitizers (which needs their runtime, and ships nowhere). */
    private List<Path> jarLibraries() throws Exception {
        List<Path> libs = new ArrayList<>();
        try (ZipFile jar = new ZipFile(TestServer.build().resolve("qor-pulse.jar").toFile())) {
            for (ZipEntry e : Collections.list(jar.entries())) {
                if (!e.getName().endsWith("/libqorpulse.so")) continue;
                Path out = tmp.resolve(e.getName().replace('/', '_'));
                try (InputStream in = jar.getInputStream(e)) {
                    Files.write(out, in.readAllBytes());
                }
                String dynamic = new String(new ProcessBuilder("readelf", "--dynamic", out.toString())
                        .redirectErrorStream(true).start().getInputStream().readAllBytes(), StandardCharsets.UTF_8);
                if (!dynamic.contains("[libasan.so")) libs.add(out);
            }
        }
        return libs;
    }

    @Test
    void passesTheJarsLibrariesAndNamesEveryBreach() throws Exception {
        List<Path> libs = jarLibraries();
        assertTrue(libs.size() >= 2, "the jar's libraries: " + libs);
        Audit ok = audit(libs);
        assertEquals(0, ok.exit, ok::toString);
        assertEquals(List.of(), ok.lines, ok::toString);

        Path above = TestServer.build().resolve("fixtures").resolve("libqor_audit_above_baseline.so");
        Audit bad = audit(List.of(above));
        assertEquals(1, bad.exit, bad::toString);
        String at = "audit-library: " + above + ": ";
        List<String> expected = new ArrayList<>(List.of(
                at + "pthread_cond_clockwait: needs GLIBC_2.34, above the baseline's GLIBC_2.17",
                at + "qor_probe_wait: exported, not a JNI entry",
                at + "NEEDED libpulse-simple.so.0: not a library the baseline allows"));
        for (String e : expected) assertTrue(bad.lines.contains(e), "no line " + e + " in\n" + bad);
        assertTrue(bad.lines.stream().anyMatch(l -> l.startsWith(at + "_ZdlPv")
                && l.contains("(operator delete(void*, unsigned ") && l.endsWith(": needs CXXABI_1.3.9, above the "
                + "baseline's CXXABI_1.3.7")), bad::toString);
        assertEquals(4, bad.lines.size(), bad::toString);
    }
}
