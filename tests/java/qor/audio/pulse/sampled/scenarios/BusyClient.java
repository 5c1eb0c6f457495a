package qor.audio.pulse.sampled.scenarios;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * A javax.sound.sampled program that keeps its own side busy while the
 * server is fine: a bystander line plays throughout on null1, and the
 * provider must never take the busy client for a dead server (which would
 * stop the bystander and give it a new stream). Arguments: the case.
 *
 * <pre>
 *   storm        every core kept busy (nproc + 1 spinning threads); four
 *                threads call stop, start and flush at random on a capture
 *                line for 4 s while a fifth reads it; then the capture line
 *                is opened again and a new playback line plays 0.3 s
 *   stopped      the whole JVM is stopped (SIGSTOP) for 3 s by a helper
 *                process, then let go on (SIGCONT)
 * </pre>
 * It prints:
 * <pre>
 *   reopened OK | reopened FAILED: MESSAGE     (storm)
 *   played BYTES                                (storm) what the new line took
 *   resumed BOOL                                (stopped) the helper let the JVM go on
 *   bystander events TYPE ...                   what the bystander was told after it started
 *   bystander advanced BOOL                     its position moved on during the last second
 *   done
 * </pre>
 */
public final class BusyClient {
    static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);

    private static Mixer sink, source;

    private BusyClient() {}

    public static void main(String[] a) throws Exception {
        String what = a[0];
        List<String> events = Collections.synchronizedList(new ArrayList<>());
        sink = mixer("null1");
        source = mixer("null1.monitor");
        SourceDataLine bystander = (SourceDataLine) sink
                .getLine(new DataLine.Info(SourceDataLine.class, CD));
        bystander.open(CD, 44100);
        AtomicBoolean done = new AtomicBoolean();
        bystander.start();
        bystander.addLineListener(e -> events.add(e.getType().toString()));
        Thread writer = new Thread(() -> {
            byte[] b = new byte[4408];
            while (!done.get()) bystander.write(b, 0, b.length);
        }, "bystander");
        writer.setDaemon(true);
        writer.start();
        Thread.sleep(300);

        if (what.equals("storm")) storm();
        else stopped();

        long before = bystander.getLongFramePosition();
        Thread.sleep(1000);
        long after = bystander.getLongFramePosition();
        done.set(true);
        System.out.println("bystander events " + String.join(" ", events));
        System.out.println("bystander advanced " + (after > before));
        bystander.close();
        System.out.println("done");
        System.exit(0);
    }

    private static void storm() throws Exception {
        AtomicBoolean busy = new AtomicBoolean(true);
        List<Thread> spinners = new ArrayList<>();
        for (int i = 0; i <= Runtime.getRuntime().availableProcessors(); i++) {
            Thread t = new Thread(() -> {
                long x = 0;
                while (busy.get()) x += x * 31 + 7;
                if (x == 42) System.out.print("");
            }, "spinner-" + i);
            t.setDaemon(true);
            t.start();
            spinners.add(t);
        }
        try {
            TargetDataLine capture = capture();
            AtomicBoolean stormy = new AtomicBoolean(true);
            Thread reader = new Thread(() -> {
                byte[] b = new byte[4410 * 4];
                while (stormy.get()) {
                    if (capture.read(b, 0, b.length) == 0) Thread.onSpinWait();
                }
            }, "reader");
            capture.start();
            reader.start();
            List<Thread> storm = new ArrayList<>();
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(4);
            for (int t = 0; t < 4; t++) {
                Random random = new Random(t);
                storm.add(new Thread(() -> {
                    while (System.nanoTime() < end) {
                        switch (random.nextInt(3)) {
                        case 0 -> capture.stop();
                        case 1 -> capture.start();
                        default -> capture.flush();
                        }
                    }
                }, "storm-" + t));
            }
            storm.forEach(Thread::start);
            for (Thread t : storm) t.join();
            stormy.set(false);
            capture.close();
            reader.join();
            try {
                TargetDataLine again = capture();
                SourceDataLine play = (SourceDataLine) sink
                        .getLine(new DataLine.Info(SourceDataLine.class, CD));
                play.open(CD);
                play.start();
                byte[] b = new byte[44100 * 4 * 3 / 10];
                System.out.println("reopened OK");
                System.out.println("played " + play.write(b, 0, b.length));
                play.drain();
                play.close();
                again.close();
            } catch (LineUnavailableException e) {
                System.out.println("reopened FAILED: " + e.getMessage());
            }
        } finally {
            busy.set(false);
            for (Thread t : spinners) t.join();
        }
    }

    private static TargetDataLine capture() throws LineUnavailableException {
        TargetDataLine l = (TargetDataLine) source
                .getLine(new DataLine.Info(TargetDataLine.class, CD));
        l.open(CD);
        return l;
    }

    /** A helper process stops this JVM for 3 s and lets it go on; this thread waits for the helper. */
    private static void stopped() throws Exception {
        long pid = ProcessHandle.current().pid();
        Process helper = new ProcessBuilder("sh", "-c", "kill -STOP " + pid + "; sleep 3; kill -CONT " + pid)
                .inheritIO().start();
        System.out.println("resumed " + helper.waitFor(60, TimeUnit.SECONDS));
    }

    private static Mixer mixer(String name) {
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if ((i.getName().equals(name) || i.getName().endsWith(" [" + name + "]")) && i.getVendor().equals("qor-pulse"))
                return AudioSystem.getMixer(i);
        throw new IllegalStateException("no mixer " + name);
    }
}
