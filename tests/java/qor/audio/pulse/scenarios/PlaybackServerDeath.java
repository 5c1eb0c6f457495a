package qor.audio.pulse.scenarios;

import static qor.audio.pulse.scenarios.PlaybackSteps.say;
import static qor.audio.pulse.scenarios.PlaybackSteps.sayOutcome;
import static qor.audio.pulse.scenarios.PlaybackSteps.step;

import java.util.Optional;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseSourceDataLine;

/**
 * A playback line that is playing when its server is killed, then every
 * call on the line and the whole teardown. Arguments: the sink and the
 * process id of the server (the server of PULSE_SERVER).
 */
public final class PlaybackServerDeath {
    private PlaybackServerDeath() {}

    public static void main(String[] args) throws Exception {
        String sink = args[0];
        long serverPid = Long.parseLong(args[1]);
        PulseMixerProvider p = PlaybackSteps.provider("server-death");
        PlaybackSteps.Watch pw = new PlaybackSteps.Watch(p.events());
        pw.fresh();
        PulseSourceDataLine line = new PulseSourceDataLine(p);
        PlaybackSteps.Watch w = new PlaybackSteps.Watch(line.events());

        step("play");
        line.open(sink, 44100, 16, 16, 2, false);
        w.sayAfter("streamReady");
        byte[] second = new byte[176400];
        line.write(second, 0, second.length);
        line.cork(false);
        w.sayAfter("corkStatusChanged");
        line.drain(); // still pending when the server goes

        step("kill");
        Optional<ProcessHandle> server = ProcessHandle.of(serverPid);
        server.ifPresent(ProcessHandle::destroyForcibly);
        server.ifPresent(h -> h.onExit().join());
        p.events().await("contextFailed", PlaybackSteps.WAIT_MS);
        line.events().await("streamFailed", PlaybackSteps.WAIT_MS);
        Thread.sleep(PlaybackSteps.QUIET_MS);
        say("provider events " + pw.fresh());
        say("line events " + w.fresh());
        say("provider state " + p.state());
        say("line state " + line.streamState());

        step("calls");
        sayOutcome("write", () -> line.write(second, 0, 4096));
        say("available " + line.available());
        sayOutcome("cork", () -> line.cork(true));
        sayOutcome("trigger", line::trigger);
        sayOutcome("flush", line::flush);
        sayOutcome("drain", line::drain);
        say("bytePosition " + line.bytePosition());
        say("usecPosition " + line.usecPosition());
        sayOutcome("disconnect", line::disconnect);
        w.sayQuiet();

        step("open after the server went");
        PulseSourceDataLine late = new PulseSourceDataLine(p);
        PlaybackSteps.Watch lw = new PlaybackSteps.Watch(late.events());
        sayOutcome("open", () -> late.open(sink, 44100, 16, 16, 2, false));
        sayOutcome("disconnect", late::disconnect);
        lw.sayQuiet();
        late.close();

        step("teardown");
        line.close();
        say("line released");
        p.close();
        say("provider closed");
    }
}
