package qor.audio.pulse.testkit;

import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The private sound server that the test command started for this run
 * (scripts/test-server), and private servers of a test's own.
 */
public final class TestServer {
    private TestServer() {}

    /** The project's root directory. */
    public static Path root() {
        return Paths.get(System.getProperty("qor.test.root", ".")).toAbsolutePath();
    }

    /** The build directory (library, jars, fixtures). */
    public static Path build() {
        return Paths.get(System.getProperty("qor.test.build", root().resolve("build").toString())).toAbsolutePath();
    }

    /** The native library under test. */
    public static String library() {
        return System.getProperty("qor.pulse.library", build().resolve("libqorpulse.so").toString());
    }

    /** The directory of the shared server of this run. */
    public static Path dir() {
        String d = System.getProperty("qor.test.server", System.getenv("QOR_TEST_SERVER"));
        if (d == null) throw new IllegalStateException("no test server: run the tests through scripts/run-tests");
        return Paths.get(d);
    }

    /** The PULSE_SERVER value of the shared server. */
    public static String address() {
        return "unix:" + dir().resolve("native");
    }

    /** Runs pactl against the shared server and returns its output. */
    public static String pactl(String... args) throws IOException, InterruptedException {
        return pactlAt(address(), args);
    }

    public static String pactlAt(String server, String... args) throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>();
        cmd.add("pactl");
        cmd.addAll(Arrays.asList(args));
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        withoutSanitizer(pb);
        pb.environment().put("PULSE_SERVER", server);
        Process p = pb.start();
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(20, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IOException("pactl " + String.join(" ", args) + " hung");
        }
        String text = new String(out, StandardCharsets.UTF_8);
        if (p.exitValue() != 0) throw new IOException("pactl " + String.join(" ", args) + " failed: " + text);
        return text;
    }

    /**
     * The sound server and its tools are not under test: in the sanitizer run
     * they must not get the sanitizer's runtime preloaded (pactl hangs with it,
     * and so does the server).
     */
    private static void withoutSanitizer(ProcessBuilder pb) {
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ASAN_OPTIONS");
        pb.environment().remove("UBSAN_OPTIONS");
    }

    /** Lines of {@code pactl list short <what>} (sinks, sources, sink-inputs, source-outputs, clients). */
    public static int count(String what) throws IOException, InterruptedException {
        String out = pactl("list", "short", what).trim();
        return out.isEmpty() ? 0 : out.split("\n").length;
    }

    /** Playback plus capture streams the shared server holds. */
    public static int streams() throws IOException, InterruptedException {
        return count("sink-inputs") + count("source-outputs");
    }

    /** Waits until the server holds at most {@code n} streams; returns the last count. */
    public static int awaitStreamsAtMost(int n, long timeoutMillis) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        int c;
        while ((c = streams()) > n && System.nanoTime() < deadline) Thread.sleep(50);
        return c;
    }

    // ---- pipe sinks and the pipe source

    /**
     * A pipe sink loaded for one test, in a sample format of its own, with a
     * reader that collects everything the sink writes.
     */
    public static final class PipeSink implements AutoCloseable {
        public final String name;
        private final String moduleId;
        private final Thread reader;
        private final ByteArrayOutputStream data = new ByteArrayOutputStream();
        private volatile IOException failure;

        PipeSink(String name, String moduleId, Path fifo) throws IOException {
            this.name = name;
            this.moduleId = moduleId;
            InputStream in = new FileInputStream(fifo.toFile());
            reader = new Thread(() -> {
                byte[] b = new byte[65536];
                try (InputStream s = in) {
                    int n;
                    while ((n = s.read(b)) > 0) {
                        synchronized (data) {
                            data.write(b, 0, n);
                        }
                    }
                } catch (IOException e) {
                    failure = e;
                }
            }, "pipe-sink-reader-" + name);
            reader.setDaemon(true);
            reader.start();
        }

        /** Everything the sink has written so far. */
        public byte[] bytes() {
            synchronized (data) {
                return data.toByteArray();
            }
        }

        /**
         * Waits until what the sink has written contains {@code needle}, at
         * most {@code timeoutMillis}: a drain ends when the server has taken
         * the last bytes, a moment before this side has read them from the
         * pipe. False when they never came intact.
         */
        public boolean awaitContains(byte[] needle, long timeoutMillis) throws InterruptedException {
            long end = System.nanoTime() + timeoutMillis * 1_000_000L;
            while (indexOf(bytes(), needle) < 0) {
                if (System.nanoTime() > end) return false;
                Thread.sleep(20);
            }
            return true;
        }

        public int size() {
            synchronized (data) {
                return data.size();
            }
        }

        @Override
        public void close() throws IOException {
            try {
                pactl("unload-module", moduleId);
                reader.join(5000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IOException("interrupted while unloading " + name, e);
            }
            if (failure != null) throw failure;
        }
    }

    private static int sinkSerial;

    /** Loads a pipe sink with the format (s16le, s16be, u8, s24le, s32le, ...), rate and channel count. */
    public static PipeSink pipeSink(String format, int rate, int channels) throws IOException, InterruptedException {
        String name;
        synchronized (TestServer.class) {
            name = "pipe_" + format + "_" + ProcessHandle.current().pid() + "_" + (sinkSerial++);
        }
        Path fifo = dir().resolve(name + ".fifo");
        Files.deleteIfExists(fifo);
        String id = pactl("load-module", "module-pipe-sink", "sink_name=" + name, "file=" + fifo, "format=" + format,
                "rate=" + rate, "channels=" + channels, "use_system_clock_for_timing=yes").trim();
        return new PipeSink(name, id, fifo);
    }

    /** The shared server's pipe source "pipesrc" (s16le, 44100 Hz, stereo): bytes written here are captured. */
    public static OutputStream pipeSourceWriter() throws IOException {
        return new FileOutputStream(dir().resolve("pipesrc.fifo").toFile());
    }

    /** {@code n} random bytes, the same for the same seed. */
    public static byte[] noise(int n, long seed) {
        byte[] b = new byte[n];
        new java.util.Random(seed).nextBytes(b);
        return b;
    }

    /** Finds {@code needle} in {@code hay}; -1 when absent. */
    public static int indexOf(byte[] hay, byte[] needle) {
        if (needle.length == 0) return 0;
        outer:
        for (int i = 0; i + needle.length <= hay.length; i++) {
            for (int j = 0; j < needle.length; j++) if (hay[i + j] != needle[j]) continue outer;
            return i;
        }
        return -1;
    }

    // ---- servers of a test's own

    /** A server started for one test, for instance to kill it under a line. */
    public static final class Private implements AutoCloseable {
        public final Path dir;

        Private(Path dir) {
            this.dir = dir;
        }

        public String address() {
            return "unix:" + dir.resolve("native");
        }

        /** Kills the server at once (SIGKILL), as a crash would. */
        public void kill() throws IOException, InterruptedException {
            long pid = Long.parseLong(Files.readString(dir.resolve("server.pid")).trim());
            ProcessHandle.of(pid).ifPresent(ProcessHandle::destroyForcibly);
            ProcessHandle.of(pid).ifPresent(h -> h.onExit().join());
        }

        @Override
        public void close() throws IOException {
            try {
                run(root().resolve("scripts/test-server").toString(), "stop", dir.toString());
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IOException("interrupted while stopping the server", e);
            }
        }
    }

    public static Private startPrivate() throws IOException, InterruptedException {
        Path d = Files.createTempDirectory("qor-pulse-private");
        run(root().resolve("scripts/test-server").toString(), "start", d.toString());
        return new Private(d);
    }

    private static String run(String... cmd) throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        withoutSanitizer(pb);
        Process p = pb.start();
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0)
            throw new IOException(String.join(" ", cmd) + " failed: " + new String(out, StandardCharsets.UTF_8));
        return new String(out, StandardCharsets.UTF_8);
    }
}
