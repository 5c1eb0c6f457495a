package qor.audio.pulse;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import qor.audio.pulse.testkit.TestServer;

/**
 * What a sound server says about itself through pactl (run in the C locale,
 * so that its labels are the English ones), and what the library is expected
 * to print and report for the devices it lists.
 */
final class ServerView {
    /** One "Source #N", "Sink #N" or "Client #N" section of pactl's long listing. */
    static final class Block {
        final int index;
        final Map<String, String> fields = new LinkedHashMap<>();
        final Map<String, List<String>> sections = new LinkedHashMap<>();

        Block(int index) {
            this.index = index;
        }

        String field(String name) {
            return fields.get(name);
        }

        List<String> section(String name) {
            return sections.getOrDefault(name, List.of());
        }

        /** The "Properties:" section as key -> value, the value without its quotes. */
        Map<String, String> properties() {
            Map<String, String> p = new LinkedHashMap<>();
            for (String line : section("Properties")) {
                int eq = line.indexOf(" = ");
                String v = line.substring(eq + 3);
                if (v.startsWith("\"") && v.endsWith("\"")) v = v.substring(1, v.length() - 1);
                p.put(line.substring(0, eq), v);
            }
            return p;
        }
    }

    /** A source or a sink as the server lists it. */
    static final class Device {
        final int index;
        final String name, description, driver;
        final int card;       // -1: no card
        final int monitorOf;  // sources: index of the sink monitored, -1 for none
        final List<String> formats;

        Device(int index, String name, String description, String driver, int card, int monitorOf, List<String> formats) {
            this.index = index;
            this.name = name;
            this.description = description;
            this.driver = driver;
            this.card = card;
            this.monitorOf = monitorOf;
            this.formats = formats;
        }

        boolean listsPcm() {
            for (String f : formats)
                if (f.equals("pcm") || f.startsWith("pcm,")) return true;
            return false;
        }
    }

    /** The lines the library prints for a format with an empty property list ("pcm" in pactl's listing). */
    static final List<String> PLAIN_PCM_LINES = List.of(
            "PA: fmt info: encoding 1",
            "PA: fmt info is Any PCM format 1",
            "PA: fmt info: prop empty ?  1",
            // pa_proplist_to_string ends its text with a line end, also when it is empty.
            "PA: fmt info: props:  ",
            "");

    final List<Device> sources = new ArrayList<>();
    final List<Device> sinks = new ArrayList<>();
    private final Map<String, List<String>> formatLines = new LinkedHashMap<>();

    private ServerView() {
        formatLines.put("pcm", PLAIN_PCM_LINES);
    }

    /** The devices of the shared server now. */
    static ServerView devices() throws IOException, InterruptedException {
        return devicesAt(TestServer.address());
    }

    static ServerView devicesAt(String server) throws IOException, InterruptedException {
        ServerView v = new ServerView();
        List<Block> sinkBlocks = blocks(pactl(server, "list", "sinks"));
        Map<String, Integer> sinkIndex = new LinkedHashMap<>();
        for (Block b : sinkBlocks) {
            sinkIndex.put(b.field("Name"), b.index);
            v.sinks.add(device(b, -1));
        }
        for (Block b : blocks(pactl(server, "list", "sources"))) {
            String mon = b.field("Monitor of Sink");
            int monitorOf = -1;
            if (mon != null && !mon.equals("n/a")) {
                Integer i = sinkIndex.get(mon);
                if (i == null) throw new AssertionError("source " + b.field("Name") + " monitors an unknown sink " + mon);
                monitorOf = i;
            }
            v.sources.add(device(b, monitorOf));
        }
        return v;
    }

    /** The "Client #N" sections of the shared server, by index. */
    static Map<Integer, Block> clients() throws IOException, InterruptedException {
        Map<Integer, Block> m = new LinkedHashMap<>();
        for (Block b : blocks(pactl(TestServer.address(), "list", "clients"))) m.put(b.index, b);
        return m;
    }

    /** Declares what the library prints for a format that pactl lists as {@code pactlText}. */
    ServerView withFormat(String pactlText, List<String> lines) {
        formatLines.put(pactlText, lines);
        return this;
    }

    // ---- expected output

    /** The entry line of a source and, when asked, its format lines. */
    List<String> sourceLines(Device d, boolean withFormats) {
        List<String> l = new ArrayList<>();
        l.add("PA: source driver: " + d.driver + ", name:  " + d.name + ", descr: " + d.description + ", card idx: "
                + d.card + ",monitor of sink " + d.monitorOf);
        if (withFormats) addFormats(l, d);
        return l;
    }

    List<String> sinkLines(Device d, boolean withFormats) {
        List<String> l = new ArrayList<>();
        l.add("PA: sink driver: " + d.driver + ", name:  " + d.name + ", descr: " + d.description + ", card idx: " + d.card);
        if (withFormats) addFormats(l, d);
        return l;
    }

    /** Everything one enumerateCards prints: the sources, then the sinks, each with its formats. */
    List<String> enumerationLines() {
        List<String> l = new ArrayList<>();
        for (Device d : sources) l.addAll(sourceLines(d, true));
        for (Device d : sinks) l.addAll(sinkLines(d, true));
        return l;
    }

    /** The upcalls of one enumeration, as {@link ProviderProbe} records them. */
    List<String> enumerationUpcalls() {
        List<String> l = new ArrayList<>();
        l.addAll(reportedSources());
        l.add("sourceInfoListEnd");
        l.addAll(reportedSinks());
        l.add("sinkInfoListEnd");
        return l;
    }

    /** Sources that list PCM and monitor no sink. */
    List<String> reportedSources() {
        List<String> l = new ArrayList<>();
        for (Device d : sources)
            if (d.monitorOf == -1 && d.listsPcm()) l.add("sourceInfo " + d.index + " " + d.name + " | " + d.description);
        return l;
    }

    /** Every sink, whatever its formats. */
    List<String> reportedSinks() {
        List<String> l = new ArrayList<>();
        for (Device d : sinks) l.add("sinkInfo " + d.index + " " + d.name + " | " + d.description);
        return l;
    }

    private void addFormats(List<String> l, Device d) {
        for (String f : d.formats) {
            List<String> lines = formatLines.get(f);
            if (lines == null)
                throw new AssertionError("device " + d.name + " lists the format \"" + f + "\", which the test does not describe");
            l.addAll(lines);
        }
    }

    // ---- pactl

    private static Device device(Block b, int monitorOf) {
        String card = b.field("Card");
        int cardIndex = -1;
        if (card != null) {
            Matcher m = Pattern.compile("\\d+").matcher(card);
            if (m.find()) cardIndex = Integer.parseInt(m.group());
        }
        return new Device(b.index, b.field("Name"), b.field("Description"), b.field("Driver"), cardIndex, monitorOf,
                List.copyOf(b.section("Formats")));
    }

    /** Splits pactl's long listing into its sections. */
    static List<Block> blocks(String text) {
        List<Block> out = new ArrayList<>();
        Block cur = null;
        List<String> section = null;
        for (String line : text.split("\n")) {
            if (line.isEmpty()) continue;
            if (!line.startsWith("\t")) {
                int hash = line.indexOf('#');
                cur = new Block(Integer.parseInt(line.substring(hash + 1).trim()));
                out.add(cur);
                section = null;
            } else if (cur == null) {
                continue;
            } else if (line.startsWith("\t\t")) {
                if (section != null) section.add(line.substring(2));
            } else if (line.startsWith("\t ")) {
                continue; // continuation of a field (volume balance)
            } else {
                String t = line.substring(1);
                int colon = t.indexOf(':');
                if (colon == t.length() - 1) {
                    section = new ArrayList<>();
                    cur.sections.put(t.substring(0, colon), section);
                } else {
                    cur.fields.put(t.substring(0, colon), t.substring(colon + 1).trim());
                    section = null;
                }
            }
        }
        return out;
    }

    /**
     * pactl against the server, bounded in time. Its output goes through a
     * file, so that a pactl that hangs cannot block the reading side. The
     * sanitizer runtime of the sanitized run is not passed on: pactl hangs
     * with it preloaded.
     */
    static String pactl(String server, String... args) throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>();
        cmd.add("pactl");
        cmd.addAll(List.of(args));
        Path out = Files.createTempFile("qor-pactl", ".txt");
        try {
            ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true).redirectOutput(out.toFile());
            pb.environment().remove("LD_PRELOAD");
            pb.environment().remove("ASAN_OPTIONS");
            pb.environment().remove("UBSAN_OPTIONS");
            pb.environment().put("PULSE_SERVER", server);
            pb.environment().put("LC_ALL", "C");
            Process p = pb.start();
            if (!p.waitFor(20, TimeUnit.SECONDS)) {
                p.destroyForcibly().waitFor();
                throw new IOException("pactl " + String.join(" ", args) + " hung");
            }
            String text = Files.readString(out, StandardCharsets.UTF_8);
            if (p.exitValue() != 0) throw new IOException("pactl " + String.join(" ", args) + " failed: " + text);
            return text;
        } finally {
            Files.deleteIfExists(out);
        }
    }
}
