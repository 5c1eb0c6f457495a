package qor.audio.pulse.scenarios;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

import qor.audio.pulse.EventLog;
import qor.audio.pulse.PulseMixerProvider;

/**
 * What the playback scenarios share, in their own JVM and in the test that
 * reads their output.
 *
 * <p>A scenario marks each step with a line "== NAME" on both standard output
 * and standard error before the step starts, and writes its own results as
 * lines beginning with "-- ". Everything the library writes during a step,
 * including what its event thread writes before an upcall that the scenario
 * waits for, therefore lands between the step's marker and the next one.
 */
public final class PlaybackSteps {
    /** Bounded wait for anything the server answers. */
    public static final long WAIT_MS = 5000;
    /** How long a step waits to see that no upcall follows. */
    public static final long QUIET_MS = 300;

    private PlaybackSteps() {}

    /** Starts a provider and waits for its connection; exits with 3 when there is none. */
    public static PulseMixerProvider provider(String name) throws InterruptedException {
        PulseMixerProvider p = new PulseMixerProvider();
        p.start(name, null);
        if (!p.awaitReady(WAIT_MS)) {
            System.out.println("-- no connection: " + p.events());
            System.exit(3);
        }
        return p;
    }

    /** Starts step {@code name} on both streams. */
    public static void step(String name) {
        System.out.println("== " + name);
        System.err.println("== " + name);
    }

    /** A result line of the scenario. */
    public static void say(String text) {
        System.out.println("-- " + text);
    }

    /** Runs {@code r} and reports the exception it raised (class and message), or "no exception". */
    public static void sayOutcome(String what, Runnable r) {
        try {
            r.run();
            say(what + ": no exception");
        } catch (RuntimeException e) {
            say(what + ": " + e.getClass().getSimpleName() + ": " + e.getMessage());
        }
    }

    /** The events of one log that have come since the last call. */
    public static final class Watch {
        private final EventLog log;
        private int seen;

        public Watch(EventLog log) {
            this.log = log;
        }

        public List<String> fresh() {
            List<String> all = log.events();
            List<String> out = new ArrayList<>(all.subList(seen, all.size()));
            seen = all.size();
            return out;
        }

        /** Waits (bounded) for {@code prefix} among the new events, then reports what came. */
        public void sayAfter(String prefix) throws InterruptedException {
            log.await(prefix, count(prefix) + 1, WAIT_MS);
            Thread.sleep(QUIET_MS);
            say("events " + fresh());
        }

        /** Waits a little to see that nothing comes, then reports what came. */
        public void sayQuiet() throws InterruptedException {
            Thread.sleep(QUIET_MS);
            say("events " + fresh());
        }

        private int count(String prefix) {
            int n = 0;
            List<String> all = log.events();
            for (int i = 0; i < seen && i < all.size(); i++) if (all.get(i).startsWith(prefix)) n++;
            return n;
        }
    }

    /** Splits a scenario's output into its steps: step name to the lines written during it. */
    public static Map<String, List<String>> steps(String text) {
        Map<String, List<String>> out = new LinkedHashMap<>();
        List<String> current = null;
        for (String line : text.split("\n", -1)) {
            if (line.startsWith("== ")) {
                current = new ArrayList<>();
                out.put(line.substring(3), current);
            } else if (current != null && !line.isEmpty()) {
                current.add(line);
            }
        }
        return out;
    }
}
