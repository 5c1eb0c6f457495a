package qor.audio.pulse.sampled.scenarios;

import java.lang.management.ManagementFactory;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * Runs a playback and a capture line in steady state and prints the bytes
 * this thread allocated over 50 writes, 50 reads and 50 position queries:
 * "allocated WRITES READS POSITIONS".
 */
public final class SteadyCalls {
    private SteadyCalls() {}

    private static Mixer mixer(String name) {
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (i.getVendor().equals("qor-pulse") && (i.getName().equals(name) || i.getName().endsWith(" [" + name + "]")))
                return AudioSystem.getMixer(i);
        throw new IllegalStateException("no mixer " + name);
    }

    public static void main(String[] a) throws Exception {
        com.sun.management.ThreadMXBean mx = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        long me = Thread.currentThread().getId();
        AudioFormat cd = new AudioFormat(44100f, 16, 2, true, false);
        SourceDataLine out = (SourceDataLine) mixer("null1").getLine(new DataLine.Info(SourceDataLine.class, cd));
        TargetDataLine in = (TargetDataLine) mixer("null1.monitor").getLine(new DataLine.Info(TargetDataLine.class, cd));
        out.open(cd, 8820);
        in.open(cd, 8820);
        out.start();
        in.start();
        byte[] b = new byte[1764];
        long[] bytes = new long[3];
        for (int round = 0; round < 2; round++) { // the first round warms up
            long w0 = mx.getThreadAllocatedBytes(me);
            for (int i = 0; i < 50; i++) out.write(b, 0, b.length);
            long w1 = mx.getThreadAllocatedBytes(me);
            for (int i = 0; i < 50; i++) in.read(b, 0, b.length);
            long r1 = mx.getThreadAllocatedBytes(me);
            for (int i = 0; i < 50; i++) out.getLongFramePosition();
            long p1 = mx.getThreadAllocatedBytes(me);
            bytes[0] = w1 - w0;
            bytes[1] = r1 - w1;
            bytes[2] = p1 - r1;
        }
        out.close();
        in.close();
        System.out.println("allocated " + bytes[0] + " " + bytes[1] + " " + bytes[2]);
    }
}
