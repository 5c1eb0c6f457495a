package qor.audio.pulse.scenarios;

import static qor.audio.pulse.scenarios.PlaybackSteps.say;
import static qor.audio.pulse.scenarios.PlaybackSteps.step;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseSourceDataLine;

/**
 * One playback line through its whole control cycle: requests before the
 * stream is ready, cork refusals, uncork, cork again, flush, drain,
 * disconnect. Arguments: a sink (44100 Hz, 16-bit stereo) and the process id
 * of the server, a server of the test's own that the scenario may stop for a
 * moment.
 */
public final class PlaybackCorkCycle {
    private PlaybackCorkCycle() {}

    private static void signal(String sig, String pid) throws Exception {
        ProcessBuilder pb = new ProcessBuilder("kill", "-" + sig, pid).inheritIO();
        pb.environment().remove("LD_PRELOAD");
        if (pb.start().waitFor() != 0) throw new IllegalStateException("kill -" + sig + " " + pid + " failed");
    }

    public static void main(String[] args) throws Exception {
        String sink = args[0];
        String serverPid = args[1];
        PulseMixerProvider p = PlaybackSteps.provider("cork-cycle");
        PulseSourceDataLine line = new PulseSourceDataLine(p);
        PlaybackSteps.Watch w = new PlaybackSteps.Watch(line.events());
        byte[] tenth = new byte[17640]; // 0.1 s

        step("not ready");
        // The server is held still until every request is made: it cannot
        // answer the connection before them.
        signal("STOP", serverPid);
        try {
            line.open(sink, 44100, 16, 16, 2, false);
            line.cork(false);
            line.cork(true);
            line.trigger();
            line.flush();
            line.drain();
            say("events before ready " + w.fresh());
        } finally {
            signal("CONT", serverPid);
        }
        w.sayAfter("streamReady");

        step("cork while corked");
        line.cork(true);
        w.sayQuiet();

        step("write");
        for (int i = 0; i < 4; i++) line.write(tenth, 0, 4400);
        int avail = line.available();
        say("available " + avail);
        w.sayQuiet();

        step("uncork");
        line.cork(false);
        w.sayAfter("corkStatusChanged");

        step("uncork while playing");
        line.cork(false);
        w.sayQuiet();

        step("cork");
        line.cork(true);
        w.sayAfter("corkStatusChanged");

        step("uncork again");
        line.cork(false);
        w.sayAfter("corkStatusChanged");

        step("flush");
        line.write(tenth, 0, tenth.length);
        line.flush();
        w.sayAfter("flushed");

        step("drain");
        line.write(tenth, 0, tenth.length);
        line.drain();
        w.sayAfter("drained");

        step("disconnect");
        line.disconnect();
        w.sayAfter("streamTerminated");

        step("release");
        line.close();
        say("released");

        step("end");
        p.close();
        say("done");
    }
}
