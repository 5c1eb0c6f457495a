package qor.audio.pulse.scenarios;

import static qor.audio.pulse.scenarios.CaptureScenario.WAIT_MS;
import static qor.audio.pulse.scenarios.CaptureScenario.mark;
import static qor.audio.pulse.scenarios.CaptureScenario.outcome;
import static qor.audio.pulse.scenarios.CaptureScenario.result;

import java.util.LinkedHashMap;
import java.util.Map;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseTargetDataLine;

/**
 * The failures of a capture line, each in three sections: "setup NAME"
 * brings a fresh line into the state the case needs, "case NAME" is the one
 * failing call (its output is what the test compares), and "after NAME"
 * reports the call's outcome and whether a new line of the same provider
 * still works, which it cannot when the failure left the main loop's lock
 * held.
 *
 * <p>Argument "shared": against the run's server. Argument "no-server": the
 * connection fails (PULSE_SERVER names no server), so connecting a stream
 * fails at once.
 */
public final class CaptureFailures {
    private CaptureFailures() {}

    interface Case {
        void run(PulseTargetDataLine line, Map<String, Object> results) throws Exception;
    }

    private static final byte[] BUF = new byte[4096];

    static void open(PulseTargetDataLine line, String source, int rate, int valid, int bits, int channels) {
        line.open(source, rate, valid, bits, channels, false, -1, 0);
    }

    static void openFailedStream(PulseTargetDataLine line) throws InterruptedException {
        open(line, "no_such_source", 44100, 16, 16, 2);
        line.events().awaitAny(WAIT_MS, "streamFailed", "streamReady");
    }

    /** The calls that find no stream: queries, flush, close. */
    static void noStreamCalls(PulseTargetDataLine line, Map<String, Object> r) {
        r.put("available", line.available());
        r.put("bytePosition", line.bytePosition());
        r.put("usecPosition", line.usecPosition());
        line.flush();
        line.disconnect();
    }

    /** After a case on a line without stream: read, then a correct open of the same line. */
    static void noStreamAfter(PulseTargetDataLine line) throws Exception {
        result("read", outcome(() -> line.read(BUF, 0, BUF.length)));
        open(line, "sine", 44100, 16, 16, 2);
        result("reopen", line.awaitReady(WAIT_MS) && CaptureScenario.capture(line, 0) > 0 ? "ok" : line.events());
        line.disconnect();
    }

    /** The process id of the run's server (QOR_TEST_SERVER), or null when there is none. */
    static Long serverPid() throws java.io.IOException {
        String dir = System.getenv("QOR_TEST_SERVER");
        if (dir == null) return null;
        for (String f : new String[] {"pulse.pid", "server.pid"}) {
            java.nio.file.Path p = java.nio.file.Path.of(dir, f);
            if (java.nio.file.Files.exists(p)) return Long.parseLong(java.nio.file.Files.readString(p).trim());
        }
        return null;
    }

    static void signal(String sig, long pid) throws Exception {
        new ProcessBuilder("kill", "-" + sig, Long.toString(pid)).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).start().waitFor();
    }

    public static void main(String[] args) throws Exception {
        CaptureScenario.watchdog(90);
        boolean shared = args[0].equals("shared");
        mark("setup", "provider");
        PulseMixerProvider p = CaptureScenario.provider("capture-failures");
        result("context", p.state());

        Map<String, Case[]> cases = new LinkedHashMap<>();
        if (shared) {
            int[][] rejected = {{44100, 24, 16, 2}, {44100, 16, 16, 0}, {44100, 16, 16, 256}, {44100, 16, 16, -1},
                {0, 16, 16, 2}, {-1, 16, 16, 2}};
            String[] names = {"format-24-in-16", "channels-0", "channels-256", "channels--1", "rate-0", "rate--1"};
            for (int i = 0; i < names.length; i++) {
                int[] f = rejected[i];
                cases.put(names[i], new Case[] {null, (l, r) -> open(l, "sine", f[0], f[1], f[2], f[3])});
            }
            cases.put("read-not-ready", new Case[] {null, (l, r) -> {
                // The server held still until the read is done: the stream
                // cannot become ready before it, however fast the server is.
                Long pid = serverPid();
                if (pid != null) signal("STOP", pid);
                try {
                    open(l, "sine", 44100, 16, 16, 2);
                    l.read(BUF, 0, 1000);
                } finally {
                    if (pid != null) signal("CONT", pid);
                }
            }});
            cases.put("unknown-source", new Case[] {null, (l, r) -> {
                open(l, "no_such_source", 44100, 16, 16, 2);
                l.events().awaitAny(WAIT_MS, "streamFailed", "streamReady");
                Thread.sleep(200); // nothing else may follow
                r.put("events", l.events());
            }});
            cases.put("read-failed-stream", new Case[] {(l, r) -> openFailedStream(l), (l, r) -> l.read(BUF, 0, 1000)});
            cases.put("close-failed-stream", new Case[] {(l, r) -> openFailedStream(l), (l, r) -> l.disconnect()});
            cases.put("no-stream-never-opened", new Case[] {null, CaptureFailures::noStreamCalls});
            cases.put("no-stream-open-rejected",
                    new Case[] {(l, r) -> open(l, "sine", 44100, 24, 16, 2), CaptureFailures::noStreamCalls});
        } else {
            cases.put("connect-failed", new Case[] {null, (l, r) -> open(l, "sine", 44100, 16, 16, 2)});
            cases.put("close-connect-failed",
                    new Case[] {(l, r) -> open(l, "sine", 44100, 16, 16, 2), (l, r) -> l.disconnect()});
        }

        for (Map.Entry<String, Case[]> c : cases.entrySet()) {
            String name = c.getKey();
            PulseTargetDataLine line = new PulseTargetDataLine(p);
            mark("setup", name);
            if (c.getValue()[0] != null) result("setup", outcome(() -> c.getValue()[0].run(line, new LinkedHashMap<>())));
            Map<String, Object> r = new LinkedHashMap<>();
            mark("case", name);
            String o = outcome(() -> c.getValue()[1].run(line, r));
            mark("after", name);
            result("outcome", o);
            for (Map.Entry<String, Object> e : r.entrySet()) result(e.getKey(), e.getValue());
            if (name.startsWith("no-stream")) noStreamAfter(line);
            result("other", shared ? CaptureScenario.otherLineCaptures(p, "sine")
                    : outcome(() -> open(new PulseTargetDataLine(p), "sine", 44100, 16, 16, 2)));
            line.close();
        }

        mark("teardown", "provider");
        p.close();
        result("done", "yes");
        System.exit(0);
    }
}
