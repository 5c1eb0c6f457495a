package qor.bench;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * Runs every measurement in a JVM of its own, for each client, and prints
 * the figures side by side with their ratios. It judges nothing by its exit
 * status: the targets are reported, not asserted.
 */
final class Driver {
    private static final String QOR = "qor";
    private static final String JDK = "jdk";
    private static final String PACAT = "pacat";
    private static final List<String> ALL = List.of(QOR, JDK, PACAT);
    private static final Map<String, String> TITLES = Map.of(QOR, "this provider", JDK, "JDK provider",
            PACAT, "pacat/parec");

    /** What one child printed. */
    private static final class Run {
        final List<Map<String, String>> results = new ArrayList<>();
        final List<String> infos = new ArrayList<>();
        String unavailable;
        String failure;

        Map<String, String> result() {
            return results.isEmpty() ? null : results.get(0);
        }
    }

    private final Options o;
    private final Path work;
    private final double clkTck;
    private final Map<String, String> missing = new LinkedHashMap<>();
    private final List<String> clients = new ArrayList<>();
    private final List<String> notes = new ArrayList<>();
    private final PrintWriter out = new PrintWriter(System.out, true);

    // The parameters, with their defaults.
    private final int warmup;
    private final int seconds;
    private final int cpuBuffer;
    private final int repeat;
    private final List<Integer> buffers;
    private final int clicks;
    private final int longSeconds;
    private final List<Integer> linesCpu;
    private final List<Integer> linesCpuBuffers;
    private final int manyLinesBuffer;
    /** The lines phase's medians by case: client, server, client + server, each by client. */
    private final Map<String, List<Map<String, Double>>> lineResults = new LinkedHashMap<>();
    /** Underrun cases: lines playing, buffer in ms, lines recording. */
    private final List<int[]> underrunCases = new ArrayList<>();
    private final int allocSeconds;
    private final int allocBuffer;
    private final int clipCount;
    private final int clipRuns;
    private final int triggers;
    /** The clip start phase: the medians over its runs by client (first open, trigger latency). */
    private final Map<String, Double> firstOpen = new HashMap<>();
    private final Map<String, Double> triggerMedian = new HashMap<>();
    /** The sinks that many lines are spread over, 32 on each. */
    private final List<String> sinks;

    /** Results of the steady-state CPU runs, ms of CPU per s of audio, one entry a repeat. */
    private final Map<String, List<Double>> clientCpu = new HashMap<>();
    private final Map<String, List<Double>> serverCpu = new HashMap<>();
    /** Position error maxima by buffer: this provider's, the JDK's. */
    private final Map<Integer, Double> positionMax = new LinkedHashMap<>();
    private final Map<Integer, Double> positionJdk = new LinkedHashMap<>();
    /** This provider's runs of each scale case. */
    private final Map<String, List<Map<String, String>>> scaleResults = new LinkedHashMap<>();
    /** Latency medians by buffer and client. */
    private final Map<Integer, Map<String, Double>> latencyMedian = new LinkedHashMap<>();
    /** Latency 95th percentiles by buffer and client. */
    private final Map<Integer, Map<String, Double>> latencyMax = new LinkedHashMap<>();
    /** Write to ear at the pipe sink: medians by buffer and client, this provider's 95th percentile. */
    private final Map<Integer, Map<String, Double>> earMedian = new LinkedHashMap<>();
    private final Map<Integer, Double> earP95 = new LinkedHashMap<>();

    Driver(Options o) {
        this.o = o;
        this.work = Path.of(o.require("work"));
        this.clkTck = Double.parseDouble(o.get("clk-tck", "100"));
        warmup = o.getInt("warmup", 3);
        seconds = o.getInt("seconds", 10);
        cpuBuffer = o.getInt("cpu-buffer-ms", 50);
        repeat = Math.max(1, o.getInt("repeat", 1));
        buffers = o.getInts("buffers", "10,20,50");
        clicks = o.getInt("clicks", 8);
        longSeconds = o.getInt("long-seconds", 20);
        linesCpu = o.getInts("lines-cpu", "1,8,64");
        linesCpuBuffers = o.getInts("lines-cpu-buffers", "10,20,50,100,200");
        manyLinesBuffer = o.getInt("many-lines-buffer-ms", 20);
        // --lines and --long-buffer-ms name one case, with as many lines
        // recording as playing.
        String cases = o.has("underrun-cases") || !(o.has("lines") || o.has("long-buffer-ms"))
                ? o.get("underrun-cases", "16@20,64@20,128@50")
                : o.getInt("lines", 8) + "@" + o.getInt("long-buffer-ms", 20) + "+" + o.getInt("lines", 8);
        for (String c : cases.split(",")) {
            if (c.isBlank()) {
                continue;
            }
            String[] lb = c.trim().split("@");
            String[] br = lb.length > 1 ? lb[1].split("\\+") : new String[] {"20"};
            underrunCases.add(new int[] {Integer.parseInt(lb[0]), Integer.parseInt(br[0]),
                    br.length > 1 ? Integer.parseInt(br[1]) : 0});
        }
        allocSeconds = o.getInt("alloc-seconds", 5);
        allocBuffer = o.getInt("alloc-buffer-ms", 50);
        clipCount = o.getInt("clips", 64);
        clipRuns = Math.max(1, o.getInt("clip-runs", 3));
        triggers = o.getInt("triggers", 30);
        sinks = List.of(o.get("sinks", Kit.SINK).split(","));
    }

    int run() throws Exception {
        List<String> wanted = List.of(o.get("clients", String.join(",", ALL)).split(","));
        List<String> phases = List.of(o.get("phases", "cpu,lines,latency,underruns,scale,alloc,clips,clipstart").split(","));
        String qorJar = o.get("qor-jar", "");
        if (wanted.contains(QOR) && (qorJar.isEmpty() || !new File(qorJar).isFile())) {
            missing.put(QOR, "the project's jar " + (qorJar.isEmpty() ? "" : qorJar + " ") + "is missing");
        }
        if (wanted.contains(JDK) && o.has("jdk-unavailable")) {
            missing.put(JDK, o.get("jdk-unavailable", ""));
        }
        for (String k : ALL) {
            if (!wanted.contains(k) || missing.containsKey(k)) {
                continue;
            }
            Run probe = child("probe", k, List.of(), 60);
            if (probe.result() == null) {
                missing.put(k, probe.unavailable != null ? probe.unavailable : probe.failure);
            } else {
                clients.add(k);
                notes.addAll(probe.infos);
            }
        }
        for (Map.Entry<String, String> e : missing.entrySet()) {
            System.err.println("bench: " + TITLES.get(e.getKey()) + " left out: " + e.getValue());
        }
        if (clients.isEmpty()) {
            System.err.println("bench: no client can be measured");
            return 1;
        }

        out.println();
        out.printf(Locale.ROOT, "Benchmark: %d Hz, 16-bit, stereo; 10 ms writes and reads; sink null1, "
                + "source null1.monitor of a private %s server%n", Pcm.RATE, o.get("server-title", "PulseAudio"));
        for (String n : notes) {
            out.println("  " + n);
        }
        for (Map.Entry<String, String> e : missing.entrySet()) {
            out.println("  " + TITLES.get(e.getKey()) + ": left out: " + e.getValue());
        }
        out.printf(Locale.ROOT, "  many lines: %d on each of %s in turn (a sink mixes at most %d inputs)%n",
                Kit.LINES_PER_SINK, String.join(", ", sinks), Kit.LINES_PER_SINK);
        if (phases.contains("cpu")) {
            cpu();
        }
        if (phases.contains("lines")) {
            lines();
        }
        if (phases.contains("latency")) {
            latency();
        }
        if (phases.contains("underruns")) {
            underruns();
        }
        if (phases.contains("scale")) {
            scale();
        }
        if (phases.contains("alloc")) {
            alloc();
        }
        if (phases.contains("clips")) {
            clips();
        }
        if (phases.contains("clipstart") && o.has("pipe-fifo")) {
            clipStart();
        }
        targets();
        out.println();
        out.println("Logs of each measurement: " + work);
        return 0;
    }

    // ---- the phases

    /** ms of CPU per second of wall time. */
    private double rate(Map<String, String> m, String key) {
        return num(m, key) * 1000 / clkTck / (num(m, "wall") / 1e9);
    }

    private void cpu() throws Exception {
        List<String> common = List.of("--warmup", "" + warmup, "--seconds", "" + seconds,
                "--server-pid", o.require("server-pid"));
        List<String> cpuNotes = new ArrayList<>();
        List<Double> idleClients = new ArrayList<>();
        List<Double> idleServers = new ArrayList<>();
        // With repeats, the clients take turns, so that a drift of the
        // machine's speed falls on all of them.
        for (int i = 0; i < repeat; i++) {
            Map<String, String> idle = child("idle", null, common, warmup + seconds + 30).result();
            double idleClient = idle == null ? 0 : rate(idle, "client");
            double idleServer = idle == null ? 0 : rate(idle, "server");
            idleClients.add(idleClient);
            idleServers.add(idleServer);
            for (String k : clients) {
                List<String> a = new ArrayList<>(common);
                a.addAll(List.of("--buffer-ms", "" + cpuBuffer));
                Map<String, String> r = child("cpu", k, a, warmup + seconds + 40).result();
                if (r == null) {
                    continue;
                }
                clientCpu.computeIfAbsent(k, x -> new ArrayList<>())
                        .add(rate(r, "client") - (isJvm(k) ? idleClient : 0));
                serverCpu.computeIfAbsent(k, x -> new ArrayList<>()).add(rate(r, "server") - idleServer);
                double wallBytes = num(r, "wall") / 1e9 * Pcm.BYTES_PER_SECOND;
                double playedShare = num(r, "played") / wallBytes;
                double recordedShare = num(r, "recorded") / wallBytes;
                if (playedShare < 0.95 || recordedShare < 0.95 || num(r, "failures") > 0) {
                    cpuNotes.add(String.format(Locale.ROOT, "%s moved only %.0f%% (play) / %.0f%% (record) of "
                            + "real time%s", TITLES.get(k), 100 * playedShare, 100 * recordedShare,
                            num(r, "failures") > 0 ? ", with failed lines" : ""));
                }
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Steady-state CPU, ms of CPU per second of audio (one line playing and one recording, "
                + "%d ms buffers; %d s measured after %d s of warm-up%s)%n", cpuBuffer, seconds, warmup,
                repeat > 1 ? "; median of " + repeat + " runs" : "");
        header();
        Map<String, Double> client = medians(clientCpu);
        Map<String, Double> server = medians(serverCpu);
        Map<String, Double> total = new HashMap<>();
        for (String k : client.keySet()) {
            total.put(k, client.get(k) + server.get(k));
        }
        row("client (idle JVM subtracted)", client, "%.1f");
        row("server", server, "%.1f");
        row("client + server", total, "%.1f");
        out.printf(Locale.ROOT, "  subtracted: idle JVM %.1f ms/s (from the JVM clients), idle server %.1f ms/s; "
                + "one clock tick is %.1f ms/s here%n", median(idleClients), median(idleServers),
                1000 / clkTck / seconds);
        for (String n : cpuNotes) {
            out.println("  note: " + n);
        }
    }

    private void latency() throws Exception {
        Map<String, Run> runs = new HashMap<>();
        for (String k : clients) {
            runs.put(k, child("latency", k, List.of("--buffers", o.get("buffers", "10,20,50"),
                    "--clicks", "" + clicks), 30 + buffers.size() * (6 + clicks)));
        }
        out.println();
        out.printf(Locale.ROOT, "Loopback latency, ms from the write of a click to its arrival on null1.monitor, "
                + "plus the sink's latency the line had alone (median / p95 / max of %d clicks)%n", clicks);
        header();
        for (int b : buffers) {
            Map<String, Double> med = new HashMap<>();
            Map<String, Double> max = new HashMap<>();
            Map<String, String> shown = new HashMap<>();
            for (String k : clients) {
                Map<String, String> r = forBuffer(runs.get(k), b);
                if (r == null) {
                    continue;
                }
                med.put(k, num(r, "median"));
                max.put(k, num(r, "p95"));
                String s = String.format(Locale.ROOT, "%.1f / %.1f / %.1f", num(r, "median"), num(r, "p95"),
                        num(r, "max"));
                if (num(r, "found") < num(r, "clicks")) {
                    s += String.format(Locale.ROOT, " (%d lost)", (int) (num(r, "clicks") - num(r, "found")));
                }
                shown.put(k, s);
            }
            latencyMax.put(b, max);
            latencyMedian.put(b, med);
            rowText("buffer " + b + " ms", shown, ratios(med));
        }
        for (String k : clients) {
            for (String info : runs.get(k).infos) {
                if (info.startsWith("buffer ")) {
                    out.println("  " + TITLES.get(k) + ", " + info);
                }
            }
        }
        if (o.has("pipe-fifo")) {
            position();
        }
    }

    /** getMicrosecondPosition() against the frames leaving a pipe sink on the system clock. */
    private void position() throws Exception {
        List<Integer> posBuffers = o.getInts("position-buffers", "10,20,50");
        int posSeconds = o.getInt("position-seconds", 5);
        Map<String, Run> runs = new HashMap<>();
        for (String k : clients) {
            if (!isJvm(k)) {
                continue;
            }
            List<String> a = new ArrayList<>(List.of("--sink", o.require("pipe-sink"), "--fifo",
                    o.require("pipe-fifo"), "--buffers", o.get("position-buffers", "10,20,50"), "--seconds",
                    "" + posSeconds, "--cli", o.require("cli")));
            runs.put(k, child("position", k, a, 30 + posBuffers.size() * (posSeconds + 5)));
        }
        out.println();
        out.printf(Locale.ROOT, "getMicrosecondPosition() less the time of the frames that have left the pipe sink %s "
                + "(on the system clock), ms: |error| median / max over %d s, every 7 ms; (mean: its sign)%n",
                o.require("pipe-sink"), posSeconds);
        header();
        for (int b : posBuffers) {
            Map<String, Double> med = new HashMap<>();
            Map<String, String> shown = new HashMap<>();
            for (Map.Entry<String, Run> e : runs.entrySet()) {
                Map<String, String> r = forBuffer(e.getValue(), b);
                if (r == null) {
                    continue;
                }
                if (num(r, "found") == 0) {
                    shown.put(e.getKey(), "not seen");
                    continue;
                }
                med.put(e.getKey(), num(r, "median"));
                shown.put(e.getKey(), String.format(Locale.ROOT, "%.1f / %.1f (%+.1f)", num(r, "median"),
                        num(r, "max"), num(r, "mean")));
            }
            positionMax.put(b, shown.containsKey(QOR) ? num(forBuffer(runs.get(QOR), b), "max") : Double.NaN);
            positionJdk.put(b, shown.containsKey(JDK) ? num(forBuffer(runs.get(JDK), b), "max") : Double.NaN);
            rowText("buffer " + b + " ms", shown, ratios(med));
        }
        out.println();
        out.printf(Locale.ROOT, "Write to ear at the pipe sink %s, ms from a write of a full line until its first "
                + "frame leaves the sink: median / p95 / max over the writes of %d s%n", o.require("pipe-sink"),
                posSeconds);
        header();
        for (int b : posBuffers) {
            Map<String, Double> med = new HashMap<>();
            Map<String, String> shown = new HashMap<>();
            for (Map.Entry<String, Run> e : runs.entrySet()) {
                Map<String, String> r = forBuffer(e.getValue(), b);
                if (r == null || !r.containsKey("ear_median")) {
                    continue;
                }
                if (num(r, "writes") == 0 || Double.isNaN(num(r, "ear_median"))) {
                    shown.put(e.getKey(), "not seen");
                    continue;
                }
                med.put(e.getKey(), num(r, "ear_median"));
                shown.put(e.getKey(), String.format(Locale.ROOT, "%.1f / %.1f / %.1f", num(r, "ear_median"),
                        num(r, "ear_p95"), num(r, "ear_max")));
            }
            earP95.put(b, med.containsKey(QOR) ? num(forBuffer(runs.get(QOR), b), "ear_p95") : Double.NaN);
            earMedian.put(b, med);
            rowText("buffer " + b + " ms", shown, ratios(med));
        }
        for (Map.Entry<String, Run> e : runs.entrySet()) {
            for (String info : e.getValue().infos) {
                if (info.startsWith("position ")) {
                    out.println("  " + TITLES.get(e.getKey()) + ", " + info);
                }
            }
        }
    }

    /**
     * The scale no peer reaches: each case of --scale-cases for
     * --long-seconds, this provider --scale-runs times, the peers once (past
     * 64 lines they cannot open: one of the server's 64 client connections
     * a line).
     */
    private void scale() throws Exception {
        List<int[]> cases = new ArrayList<>();
        for (String c : o.get("scale-cases", "256@50,64@10").split(",")) {
            if (!c.isBlank()) {
                String[] lb = c.trim().split("@");
                cases.add(new int[] {Integer.parseInt(lb[0]), Integer.parseInt(lb[1])});
            }
        }
        int runs = Math.max(1, o.getInt("scale-runs", 3));
        List<String> runNotes = new ArrayList<>();
        Map<String, Map<String, List<Map<String, String>>>> results = new LinkedHashMap<>();
        for (int[] c : cases) {
            String key = c[0] + "@" + c[1];
            for (int i = 0; i < runs; i++) {
                for (String k : clients) {
                    if (i > 0 && !QOR.equals(k)) {
                        continue;
                    }
                    List<String> a = new ArrayList<>(List.of("--lines", "" + c[0], "--recorders", "0",
                            "--buffer-ms", "" + c[1], "--warmup", "3", "--seconds", "" + longSeconds,
                            "--log", work.resolve("server-debug-scale-" + k + "-" + c[0] + "lines-" + c[1] + "ms-"
                                    + (i + 1) + ".log").toString()));
                    a.addAll(spread());
                    Map<String, String> r = child("underruns", k, a, longSeconds + 60 + c[0] / 2,
                            "scale-" + c[0] + "lines-" + c[1] + "ms-" + (i + 1)).result();
                    if (r != null) {
                        results.computeIfAbsent(key, x -> new HashMap<>()).computeIfAbsent(k, x -> new ArrayList<>())
                                .add(r);
                        lineNotes(c[0] + " @ " + c[1] + " ms, run " + (i + 1), k, r, c[0], runNotes);
                    }
                }
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Scale: N lines playing @ buffer over %d sinks a line each 32, %d s after 3 s of warm-up; "
                + "underruns in the server's log, this provider's %d runs each (the peers' one); audio moved, %% of "
                + "real time (all lines / least line)%n", sinks.size(), longSeconds, runs);
        header();
        for (int[] c : cases) {
            Map<String, List<Map<String, String>>> byClient = results.getOrDefault(c[0] + "@" + c[1], Map.of());
            Map<String, String> shown = new HashMap<>();
            Map<String, String> moved = new HashMap<>();
            Map<String, String> cpu = new HashMap<>();
            for (Map.Entry<String, List<Map<String, String>>> e : byClient.entrySet()) {
                List<String> counts = new ArrayList<>();
                List<String> m = new ArrayList<>();
                int unopened = 0;
                int failed = 0;
                double players = 0;
                for (Map<String, String> r : e.getValue()) {
                    counts.add(String.format(Locale.ROOT, "%.0f", num(r, "underruns")));
                    double wallBytes = num(r, "wall") / 1e9 * Pcm.BYTES_PER_SECOND;
                    m.add(String.format(Locale.ROOT, "%.0f/%.0f",
                            100 * num(r, "played") / (wallBytes * Math.max(1, num(r, "players"))),
                            100 * num(r, "leastline") / wallBytes));
                    unopened = Math.max(unopened, (int) num(r, "unopened"));
                    failed = Math.max(failed, (int) num(r, "failures"));
                    players = num(r, "players");
                }
                String cell = String.join(", ", counts);
                if (unopened > 0) {
                    cell += String.format(Locale.ROOT, " (%.0f open)", players);
                } else if (failed > 0) {
                    cell += String.format(Locale.ROOT, " (%d failed)", failed);
                }
                shown.put(e.getKey(), cell);
                moved.put(e.getKey(), String.join(" ", m));
            }
            String[] none = {"-", "-"};
            rowText(c[0] + " lines @ " + c[1] + " ms: underruns", shown, none);
            rowText("  audio moved, %", moved, none);
            scaleResults.put(c[0] + "@" + c[1], byClient.getOrDefault(QOR, List.of()));
        }
        out.println("  The JDK's provider (ALSA's pulse plugin) and pacat take one of the server's 64 client "
                + "connections a line: past 64 lines (fewer, with the bench's own) the rest cannot open; this "
                + "provider's lines share one connection.");
        for (String n : runNotes) {
            out.println("  note: " + n);
        }
    }

    /** The options that let a child spread its lines over the sinks and move their streams. */
    private List<String> spread() {
        return o.has("cli") ? List.of("--sinks", String.join(",", sinks), "--cli", o.require("cli"))
                : List.of("--sinks", String.join(",", sinks));
    }

    /**
     * Notes on a run of many lines: lines that did not open, audio moved
     * short of real time, providers' streams piled on one sink.
     */
    private void lineNotes(String what, String k, Map<String, String> r, int asked, List<String> notes) {
        double wallBytes = num(r, "wall") / 1e9 * Pcm.BYTES_PER_SECOND;
        double share = num(r, "played") / (wallBytes * Math.max(1, num(r, "players")));
        double least = num(r, "leastline") / wallBytes;
        List<String> n = new ArrayList<>();
        if (num(r, "unopened") > 0) {
            n.add(String.format(Locale.ROOT, "%.0f of %d lines did not open", num(r, "unopened"), asked));
        }
        if (share < 0.95 || least < 0.95) {
            n.add(String.format(Locale.ROOT, "played %.0f%% of real time (least line %.0f%%)", 100 * share,
                    100 * least));
        }
        if (num(r, "failures") > 0) {
            n.add(String.format(Locale.ROOT, "%.0f lines failed", num(r, "failures")));
        }
        if (num(r, "mostpersink") > Kit.LINES_PER_SINK) {
            n.add(String.format(Locale.ROOT, "%.0f of its streams on one sink at the end", num(r, "mostpersink")));
        }
        if (!n.isEmpty()) {
            notes.add(what + ", " + TITLES.get(k) + ": " + String.join(", ", n));
        }
    }

    /** Context switches a second of one group ("csline", "csrest", "csserver") of a run. */
    private static double switchRate(Map<String, String> m, String key) {
        return num(m, key) / (num(m, "wall") / 1e9);
    }

    /**
     * Lines at once in the steady state: one line playing (and one
     * recording, on its own) at each of --lines-cpu-buffers, then the
     * further counts of --lines-cpu playing at --many-lines-buffer-ms. CPU,
     * per line, and the context switches per line and second.
     */
    private void lines() throws Exception {
        // players, recorders, buffer
        List<int[]> cases = new ArrayList<>();
        for (int i = 0; i < linesCpu.size(); i++) {
            if (linesCpu.get(i) == 1) {
                for (int b : linesCpuBuffers) {
                    cases.add(new int[] {1, 0, b});
                }
                for (int b : linesCpuBuffers) {
                    cases.add(new int[] {0, 1, b});
                }
            } else {
                cases.add(new int[] {linesCpu.get(i), 0, manyLinesBuffer});
            }
        }
        List<String> common = List.of("--warmup", "" + warmup, "--seconds", "" + seconds,
                "--server-pid", o.require("server-pid"));
        String[] figures = {"client", "server", "total", "cslinks", "csline", "csserver"};
        // case -> figure -> client -> one value a repeat
        Map<String, Map<String, Map<String, List<Double>>>> got = new HashMap<>();
        Map<String, Map<String, List<Double>>> opened = new HashMap<>();
        List<Double> idleClients = new ArrayList<>();
        List<Double> idleServers = new ArrayList<>();
        List<Double> idleSwitches = new ArrayList<>();
        List<String> runNotes = new ArrayList<>();
        for (int i = 0; i < repeat; i++) {
            Map<String, String> idle = child("idle", null, common, warmup + seconds + 30, "lines").result();
            double idleClient = idle == null ? 0 : rate(idle, "client");
            double idleServer = idle == null ? 0 : rate(idle, "server");
            double idleSwitch = idle == null ? 0 : switchRate(idle, "csrest");
            idleClients.add(idleClient);
            idleServers.add(idleServer);
            idleSwitches.add(idleSwitch);
            for (int[] c : cases) {
                String key = caseKey(c);
                for (String k : clients) {
                    List<String> a = new ArrayList<>(common);
                    a.addAll(List.of("--buffer-ms", "" + c[2], "--players", "" + c[0], "--recorders", "" + c[1]));
                    a.addAll(spread());
                    int lines = c[0] + c[1];
                    Map<String, String> r = child("cpu", k, a, warmup + seconds + 40 + lines / 2,
                            (c[0] > 0 ? c[0] + "lines-" : c[1] + "rec-") + c[2] + "ms"
                                    + (repeat > 1 ? "-" + (i + 1) : "")).result();
                    if (r == null) {
                        continue;
                    }
                    double cl = rate(r, "client") - (isJvm(k) ? idleClient : 0);
                    double sv = rate(r, "server") - idleServer;
                    double n = Math.max(1, num(r, "players") + num(r, "recorders"));
                    double[] v = {cl, sv, cl + sv,
                            (switchRate(r, "csrest") - (isJvm(k) ? idleSwitch : 0)) / n,
                            isJvm(k) ? switchRate(r, "csline") / n : Double.NaN,
                            switchRate(r, "csserver") / n};
                    for (int f = 0; f < figures.length; f++) {
                        got.computeIfAbsent(key, x -> new HashMap<>()).computeIfAbsent(figures[f], x -> new HashMap<>())
                                .computeIfAbsent(k, x -> new ArrayList<>()).add(v[f]);
                    }
                    opened.computeIfAbsent(key, x -> new HashMap<>()).computeIfAbsent(k, x -> new ArrayList<>())
                            .add(num(r, "players") + num(r, "recorders"));
                    if (c[0] > 0) {
                        lineNotes(label(c), k, r, c[0], runNotes);
                    } else if (num(r, "recorded") < 0.95 * num(r, "wall") / 1e9 * Pcm.BYTES_PER_SECOND) {
                        runNotes.add(String.format(Locale.ROOT, "%s, %s: recorded %.0f%% of real time", label(c),
                                TITLES.get(k), 100 * num(r, "recorded") / (num(r, "wall") / 1e9 * Pcm.BYTES_PER_SECOND)));
                    }
                }
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Lines, ms of CPU per second of audio (N lines playing a tone, or one recording, "
                + "@ buffer; %d s measured after %d s of warm-up%s); context switches a second per line%n", seconds,
                warmup, repeat > 1 ? "; median of " + repeat + " runs" : "");
        header();
        for (int[] c : cases) {
            String key = caseKey(c);
            Map<String, Map<String, List<Double>>> g = got.getOrDefault(key, Map.of());
            Map<String, Double> cl = medians(g.getOrDefault("client", Map.of()));
            Map<String, Double> sv = medians(g.getOrDefault("server", Map.of()));
            Map<String, Double> total = medians(g.getOrDefault("total", Map.of()));
            lineResults.put(key, List.of(cl, sv, total));
            row(label(c) + ": client", cl, "%.1f");
            row("  server", sv, "%.1f");
            row("  client + server", total, "%.1f");
            if (c[0] > 1) {
                Map<String, Double> n = medians(opened.getOrDefault(key, Map.of()));
                Map<String, Double> clPer = new HashMap<>();
                Map<String, Double> svPer = new HashMap<>();
                for (String k : cl.keySet()) {
                    if (n.getOrDefault(k, 0.0) > 0) {
                        clPer.put(k, cl.get(k) / n.get(k));
                        svPer.put(k, sv.get(k) / n.get(k));
                    }
                }
                row("  client per line", clPer, "%.2f");
                row("  server per line", svPer, "%.2f");
            }
            row("  switches/s: client's threads", medians(g.getOrDefault("cslinks", Map.of())), "%.0f");
            row("  switches/s: " + (c[0] > 0 ? "writer" : "reader"), medians(g.getOrDefault("csline", Map.of())),
                    "%.0f");
            row("  switches/s: server", medians(g.getOrDefault("csserver", Map.of())), "%.0f");
        }
        out.printf(Locale.ROOT, "  subtracted: idle JVM %.1f ms/s and %.0f switches/s (from the JVM clients), idle "
                + "server %.1f ms/s; pacat: N pacat processes, not the JVM feeding them%n", median(idleClients),
                median(idleSwitches), median(idleServers));
        out.println("  switches/s, per line: the client's threads = all but the caller's (the provider's, with "
                + "ALSA's plugin's for the JDK; pacat's own); writer/reader = the thread calling write()/read() "
                + "(a pacat's feeder is not pacat's); server = all its threads, per line");
        for (String n : runNotes) {
            out.println("  note: " + n);
        }
    }

    private static String caseKey(int[] c) {
        return c[0] + "+" + c[1] + "@" + c[2];
    }

    private static String label(int[] c) {
        return (c[0] > 0 ? c[0] + (c[0] == 1 ? " line" : " lines") : c[1] + " rec") + " @ " + c[2] + " ms";
    }

    private void underruns() throws Exception {
        List<String> runNotes = new ArrayList<>();
        Map<String, Map<String, Map<String, String>>> results = new LinkedHashMap<>();
        for (int[] c : underrunCases) {
            String key = c[0] + "@" + c[1] + "+" + c[2];
            for (String k : clients) {
                List<String> a = new ArrayList<>(List.of("--lines", "" + c[0], "--recorders", "" + c[2],
                        "--buffer-ms", "" + c[1], "--warmup", "3", "--seconds", "" + longSeconds,
                        "--log", work.resolve("server-debug-" + k + "-" + c[0] + "lines-" + c[1] + "ms.log").toString()));
                a.addAll(spread());
                Map<String, String> r = child("underruns", k, a, longSeconds + 60 + c[0] / 2,
                        c[0] + "lines-" + c[1] + "ms").result();
                if (r != null) {
                    results.computeIfAbsent(key, x -> new HashMap<>()).put(k, r);
                    lineNotes(c[0] + " @ " + c[1] + " ms", k, r, c[0], runNotes);
                }
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Underruns in %d s, counted in the server's log after 3 s of warm-up (N lines playing "
                + "@ buffer); audio moved: what the lines wrote, %% of real time (all lines / least line)%n",
                longSeconds);
        header();
        for (int[] c : underrunCases) {
            Map<String, Map<String, String>> byClient = results.getOrDefault(c[0] + "@" + c[1] + "+" + c[2], Map.of());
            Map<String, Double> count = new HashMap<>();
            Map<String, String> shown = new HashMap<>();
            Map<String, String> moved = new HashMap<>();
            for (Map.Entry<String, Map<String, String>> e : byClient.entrySet()) {
                Map<String, String> r = e.getValue();
                count.put(e.getKey(), num(r, "underruns"));
                String cell = num(r, "underruns") < 0 ? "not counted"
                        : String.format(Locale.ROOT, "%.0f", num(r, "underruns"));
                if (num(r, "unopened") > 0) {
                    cell += String.format(Locale.ROOT, " (%.0f open)", num(r, "players"));
                } else if (num(r, "failures") > 0) {
                    // pacat: a process that could not connect fails at its first writes
                    cell += String.format(Locale.ROOT, " (%.0f failed)", num(r, "failures"));
                }
                shown.put(e.getKey(), cell);
                double wallBytes = num(r, "wall") / 1e9 * Pcm.BYTES_PER_SECOND;
                moved.put(e.getKey(), String.format(Locale.ROOT, "%.1f / %.1f",
                        100 * num(r, "played") / (wallBytes * Math.max(1, num(r, "players"))),
                        100 * num(r, "leastline") / wallBytes));
            }
            String label = c[0] + " lines @ " + c[1] + " ms" + (c[2] > 0 ? " +" + c[2] + " rec" : "");
            rowText(label + ": underruns", shown, ratios(count));
            rowText("  audio moved, %", moved, new String[] {"-", "-"});
        }
        for (String n : runNotes) {
            out.println("  note: " + n);
        }
    }

    /** Bytes allocated per write() and per read(), the JVM clients only. */
    private void alloc() throws Exception {
        Map<String, Double> perWrite = new HashMap<>();
        Map<String, Double> perRead = new HashMap<>();
        List<String> allocNotes = new ArrayList<>();
        for (String k : clients) {
            if (!isJvm(k)) {
                continue;
            }
            Run run = child("alloc", k, List.of("--warmup", "" + warmup, "--seconds", "" + allocSeconds,
                    "--buffer-ms", "" + allocBuffer), 2 * (warmup + allocSeconds) + allocSeconds + 40);
            for (Map<String, String> r : run.results) {
                double calls = num(r, "calls");
                double v = calls > 0 ? (num(r, "bytes") - num(r, "idle")) / calls : Double.NaN;
                ("write".equals(r.get("call")) ? perWrite : perRead).put(k, v);
                allocNotes.add(String.format(Locale.ROOT, "%s, %s(): %.0f bytes in %.0f calls over %.0f threads, "
                        + "less %.0f bytes of the idle JVM%s", TITLES.get(k), r.get("call"), num(r, "bytes"), calls,
                        num(r, "threads"), num(r, "idle"),
                        num(r, "ended") > 0 ? String.format(Locale.ROOT, "; %.0f threads ended in the window",
                                num(r, "ended")) : ""));
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Java allocations, bytes per call in the steady state (all the JVM's threads, "
                + "%d s after %d s of warm-up, one line, %d ms buffer; the idle JVM's subtracted)%n", allocSeconds,
                warmup, allocBuffer);
        header();
        row("per write()", perWrite, "%.1f");
        row("per read()", perRead, "%.1f");
        for (String n : allocNotes) {
            out.println("  " + n);
        }
    }

    /** Many clips started together on one mixer. */
    private void clips() throws Exception {
        Map<String, Map<String, String>> results = new HashMap<>();
        for (String k : clients) {
            if (!isJvm(k)) {
                continue;
            }
            Map<String, String> r = child("clips", k, List.of("--clips", "" + clipCount), 60 + clipCount / 2)
                    .result();
            if (r != null) {
                results.put(k, r);
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Clips: %d clips of a 0.5 s tone on null1, started one after the other; lateness = "
                + "STOP event - start() - 500 ms%n", clipCount);
        header();
        Map<String, Double> med = new HashMap<>();
        Map<String, Double> max = new HashMap<>();
        Map<String, String> opened = new HashMap<>();
        Map<String, String> stopped = new HashMap<>();
        Map<String, String> running = new HashMap<>();
        Map<String, String> spread = new HashMap<>();
        Map<String, String> sound = new HashMap<>();
        Map<String, Double> stopLate = new HashMap<>();
        Map<String, Double> stopJump = new HashMap<>();
        for (Map.Entry<String, Map<String, String>> e : results.entrySet()) {
            Map<String, String> r = e.getValue();
            String k = e.getKey();
            med.put(k, num(r, "median"));
            stopLate.put(k, num(r, "stoplate"));
            stopJump.put(k, num(r, "stopjump"));
            stopLate.put(k, num(r, "stoplate"));
            stopJump.put(k, num(r, "stopjump"));
            max.put(k, num(r, "max"));
            opened.put(k, String.format(Locale.ROOT, "%.0f", num(r, "opened")));
            stopped.put(k, String.format(Locale.ROOT, "%.0f", num(r, "stopped")));
            running.put(k, String.format(Locale.ROOT, "%.0f", num(r, "running1s")));
            spread.put(k, String.format(Locale.ROOT, "%.1f", num(r, "startspread")));
            sound.put(k, Double.isNaN(num(r, "soundfrom")) ? "-"
                    : String.format(Locale.ROOT, "%.0f to %.0f", num(r, "soundfrom"), num(r, "soundto")));
        }
        String[] none = {"-", "-"};
        rowText("clips opened", opened, none);
        rowText("start() calls took, ms", spread, none);
        row("lateness, median ms", med, "%.1f");
        row("lateness, max ms", max, "%.1f");
        rowText("STOP events within 4 s", stopped, none);
        rowText("still running after 1 s", running, none);
        rowText("sound on null1, ms after", sound, none);
        row("stop(): heard after, median ms", stopLate, "%.1f");
        row("stop(): position moved, median ms", stopJump, "%.1f");
        out.println("  sound on null1: from the first start() to the first and the last sound on null1.monitor "
                + "(\"-\": no recorder could connect)");
        out.println("  stop(): one clip of a 3 s tone stopped 0.7 s to 0.8 s after its start, five times: how long "
                + "null1.monitor still had its sound after stop() was called, and how far stop() moved its position");
    }

    /**
     * A process's first clip and a clip started again and again, each run
     * in a fresh JVM, the clients in turn, --clip-runs times; medians over
     * the runs.
     */
    private void clipStart() throws Exception {
        Map<String, List<Map<String, String>>> runs = new LinkedHashMap<>();
        List<String> runNotes = new ArrayList<>();
        for (int i = 0; i < clipRuns; i++) {
            for (String k : clients) {
                if (!isJvm(k)) {
                    continue;
                }
                List<String> a = List.of("--sink", o.require("pipe-sink"), "--fifo", o.require("pipe-fifo"), "--cli",
                        o.require("cli"), "--restore-sink", Kit.SINK, "--triggers", "" + triggers);
                Run r = child("clipstart", k, a, 60 + triggers, "" + (i + 1));
                if (r.result() != null) {
                    runs.computeIfAbsent(k, x -> new ArrayList<>()).add(r.result());
                    for (String info : r.infos) {
                        if (info.startsWith("clip start: getClip()")) {
                            runNotes.add(TITLES.get(k) + ", run " + (i + 1) + ": " + info.substring(12));
                        }
                    }
                }
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Clip start: a process's first clip (AudioSystem.getClip(), open() of 50 ms of audio), "
                + "then that clip stopped, rewound and started %d times on the pipe sink %s; median of %d runs, "
                + "each in a JVM of its own (each run's figure in brackets)%n", triggers, o.require("pipe-sink"),
                clipRuns);
        header();
        String[][] rows = {
            {"first getClip() + open(), ms", "first"},
            {"  of it open(), ms", "firstopen"},
            {"each later open(), median ms", "lateropen"},
            {"start() to sink, median ms", "median"},
            {"start() to sink, p95 ms", "p95"},
        };
        for (String[] row : rows) {
            Map<String, Double> med = new HashMap<>();
            Map<String, String> shown = new HashMap<>();
            for (Map.Entry<String, List<Map<String, String>>> e : runs.entrySet()) {
                List<Double> values = new ArrayList<>();
                List<String> each = new ArrayList<>();
                for (Map<String, String> r : e.getValue()) {
                    values.add(num(r, row[1]));
                    each.add(String.format(Locale.ROOT, "%.1f", num(r, row[1])));
                }
                double m = median(values);
                med.put(e.getKey(), m);
                shown.put(e.getKey(), String.format(Locale.ROOT, "%.1f (%s)", m, String.join(" ", each)));
            }
            if (row[1].equals("first")) {
                firstOpen.putAll(med);
            } else if (row[1].equals("median")) {
                triggerMedian.putAll(med);
            }
            rowText(row[0], shown, ratios(med));
        }
        for (Map.Entry<String, List<Map<String, String>>> e : runs.entrySet()) {
            for (Map<String, String> r : e.getValue()) {
                if (num(r, "found") < num(r, "triggers")) {
                    runNotes.add(String.format(Locale.ROOT, "%s: %.0f of %.0f starts not found at the sink",
                            TITLES.get(e.getKey()), num(r, "triggers") - num(r, "found"), num(r, "triggers")));
                }
            }
        }
        out.println("  start() to sink: from start() until the clip's first frame left the sink (on the system clock)");
        for (String n : runNotes) {
            out.println("  " + n);
        }
    }

    private void targets() {
        out.println();
        out.println("Targets (reported, not asserted)");
        Map<String, Double> client = medians(clientCpu);
        Map<String, Double> server = medians(serverCpu);
        if (client.containsKey(QOR) && client.containsKey(JDK)) {
            out.printf(Locale.ROOT, "  CPU of this provider (the client) <= JDK provider: %s (%.1f vs %.1f ms/s)%n",
                    verdict(client.get(QOR) <= client.get(JDK)), client.get(QOR), client.get(JDK));
            out.printf(Locale.ROOT, "  beside it, the server's CPU for each: %.1f vs %.1f ms/s (%s)%n",
                    server.get(QOR), server.get(JDK),
                    // judged as printed: two figures that print alike are alike
                    Math.round(server.get(QOR) * 10) <= Math.round(server.get(JDK) * 10) ? "at most the JDK's"
                            : "more than the JDK's");
        } else {
            out.println("  CPU, this provider <= JDK provider: not measured (both are needed)");
        }
        for (Map.Entry<String, List<Map<String, Double>>> e : lineResults.entrySet()) {
            String[] pb = e.getKey().split("[+@]");
            if (Integer.parseInt(pb[0]) + Integer.parseInt(pb[1]) != 1) {
                continue;
            }
            String what = (pb[0].equals("1") ? "1 line" : "1 rec") + " @ " + pb[2] + " ms";
            Map<String, Double> cl = e.getValue().get(0);
            Map<String, Double> total = e.getValue().get(2);
            Double q = cl.get(QOR);
            Double j = cl.get(JDK);
            out.printf(Locale.ROOT, "  %s: client <= JDK's: %s%n", what, q == null || j == null ? "not measured"
                    : String.format(Locale.ROOT, "%s (%.1f vs %.1f ms/s, %.2fx)", verdict(q <= j), q, j, q / j));
            Double cheaper = null;
            String peer = null;
            for (String k : List.of(JDK, PACAT)) {
                Double t = total.get(k);
                if (t != null && (cheaper == null || t < cheaper)) {
                    cheaper = t;
                    peer = k;
                }
            }
            Double qt = total.get(QOR);
            String judged;
            if (qt == null || cheaper == null) {
                judged = "not measured";
            } else if (cheaper <= 0 || qt <= 0) {
                // the idle costs subtracted were as large: the figures are within the counters' resolution
                judged = String.format(Locale.ROOT, "not judged (%.1f vs %s %.1f ms/s)", qt, TITLES.get(peer),
                        cheaper);
            } else {
                judged = String.format(Locale.ROOT, "%s (%.1f vs %s %.1f ms/s, %.2fx)", verdict(qt <= 0.8 * cheaper),
                        qt, TITLES.get(peer), cheaper, qt / cheaper);
            }
            out.printf(Locale.ROOT, "  %s: client + server <= 0.8 x the cheaper peer's: %s%n", what, judged);
        }
        for (Map.Entry<Integer, Map<String, Double>> e : latencyMax.entrySet()) {
            int b = e.getKey();
            Double m = e.getValue().get(QOR);
            Double med = latencyMedian.get(b).get(QOR);
            Double jdk = latencyMedian.get(b).get(JDK);
            if (m == null) {
                out.printf(Locale.ROOT, "  latency at %d ms: not measured%n", b);
                continue;
            }
            out.printf(Locale.ROOT, "  latency at %d ms, median and p95 <= buffer + 2 ms (%d ms): %s (%.1f, %.1f ms)%n",
                    b, b + 2, verdict(!m.isNaN() && med <= b + 2 && m <= b + 2), med, m);
            out.printf(Locale.ROOT, "  latency at %d ms, median <= the JDK's: %s%n", b, jdk == null ? "not measured"
                    : String.format(Locale.ROOT, "%s (%.1f vs %.1f ms)", verdict(med <= jdk), med, jdk));
        }
        for (Map.Entry<Integer, Map<String, Double>> e : earMedian.entrySet()) {
            int b = e.getKey();
            Double med = e.getValue().get(QOR);
            Double jdk = e.getValue().get(JDK);
            double p = earP95.get(b);
            if (med == null) {
                out.printf(Locale.ROOT, "  write to ear at the pipe sink at %d ms: not measured%n", b);
                continue;
            }
            out.printf(Locale.ROOT, "  write to ear at the pipe sink at %d ms, median and p95 <= buffer + 2 ms: %s "
                    + "(%.1f, %.1f ms); median <= the JDK's: %s%n", b, verdict(med <= b + 2 && p <= b + 2), med, p,
                    jdk == null ? "not measured" : String.format(Locale.ROOT, "%s (%.1f vs %.1f ms)",
                            verdict(med <= jdk), med, jdk));
        }
        if (firstOpen.containsKey(QOR)) {
            Double j = firstOpen.get(JDK);
            out.printf(Locale.ROOT, "  a process's first clip (getClip() + open()) <= 2 x the JDK's: %s%n", j == null
                    ? "not measured" : String.format(Locale.ROOT, "%s (%.1f vs %.1f ms, %.2fx)",
                    verdict(firstOpen.get(QOR) <= 2 * j), firstOpen.get(QOR), j, firstOpen.get(QOR) / j));
            Double q = triggerMedian.get(QOR);
            Double jt = triggerMedian.get(JDK);
            out.printf(Locale.ROOT, "  a clip started again, start() to sink, median <= the JDK's: %s%n",
                    jt == null || q == null ? "not measured" : String.format(Locale.ROOT, "%s (%.1f vs %.1f ms)",
                            verdict(q <= jt), q, jt));
        }
        for (Map.Entry<Integer, Double> e : positionMax.entrySet()) {
            double m = e.getValue();
            out.printf(Locale.ROOT, "  getMicrosecondPosition() at %d ms within 2 ms of the sink: %s; the JDK's max "
                    + "%.1f ms%n", e.getKey(), Double.isNaN(m) ? "not measured"
                    : String.format(Locale.ROOT, "%s (max %.1f ms)", verdict(m <= 2), m), positionJdk.get(e.getKey()));
        }
        for (Map.Entry<String, List<Map<String, String>>> e : scaleResults.entrySet()) {
            List<String> counts = new ArrayList<>();
            boolean met = !e.getValue().isEmpty();
            for (Map<String, String> r : e.getValue()) {
                counts.add(String.format(Locale.ROOT, "%.0f", num(r, "underruns")));
                met &= num(r, "underruns") == 0 && num(r, "unopened") == 0;
            }
            out.printf(Locale.ROOT, "  %s lines, 0 underruns in every run: %s (%s)%n", e.getKey().replace("@", " @ ")
                    + " ms", verdict(met), String.join(", ", counts));
        }
    }

    // ---- children

    private Run child(String mode, String kind, List<String> args, int timeoutSeconds) throws Exception {
        return child(mode, kind, args, timeoutSeconds, null);
    }

    /** Runs one measurement; its output goes to MODE[-KIND][-TAG].log in the work directory. */
    private Run child(String mode, String kind, List<String> args, int timeoutSeconds, String tag) throws Exception {
        String what = mode + (kind == null ? "" : " " + TITLES.get(kind));
        System.err.println("bench: " + what + " ...");
        List<String> cmd = new ArrayList<>();
        cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        if (QOR.equals(kind)) {
            // The library's copy in a place of the run's own: the shared one
            // in /tmp may be another version's, made anew by other runs.
            Path lib = work.resolve("qor-library");
            Files.createDirectories(lib);
            cmd.add("-Dqor.pulse.tmpdir=" + lib);
        }
        cmd.add("-cp");
        String cp = o.require("bench-jar");
        if (QOR.equals(kind)) {
            cp += File.pathSeparator + o.require("qor-jar");
        }
        cmd.add(cp);
        cmd.add(Bench.class.getName());
        cmd.add(mode);
        if (kind != null) {
            cmd.add(kind);
        }
        cmd.addAll(args);
        Path logFile = work.resolve(mode + (kind == null ? "" : "-" + kind) + (tag == null ? "" : "-" + tag) + ".log");
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        Run run = new Run();
        Thread reader = new Thread(() -> collect(p, logFile, run), "child output");
        reader.start();
        if (!p.waitFor(timeoutSeconds, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            p.waitFor();
            run.failure = "timed out after " + timeoutSeconds + " s";
        }
        reader.join(5000);
        int rc = p.exitValue();
        if (run.failure == null && rc != 0 && rc != Measure.UNAVAILABLE) {
            run.failure = "exited with " + rc;
        }
        if (run.failure != null || (run.results.isEmpty() && run.unavailable == null)) {
            if (run.failure == null) {
                run.failure = "no result";
            }
            System.err.println("bench: " + what + " failed (" + run.failure + "); its output, " + logFile + ":");
            List<String> lines = Files.readAllLines(logFile, StandardCharsets.UTF_8);
            for (String l : lines.subList(Math.max(0, lines.size() - 15), lines.size())) {
                System.err.println("  | " + l);
            }
        }
        return run;
    }

    private static void collect(Process p, Path logFile, Run run) {
        try (BufferedReader in = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
             PrintWriter log = new PrintWriter(Files.newBufferedWriter(logFile, StandardCharsets.UTF_8))) {
            String line;
            while ((line = in.readLine()) != null) {
                log.println(line);
                if (line.startsWith("RESULT ")) {
                    Map<String, String> m = new LinkedHashMap<>();
                    for (String kv : line.substring(7).trim().split(" +")) {
                        int eq = kv.indexOf('=');
                        m.put(kv.substring(0, eq), kv.substring(eq + 1));
                    }
                    synchronized (run) {
                        run.results.add(m);
                    }
                } else if (line.startsWith("INFO ")) {
                    synchronized (run) {
                        run.infos.add(line.substring(5));
                    }
                } else if (line.startsWith("UNAVAILABLE ")) {
                    run.unavailable = line.substring(12);
                }
            }
        } catch (IOException e) {
            System.err.println("bench: reading a child's output: " + e);
        }
    }

    // ---- the report

    private static double num(Map<String, String> m, String key) {
        if (m == null || !m.containsKey(key)) {
            return Double.NaN;
        }
        return Double.parseDouble(m.get(key));
    }

    private static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        return Measure.median(sorted);
    }

    private static Map<String, Double> medians(Map<String, List<Double>> runs) {
        Map<String, Double> out = new HashMap<>();
        for (Map.Entry<String, List<Double>> e : runs.entrySet()) {
            out.put(e.getKey(), median(e.getValue()));
        }
        return out;
    }

    private static boolean isJvm(String k) {
        return !PACAT.equals(k);
    }

    private static String verdict(boolean met) {
        return met ? "met" : "NOT met";
    }

    private static Map<String, String> forBuffer(Run run, int buffer) {
        if (run == null) {
            return null;
        }
        for (Map<String, String> r : run.results) {
            if (Integer.parseInt(r.get("buffer")) == buffer) {
                return r;
            }
        }
        return null;
    }

    private static final String ROW = "  %-34s %15s %15s %15s %10s %10s%n";

    private void header() {
        out.printf(Locale.ROOT, ROW, "", TITLES.get(QOR), TITLES.get(JDK), TITLES.get(PACAT), "this/JDK", "this/pacat");
    }

    private static String[] ratios(Map<String, Double> values) {
        return new String[] {ratio(values, JDK), ratio(values, PACAT)};
    }

    private static String ratio(Map<String, Double> values, String other) {
        Double a = values.get(QOR);
        Double b = values.get(other);
        // A figure that prints as 0.0 or less says nothing to divide by.
        if (a == null || b == null || a.isNaN() || b.isNaN() || b < 0.05) {
            return "-";
        }
        return String.format(Locale.ROOT, "%.2f", a / b);
    }

    private void row(String label, Map<String, Double> values, String fmt) {
        Map<String, String> shown = new HashMap<>();
        for (Map.Entry<String, Double> e : values.entrySet()) {
            shown.put(e.getKey(), String.format(Locale.ROOT, fmt, e.getValue()));
        }
        rowText(label, shown, ratios(values));
    }

    private void rowText(String label, Map<String, String> shown, String[] ratios) {
        out.printf(Locale.ROOT, ROW, label, cell(shown, QOR), cell(shown, JDK), cell(shown, PACAT), ratios[0],
                ratios[1]);
    }

    private String cell(Map<String, String> shown, String k) {
        if (shown.containsKey(k)) {
            return shown.get(k);
        }
        return missing.containsKey(k) ? "n/a" : "-";
    }
}
