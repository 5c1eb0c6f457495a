package qor.audio.pulse.sampled.scenarios;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * Threads blocked in read (or write) on one started line, kept running,
 * while its private server (PULSE_SERVER) is killed and started again on the
 * same socket, more than once. Arguments: "read" or "write", the device, the
 * number of threads, the number of kills, the server's directory, the
 * project's root.
 *
 * <p>Each thread calls again and again, each call for a tenth of a second's
 * worth. After the last restart the program waits for every thread to have
 * had a call return with bytes since then, at most 20 s, and only then closes
 * the line, so that nothing but the server's return ends a call that waits
 * on it. It prints:
 * <pre>
 *   longest MS              the longest call of any thread, over the whole run
 *   moved THREAD BYTES      what a thread's calls moved after the last restart
 *   hung THREAD             a thread still in a call 5 s after the line was closed
 *   done
 * </pre>
 */
public final class BlockedAcrossRestarts {
    static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);
    static final int BUFFER = 17640; // 100 ms

    private BlockedAcrossRestarts() {}

    public static void main(String[] a) throws Exception {
        boolean read = a[0].equals("read");
        String device = a[1];
        int threads = Integer.parseInt(a[2]);
        int kills = Integer.parseInt(a[3]);
        Path dir = Path.of(a[4]);
        Path root = Path.of(a[5]);
        DataLine line = read
                ? (TargetDataLine) ServerFaults.mixer(device).getLine(new DataLine.Info(TargetDataLine.class, CD))
                : (SourceDataLine) ServerFaults.mixer(device).getLine(new DataLine.Info(SourceDataLine.class, CD));
        if (read) ((TargetDataLine) line).open(CD, BUFFER);
        else ((SourceDataLine) line).open(CD, BUFFER);
        line.start();

        AtomicLong longest = new AtomicLong();
        // Per thread: -1 until the last restart, the bytes moved since then.
        AtomicLong[] after = new AtomicLong[threads];
        List<Thread> callers = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            AtomicLong moved = after[i] = new AtomicLong(-1);
            Thread t = new Thread(() -> {
                byte[] b = new byte[4410 * 4];
                while (line.isOpen()) {
                    long start = System.nanoTime();
                    int n = read ? ((TargetDataLine) line).read(b, 0, b.length)
                            : ((SourceDataLine) line).write(b, 0, b.length);
                    longest.accumulateAndGet(TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start), Math::max);
                    if (n > 0) moved.getAndUpdate(m -> m < 0 ? m : m + n);
                }
            }, "caller-" + i);
            t.setDaemon(true);
            callers.add(t);
            t.start();
        }
        Thread.sleep(500);
        for (int k = 0; k < kills; k++) {
            ServerFaults.signal("KILL", ServerFaults.pid(dir));
            Thread.sleep(300);
            if (Files.exists(dir.resolve("pulse.pid"))) ServerFaults.script(root, "stop", dir.toString());
            ServerFaults.script(root, "start", dir.toString());
            if (k + 1 < kills) Thread.sleep(1500);
        }
        for (AtomicLong m : after) m.set(0);
        long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        boolean all = false;
        while (!all && System.nanoTime() < until) {
            Thread.sleep(50);
            all = true;
            for (AtomicLong m : after) all &= m.get() > 0;
        }
        line.close();
        for (Thread t : callers) {
            t.join(5000);
            if (t.isAlive()) System.out.println("hung " + t.getName());
        }
        System.out.println("longest " + longest.get());
        for (int i = 0; i < threads; i++) System.out.println("moved " + callers.get(i).getName() + " " + after[i].get());
        System.out.println("done");
        System.exit(0);
    }
}
