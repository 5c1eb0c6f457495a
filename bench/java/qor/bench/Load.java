package qor.bench;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Lines that play a tone and record, each from a thread of its own, in
 * 10 ms writes and reads, until closed.
 */
final class Load implements AutoCloseable {
    /** Clock-fed clients stay this far ahead, so the feeder's jitter is not theirs. */
    private static final int LEAD_MS = 100;
    private final List<Player> players = new ArrayList<>();
    private final List<Recorder> recorders = new ArrayList<>();
    private final List<Thread> threads = new ArrayList<>();
    private final AtomicLong played = new AtomicLong();
    private final AtomicLong recorded = new AtomicLong();
    private final AtomicLong failures = new AtomicLong();
    private volatile boolean running = true;

    Load(Kit kit, int playerCount, int recorderCount, int bufferMs) throws Exception {
        try {
            for (int i = 0; i < playerCount; i++) {
                players.add(kit.openPlayer(bufferMs, LEAD_MS));
            }
            for (int i = 0; i < recorderCount; i++) {
                recorders.add(kit.openRecorder(bufferMs));
            }
        } catch (Exception e) {
            close();
            throw e;
        }
        byte[] tone = Pcm.tone();
        for (Player p : players) {
            threads.add(new Thread(() -> play(p, tone), "play"));
        }
        for (Recorder r : recorders) {
            threads.add(new Thread(() -> record(r), "record"));
        }
        for (Thread t : threads) {
            t.setDaemon(true);
            t.start();
        }
    }

    private void play(Player p, byte[] tone) {
        int at = 0;
        try {
            while (running) {
                p.write(tone, at, Pcm.CHUNK);
                played.addAndGet(Pcm.CHUNK);
                at = (at + Pcm.CHUNK) % tone.length;
            }
        } catch (Exception e) {
            if (running) {
                failures.incrementAndGet();
                System.err.println("bench: playback stopped: " + e);
            }
        }
    }

    private void record(Recorder r) {
        byte[] buf = new byte[Pcm.CHUNK];
        try {
            while (running) {
                int n = r.read(buf, 0, buf.length);
                if (n < 0) {
                    break;
                }
                recorded.addAndGet(n);
            }
        } catch (Exception e) {
            if (running) {
                failures.incrementAndGet();
                System.err.println("bench: capture stopped: " + e);
            }
        }
    }

    long played() {
        return played.get();
    }

    long recorded() {
        return recorded.get();
    }

    long failures() {
        return failures.get();
    }

    @Override
    public void close() {
        running = false;
        // A write or read returns within 10 ms of audio; after that, closing
        // the line releases whatever still blocks.
        for (Thread t : threads) {
            join(t, 1000);
        }
        for (Player p : players) {
            p.close();
        }
        for (Recorder r : recorders) {
            r.close();
        }
        for (Thread t : threads) {
            join(t, 2000);
            if (t.isAlive()) {
                System.err.println("bench: a line thread did not end after close");
            }
        }
    }

    private static void join(Thread t, long ms) {
        try {
            t.join(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
