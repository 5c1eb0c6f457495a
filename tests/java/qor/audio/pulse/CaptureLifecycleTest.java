package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;

import org.junit.jupiter.api.Test;

import qor.audio.pulse.scenarios.CaptureScenario;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * The ends of capture lines, each in a JVM of its own: many lines let go of
 * before their streams were ready, and a server that dies under a capturing
 * line.
 */
class CaptureLifecycleTest {
    @Test
    void threeHundredRoundsWithoutWaitingLeaveNoStreamBehind() throws Exception {
        ChildJvm.Result r = ChildJvm.run("qor.audio.pulse.scenarios.CaptureChurn", "300");
        assertEquals(0, r.exit, r.toString());
        Map<String, String> setup = CaptureScenario.results(r.out, "setup", "provider");
        Map<String, String> after = CaptureScenario.results(r.out, "after", "rounds");
        assertEquals("READY", setup.get("context"), r.toString());
        int before = Integer.parseInt(setup.get("streamsBefore"));
        assertTrue(Integer.parseInt(after.get("streamsAfter")) <= before, "streams left on the server: " + r);
        assertEquals("ok", after.get("reopen"), r.toString());
        assertEquals("true", after.get("terminated"), r.toString());
        assertEquals("yes", CaptureScenario.results(r.out, "teardown", "provider").get("done"), r.toString());
        // Closing a stream that is still connecting is refused by libpulse; nothing else may be reported.
        for (String l : CaptureScenario.section(r.err, "rounds", "all"))
            assertEquals("PulseAudio: disconnect: Bad state", l, r.toString());
    }

    @Test
    void serverDyingUnderACapturingLine() throws Exception {
        try (TestServer.Private server = TestServer.startPrivate()) {
            Path capturing = server.dir.resolve("capturing");
            CompletableFuture<ChildJvm.Result> child = CompletableFuture.supplyAsync(() -> {
                try {
                    return ChildJvm.run(Map.of("PULSE_SERVER", server.address()), ChildJvm.classPath(),
                            "qor.audio.pulse.scenarios.CaptureServerDeath", capturing.toString());
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            });
            long deadline = System.nanoTime() + 60_000_000_000L;
            while (!Files.exists(capturing) && !child.isDone() && System.nanoTime() < deadline) Thread.sleep(20);
            assertTrue(Files.exists(capturing), "the scenario never captured: " + (child.isDone() ? child.get() : ""));
            Thread.sleep(200);
            server.kill();

            ChildJvm.Result r = child.get();
            assertEquals(0, r.exit, r.toString());
            Map<String, String> setup = CaptureScenario.results(r.out, "setup", "provider");
            assertEquals("true", setup.get("ready"), r.toString());
            assertEquals("true", setup.get("captured"), r.toString());
            Map<String, String> after = CaptureScenario.results(r.out, "after", "failure");
            assertEquals("true", after.get("streamFailed"), r.toString());
            assertEquals(List.of("streamReady", "streamFailed").toString(), after.get("events"), r.toString());
            String reads = after.get("readsAfterFailure");
            assertTrue(reads.endsWith(" data=0"), "a failed stream delivered data: " + r);
            assertTrue(after.get("providerEvents").contains("contextFailed"), r.toString());
            assertEquals("yes", CaptureScenario.results(r.out, "teardown", "all").get("done"), r.toString());
        }
    }
}
