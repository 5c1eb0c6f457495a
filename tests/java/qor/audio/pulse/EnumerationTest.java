package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static qor.audio.pulse.Scenarios.CONNECTED;
import static qor.audio.pulse.Scenarios.TERMINATED;
import static qor.audio.pulse.Scenarios.text;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

import org.junit.jupiter.api.Test;

import qor.audio.pulse.testkit.TestServer;

/**
 * enumerateCards against real servers: what it prints for every source and
 * sink and each of their formats, compared to the character with what pactl
 * says the server has, and what it reports to Java.
 */
class EnumerationTest {
    /** A sink without any PCM format, whose one format has two properties. */
    private static final String AC3_SINK_FORMATS = "'ac3-iec61937, format.rate = \"48000\" format.channels = \"2\"'";
    private static final String AC3_PACTL = "ac3-iec61937, format.rate = \"48000\"  format.channels = \"2\"";
    private static final List<String> AC3_LINES = List.of(
            "PA: fmt info: encoding 2",
            "PA: fmt info is Any PCM format 0",
            "PA: fmt info: prop empty ?  0",
            // the text form: one property per line, and a line end after the last
            "PA: fmt info: props:  format.rate = \"48000\"",
            "format.channels = \"2\"",
            "",
            "PA: fmt info: prop:  format.rate",
            "PA: fmt info: prop:  format.channels");

    /** A sink whose PCM format comes second, after a non-PCM one without properties. */
    private static final String MIXED_SINK_FORMATS = "'eac3-iec61937; pcm'";
    private static final String EAC3_PACTL = "eac3-iec61937";
    private static final List<String> EAC3_LINES = List.of(
            "PA: fmt info: encoding 3",
            "PA: fmt info is Any PCM format 0",
            "PA: fmt info: prop empty ?  1",
            "PA: fmt info: props:  ",
            "");

    /**
     * Two enumerations on the shared server with two extra sinks of other
     * formats: each prints every source (monitors included) and then every
     * sink with all their formats, and reports the non-monitor PCM sources,
     * the end of the source list, every sink (PCM or not) and the end of the
     * sink list, in the server's order. The second call reports everything
     * anew.
     */
    @Test
    void enumerationPrintsEveryDeviceAndReportsSourcesThenSinks() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(150), () -> {
            List<String> modules = new ArrayList<>();
            try {
                modules.add(ServerView.pactl(TestServer.address(), "load-module", "module-null-sink", "sink_name=qor_enum_ac3",
                        "formats=" + AC3_SINK_FORMATS, "sink_properties=device.description=AC3-only").trim());
                modules.add(ServerView.pactl(TestServer.address(), "load-module", "module-null-sink", "sink_name=qor_enum_mixed",
                        "formats=" + MIXED_SINK_FORMATS, "sink_properties=device.description=EAC3-then-PCM").trim());
                ServerView server = ServerView.devices().withFormat(AC3_PACTL, AC3_LINES).withFormat(EAC3_PACTL, EAC3_LINES);
                assertEquals(2, server.sinks.stream().filter(d -> d.name.startsWith("qor_enum_")).count(),
                        "the extra sinks are listed by pactl");

                Scenarios.Output r = Scenarios.steps("init", "loop", "connect", "ready", "list", "list", "disconnect",
                        "quit", "release");

                List<String> one = server.enumerationLines();
                assertEquals(0, r.exit, r::toString);
                assertEquals(text(CONNECTED, one, one, TERMINATED), r.out, r::toString);
                List<String> upcalls = new ArrayList<>(List.of("contextReady"));
                upcalls.addAll(server.enumerationUpcalls());
                upcalls.addAll(server.enumerationUpcalls());
                assertEquals(text(Scenarios.upcallLines(upcalls)), r.err, r::toString);
            } finally {
                for (String m : modules) ServerView.pactl(TestServer.address(), "unload-module", m);
            }
        });
    }

    /** The reports agree with pactl's short listing: index and name of each non-monitor source and of each sink. */
    @Test
    void reportedDevicesAreThoseOfPactlsShortListing() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
            List<String> expected = new ArrayList<>(List.of("contextReady"));
            for (String line : ServerView.pactl(TestServer.address(), "list", "short", "sources").split("\n")) {
                String[] f = line.split("\t");
                // pactl names each monitor after its sink; every source of this server lists PCM
                if (f.length > 1 && !f[1].endsWith(".monitor")) expected.add("sourceInfo " + f[0] + " " + f[1]);
            }
            expected.add("sourceInfoListEnd");
            for (String line : ServerView.pactl(TestServer.address(), "list", "short", "sinks").split("\n")) {
                String[] f = line.split("\t");
                if (f.length > 1) expected.add("sinkInfo " + f[0] + " " + f[1]);
            }
            expected.add("sinkInfoListEnd");

            ProviderProbe p = new ProviderProbe();
            p.startReady("qor-enum-short", null);
            try {
                p.enumerateAndWait();
            } finally {
                p.teardown();
            }
            List<String> got = new ArrayList<>();
            for (String u : p.upcalls()) got.add(u.split(" \\| ")[0]); // without the description
            assertEquals(expected, got);
        });
    }

    /** A server without any source or sink: nothing printed but the connection, only the two end calls. */
    @Test
    void serverWithoutDevicesGivesOnlyTheEndCalls() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(120), () -> {
            try (TestServer.Private server = TestServer.startPrivate()) {
                String addr = server.address();
                for (String line : ServerView.pactl(addr, "list", "short", "modules").split("\n")) {
                    String[] f = line.split("\t");
                    if (f.length > 1 && !f[1].equals("module-native-protocol-unix")) ServerView.pactl(addr, "unload-module", f[0]);
                }
                ServerView empty = ServerView.devicesAt(addr);
                assertEquals(0, empty.sources.size() + empty.sinks.size(), "devices left on the private server");

                Scenarios.Output r = Scenarios.stepsAt(Map.of("PULSE_SERVER", addr), "init", "loop", "connect", "ready",
                        "list", "disconnect", "quit", "release");
                assertEquals(0, r.exit, r::toString);
                assertEquals(text(CONNECTED, TERMINATED), r.out, r::toString);
                assertEquals(text(Scenarios.upcallLines(List.of("contextReady", "sourceInfoListEnd", "sinkInfoListEnd"))),
                        r.err, r::toString);
            }
        });
    }
}
