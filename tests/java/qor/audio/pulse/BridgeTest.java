package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static qor.audio.pulse.Scenarios.CONNECTED;
import static qor.audio.pulse.Scenarios.TERMINATED;
import static qor.audio.pulse.Scenarios.state;
import static qor.audio.pulse.Scenarios.text;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.Test;

import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * The bridge between the library and the JVM: the exported entry points,
 * classes that lack upcall methods or the exception class, and attaching
 * the event thread for each upcall.
 */
class BridgeTest {
    /** The native methods the Java classes declare, by class. */
    private static final Map<String, List<String>> CONTRACT = Map.of(
            "PulseMixerProvider", List.of("init", "connect", "mainLoop", "disconnect", "mainLoopQuit", "enumerateCards",
                    "release"),
            "PulseSourceDataLine", List.of("init", "open", "close", "release", "write", "available", "cork", "trigger",
                    "flushBegin", "drainBegin", "bytePosition", "usecPosition"),
            "PulseTargetDataLine", List.of("init", "open", "close", "release", "read", "available", "flushBegin",
                    "bytePosition", "usecPosition"));

    private static final String JNI_PREFIX = "Java_qor_audio_pulse_";

    /**
     * The library exports JNI entry points of the package and nothing else,
     * and an entry point for every native method of the contract and every
     * native method the Java classes declare.
     */
    @Test
    void exportsOnlyJniEntryPointsAndAllOfTheContract() throws Exception {
        Process nm = new ProcessBuilder("nm", "-D", "--defined-only", TestServer.library()).redirectErrorStream(true).start();
        String out = new String(nm.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(nm.waitFor(30, TimeUnit.SECONDS), "nm hung");
        assertEquals(0, nm.exitValue(), out);

        Set<String> exported = new TreeSet<>();
        List<String> foreign = new ArrayList<>();
        for (String line : out.split("\n")) {
            String[] f = line.trim().split("\\s+");
            if (f.length < 3) continue;
            String type = f[1], name = f[2];
            if (name.startsWith(JNI_PREFIX) && type.equals("T"))
                exported.add(name);
            else
                foreign.add(line);
        }
        assertEquals(List.of(), foreign, "symbols exported besides the JNI entry points");

        Set<String> needed = new TreeSet<>();
        CONTRACT.forEach((cls, methods) -> methods.forEach(m -> needed.add(JNI_PREFIX + cls + "_" + m)));
        for (Class<?> c : List.of(PulseMixerProvider.class, PulseSourceDataLine.class, PulseTargetDataLine.class))
            for (Method m : c.getDeclaredMethods())
                if (Modifier.isNative(m.getModifiers())) needed.add(JNI_PREFIX + c.getSimpleName() + "_" + m.getName());
        needed.removeAll(exported);
        assertEquals(Set.of(), needed, "native methods without an exported function");
    }

    // ---- classes that lack what the library looks up

    /**
     * A provider class without contextReady, sourceInfoListEnd and sinkInfo:
     * each failed lookup writes its message on standard error without a line
     * end, so that all of them share one line; the entry line of a sink is
     * still printed, its formats are not; every other upcall arrives, and
     * each failed lookup's error stays pending on the event thread, which
     * detaches with it.
     */
    @Test
    void missingUpcallMethodsShareOneLineAndTheRestStillArrives() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(150), () -> {
            ServerView server = ServerView.devices();
            Scenarios.Output r = Scenarios.run(Map.of(), ChildJvm.fixture("missing-methods"), "qor.audio.pulse.PulseMixerProvider");

            List<String> out = new ArrayList<>(CONNECTED);
            for (ServerView.Device d : server.sources) out.addAll(server.sourceLines(d, true));
            for (ServerView.Device d : server.sinks) out.addAll(server.sinkLines(d, false));
            out.addAll(TERMINATED);
            for (String s : server.reportedSources()) out.add("upcall " + s);
            out.add("upcall sinkInfoListEnd");
            out.add("uncaught java.lang.NoSuchMethodError: contextReady");
            out.add("uncaught java.lang.NoSuchMethodError: sourceInfoListEnd");
            for (int i = 0; i < server.sinks.size(); i++) out.add("uncaught java.lang.NoSuchMethodError: sinkInfo");

            String err = "Method not found: contextReady" + "Method not found!".repeat(1 + server.sinks.size());
            assertEquals(0, r.exit, r::toString);
            assertEquals(text(out), r.out, r::toString);
            assertEquals(err, r.err, r::toString);
        });
    }

    /**
     * The same class without contextFailed, with no server: libpulse fails
     * the connection inside connect, on the Java thread; the state lines and
     * "PA: Context failed" are written, the lookup's message follows on
     * standard error. The failed lookup leaves its NoSuchMethodError pending
     * on that Java thread, and no JNI call may be made over it: connect
     * raises nothing more, and Java receives that error.
     */
    @Test
    void missingContextFailedWithoutServer() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(120), () -> {
            Scenarios.Output r = Scenarios.run(Map.of("PULSE_SERVER", "unix:/nonexistent/qor-pulse/native"),
                    ChildJvm.fixture("missing-methods"), "qor.audio.pulse.PulseMixerProvider", "fail");
            assertEquals(0, r.exit, r::toString);
            assertEquals(text(List.of(state(1), state(1), state(5), "PA: Context failed")), r.out, r::toString);
            assertEquals("Method not found: contextFailed"
                    + "connect threw NoSuchMethodError [contextFailed]\n", r.err, r::toString);
        });
    }

    /** A package without the exception class: init writes its line and Java gets the lookup's error. */
    @Test
    void missingExceptionClass() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(120), () -> {
            Scenarios.Output r = Scenarios.run(Map.of(), ChildJvm.fixture("no-exception-class"), "qor.audio.pulse.PulseMixerProvider");
            assertEquals(0, r.exit, r::toString);
            assertEquals("init threw java.lang.NoClassDefFoundError: qor/audio/pulse/PulseException\n", r.out, r::toString);
            assertEquals("Could not find exception class qor/audio/pulse/PulseException\n", r.err, r::toString);
        });
    }

    // ---- attaching

    private static final int ENUMERATIONS = 10;

    /**
     * Every upcall attaches the event thread afresh (a new Thread object each
     * time) and detaches it when the call returns (that Thread ends), also
     * when the upcall method throws (the first sourceInfo does); the upcalls
     * after the throwing one still arrive.
     */
    @Test
    void eachUpcallAttachesAndDetachesTheEventThread() throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(120), () -> {
            ServerView server = ServerView.devices();
            ProviderProbe p = new ProviderProbe();
            p.throwFrom("sourceInfo");
            p.startReady("qor-attach", null);
            try {
                for (int i = 0; i < ENUMERATIONS; i++) p.enumerateAndWait();

                List<String> expected = new ArrayList<>(List.of("contextReady"));
                for (int i = 0; i < ENUMERATIONS; i++) expected.addAll(server.enumerationUpcalls());
                assertEquals(expected, p.upcalls());

                List<Thread> threads = p.upcallThreads();
                Set<Thread> distinct = Collections.newSetFromMap(new IdentityHashMap<>());
                distinct.addAll(threads);
                assertEquals(threads.size(), distinct.size(), "upcalls that shared one attachment");
                for (Thread t : threads) {
                    t.join(ProviderProbe.WAIT_MS);
                    assertFalse(t.isAlive(), () -> "still attached after its upcall: " + t);
                }
            } finally {
                p.teardown();
            }
        });
    }
}
