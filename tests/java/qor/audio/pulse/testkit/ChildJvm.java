package qor.audio.pulse.testkit;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * A JVM of its own for one scenario, so that its standard output and error
 * can be compared line by line, a crash stays contained, and it can reach
 * another server. It inherits the environment of this JVM (LD_PRELOAD and
 * the sanitizer options included) plus what the test adds.
 */
public final class ChildJvm {
    public static final class Result {
        public final int exit;
        public final String out;
        public final String err;

        Result(int exit, String out, String err) {
            this.exit = exit;
            this.out = out;
            this.err = err;
        }

        public List<String> outLines() {
            return Arrays.asList(out.split("\n", -1));
        }

        @Override
        public String toString() {
            return "exit " + exit + "\n--- stdout\n" + out + "\n--- stderr\n" + err;
        }
    }

    private ChildJvm() {}

    /**
     * This JVM's java with the heap limit, its garbage collector's and
     * compilers' threads all started at once (else the JVM adds them as the
     * load grows, and a program that counts its threads before and after a
     * run counts them as left behind) and, from Java 22 on, the native
     * access that a program on the class path is to grant the library
     * (else the JVM warns on standard error, or refuses).
     */
    private static List<String> java(boolean grant) {
        List<String> cmd = new ArrayList<>();
        cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Xmx256m");
        cmd.add("-XX:-UseDynamicNumberOfGCThreads");
        cmd.add("-XX:-UseDynamicNumberOfCompilerThreads");
        if (grant && Runtime.version().feature() >= 22) cmd.add("--enable-native-access=ALL-UNNAMED");
        return cmd;
    }

    /** The class path of the project's own classes and of the tests. */
    public static String classPath() {
        Path b = TestServer.build();
        return b.resolve("qor-pulse-classes.jar") + ":" + b.resolve("qor-pulse-tests.jar");
    }

    /** The class path of a fixture jar (tests/fixtures/NAME) alone. */
    public static String fixture(String name) {
        return TestServer.build().resolve("fixtures").resolve("fixture-" + name + ".jar").toString();
    }

    /** Runs mainClass on the shared server with the project's class path. */
    public static Result run(String mainClass, String... args) throws IOException, InterruptedException {
        return run(Map.of(), classPath(), mainClass, args);
    }

    /**
     * Runs mainClass with the class path and extra environment (PULSE_SERVER
     * defaults to the shared server), killing it after 120 s.
     */
    public static Result run(Map<String, String> env, String classPath, String mainClass, String... args)
            throws IOException, InterruptedException {
        List<String> cmd = java(true);
        cmd.add("-Dqor.pulse.library=" + TestServer.library());
        cmd.add("-cp");
        cmd.add(classPath);
        cmd.add(mainClass);
        cmd.addAll(Arrays.asList(args));
        ProcessBuilder pb = new ProcessBuilder(cmd);
        pb.environment().put("PULSE_SERVER", TestServer.address());
        pb.environment().putAll(env);
        Process p = pb.start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread to = pump(p.getInputStream(), out);
        Thread te = pump(p.getErrorStream(), err);
        if (!p.waitFor(120, TimeUnit.SECONDS)) {
            p.destroyForcibly().waitFor();
        }
        to.join();
        te.join();
        return new Result(p.exitValue(), out.toString(StandardCharsets.UTF_8), err.toString(StandardCharsets.UTF_8));
    }

    /**
     * A JVM started with exactly these options (no library property added),
     * the class path, main class and arguments, running while the test
     * watches its output. PULSE_SERVER defaults to the shared server.
     */
    public static Running start(List<String> jvmOptions, Map<String, String> env, String classPath, String mainClass,
                                String... args) throws IOException {
        List<String> cmd = new ArrayList<>(jvmOptions);
        cmd.add("-cp");
        cmd.add(classPath);
        cmd.add(mainClass);
        cmd.addAll(Arrays.asList(args));
        return java(cmd, env);
    }

    /**
     * This JVM's java with exactly these arguments after the heap limit (for
     * {@code -jar}, the module path), running while the test watches its
     * output. PULSE_SERVER defaults to the shared server.
     */
    public static Running java(List<String> arguments, Map<String, String> env) throws IOException {
        // -jar: the jar's manifest grants the access; the other two say themselves what they want.
        boolean grant = !arguments.contains("-jar");
        for (String a : arguments)
            if (a.startsWith("--enable-native-access") || a.startsWith("--illegal-native-access")) grant = false;
        List<String> cmd = java(grant);
        cmd.addAll(arguments);
        ProcessBuilder pb = new ProcessBuilder(cmd);
        pb.environment().put("PULSE_SERVER", TestServer.address());
        pb.environment().putAll(env);
        return new Running(pb.start());
    }

    /** A child JVM that is still running: its output so far, a wait for a line of it, its end. */
    public static final class Running implements AutoCloseable {
        public final Process process;
        private final ByteArrayOutputStream out = new ByteArrayOutputStream();
        private final ByteArrayOutputStream err = new ByteArrayOutputStream();
        private final Thread to, te;

        Running(Process p) {
            process = p;
            to = pump(p.getInputStream(), out);
            te = pump(p.getErrorStream(), err);
        }

        public String out() {
            synchronized (out) {
                return out.toString(StandardCharsets.UTF_8);
            }
        }

        public String err() {
            synchronized (err) {
                return err.toString(StandardCharsets.UTF_8);
            }
        }

        /** Waits until standard output holds a line starting with prefix; false when the JVM ended or time ran out. */
        public boolean awaitLine(String prefix, long timeoutMillis) throws InterruptedException {
            long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
            while (System.nanoTime() < deadline) {
                for (String l : out().split("\n")) if (l.startsWith(prefix)) return true;
                if (!process.isAlive()) {
                    to.join(1000);
                    for (String l : out().split("\n")) if (l.startsWith(prefix)) return true;
                    return false;
                }
                Thread.sleep(20);
            }
            return false;
        }

        /** Closes its standard input, waits for its end (killing it after 60 s) and returns what it did. */
        public Result finish() throws IOException, InterruptedException {
            process.getOutputStream().close();
            if (!process.waitFor(60, TimeUnit.SECONDS)) process.destroyForcibly().waitFor();
            to.join();
            te.join();
            return new Result(process.exitValue(), out(), err());
        }

        @Override
        public void close() {
            process.destroyForcibly();
        }
    }

    private static Thread pump(InputStream in, ByteArrayOutputStream to) {
        Thread t = new Thread(() -> {
            byte[] b = new byte[8192];
            int n;
            try {
                while ((n = in.read(b)) > 0) {
                    synchronized (to) {
                        to.write(b, 0, n);
                    }
                }
            } catch (IOException ignored) {
                // the process went away
            }
        });
        t.start();
        return t;
    }
}
