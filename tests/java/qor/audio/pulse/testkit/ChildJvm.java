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
        List<String> cmd = new ArrayList<>();
        cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Xmx256m");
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

    private static Thread pump(InputStream in, ByteArrayOutputStream to) {
        Thread t = new Thread(() -> {
            try {
                in.transferTo(to);
            } catch (IOException ignored) {
                // the process went away
            }
        });
        t.start();
        return t;
    }
}
