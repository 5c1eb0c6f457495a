package qor.audio.pulse.sampled.scenarios;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * A plain javax.sound.sampled program: it knows nothing of the provider
 * beyond what AudioSystem lists. Run with the provider's jar alone on the
 * class path (as a source file), it picks mixers by the server's device
 * names.
 *
 * <pre>
 *   devices                                        prints "mixer NAME|VENDOR" for every mixer
 *   play MIXER FILE RATE BITS FRAMEBYTES CHANNELS SIGNED BIGENDIAN BUFFER
 *                                                  plays FILE's raw bytes, drains, closes; prints the line events
 *   record MIXER FILE BYTES CHUNK                  records BYTES (44.1 kHz 16-bit stereo) in reads of CHUNK
 *   drainkill PID                                  drain on a stopped line holding data while process PID is killed
 * </pre>
 * Prints "done" at the end of a mode that succeeded.
 */
public final class Program {
    private Program() {}

    public static void main(String[] a) throws Exception {
        switch (a[0]) {
            case "devices":
                for (Mixer.Info i : AudioSystem.getMixerInfo()) System.out.println("mixer " + i.getName() + "|" + i.getVendor());
                try {
                    Mixer.Info d = AudioSystem.getMixer(null).getMixerInfo();
                    System.out.println("default mixer " + d.getName() + "|" + d.getVendor());
                } catch (IllegalArgumentException none) {
                    System.out.println("default mixer none");
                }
                break;
            case "play":
                play(a);
                break;
            case "record":
                record(a);
                break;
            case "drainkill":
                drainKill(Long.parseLong(a[1]));
                break;
            default:
                throw new IllegalArgumentException(a[0]);
        }
        System.out.println("done");
    }

    private static Mixer mixer(String name) {
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if ((i.getName().equals(name) || i.getName().endsWith(" [" + name + "]")) && i.getVendor().equals("qor-pulse"))
                return AudioSystem.getMixer(i);
        throw new IllegalStateException("no mixer " + name);
    }

    private static void play(String[] a) throws Exception {
        byte[] data = Files.readAllBytes(Path.of(a[2]));
        float rate = Float.parseFloat(a[3]);
        int channels = Integer.parseInt(a[6]);
        AudioFormat f = new AudioFormat(Boolean.parseBoolean(a[7]) ? AudioFormat.Encoding.PCM_SIGNED
                : AudioFormat.Encoding.PCM_UNSIGNED, rate, Integer.parseInt(a[4]), channels,
                Integer.parseInt(a[5]) * channels, rate, Boolean.parseBoolean(a[8]));
        SourceDataLine line = (SourceDataLine) mixer(a[1]).getLine(new DataLine.Info(SourceDataLine.class, f));
        List<LineEvent.Type> events = new ArrayList<>();
        line.addLineListener(e -> {
            synchronized (events) {
                events.add(e.getType());
                events.notifyAll();
            }
        });
        line.open(f, Integer.parseInt(a[9]));
        line.start();
        // Writes of about 10 ms: most of them wait for room.
        int chunk = Math.max(1, (int) (rate / 100)) * f.getFrameSize();
        for (int off = 0; off < data.length; off += chunk) {
            int n = Math.min(chunk, data.length - off);
            if (line.write(data, off, n) != n) throw new IllegalStateException("short write");
        }
        line.drain();
        line.stop();
        line.close();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        synchronized (events) {
            while (events.size() < 4 && System.nanoTime() < deadline) events.wait(100);
            System.out.println("events " + events);
        }
    }

    private static void record(String[] a) throws Exception {
        AudioFormat f = new AudioFormat(44100f, 16, 2, true, false);
        TargetDataLine line = (TargetDataLine) mixer(a[1]).getLine(new DataLine.Info(TargetDataLine.class, f));
        byte[] data = new byte[Integer.parseInt(a[3])];
        int chunk = Integer.parseInt(a[4]);
        line.open(f);
        line.start();
        System.out.println("recording");
        int got = 0;
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (got < data.length && System.nanoTime() < deadline)
            got += line.read(data, got, Math.min(chunk, data.length - got));
        line.stop();
        line.close();
        Files.write(Path.of(a[2]), java.util.Arrays.copyOf(data, got));
    }

    private static void drainKill(long pid) throws Exception {
        AudioFormat f = new AudioFormat(44100f, 16, 2, true, false);
        SourceDataLine line = AudioSystem.getSourceDataLine(f);
        line.open(f, 44100 * 4);
        byte[] half = new byte[44100 * 2];
        if (line.write(half, 0, half.length) != half.length) throw new IllegalStateException("short write");
        // Never started and holding data, the line drains only once it runs:
        // what ends this drain is the server going away.
        Thread main = Thread.currentThread();
        Thread killer = new Thread(() -> {
            try {
                while (main.getState() != Thread.State.WAITING && main.getState() != Thread.State.TIMED_WAITING)
                    Thread.sleep(10);
                Thread.sleep(200);
                System.out.println("killing the server");
                ProcessHandle.of(pid).ifPresent(ProcessHandle::destroyForcibly);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        killer.setDaemon(true);
        System.out.println("draining");
        killer.start();
        line.drain();
        System.out.println("drain returned");
        line.close();
    }
}
