package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * How a program and its streams appear on the server, and so in the
 * desktop's mixer: a child JVM holds one line open (scenarios/Presence)
 * while the test reads the client's and the stream's properties with
 * pactl.
 */
class IdentityTest {
    private static final String P = "-Dqor.audio.pulse.";

    /** The program's name from the launcher's command line, as each way of starting Java writes it. */
    @ParameterizedTest(name = "[{0}] gives {1}")
    @CsvSource(delimiter = '|', nullValues = "null", value = {
        "com.example.synth.Main --fast                              | Main",
        "com.example.App$Runner                                     | Runner",
        "/opt/tools/wave-editor-2.1.jar song.wav                    | wave-editor-2.1",
        "app.jar                                                    | app",
        "org.example.synth/org.example.synth.cli.Start             | Start",
        "jdk.compiler/com.sun.tools.javac.launcher.Main Tool.java x | Tool",
        "jdk.compiler/com.sun.tools.javac.launcher.SourceLauncher /src/Tool.java | Tool",
        "''                                                         | null",
        "null                                                       | null",
    })
    void programNameFromTheCommandLine(String command, String expected) {
        assertEquals(expected, Identity.programName(command));
    }

    static Stream<Arguments> presences() {
        Map<String, String> derivedClient = new HashMap<>();
        derivedClient.put("application.name", "Presence");
        derivedClient.put("application.id", null);
        derivedClient.put("application.icon_name", null);
        return Stream.of(
                arguments("properties set", List.of(P + "application.name=Synth Lab",
                        P + "application.id=org.example.synthlab", P + "application.icon_name=synthlab",
                        P + "media.name=Lead voice", P + "media.role=game"), "playback", "null1",
                        Map.of("application.name", "Synth Lab", "application.id", "org.example.synthlab",
                                "application.icon_name", "synthlab"),
                        Map.of("media.name", "Lead voice", "media.role", "game", "application.name", "Synth Lab"),
                        null),
                arguments("derived", List.of(), "playback", "null1", derivedClient,
                        Map.of("media.name", "Playback 44100 Hz 16-bit stereo", "media.role", "music"), null),
                arguments("clip", List.of(), "clip", "null1", derivedClient,
                        Map.of("media.name", "Clip 44100 Hz 16-bit stereo", "media.role", "event"), null),
                arguments("capture", List.of(), "capture", "null1.monitor", derivedClient,
                        Map.of("media.name", "Capture 44100 Hz 16-bit stereo", "media.role", "production"), null),
                arguments("blank role", List.of(P + "media.role= "), "playback", "null1", derivedClient,
                        Map.of("media.role", "music"), "ignoring the system property qor.audio.pulse.media.role"));
    }

    /**
     * The client carries the program's name (and id and icon when set),
     * libpulse's process properties with the child's own process id; the
     * stream its media name and role. A blank property is ignored with a
     * warning, and the default applies.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("presences")
    void clientAndStreamPropertiesOnTheServer(String name, List<String> options, String kind, String device,
                                               Map<String, String> client, Map<String, String> stream,
                                               String warning) throws Exception {
        List<String> jvm = new java.util.ArrayList<>(options);
        jvm.add("-Dqor.pulse.library=" + TestServer.library());
        try (ChildJvm.Running child = ChildJvm.start(jvm, Map.of(), ChildJvm.classPath(),
                "qor.audio.pulse.sampled.scenarios.Presence", kind, device)) {
            assertTrue(child.awaitLine("open", 30_000), child.out() + child.err());
            String pid = String.valueOf(child.process.pid());
            Map<String, String> c = propertiesOf(TestServer.pactl("list", "clients"), "Client #", pid);
            Map<String, String> s = propertiesOf(TestServer.pactl("list",
                    kind.equals("capture") ? "source-outputs" : "sink-inputs"),
                    kind.equals("capture") ? "Source Output #" : "Sink Input #", pid);
            assertNotNull(c, "no client of process " + pid);
            assertNotNull(s, "no stream of process " + pid);
            assertEquals("java", c.get("application.process.binary"));
            for (Map.Entry<String, String> e : client.entrySet())
                assertEquals(e.getValue(), c.get(e.getKey()), "client's " + e.getKey());
            for (Map.Entry<String, String> e : stream.entrySet())
                assertEquals(e.getValue(), s.get(e.getKey()), "stream's " + e.getKey());
            ChildJvm.Result r = child.finish();
            assertEquals(0, r.exit, r::toString);
            if (warning != null) assertTrue(r.err.contains(warning), r::toString);
            assertTrue(r.out.equals("open\ndone\n"), r::toString);
        }
    }

    /** The properties of the entry (of pactl list) whose application.process.id is pid; null when none. */
    static Map<String, String> propertiesOf(String list, String header, String pid) {
        for (String entry : list.split("(?m)^(?=" + java.util.regex.Pattern.quote(header) + ")")) {
            Map<String, String> props = new HashMap<>();
            for (String l : entry.split("\n")) {
                java.util.regex.Matcher m = java.util.regex.Pattern.compile("^\\s+([\\w.]+) = \"(.*)\"$").matcher(l);
                if (m.matches()) props.put(m.group(1), m.group(2));
            }
            if (pid.equals(props.get("application.process.id"))) return props;
        }
        return null;
    }
}
