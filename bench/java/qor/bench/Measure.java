package qor.bench;

import java.lang.management.ManagementFactory;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLongArray;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.Mixer;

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
        if (mode.equals("clipstart")) {
            // Before any kit: the first use of the provider is what it measures.
            return clipStart(args.get(0), new Options(args.subList(1, args.size())));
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
        if (o.has("cli")) {
            kit.control = new ServerControl(Path.of(o.require("cli")));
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
                case "position":
                    position(kit, o);
                    break;
                case "underruns":
                    underruns(kit, o);
                    break;
                case "alloc":
                    alloc(kit, o);
                    break;
                case "clips":
                    clips(kit, o);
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

    /** --server-pid: the server's processes, comma-separated (PipeWire: its pulse server and its daemon). */
    private static List<Long> serverPids(Options o) {
        List<Long> out = new ArrayList<>();
        for (String p : o.require("server-pid").split(",")) {
            out.add(Long.parseLong(p.trim()));
        }
        return out;
    }

    /** A JVM that does nothing, and the server with no client: the costs subtracted. */
    private static void idle(Options o) throws Exception {
        List<Long> server = serverPids(o);
        List<Long> self = List.of(ProcessHandle.current().pid());
        sleepSeconds(o.getInt("warmup", 3));
        Switches w = new Switches(self, server);
        long c0 = ProcStat.ticks(self);
        long s0 = ProcStat.ticks(server);
        long t0 = System.nanoTime();
        sleepSeconds(o.getInt("seconds", 10));
        long c1 = ProcStat.ticks(self);
        long s1 = ProcStat.ticks(server);
        long t1 = System.nanoTime();
        System.out.printf(Locale.ROOT, "RESULT client=%d server=%d wall=%d %s%n", c1 - c0, s1 - s0, t1 - t0, w.end());
    }

    /**
     * One playing and one recording line (or --players, --recorders, spread
     * over --sinks), 10 ms writes and reads: CPU in the steady state.
     */
    private static void cpu(Kit kit, Options o) throws Exception {
        List<Long> server = serverPids(o);
        int bufferMs = o.getInt("buffer-ms", 50);
        try (Load load = new Load(kit, o.getInt("players", 1), o.getInt("recorders", 1), bufferMs, sinks(o))) {
            sleepSeconds(o.getInt("warmup", 3));
            settle(kit);
            List<Long> pids = kit.cpuPids();
            Switches w = new Switches(pids, server);
            long c0 = ProcStat.ticks(pids);
            long s0 = ProcStat.ticks(server);
            long p0 = load.played();
            long r0 = load.recorded();
            long[] l0 = load.playedByLine();
            long t0 = System.nanoTime();
            sleepSeconds(o.getInt("seconds", 10));
            long c1 = ProcStat.ticks(pids);
            long s1 = ProcStat.ticks(server);
            long p1 = load.played();
            long r1 = load.recorded();
            long[] l1 = load.playedByLine();
            long t1 = System.nanoTime();
            System.out.printf(Locale.ROOT, "RESULT client=%d server=%d wall=%d played=%d recorded=%d failures=%d "
                    + "%s %s%n", c1 - c0, s1 - s0, t1 - t0, p1 - p0, r1 - r0, load.failures(),
                    lineFigures(kit, load, l0, l1), w.end());
        }
    }

    /**
     * The context switches of a client's threads and of the server over a
     * window: "csline" those of the threads that call write() and read()
     * (named by {@link Load}), "csrest" the client's others, "csserver" all
     * of the server's.
     */
    private static final class Switches {
        private final List<Long> client;
        private final List<Long> server;
        private final Map<String, ProcStat.Task> c0;
        private final Map<String, ProcStat.Task> s0;

        Switches(List<Long> client, List<Long> server) {
            this.client = client;
            this.server = server;
            c0 = ProcStat.threads(client);
            s0 = ProcStat.threads(server);
        }

        String end() {
            Map<String, Long> c = ProcStat.switchesBetween(c0, ProcStat.threads(client),
                    n -> n.equals(Load.PLAY_THREAD) || n.equals(Load.RECORD_THREAD) ? "line" : "rest");
            Map<String, Long> s = ProcStat.switchesBetween(s0, ProcStat.threads(server), n -> "server");
            return String.format(Locale.ROOT, "csline=%d csrest=%d csserver=%d", c.getOrDefault("line", 0L),
                    c.getOrDefault("rest", 0L), s.getOrDefault("server", 0L));
        }
    }

    /** Streams the lines made anew during the warm-up go back to their devices before the window. */
    private static void settle(Kit kit) throws Exception {
        int again = kit.settle();
        if (again > 0) {
            System.out.println("INFO streams made anew during the warm-up, put back on their devices: " + again);
            Thread.sleep(200);
        }
    }

    /** --sinks, the sinks that many lines are spread over (null1 alone by default). */
    private static List<String> sinks(Options o) {
        return List.of(o.get("sinks", Kit.SINK).split(","));
    }

    /**
     * The lines that opened, the least any of them played in the window
     * (bytes), and for a provider in this process the most of its
     * playback streams on one sink at the end (-1 when not known).
     */
    private static String lineFigures(Kit kit, Load load, long[] before, long[] after) throws Exception {
        long least = before.length == 0 ? 0 : Long.MAX_VALUE;
        for (int i = 0; i < before.length; i++) {
            least = Math.min(least, after[i] - before[i]);
        }
        int most = -1;
        if (kit.control != null && kit.isJvm()) {
            Map<String, Integer> bySink = new HashMap<>();
            for (String sink : kit.control.ownStreams(true).values()) {
                bySink.merge(sink, 1, Integer::sum);
            }
            most = bySink.values().stream().max(Integer::compare).orElse(0);
        }
        return String.format(Locale.ROOT, "players=%d recorders=%d unopened=%d leastline=%d mostpersink=%d",
                load.openPlayers(), load.openRecorders(), load.openFailures(), least, most);
    }

    /**
     * For each buffer size: a line kept full of silence, then clicks at
     * known times, found on the sink's monitor by the reference recorder.
     * The recorder keeps the sink's latency at about 2 ms, so the sink's
     * latency as the line set it while it played alone (pactl's
     * "configured", taken before the recorder starts) is added back.
     */
    private static void latency(Kit kit, Options o) throws Exception {
        int clicks = o.getInt("clicks", 8);
        byte[] silence = Pcm.silenceChunk();
        byte[] click = Pcm.clickChunk();
        for (int bufferMs : o.getInts("buffers", "20,50,100")) {
            long[] written = new long[clicks];
            String described;
            double sinkMs;
            List<Double> found = new ArrayList<>();
            try (Player p = kit.openPlayer(bufferMs, 0)) {
                // Half a second alone, the sink's latency asked for meanwhile.
                Process pactl = new ProcessBuilder("pactl", "list", "sinks").redirectErrorStream(true).start();
                for (int i = 0; i < 50; i++) {
                    p.write(silence, 0, silence.length);
                }
                sinkMs = configuredLatencyMs(new String(pactl.getInputStream().readAllBytes(),
                        java.nio.charset.StandardCharsets.UTF_8), Kit.SINK);
                pactl.waitFor();
                try (MonitorRecorder monitor = new MonitorRecorder()) {
                    // Another second: the recorder runs, the line is full and running.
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
                    monitor.awaitTime(written[clicks - 1] + TimeUnit.MILLISECONDS.toNanos(bufferMs + 400), 3000);
                    for (long w : written) {
                        long t = monitor.clickTime(w - TimeUnit.MILLISECONDS.toNanos(50),
                                w + TimeUnit.SECONDS.toNanos(1));
                        if (t >= 0) {
                            found.add((t - w) / 1e6);
                        }
                    }
                }
            }
            Collections.sort(found);
            double added = Double.isNaN(sinkMs) ? 0 : sinkMs;
            List<Double> total = new ArrayList<>();
            for (double f : found) {
                total.add(f + added);
            }
            System.out.println("INFO buffer " + bufferMs + " ms: " + described + "; at the monitor "
                    + format(found) + String.format(Locale.ROOT, "; the sink's latency alone %.1f ms (added)",
                    sinkMs));
            System.out.printf(Locale.ROOT, "RESULT buffer=%d clicks=%d found=%d median=%.2f p95=%.2f min=%.2f "
                            + "max=%.2f sink=%.2f%n", bufferMs, clicks, total.size(), median(total), p95(total),
                    total.isEmpty() ? Double.NaN : total.get(0),
                    total.isEmpty() ? Double.NaN : total.get(total.size() - 1), sinkMs);
            Thread.sleep(200);
        }
    }

    /** The 95th percentile of sorted values (NaN for none). */
    static double p95(List<Double> sorted) {
        return sorted.isEmpty() ? Double.NaN
                : sorted.get(Math.min(sorted.size() - 1, (int) Math.ceil(sorted.size() * 0.95) - 1));
    }

    /** The "configured" latency of the sink in "pactl list sinks", in ms; NaN when not found. */
    static double configuredLatencyMs(String listing, String sink) {
        boolean in = false;
        for (String line : listing.split("\n")) {
            String t = line.trim();
            if (t.startsWith("Name: ")) {
                in = t.substring(6).equals(sink);
            } else if (in && t.startsWith("Latency: ")) {
                java.util.regex.Matcher m = java.util.regex.Pattern.compile("configured (\\d+) usec").matcher(t);
                return m.find() ? Long.parseLong(m.group(1)) / 1e3 : Double.NaN;
            }
        }
        return Double.NaN;
    }

    /**
     * For each buffer size: a line on the pipe sink --sink (on the system
     * clock) plays the counting signal, and its getMicrosecondPosition(),
     * taken every 7 ms, is set against when the frames it counts left the
     * sink, as the sink's FIFO --fifo shows them: the error in ms (the
     * position less the time that has left) over --seconds seconds after
     * one second of play.
     */
    private static void position(Kit kit, Options o) throws Exception {
        String sink = o.require("sink");
        int seconds = o.getInt("seconds", 5);
        try (PipeReader pipe = new PipeReader(Path.of(o.require("fifo")))) {
            Thread.sleep(300);
            for (int bufferMs : o.getInts("buffers", "20,50")) {
                List<long[]> samples = new ArrayList<>();
                List<Double> ear = new ArrayList<>();
                String described;
                long frameZero;
                long byEnds;
                pipe.reset();
                try (Player p = kit.openPlayer(sink, bufferMs, 0)) {
                    if (p.microsecondPosition() < 0) {
                        System.out.println("UNAVAILABLE no getMicrosecondPosition()");
                        return;
                    }
                    described = p.describe();
                    java.util.concurrent.atomic.AtomicBoolean go = new java.util.concurrent.atomic.AtomicBoolean(true);
                    // When each write (of CHUNK_FRAMES frames, the first at frame 0) was made.
                    long[] writeTimes = new long[(seconds + 3) * 1000 / 10 + 100];
                    int[] writes = {0};
                    Thread writer = new Thread(() -> {
                        byte[] b = new byte[Pcm.CHUNK];
                        long frame = 0;
                        try {
                            while (go.get()) {
                                PipeReader.counted(b, frame, Pcm.CHUNK_FRAMES);
                                long t = p.write(b, 0, b.length);
                                int w = writes[0];
                                if (w < writeTimes.length) {
                                    writeTimes[w] = t;
                                    writes[0] = w + 1;
                                }
                                frame += Pcm.CHUNK_FRAMES;
                            }
                        } catch (Exception e) {
                            System.err.println("bench: playback stopped: " + e);
                        }
                    }, Load.PLAY_THREAD);
                    writer.setDaemon(true);
                    writer.start();
                    long start = System.nanoTime();
                    long from = start + TimeUnit.SECONDS.toNanos(1);
                    long end = from + TimeUnit.SECONDS.toNanos(seconds);
                    long now;
                    while ((now = System.nanoTime()) < end) {
                        long us = p.microsecondPosition();
                        long after = System.nanoTime();
                        if (now >= from) {
                            samples.add(new long[] {(now + after) / 2, us});
                        }
                        Thread.sleep(7);
                    }
                    go.set(false);
                    writer.join(1000);
                    frameZero = pipe.frameZero();
                    byEnds = pipe.blockEnds();
                    // Write to ear: the first frame of each write after the first
                    // second, as it left the sink, less the time of its write.
                    if (frameZero != Long.MAX_VALUE) {
                        for (int i = 0; i < writes[0]; i++) {
                            long frame = (long) i * Pcm.CHUNK_FRAMES;
                            if (writeTimes[i] < from || frame >= pipe.framesSeen()) {
                                continue;
                            }
                            ear.add((frameZero + frame * 1_000_000_000L / Pcm.RATE - writeTimes[i]) / 1e6);
                        }
                    }
                }
                Collections.sort(ear);
                List<Double> errors = new ArrayList<>();
                double sum = 0;
                if (frameZero != Long.MAX_VALUE) {
                    for (long[] s : samples) {
                        double e = s[1] / 1e3 - (s[0] - frameZero) / 1e6;
                        errors.add(Math.abs(e));
                        sum += e;
                    }
                }
                Collections.sort(errors);
                System.out.println("INFO position at " + bufferMs + " ms: " + described + "; " + samples.size()
                        + " samples, frames seen at the sink " + pipe.framesSeen() + String.format(Locale.ROOT,
                        ", reads of %.1f ms on average; each block taken as gone at its write, the mean error is %+.1f ms",
                        pipe.meanReadMs(), (sum - (frameZero - byEnds) / 1e6 * errors.size()) / Math.max(1, errors.size())));
                System.out.printf(Locale.ROOT, "RESULT buffer=%d samples=%d found=%d median=%.2f p95=%.2f max=%.2f "
                        + "mean=%.2f writes=%d ear_median=%.2f ear_p95=%.2f ear_max=%.2f%n", bufferMs,
                        samples.size(), errors.size(), median(errors),
                        errors.isEmpty() ? Double.NaN : errors.get((int) (errors.size() * 0.95)),
                        errors.isEmpty() ? Double.NaN : errors.get(errors.size() - 1),
                        errors.isEmpty() ? Double.NaN : sum / errors.size(), ear.size(), median(ear), p95(ear),
                        ear.isEmpty() ? Double.NaN : ear.get(ear.size() - 1));
                Thread.sleep(300);
            }
        }
    }

    /**
     * Many lines at once for a while (--lines playing, spread over --sinks,
     * and --recorders recording); the server's log counts the underruns.
     */
    private static void underruns(Kit kit, Options o) throws Exception {
        int lines = o.getInt("lines", 8);
        int bufferMs = o.getInt("buffer-ms", 20);
        // Without the command socket (PipeWire's pulse server has none) no underrun is counted.
        ServerControl server = o.has("cli") ? new ServerControl(Path.of(o.require("cli"))) : null;
        Path log = Path.of(o.require("log"));
        try (Load load = new Load(kit, lines, o.getInt("recorders", lines), bufferMs, sinks(o))) {
            sleepSeconds(o.getInt("warmup", 3));
            settle(kit);
            long p0 = load.played();
            long[] l0 = load.playedByLine();
            long t0 = System.nanoTime();
            if (server != null) {
                server.startDebugLog(log);
            }
            try {
                sleepSeconds(o.getInt("seconds", 20));
            } finally {
                if (server != null) {
                    server.stopDebugLog();
                }
            }
            long t1 = System.nanoTime();
            long p1 = load.played();
            long[] l1 = load.playedByLine();
            System.out.printf(Locale.ROOT, "RESULT underruns=%d lines=%d buffer=%d wall=%d played=%d failures=%d %s%n",
                    server == null ? -1 : ServerControl.countUnderruns(log), lines, bufferMs, t1 - t0, p1 - p0, load.failures(),
                    lineFigures(kit, load, l0, l1));
        }
    }

    /**
     * Bytes each live thread of this JVM has allocated, by thread id; all
     * but the calling thread, which only takes these snapshots (and
     * allocates for them).
     */
    private static Map<Long, Long> allocated(com.sun.management.ThreadMXBean mx) {
        long[] ids = mx.getAllThreadIds();
        long[] bytes = mx.getThreadAllocatedBytes(ids);
        long self = Thread.currentThread().getId();
        Map<Long, Long> out = new HashMap<>();
        for (int i = 0; i < ids.length; i++) {
            if (bytes[i] >= 0 && ids[i] != self) {
                out.put(ids[i], bytes[i]);
            }
        }
        return out;
    }

    /**
     * What the JVM's threads allocated between two snapshots: each thread
     * alive at the second counts its growth (all of it if it started
     * since); {@code ended[0]} gets the number of threads that ended in
     * between, whose allocation in the window is not known.
     */
    private static long allocatedBetween(Map<Long, Long> before, Map<Long, Long> after, int[] ended) {
        long sum = 0;
        for (Map.Entry<Long, Long> e : after.entrySet()) {
            sum += e.getValue() - before.getOrDefault(e.getKey(), 0L);
        }
        for (Long id : before.keySet()) {
            if (!after.containsKey(id)) {
                ended[0]++;
            }
        }
        return sum;
    }

    /**
     * Java allocations per write() and per read(): bytes allocated by all
     * the JVM's threads (but the one measuring) over a steady window with one playing line, then
     * one with one recording line, less what the same JVM allocated over a
     * window as long with no line; divided by the calls in the window.
     */
    private static void alloc(Kit kit, Options o) throws Exception {
        if (!(ManagementFactory.getThreadMXBean() instanceof com.sun.management.ThreadMXBean)) {
            System.out.println("UNAVAILABLE this JVM does not count allocated bytes per thread");
            return;
        }
        com.sun.management.ThreadMXBean mx = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        if (!mx.isThreadAllocatedMemorySupported()) {
            System.out.println("UNAVAILABLE this JVM does not count allocated bytes per thread");
            return;
        }
        mx.setThreadAllocatedMemoryEnabled(true);
        int warmup = o.getInt("warmup", 3);
        int seconds = o.getInt("seconds", 5);
        int bufferMs = o.getInt("buffer-ms", 50);
        int[] ended = new int[1];
        sleepSeconds(warmup);
        Map<Long, Long> a0 = allocated(mx);
        long i0 = System.nanoTime();
        sleepSeconds(seconds);
        Map<Long, Long> a1 = allocated(mx);
        long idleWall = System.nanoTime() - i0;
        long idle = allocatedBetween(a0, a1, ended);
        ended[0] = 0;
        for (boolean playing : new boolean[] {true, false}) {
            try (Load load = new Load(kit, playing ? 1 : 0, playing ? 0 : 1, bufferMs)) {
                sleepSeconds(warmup);
                ended[0] = 0;
                long c0 = playing ? load.writes() : load.reads();
                Map<Long, Long> b0 = allocated(mx);
                long t0 = System.nanoTime();
                sleepSeconds(seconds);
                Map<Long, Long> b1 = allocated(mx);
                long t1 = System.nanoTime();
                long c1 = playing ? load.writes() : load.reads();
                long bytes = allocatedBetween(b0, b1, ended);
                List<String> names = new ArrayList<>();
                for (java.lang.management.ThreadInfo t : mx.getThreadInfo(b1.keySet().stream()
                        .mapToLong(Long::longValue).toArray())) {
                    if (t != null) {
                        names.add(t.getThreadName());
                    }
                }
                System.out.println("INFO threads counted (" + (playing ? "write" : "read") + "): "
                        + String.join(", ", names));
                System.out.printf(Locale.ROOT, "RESULT call=%s calls=%d bytes=%d wall=%d idle=%d idlewall=%d ended=%d "
                        + "threads=%d failures=%d%n", playing ? "write" : "read", c1 - c0, bytes, t1 - t0, idle,
                        idleWall, ended[0], b1.size(), load.failures());
            }
        }
    }

    /**
     * --clips clips on the playback mixer, loaded with the same 0.5 s tone,
     * each with a listener, started one after the other: when each one's
     * STOP event came, how many still ran after 1 s, and (from a recorder
     * on the sink's monitor, started once the clips are open) when the
     * sound was on the sink.
     */
    private static void clips(Kit kit, Options o) throws Exception {
        if (!(kit instanceof JavaSoundKit)) {
            System.out.println("UNAVAILABLE not a javax.sound.sampled provider");
            return;
        }
        int count = o.getInt("clips", 64);
        Mixer mixer = ((JavaSoundKit) kit).clipMixer();
        if (mixer == null) {
            System.out.println("UNAVAILABLE no mixer of this provider offers a Clip");
            return;
        }
        System.out.println("INFO clips on \"" + mixer.getMixerInfo().getName() + "\"");
        // Quiet enough that all of them together do not clip.
        byte[] tone = Pcm.tone(Pcm.RATE / 2, 400);
        long clipNs = TimeUnit.MILLISECONDS.toNanos(500);
        List<Clip> clips = new ArrayList<>();
        AtomicLongArray stops = new AtomicLongArray(count);
        String openError = null;
        for (int i = 0; i < count; i++) {
            int index = i;
            try {
                Clip c = (Clip) mixer.getLine(new DataLine.Info(Clip.class, Pcm.FORMAT));
                c.addLineListener(ev -> {
                    if (ev.getType() == LineEvent.Type.STOP) {
                        stops.compareAndSet(index, 0, System.nanoTime());
                    }
                });
                c.open(Pcm.FORMAT, tone, 0, tone.length);
                clips.add(c);
            } catch (Exception e) {
                if (openError == null) {
                    openError = e.toString();
                    System.err.println("bench: a clip did not open: " + e);
                }
            }
        }
        int opened = clips.size();
        MonitorRecorder monitor = null;
        try {
            monitor = new MonitorRecorder();
        } catch (Exception e) {
            System.err.println("bench: no monitor recorder: " + e);
        }
        try {
            Thread.sleep(1000);
            if (monitor != null && !monitor.running()) {
                System.err.println("bench: the monitor recorder did not connect (the server may take no more clients)");
                monitor.close();
                monitor = null;
            }
            long[] starts = new long[opened];
            long first = System.nanoTime();
            for (int i = 0; i < opened; i++) {
                starts[i] = System.nanoTime();
                clips.get(i).start();
            }
            long startSpread = System.nanoTime() - first;
            sleepUntil(first + TimeUnit.SECONDS.toNanos(1));
            int running = 0;
            int unstopped = 0;
            for (int i = 0; i < opened; i++) {
                running += clips.get(i).isRunning() ? 1 : 0;
                unstopped += stops.get(i) == 0 ? 1 : 0;
            }
            long end = first + TimeUnit.SECONDS.toNanos(4);
            while (System.nanoTime() < end && stopped(stops, opened) < opened) {
                Thread.sleep(20);
            }
            List<Double> late = new ArrayList<>();
            for (int i = 0; i < opened; i++) {
                long t = stops.get(i);
                if (t != 0) {
                    late.add((t - starts[i] - clipNs) / 1e6);
                }
            }
            Collections.sort(late);
            double soundFrom = Double.NaN;
            double soundTo = Double.NaN;
            if (monitor != null) {
                monitor.awaitTime(first + TimeUnit.SECONDS.toNanos(2), 3000);
                long[] span = monitor.soundSpan(first - TimeUnit.MILLISECONDS.toNanos(100),
                        first + TimeUnit.SECONDS.toNanos(2));
                if (span != null) {
                    soundFrom = (span[0] - first) / 1e6;
                    soundTo = (span[1] - first) / 1e6;
                }
            }
            System.out.println("INFO clips: STOP - start - 500 ms, ms: " + format(late));
            // The clips go first: the JDK's provider has a connection for each.
            for (Clip c : clips) {
                c.close();
            }
            MonitorRecorder stopMonitor = monitor;
            if (stopMonitor == null) {
                // The connections of the clips are free again.
                Thread.sleep(500);
                try {
                    stopMonitor = new MonitorRecorder();
                    Thread.sleep(500);
                    if (!stopMonitor.running()) {
                        stopMonitor.close();
                        stopMonitor = null;
                    }
                } catch (Exception e) {
                    System.err.println("bench: no monitor recorder for the stops: " + e);
                }
            }
            double[] stop = stopMonitor == null ? new double[] {Double.NaN, Double.NaN}
                    : stopLateness(mixer, stopMonitor);
            if (stopMonitor != null && stopMonitor != monitor) {
                stopMonitor.close();
            }
            System.out.printf(Locale.ROOT, "RESULT clips=%d opened=%d stopped=%d median=%.2f max=%.2f running1s=%d "
                    + "unstopped1s=%d startspread=%.2f soundfrom=%.2f soundto=%.2f stoplate=%.2f stopjump=%.2f%n",
                    count, opened, late.size(), median(late), late.isEmpty() ? Double.NaN : late.get(late.size() - 1),
                    running, unstopped, startSpread / 1e6, soundFrom, soundTo, stop[0], stop[1]);
        } finally {
            if (monitor != null) {
                monitor.close();
            }
            for (Clip c : clips) {
                c.close();
            }
        }
    }

    /**
     * The first clip of the process, and how soon a clip is heard after
     * start(), at the pipe sink --sink on the system clock (made the
     * server's default sink for the run, through the command socket --cli,
     * and back to --restore-sink after): the time of AudioSystem.getClip()
     * and of the first open() (what connects), the later opens, then a
     * short clip of the counting signal stopped, rewound and started
     * --triggers times, each time from start() until its first frame left
     * the sink (the onsets the FIFO --fifo shows).
     */
    private static int clipStart(String kind, Options o) throws Exception {
        String pkg;
        switch (kind) {
            case "qor":
                pkg = "qor.audio.pulse.";
                break;
            case "jdk":
                pkg = "com.sun.media.sound.";
                break;
            default:
                System.out.println("UNAVAILABLE not a javax.sound.sampled provider");
                return UNAVAILABLE;
        }
        int triggers = o.getInt("triggers", 30);
        ServerControl server = new ServerControl(Path.of(o.require("cli")));
        server.send("set-default-sink " + o.require("sink"));
        try (PipeReader pipe = new PipeReader(Path.of(o.require("fifo")))) {
            // 50 ms of the counting signal: no frame of it is silence.
            int frames = Pcm.RATE / 20;
            byte[] sound = new byte[frames * Pcm.FRAME];
            PipeReader.counted(sound, 0, frames);
            Thread.sleep(300);
            long t0 = System.nanoTime();
            Clip c = AudioSystem.getClip();
            long t1 = System.nanoTime();
            c.open(Pcm.FORMAT, sound, 0, sound.length);
            long t2 = System.nanoTime();
            if (!c.getClass().getName().startsWith(pkg)) {
                c.close();
                System.out.println("UNAVAILABLE AudioSystem.getClip() gave another provider's clip: "
                        + c.getClass().getName());
                return UNAVAILABLE;
            }
            System.out.println("INFO clip start: " + c.getClass().getName() + " on the server's default sink "
                    + o.require("sink"));
            List<Double> later = new ArrayList<>();
            for (int i = 0; i < 10; i++) {
                c.close();
                long s = System.nanoTime();
                c.open(Pcm.FORMAT, sound, 0, sound.length);
                later.add((System.nanoTime() - s) / 1e6);
            }
            Collections.sort(later);
            Thread.sleep(500);
            pipe.reset();
            Thread.sleep(200);
            long[] starts = new long[triggers];
            for (int k = 0; k < triggers; k++) {
                c.stop();
                c.setFramePosition(0);
                starts[k] = System.nanoTime();
                c.start();
                // Apart by more than the clip and the silence an onset needs,
                // at times that fall on every phase of the sink's blocks.
                Thread.sleep(300 + (k * 37) % 100);
            }
            c.close();
            Thread.sleep(200);
            List<Long> onsets = pipe.onsetTimes();
            List<Double> heard = new ArrayList<>();
            int next = 0;
            for (int k = 0; k < triggers; k++) {
                long until = k + 1 < triggers ? starts[k + 1] : Long.MAX_VALUE;
                while (next < onsets.size() && onsets.get(next) < starts[k]) {
                    next++;
                }
                if (next < onsets.size() && onsets.get(next) < until) {
                    heard.add((onsets.get(next) - starts[k]) / 1e6);
                    next++;
                }
            }
            List<Double> sorted = new ArrayList<>(heard);
            Collections.sort(sorted);
            System.out.println("INFO clip start: getClip() " + String.format(Locale.ROOT, "%.1f", (t1 - t0) / 1e6)
                    + " ms, first open() " + String.format(Locale.ROOT, "%.1f", (t2 - t1) / 1e6) + " ms; later opens, ms: "
                    + format(later) + "; start() to the first frame at the sink, ms, in order: " + format(heard));
            System.out.printf(Locale.ROOT, "RESULT getclip=%.2f firstopen=%.2f first=%.2f lateropen=%.2f triggers=%d "
                    + "found=%d median=%.2f p95=%.2f max=%.2f%n", (t1 - t0) / 1e6, (t2 - t1) / 1e6, (t2 - t0) / 1e6,
                    median(later), triggers, sorted.size(), median(sorted), p95(sorted),
                    sorted.isEmpty() ? Double.NaN : sorted.get(sorted.size() - 1));
        } finally {
            server.send("set-default-sink " + o.get("restore-sink", Kit.SINK));
        }
        return 0;
    }

    /**
     * One clip of a 3 s tone, started and stopped after 0.7 s to 0.8 s, five
     * times: the medians of how long it was still heard on the monitor
     * after stop() was called, and of how far its position moved forward
     * in that call, in ms.
     */
    private static double[] stopLateness(Mixer mixer, MonitorRecorder monitor) throws Exception {
        byte[] tone = Pcm.tone(3 * Pcm.RATE, 400);
        Clip c = (Clip) mixer.getLine(new DataLine.Info(Clip.class, Pcm.FORMAT));
        c.open(Pcm.FORMAT, tone, 0, tone.length);
        List<Double> heard = new ArrayList<>();
        List<Double> jumps = new ArrayList<>();
        try {
            for (int r = 0; r < 5; r++) {
                c.setFramePosition(0);
                c.start();
                Thread.sleep(700 + 23 * r);
                long before = c.getLongFramePosition();
                long t = System.nanoTime();
                c.stop();
                long after = c.getLongFramePosition();
                monitor.awaitTime(t + TimeUnit.MILLISECONDS.toNanos(300), 3000);
                long[] span = monitor.soundSpan(t - TimeUnit.SECONDS.toNanos(1), t + TimeUnit.MILLISECONDS.toNanos(300));
                if (span != null) {
                    heard.add((span[1] - t) / 1e6);
                }
                jumps.add((after - before) * 1000.0 / Pcm.RATE);
            }
        } finally {
            c.close();
        }
        Collections.sort(heard);
        Collections.sort(jumps);
        System.out.println("INFO clip stop: heard after stop(), ms: " + format(heard) + "; position moved in stop(), ms: "
                + format(jumps));
        return new double[] {median(heard), median(jumps)};
    }

    private static int stopped(AtomicLongArray stops, int n) {
        int k = 0;
        for (int i = 0; i < n; i++) {
            k += stops.get(i) != 0 ? 1 : 0;
        }
        return k;
    }

    private static void sleepUntil(long nanoTime) throws InterruptedException {
        long now;
        while ((now = System.nanoTime()) < nanoTime) {
            Thread.sleep(Math.max(1, (nanoTime - now) / 1_000_000));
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
