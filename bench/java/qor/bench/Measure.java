package qor.bench;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;

/**
 * The measurements, each run in a JVM of its own by the driver. Each prints
 * "RESULT key=value ..." lines (and "INFO text" for the notes), or
 * "UNAVAILABLE reason" and exits with 3 when its client cannot be used.
 */
final class Measure {
    static final int UNAVAILABLE = 3;

    private Measure() {
    }

    static int run(String mode, List<String> args) throws Exception {
        if (mode.equals("idle")) {
            idle(new Options(args));
            return 0;
        }
        String kind = args.get(0);
        Options o = new Options(args.subList(1, args.size()));
        Kit kit;
        try {
            kit = Kit.forName(kind);
        } catch (Kit.Unavailable e) {
            System.out.println("UNAVAILABLE " + e.getMessage());
            return UNAVAILABLE;
        }
        try (kit) {
            System.out.println("INFO " + kit.describe());
            switch (mode) {
                case "probe":
                    System.out.println("RESULT ok=1");
                    break;
                case "cpu":
                    cpu(kit, o);
                    break;
                case "latency":
                    latency(kit, o);
                    break;
                case "underruns":
                    underruns(kit, o);
                    break;
                default:
                    throw new IllegalArgumentException("unknown measurement " + mode);
            }
        }
        return 0;
    }

    private static void sleepSeconds(double s) throws InterruptedException {
        Thread.sleep((long) (s * 1000));
    }

    /** A JVM that does nothing, and the server with no client: the costs subtracted. */
    private static void idle(Options o) throws Exception {
        long server = Long.parseLong(o.require("server-pid"));
        List<Long> self = List.of(ProcessHandle.current().pid());
        sleepSeconds(o.getInt("warmup", 3));
        long c0 = ProcStat.ticks(self);
        long s0 = ProcStat.ticks(server);
        long t0 = System.nanoTime();
        sleepSeconds(o.getInt("seconds", 10));
        long c1 = ProcStat.ticks(self);
        long s1 = ProcStat.ticks(server);
        long t1 = System.nanoTime();
        System.out.printf(Locale.ROOT, "RESULT client=%d server=%d wall=%d%n", c1 - c0, s1 - s0, t1 - t0);
    }

    /**
     * One playing and one recording line (or --players, --recorders), 10 ms
     * writes and reads: CPU in the steady state.
     */
    private static void cpu(Kit kit, Options o) throws Exception {
        long server = Long.parseLong(o.require("server-pid"));
        int bufferMs = o.getInt("buffer-ms", 50);
        try (Load load = new Load(kit, o.getInt("players", 1), o.getInt("recorders", 1), bufferMs)) {
            sleepSeconds(o.getInt("warmup", 3));
            List<Long> pids = kit.cpuPids();
            long c0 = ProcStat.ticks(pids);
            long s0 = ProcStat.ticks(server);
            long p0 = load.played();
            long r0 = load.recorded();
            long t0 = System.nanoTime();
            sleepSeconds(o.getInt("seconds", 10));
            long c1 = ProcStat.ticks(pids);
            long s1 = ProcStat.ticks(server);
            long p1 = load.played();
            long r1 = load.recorded();
            long t1 = System.nanoTime();
            System.out.printf(Locale.ROOT, "RESULT client=%d server=%d wall=%d played=%d recorded=%d failures=%d%n",
                    c1 - c0, s1 - s0, t1 - t0, p1 - p0, r1 - r0, load.failures());
        }
    }

    /**
     * For each buffer size: a line kept full of silence, then clicks at
     * known times, found on the sink's monitor by the reference recorder.
     */
    private static void latency(Kit kit, Options o) throws Exception {
        int clicks = o.getInt("clicks", 8);
        byte[] silence = Pcm.silenceChunk();
        byte[] click = Pcm.clickChunk();
        try (MonitorRecorder monitor = new MonitorRecorder()) {
            Thread.sleep(500);
            for (int bufferMs : o.getInts("buffers", "20,50,100")) {
                long[] written = new long[clicks];
                String described;
                try (Player p = kit.openPlayer(bufferMs, 0)) {
                    // One second of silence: the line is full and running.
                    for (int i = 0; i < 100; i++) {
                        p.write(silence, 0, silence.length);
                    }
                    for (int k = 0; k < clicks; k++) {
                        written[k] = p.write(click, 0, click.length);
                        for (int i = 1; i < 40; i++) {
                            p.write(silence, 0, silence.length);
                        }
                    }
                    for (int i = 0; i < 50; i++) {
                        p.write(silence, 0, silence.length);
                    }
                    described = p.describe();
                }
                monitor.awaitTime(written[clicks - 1] + TimeUnit.MILLISECONDS.toNanos(bufferMs + 400), 3000);
                List<Double> found = new ArrayList<>();
                for (long w : written) {
                    long t = monitor.clickTime(w - TimeUnit.MILLISECONDS.toNanos(50), w + TimeUnit.SECONDS.toNanos(1));
                    if (t >= 0) {
                        found.add((t - w) / 1e6);
                    }
                }
                Collections.sort(found);
                System.out.println("INFO buffer " + bufferMs + " ms: " + described + "; latencies "
                        + format(found));
                System.out.printf(Locale.ROOT, "RESULT buffer=%d clicks=%d found=%d median=%.2f min=%.2f max=%.2f%n",
                        bufferMs, clicks, found.size(), median(found),
                        found.isEmpty() ? Double.NaN : found.get(0),
                        found.isEmpty() ? Double.NaN : found.get(found.size() - 1));
                Thread.sleep(200);
            }
        }
    }

    /** Many lines at once for a while; the server's log counts the underruns. */
    private static void underruns(Kit kit, Options o) throws Exception {
        int lines = o.getInt("lines", 8);
        int bufferMs = o.getInt("buffer-ms", 20);
        ServerControl server = new ServerControl(Path.of(o.require("cli")));
        Path log = Path.of(o.require("log"));
        try (Load load = new Load(kit, lines, lines, bufferMs)) {
            sleepSeconds(o.getInt("warmup", 3));
            long p0 = load.played();
            long t0 = System.nanoTime();
            server.startDebugLog(log);
            try {
                sleepSeconds(o.getInt("seconds", 20));
            } finally {
                server.stopDebugLog();
            }
            long t1 = System.nanoTime();
            long p1 = load.played();
            System.out.printf(Locale.ROOT, "RESULT underruns=%d lines=%d buffer=%d wall=%d played=%d failures=%d%n",
                    ServerControl.countUnderruns(log), lines, bufferMs, t1 - t0, p1 - p0, load.failures());
        }
    }

    static double median(List<Double> sorted) {
        if (sorted.isEmpty()) {
            return Double.NaN;
        }
        int n = sorted.size();
        return n % 2 == 1 ? sorted.get(n / 2) : (sorted.get(n / 2 - 1) + sorted.get(n / 2)) / 2;
    }

    private static String format(List<Double> values) {
        List<String> out = new ArrayList<>();
        for (double v : values) {
            out.add(String.format(Locale.ROOT, "%.1f", v));
        }
        return out.isEmpty() ? "none found" : String.join(" ", out);
    }
}
