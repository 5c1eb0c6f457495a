package qor.audio.pulse.testkit;

import java.util.Arrays;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;

/**
 * This provider's mixers and lines as the tests of the javax.sound.sampled
 * layer find them through AudioSystem, and the byte helpers they share.
 */
public final class JavaxLines {
    /** 44.1 kHz, 16-bit signed little-endian stereo: 4 bytes a frame. */
    public static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);

    private JavaxLines() {}

    /**
     * True for this provider's mixer of the device of that name on the
     * server, named "Description [name]" (or the name alone), and for the
     * mixer "default" by its name.
     */
    public static boolean isMixerOf(Mixer.Info i, String device) {
        return i.getVendor().equals("qor-pulse")
                && (i.getName().equals(device) || i.getName().endsWith(" [" + device + "]"));
    }

    /**
     * This provider's mixer of a device. The mixers follow the server's
     * events, so a device loaded a moment ago may take a moment to show.
     */
    public static Mixer mixer(String name) {
        long end = System.nanoTime() + 5_000_000_000L;
        do {
            for (Mixer.Info i : AudioSystem.getMixerInfo())
                if (isMixerOf(i, name)) return AudioSystem.getMixer(i);
            try {
                Thread.sleep(20);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                break;
            }
        } while (System.nanoTime() < end);
        throw new AssertionError("no mixer " + name);
    }

    /** A playback line in {@link #CD} of the device's mixer, not open yet. */
    public static SourceDataLine playback(String device) throws LineUnavailableException {
        return (SourceDataLine) mixer(device).getLine(new DataLine.Info(SourceDataLine.class, CD));
    }

    public static byte[] concat(byte[]... parts) {
        int n = 0;
        for (byte[] p : parts) n += p.length;
        byte[] out = new byte[n];
        int at = 0;
        for (byte[] p : parts) {
            System.arraycopy(p, 0, out, at, p.length);
            at += p.length;
        }
        return out;
    }

    /** Frames from (inclusive) to to (exclusive) of {@link #CD} data. */
    public static byte[] frames(byte[] data, int from, int to) {
        return Arrays.copyOfRange(data, from * 4, to * 4);
    }
}
