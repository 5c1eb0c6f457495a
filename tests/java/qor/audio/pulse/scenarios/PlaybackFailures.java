package qor.audio.pulse.scenarios;

import static qor.audio.pulse.scenarios.PlaybackSteps.say;
import static qor.audio.pulse.scenarios.PlaybackSteps.sayOutcome;
import static qor.audio.pulse.scenarios.PlaybackSteps.step;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseSourceDataLine;

/**
 * The failures of a playback line, one step each: a sink the server does not
 * know, writing to the failed stream, a write range outside its array,
 * formats that open refuses, and a correct open on the same line afterwards.
 * Argument: a sink that exists (44100 Hz, 16-bit stereo).
 */
public final class PlaybackFailures {
    private PlaybackFailures() {}

    public static void main(String[] args) throws Exception {
        String sink = args[0];
        PulseMixerProvider p = PlaybackSteps.provider("failures");

        PulseSourceDataLine failed = new PulseSourceDataLine(p);
        PlaybackSteps.Watch fw = new PlaybackSteps.Watch(failed.events());
        step("unknown sink");
        failed.open("no_such_sink", 44100, 16, 16, 2, false);
        fw.sayAfter("streamFailed");

        step("write to failed stream");
        sayOutcome("write", () -> failed.write(new byte[4000], 0, 4000));

        step("available on failed stream");
        say("available " + failed.available());

        step("disconnect failed stream");
        failed.disconnect();
        fw.sayQuiet();
        failed.close();

        PulseSourceDataLine line = new PulseSourceDataLine(p);
        PlaybackSteps.Watch w = new PlaybackSteps.Watch(line.events());
        step("no format");
        sayOutcome("open", () -> line.open(sink, 44100, 20, 20, 2, false));

        step("no channels");
        sayOutcome("open", () -> line.open(sink, 44100, 16, 16, 0, false));

        step("open after refusals");
        line.open(sink, 44100, 16, 16, 2, false);
        w.sayAfter("streamReady");

        step("range past the end");
        sayOutcome("write", () -> line.write(new byte[8000], 6000, 4000));

        step("negative offset");
        sayOutcome("write", () -> line.write(new byte[8000], -4, 400));

        step("negative length");
        sayOutcome("write", () -> line.write(new byte[8000], 0, -4));

        step("write after range errors");
        line.write(new byte[8000], 4000, 4000);

        step("disconnect");
        line.disconnect();
        w.sayAfter("streamTerminated");

        step("end");
        line.close();
        p.close();
        say("done");
    }
}
