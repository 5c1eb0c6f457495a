package qor.audio.pulse;

import java.io.IOException;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

import qor.audio.pulse.testkit.ChildJvm;

/**
 * Child JVMs for the provider's scenarios, and the lines a connection
 * writes to standard output.
 */
final class Scenarios {
    private Scenarios() {}

    static final String STEPS = "qor.audio.pulse.scenarios.ProviderSteps";

    private static final String CHECK_JNI = "-Xcheck:jni";
    private static final String PICKED_UP = "Picked up JAVA_TOOL_OPTIONS: " + CHECK_JNI + "\n";

    /** The state line of context_state_callback. */
    static String state(int n) {
        return "PA: context state callback " + n;
    }

    /** Connecting until ready: the states before ready twice each, ready once and the ready line. */
    static final List<String> CONNECTED = List.of(state(1), state(1), state(2), state(2), state(3), state(3), state(4),
            "PA: Context ready");

    /** What disconnect of a ready (or connecting) context writes. */
    static final List<String> TERMINATED = List.of(state(6), state(6));

    /** Lines joined into the text they make on a stream, each with its line end. */
    @SafeVarargs
    static String text(List<String>... parts) {
        StringBuilder b = new StringBuilder();
        for (List<String> p : parts)
            for (String line : p) b.append(line).append('\n');
        return b.toString();
    }

    /** Upcall lines as ProviderSteps writes them at its end. */
    static List<String> upcallLines(List<String> upcalls) {
        List<String> l = new ArrayList<>();
        for (String u : upcalls) l.add("upcall " + u);
        return l;
    }

    /** ProviderSteps with these steps on the shared server, JNI checks on. */
    static Output steps(String... steps) throws IOException, InterruptedException {
        return stepsAt(Map.of(), steps);
    }

    static Output stepsAt(Map<String, String> env, String... steps) throws IOException, InterruptedException {
        return run(env, ChildJvm.classPath(), STEPS, steps);
    }

    /**
     * Runs a main class in a JVM of its own with the JVM's JNI checks on
     * (-Xcheck:jni: a JNI call made with an exception pending, a reference of
     * the wrong kind and the like are reported on standard error). The JVM's
     * own note that it picked the option up is taken out of standard error.
     */
    static Output run(Map<String, String> env, String classPath, String main, String... args)
            throws IOException, InterruptedException {
        Map<String, String> e = new HashMap<>(env);
        e.put("JAVA_TOOL_OPTIONS", CHECK_JNI);
        ChildJvm.Result r = ChildJvm.run(e, classPath, main, args);
        String err = r.err.startsWith(PICKED_UP) ? r.err.substring(PICKED_UP.length()) : r.err;
        return new Output(r.exit, r.out, err);
    }

    /** Exit status and both streams of a child JVM. */
    static final class Output {
        final int exit;
        final String out;
        final String err;

        Output(int exit, String out, String err) {
            this.exit = exit;
            this.out = out;
            this.err = err;
        }

        @Override
        public String toString() {
            return "exit " + exit + "\n--- stdout\n" + out + "\n--- stderr\n" + err;
        }
    }
}
