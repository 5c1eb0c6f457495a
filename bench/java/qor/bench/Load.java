package qor.bench;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicLongArray;

/**
 * Lines that play a tone and record, each from a thread of its own, in
 * 10 ms writes and reads, until closed. Line i plays to (or records from
 * the monitor of) {@link Kit#sinkFor} i. A line that does not open is
 * counted and left out; the others run.
 */
final class Load implements AutoCloseable {
    /** Clock-fed clients stay this far ahead, so the feeder's jitter is not theirs. */
    private static final int LEAD_MS = 100;
    /** The names of the threads that write and read, as the context switches are told apart by. */
    static final String PLAY_THREAD = "bench-play";
    static final String RECORD_THREAD = "bench-record";
    private final List<Player> players = new ArrayList<>();
    private final List<Recorder> recorders = new ArrayList<>();
    private final List<Thread> threads = new ArrayList<>();
    private final AtomicLong played = new AtomicLong();
    private final AtomicLong recorded = new AtomicLong();
    private final AtomicLong writes = new AtomicLong();
    private final AtomicLong reads = new AtomicLong();
    private final AtomicLong failures = new AtomicLong();
    private final AtomicLongArray playedBy;
    private int openFailures;
    private String openError;
    private volatile boolean running = true;

    Load(Kit kit, int playerCount, int recorderCount, int bufferMs) throws Exception {
        this(kit, playerCount, recorderCount, bufferMs, List.of(Kit.SINK));
    }

    Load(Kit kit, int playerCount, int recorderCount, int bufferMs, List<String> sinks) throws Exception {
        for (int i = 0; i < playerCount; i++) {
            try {
                players.add(kit.openPlayer(Kit.sinkFor(sinks, i), bufferMs, LEAD_MS));
            } catch (Exception e) {
                openFailed(e);
            }
        }
        for (int i = 0; i < recorderCount; i++) {
            try {
                recorders.add(kit.openRecorder(Kit.sinkFor(sinks, i) + ".monitor", bufferMs));
            } catch (Exception e) {
                openFailed(e);
            }
        }
        if (players.isEmpty() && recorders.isEmpty() && playerCount + recorderCount > 0) {
            close();
            throw new IllegalStateException("no line opened: " + openError);
        }
        playedBy = new AtomicLongArray(players.size());
        byte[] tone = Pcm.tone();
        for (int i = 0; i < players.size(); i++) {
            Player p = players.get(i);
            int index = i;
            threads.add(new Thread(() -> play(p, index, tone), PLAY_THREAD));
        }
        for (Recorder r : recorders) {
            threads.add(new Thread(() -> record(r), RECORD_THREAD));
        }
        for (Thread t : threads) {
            t.setDaemon(true);
            t.start();
        }
    }

    private void openFailed(Exception e) {
        openFailures++;
        if (openError == null) {
            openError = e.toString();
            System.err.println("bench: a line did not open: " + e);
        }
    }

    private void play(Player p, int index, byte[] tone) {
        int at = 0;
        try {
            while (running) {
                p.write(tone, at, Pcm.CHUNK);
                writes.incrementAndGet();
                played.addAndGet(Pcm.CHUNK);
                playedBy.addAndGet(index, Pcm.CHUNK);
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
                reads.incrementAndGet();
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

    /** Calls of write() returned so far, over all players. */
    long writes() {
        return writes.get();
    }

    /** Calls of read() returned so far, over all recorders. */
    long reads() {
        return reads.get();
    }

    /** Bytes played so far by each player. */
    long[] playedByLine() {
        long[] out = new long[playedBy.length()];
        for (int i = 0; i < out.length; i++) {
            out[i] = playedBy.get(i);
        }
        return out;
    }

    int openPlayers() {
        return players.size();
    }

    int openRecorders() {
        return recorders.size();
    }

    /** Lines that did not open. */
    int openFailures() {
        return openFailures;
    }

    long failures() {
        return failures.get();
    }

    @Override
    public void close() {
        running = false;
        // A write or read returns within 10 ms of audio; after that, closing
        // the line releases whatever still blocks.
        long end = System.nanoTime() + 1_000_000_000L;
        for (Thread t : threads) {
            join(t, Math.max(1, (end - System.nanoTime()) / 1_000_000));
        }
        for (Player p : players) {
            p.close();
        }
        for (Recorder r : recorders) {
            r.close();
        }
        end = System.nanoTime() + 2_000_000_000L;
        int alive = 0;
        for (Thread t : threads) {
            join(t, Math.max(1, (end - System.nanoTime()) / 1_000_000));
            alive += t.isAlive() ? 1 : 0;
        }
        if (alive > 0) {
            System.err.println("bench: " + alive + " line threads did not end after close");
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
