package qor.audio.pulse.sampled.scenarios;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import javax.sound.midi.MidiEvent;
import javax.sound.midi.MidiSystem;
import javax.sound.midi.Sequence;
import javax.sound.midi.Sequencer;
import javax.sound.midi.ShortMessage;
import javax.sound.midi.Track;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Mixer;

/**
 * A short tune through the JDK's own sequencer and software synthesizer,
 * which plays it through whatever SourceDataLine AudioSystem gives it
 * (the standard property chooses the provider and mixer).
 */
public final class MidiTune {
    private static final int END_OF_TRACK = 0x2f;

    public static void main(String[] args) throws Exception {
        // The synthesizer takes the line once, at open: this provider must
        // list the named mixer by then, or AudioSystem falls back to another.
        long until = System.nanoTime() + 10_000_000_000L;
        while (!listed(args[0])) {
            if (System.nanoTime() > until) {
                System.out.println("no mixer " + args[0]);
                return;
            }
            Thread.sleep(50);
        }
        Sequence seq = new Sequence(Sequence.PPQ, 4);
        Track t = seq.createTrack();
        int[] notes = {60, 64, 67, 72, 67, 64, 60};
        long tick = 0;
        for (int n : notes) {
            t.add(new MidiEvent(new ShortMessage(ShortMessage.NOTE_ON, 0, n, 110), tick));
            t.add(new MidiEvent(new ShortMessage(ShortMessage.NOTE_OFF, 0, n, 0), tick + 2));
            tick += 2;
        }
        try (Sequencer sequencer = MidiSystem.getSequencer()) {
            sequencer.open();
            sequencer.setSequence(seq);
            sequencer.setTempoInBPM(240);
            // The end of the track, as the sequencer reports it: isRunning()
            // may still answer false just after start(), before the
            // sequencer's own thread runs.
            CountDownLatch ended = new CountDownLatch(1);
            sequencer.addMetaEventListener(m -> {
                if (m.getType() == END_OF_TRACK) ended.countDown();
            });
            sequencer.start();
            System.out.println(ended.await(20, TimeUnit.SECONDS) ? "played" : "still playing");
            Thread.sleep(500); // the synthesizer's last notes fade out
        }
        System.out.println("done");
    }

    private static boolean listed(String name) {
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (i.getVendor().equals("qor-pulse") && (i.getName().equals(name) || i.getName().endsWith(" [" + name + "]")))
                return true;
        return false;
    }
}
