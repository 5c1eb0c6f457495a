package qor.audio.pulse.scenarios;

import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseTargetDataLine;

/**
 * What the capture scenarios share, in their own JVM and in the tests that
 * read their output.
 *
 * <p>A scenario divides its run into sections: a marker line
 * "=== KIND NAME" is written to standard output and to standard error, both
 * flushed, before the section starts. Whatever the library writes while a
 * section runs therefore lands between its marker and the next one on each
 * stream. Results are lines "result KEY VALUE" on standard output, written
 * only in sections whose output is not compared.
 */
public final class CaptureScenario {
    public static final long WAIT_MS = 10_000;

    private CaptureScenario() {}

    /** Something to run whose exception is the result. */
    public interface Step {
        void run() throws Exception;
    }

    // ---- in the scenario's JVM

    public static void mark(String kind, String name) {
        System.out.flush();
        System.err.flush();
        String m = "=== " + kind + " " + name;
        System.out.println(m);
        System.out.flush();
        System.err.println(m);
        System.err.flush();
    }

    public static void result(String key, Object value) {
        System.out.println("result " + key + " " + value);
        System.out.flush();
    }

    /** "none", or the class and message of what {@code s} threw. */
    public static String outcome(Step s) {
        try {
            s.run();
            return "none";
        } catch (Exception e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    /** Ends the JVM with exit code 99 when the scenario runs longer than {@code seconds}. */
    public static void watchdog(long seconds) {
        Thread t = new Thread(() -> {
            try {
                Thread.sleep(seconds * 1000);
            } catch (InterruptedException e) {
                return;
            }
            result("watchdog", "expired");
            Runtime.getRuntime().halt(99);
        }, "scenario-watchdog");
        t.setDaemon(true);
        t.start();
    }

    /**
     * Starts a provider and waits for its connection to be ready or to fail,
     * then a little longer for the lines the event thread writes after its
     * upcall. A start that raises is reported as result "start".
     */
    public static PulseMixerProvider provider(String name) throws InterruptedException {
        PulseMixerProvider p = new PulseMixerProvider();
        String started = outcome(() -> p.start(name, null));
        if (!started.equals("none")) result("start", started);
        p.awaitReady(WAIT_MS);
        Thread.sleep(300);
        return p;
    }

    /**
     * Reads from a ready line until more than {@code atLeast} bytes came, polling;
     * returns the count, or -1 when none came in time.
     */
    public static long capture(PulseTargetDataLine line, long atLeast) throws IOException, InterruptedException {
        byte[] buf = new byte[65536];
        long got = 0;
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
        while (got <= atLeast) {
            if (System.nanoTime() > deadline) return -1;
            int n = line.read(buf, 0, buf.length);
            if (n == 0) Thread.sleep(2);
            got += n;
        }
        return got;
    }

    /** Opens a new line on a source (16-bit stereo, 44100 Hz), waits for it and captures; "ok" when data came. */
    public static String otherLineCaptures(PulseMixerProvider p, String source) {
        try (PulseTargetDataLine other = new PulseTargetDataLine(p)) {
            other.open(source, 44100, 16, 16, 2, false, 4410, 0);
            if (!other.awaitReady(WAIT_MS)) return "not ready: " + other.events();
            long n = capture(other, 0);
            other.disconnect();
            return n > 0 ? "ok" : "no data";
        } catch (Exception e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    // ---- in the test that reads the output

    /** The lines of one stream between the marker "=== KIND NAME" and the next marker. */
    public static List<String> section(String stream, String kind, String name) {
        String marker = "=== " + kind + " " + name;
        List<String> lines = new ArrayList<>();
        boolean in = false;
        boolean found = false;
        for (String l : stream.split("\n", -1)) {
            if (l.equals(marker)) {
                in = found = true;
                continue;
            }
            if (in && l.startsWith("=== ")) break;
            if (in) lines.add(l);
        }
        if (!found) throw new AssertionError("no section " + marker);
        while (!lines.isEmpty() && lines.get(lines.size() - 1).isEmpty()) lines.remove(lines.size() - 1);
        return lines;
    }

    /** The results of one section of standard output, by key. */
    public static Map<String, String> results(String out, String kind, String name) {
        Map<String, String> r = new LinkedHashMap<>();
        for (String l : section(out, kind, name)) {
            if (!l.startsWith("result ")) continue;
            String rest = l.substring("result ".length());
            int sp = rest.indexOf(' ');
            if (sp < 0) r.put(rest, "");
            else r.put(rest.substring(0, sp), rest.substring(sp + 1));
        }
        return r;
    }
}
