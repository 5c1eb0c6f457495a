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
    private final int lines;
    private final int longBuffer;
    private final int longSeconds;

    /** Results of the steady-state CPU runs, ms of CPU per s of audio, one entry a repeat. */
    private final Map<String, List<Double>> clientCpu = new HashMap<>();
    private final Map<String, List<Double>> serverCpu = new HashMap<>();
    /** Latency maxima by buffer and client. */
    private final Map<Integer, Map<String, Double>> latencyMax = new LinkedHashMap<>();

    Driver(Options o) {
        this.o = o;
        this.work = Path.of(o.require("work"));
        this.clkTck = Double.parseDouble(o.get("clk-tck", "100"));
        warmup = o.getInt("warmup", 3);
        seconds = o.getInt("seconds", 10);
        cpuBuffer = o.getInt("cpu-buffer-ms", 50);
        repeat = Math.max(1, o.getInt("repeat", 1));
        buffers = o.getInts("buffers", "20,50,100");
        clicks = o.getInt("clicks", 8);
        lines = o.getInt("lines", 8);
        longBuffer = o.getInt("long-buffer-ms", 20);
        longSeconds = o.getInt("long-seconds", 20);
    }

    int run() throws Exception {
        List<String> wanted = List.of(o.get("clients", String.join(",", ALL)).split(","));
        List<String> phases = List.of(o.get("phases", "cpu,latency,underruns").split(","));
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
                + "source null1.monitor of a private server%n", Pcm.RATE);
        for (String n : notes) {
            out.println("  " + n);
        }
        for (Map.Entry<String, String> e : missing.entrySet()) {
            out.println("  " + TITLES.get(e.getKey()) + ": left out: " + e.getValue());
        }
        if (phases.contains("cpu")) {
            cpu();
        }
        if (phases.contains("latency")) {
            latency();
        }
        if (phases.contains("underruns")) {
            underruns();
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
            runs.put(k, child("latency", k, List.of("--buffers", o.get("buffers", "20,50,100"),
                    "--clicks", "" + clicks), 30 + buffers.size() * (6 + clicks)));
        }
        out.println();
        out.printf(Locale.ROOT, "Loopback latency, ms from the write of a click to its arrival on null1.monitor "
                + "(median / max of %d clicks)%n", clicks);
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
                max.put(k, num(r, "max"));
                String s = String.format(Locale.ROOT, "%.1f / %.1f", num(r, "median"), num(r, "max"));
                if (num(r, "found") < num(r, "clicks")) {
                    s += String.format(Locale.ROOT, " (%d lost)", (int) (num(r, "clicks") - num(r, "found")));
                }
                shown.put(k, s);
            }
            latencyMax.put(b, max);
            rowText("buffer " + b + " ms", shown, ratios(med));
        }
        for (String k : clients) {
            for (String info : runs.get(k).infos) {
                if (info.startsWith("buffer ")) {
                    out.println("  " + TITLES.get(k) + ", " + info);
                }
            }
        }
    }

    private void underruns() throws Exception {
        Map<String, Double> count = new HashMap<>();
        List<String> runNotes = new ArrayList<>();
        for (String k : clients) {
            Map<String, String> r = child("underruns", k, List.of("--lines", "" + lines,
                    "--buffer-ms", "" + longBuffer, "--warmup", "3", "--seconds", "" + longSeconds,
                    "--cli", o.require("cli"), "--log", work.resolve("server-debug-" + k + ".log").toString()),
                    longSeconds + 60).result();
            if (r == null) {
                continue;
            }
            count.put(k, num(r, "underruns"));
            double share = num(r, "played") / (num(r, "wall") / 1e9 * Pcm.BYTES_PER_SECOND * lines);
            if (share < 0.95 || num(r, "failures") > 0) {
                runNotes.add(String.format(Locale.ROOT, "%s played only %.0f%% of real time%s", TITLES.get(k),
                        100 * share, num(r, "failures") > 0 ? ", with failed lines" : ""));
            }
        }
        out.println();
        out.printf(Locale.ROOT, "Underruns in %d s with %d lines playing and %d recording at once, %d ms buffers "
                + "(counted in the server's log)%n", longSeconds, lines, lines, longBuffer);
        header();
        row("underruns", count, "%.0f");
        for (String n : runNotes) {
            out.println("  note: " + n);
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
                    server.get(QOR) <= server.get(JDK) ? "at most the JDK's" : "more than the JDK's");
        } else {
            out.println("  CPU, this provider <= JDK provider: not measured (both are needed)");
        }
        for (Map.Entry<Integer, Map<String, Double>> e : latencyMax.entrySet()) {
            Double m = e.getValue().get(QOR);
            if (m == null) {
                out.printf(Locale.ROOT, "  latency at %d ms <= %d ms: not measured%n", e.getKey(), e.getKey() + 15);
            } else {
                out.printf(Locale.ROOT, "  latency at %d ms <= %d ms: %s (max %.1f ms)%n", e.getKey(),
                        e.getKey() + 15, verdict(!m.isNaN() && m <= e.getKey() + 15), m);
            }
        }
    }

    // ---- children

    private Run child(String mode, String kind, List<String> args, int timeoutSeconds) throws Exception {
        String what = mode + (kind == null ? "" : " " + TITLES.get(kind));
        System.err.println("bench: " + what + " ...");
        List<String> cmd = new ArrayList<>();
        cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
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
        Path logFile = work.resolve(mode + (kind == null ? "" : "-" + kind) + ".log");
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

    private static final String ROW = "  %-30s %15s %15s %15s %10s %10s%n";

    private void header() {
        out.printf(Locale.ROOT, ROW, "", TITLES.get(QOR), TITLES.get(JDK), TITLES.get(PACAT), "this/JDK", "this/pacat");
    }

    private static String[] ratios(Map<String, Double> values) {
        return new String[] {ratio(values, JDK), ratio(values, PACAT)};
    }

    private static String ratio(Map<String, Double> values, String other) {
        Double a = values.get(QOR);
        Double b = values.get(other);
        if (a == null || b == null || a.isNaN() || b.isNaN() || b <= 0) {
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
