package qor.audio.pulse.scenarios;

import static qor.audio.pulse.scenarios.CaptureScenario.WAIT_MS;
import static qor.audio.pulse.scenarios.CaptureScenario.mark;
import static qor.audio.pulse.scenarios.CaptureScenario.result;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseTargetDataLine;

/**
 * A capture line whose server is killed while it captures. The scenario
 * captures from the sine source, creates the file named by its argument to
 * say so, and keeps reading while the test kills the server; it reports the
 * upcalls and what the reads did after the failure, then tears everything
 * down.
 */
public final class CaptureServerDeath {
    private CaptureServerDeath() {}

    public static void main(String[] args) throws Exception {
        CaptureScenario.watchdog(100);
        Path capturing = Path.of(args[0]);
        mark("setup", "provider");
        PulseMixerProvider p = CaptureScenario.provider("capture-server-death");
        result("context", p.state());
        PulseTargetDataLine line = new PulseTargetDataLine(p);
        line.open("sine", 44100, 16, 16, 2, false, 4410, 0);
        result("ready", line.awaitReady(WAIT_MS));
        result("captured", CaptureScenario.capture(line, 17640) > 0);

        mark("capture", "until-failure");
        Files.createFile(capturing);
        // Reads larger than any fragment, so that nothing stays staged: once
        // the stream has failed, no read may deliver anything.
        byte[] buf = new byte[1 << 20];
        long deadline = System.nanoTime() + 60_000_000_000L;
        int zero = 0, io = 0, data = 0;
        String ioMessage = "";
        boolean failed = false;
        int afterFailure = 0;
        while (afterFailure < 50 && System.nanoTime() < deadline) {
            boolean seen = line.events().count("streamFailed") > 0;
            int n = 0;
            boolean threw = false;
            try {
                n = line.read(buf, 0, buf.length);
            } catch (IOException e) {
                threw = true;
                ioMessage = e.getMessage();
            }
            if (seen) {
                failed = true;
                afterFailure++;
                if (threw) io++;
                else if (n == 0) zero++;
                else data++;
            }
            if (threw || n == 0) Thread.sleep(5);
        }

        mark("after", "failure");
        result("streamFailed", failed);
        result("events", line.events());
        result("readsAfterFailure", "zero=" + zero + " io=" + io + " data=" + data);
        result("ioMessage", ioMessage);
        result("providerEvents", p.events());

        mark("teardown", "all");
        line.disconnect();
        line.close();
        p.close();
        result("done", "yes");
        System.exit(0);
    }
}
