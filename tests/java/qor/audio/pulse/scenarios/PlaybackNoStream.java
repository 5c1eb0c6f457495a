package qor.audio.pulse.scenarios;

import static qor.audio.pulse.scenarios.PlaybackSteps.say;
import static qor.audio.pulse.scenarios.PlaybackSteps.sayOutcome;
import static qor.audio.pulse.scenarios.PlaybackSteps.step;

import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseSourceDataLine;

/**
 * Every call of a playback line that holds no stream, then a correct open on
 * the same line. Arguments: the sink, and how the line came to hold no
 * stream: "never-opened", "no-format" (20 valid bits) or "no-channels".
 */
public final class PlaybackNoStream {
    private PlaybackNoStream() {}

    public static void main(String[] args) throws Exception {
        String sink = args[0];
        String how = args[1];
        PulseMixerProvider p = PlaybackSteps.provider("no-stream");
        PulseSourceDataLine line = new PulseSourceDataLine(p);
        PlaybackSteps.Watch w = new PlaybackSteps.Watch(line.events());

        step("refused open");
        switch (how) {
            case "never-opened":
                break;
            case "no-format":
                sayOutcome("open", () -> line.open(sink, 44100, 20, 20, 2, false));
                break;
            case "no-channels":
                sayOutcome("open", () -> line.open(sink, 44100, 16, 16, 0, false));
                break;
            default:
                throw new IllegalArgumentException(how);
        }

        step("calls");
        byte[] data = new byte[4096];
        sayOutcome("write", () -> line.write(data, 0, data.length));
        sayOutcome("cork true", () -> line.cork(true));
        sayOutcome("cork false", () -> line.cork(false));
        sayOutcome("trigger", line::trigger);
        sayOutcome("flush", line::flush);
        sayOutcome("drain", line::drain);
        say("available " + line.available());
        say("bytePosition " + line.bytePosition());
        say("usecPosition " + line.usecPosition());
        sayOutcome("disconnect", line::disconnect);
        w.sayQuiet();

        step("open");
        line.open(sink, 44100, 16, 16, 2, false);
        w.sayAfter("streamReady");
        line.write(data, 0, data.length);
        line.cork(false);
        line.drain();
        w.sayAfter("drained");

        step("end");
        line.close();
        p.close();
        say("done");
    }
}
