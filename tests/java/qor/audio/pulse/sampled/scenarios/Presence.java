package qor.audio.pulse.sampled.scenarios;

import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * Opens one line (playback, clip or capture) on the mixer of a device and
 * keeps it running until standard input closes, for a test to look at
 * from the server's side: "open" once it runs, "done" at the end.
 */
public final class Presence {
    private static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);

    public static void main(String[] args) throws Exception {
        String kind = args[0];
        Mixer mixer = null;
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (i.getVendor().equals("qor-pulse")
                    && (i.getName().equals(args[1]) || i.getName().endsWith(" [" + args[1] + "]")))
                mixer = AudioSystem.getMixer(i);
        if (mixer == null) throw new IllegalStateException("no mixer " + args[1]);
        Class<? extends Line> c = kind.equals("clip") ? Clip.class
                : kind.equals("capture") ? TargetDataLine.class : SourceDataLine.class;
        Line line = mixer.getLine(new DataLine.Info(c, CD));
        Thread feeder = null;
        if (line instanceof Clip) {
            Clip clip = (Clip) line;
            clip.open(CD, new byte[44100 * 4], 0, 44100 * 4);
            clip.loop(Clip.LOOP_CONTINUOUSLY);
        } else if (line instanceof SourceDataLine) {
            SourceDataLine out = (SourceDataLine) line;
            out.open(CD);
            out.start();
            feeder = new Thread(() -> {
                byte[] silence = new byte[4410 * 4];
                while (out.isOpen()) out.write(silence, 0, silence.length);
            });
            feeder.setDaemon(true);
            feeder.start();
        } else {
            TargetDataLine in = (TargetDataLine) line;
            in.open(CD);
            in.start();
        }
        System.out.println("open");
        System.out.flush();
        while (System.in.read() >= 0) {
            // until the test closes standard input
        }
        line.close();
        System.out.println("done");
    }
}
