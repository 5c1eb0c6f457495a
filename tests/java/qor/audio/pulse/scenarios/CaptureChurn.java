package qor.audio.pulse.scenarios;

import static qor.audio.pulse.scenarios.CaptureScenario.WAIT_MS;
import static qor.audio.pulse.scenarios.CaptureScenario.mark;
import static qor.audio.pulse.scenarios.CaptureScenario.result;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseTargetDataLine;
import qor.audio.pulse.testkit.TestServer;

/**
 * Rounds of init, open, flush, close and release of capture lines on the
 * run's server, none of them waiting for its stream; afterwards the server
 * must hold no more streams than before, and a line opened correctly must
 * capture. Argument: the number of rounds.
 */
public final class CaptureChurn {
    private CaptureChurn() {}

    public static void main(String[] args) throws Exception {
        CaptureScenario.watchdog(150);
        int rounds = Integer.parseInt(args[0]);
        mark("setup", "provider");
        PulseMixerProvider p = CaptureScenario.provider("capture-churn");
        result("context", p.state());
        int before = TestServer.streams();
        result("streamsBefore", before);

        mark("rounds", "all");
        String[] sources = {"sine", "null1.monitor"};
        for (int i = 0; i < rounds; i++) {
            PulseTargetDataLine line = new PulseTargetDataLine(p);
            line.open(sources[i % 2], 44100, 16, 16, 2, false, i % 3 == 0 ? -1 : 4410, i % 4 == 0 ? 0 : 1000);
            line.flush();
            if (i % 5 != 4) line.disconnect(); // every fifth round is released without close
            line.close();
        }

        mark("after", "rounds");
        result("streamsAfter", TestServer.awaitStreamsAtMost(before, 30_000));
        try (PulseTargetDataLine line = new PulseTargetDataLine(p)) {
            line.open("sine", 44100, 16, 16, 2, false, 4410, 0);
            boolean ready = line.awaitReady(WAIT_MS);
            result("reopen", ready && CaptureScenario.capture(line, 0) > 0 ? "ok" : line.events());
            line.disconnect();
            result("terminated", line.events().await("streamTerminated", WAIT_MS));
        }

        mark("teardown", "provider");
        p.close();
        result("done", "yes");
        System.exit(0);
    }
}
