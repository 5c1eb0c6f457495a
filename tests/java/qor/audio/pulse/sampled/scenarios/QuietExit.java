package qor.audio.pulse.sampled.scenarios;

import java.util.ArrayList;
import java.util.List;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;

/**
 * A javax.sound.sampled program that writes nothing itself: it plays 0.3 s
 * on one line of the mixer "default" with a listener, drains, and returns
 * from main, the JVM ending with the provider's threads still about. The
 * argument says what becomes of the line first: "close" closes it, "open"
 * leaves it open, "writing" leaves a daemon thread writing to it, which
 * goes on while the JVM exits. Whatever appears on standard
 * output or error came from elsewhere; a failure of its own is an exception
 * from main.
 */
public final class QuietExit {
    private QuietExit() {}

    public static void main(String[] a) throws Exception {
        String how = a[0];
        if (!List.of("close", "open", "writing").contains(how)) throw new IllegalArgumentException(how);
        AudioFormat cd = new AudioFormat(44100f, 16, 2, true, false);
        Mixer mixer = null;
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (i.getName().equals("default") && i.getVendor().equals("qor-pulse")) mixer = AudioSystem.getMixer(i);
        if (mixer == null) throw new IllegalStateException("no mixer default");
        SourceDataLine line = (SourceDataLine) mixer.getLine(new DataLine.Info(SourceDataLine.class, cd));
        List<LineEvent.Type> events = new ArrayList<>();
        line.addLineListener(e -> {
            synchronized (events) {
                events.add(e.getType());
            }
        });
        line.open(cd);
        line.start();
        byte[] tone = new byte[44100 * 4 * 3 / 10];
        for (int i = 0; i < tone.length / 4; i++) {
            short s = (short) (8000 * Math.sin(2 * Math.PI * 440 * i / 44100.0));
            tone[4 * i] = tone[4 * i + 2] = (byte) s;
            tone[4 * i + 1] = tone[4 * i + 3] = (byte) (s >> 8);
        }
        int written = line.write(tone, 0, tone.length);
        if (written != tone.length) throw new IllegalStateException("wrote " + written + " of " + tone.length);
        line.drain();
        if (how.equals("close")) line.close();
        if (how.equals("writing")) {
            Thread writer = new Thread(() -> {
                while (true) line.write(tone, 0, tone.length);
            }, "writer");
            writer.setDaemon(true);
            writer.start();
            Thread.sleep(50);
        }
    }
}
