package qor.bench;

import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The reference recorder of the latency measurement: parec on the sink's
 * monitor with 2 ms fragments, and the clicks found in what it delivers.
 *
 * <p>A frame's time is taken from the reads: after a read that brought the
 * total to N frames at time T, frame n was on the monitor no later than
 * T - (N - n) / rate. The smallest such bound over the reads around the
 * frame is its time; it errs late by the delay of the best read only.
 */
final class MonitorRecorder implements AutoCloseable {
    private final Process process;
    private final Thread reader;
    private long[] readFrames = new long[1 << 14];
    private long[] readTimes = new long[1 << 14];
    private int reads;
    private final List<Long> clickFrames = new ArrayList<>();
    /** A sample at least this loud is sound; quieter ones for this many frames (20 ms) end it. */
    private static final int SOUND_THRESHOLD = 100;
    private static final long SOUND_GAP = Pcm.RATE / 50;
    /** Stretches of sound: first and last frame of each. */
    private final List<Long> soundStarts = new ArrayList<>();
    private final List<Long> soundEnds = new ArrayList<>();

    MonitorRecorder() throws IOException {
        List<String> cmd = new ArrayList<>(List.of("parec", "--device=" + Kit.SOURCE, "--latency-msec=2",
                "--stream-name=bench monitor"));
        cmd.addAll(PacatKit.format());
        process = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT)
                .redirectInput(ProcessBuilder.Redirect.from(new java.io.File("/dev/null"))).start();
        reader = new Thread(this::readLoop, "monitor");
        reader.setDaemon(true);
        reader.start();
    }

    private void readLoop() {
        InputStream in = process.getInputStream();
        byte[] buf = new byte[8192];
        long bytes = 0;
        int lo = 0;
        long lastClick = Long.MIN_VALUE / 2;
        long lastSound = Long.MIN_VALUE / 2;
        try {
            int n;
            while ((n = in.read(buf)) > 0) {
                long now = System.nanoTime();
                for (int i = 0; i < n; i++, bytes++) {
                    int k = (int) (bytes % Pcm.FRAME);
                    if (k == 0) {
                        lo = buf[i] & 0xff;
                    } else if (k == 1) {
                        int v = (short) ((buf[i] << 8) | lo);
                        long frame = bytes / Pcm.FRAME;
                        // One click per 100 ms at most: the rest of a click is not another.
                        if (Math.abs(v) >= Pcm.CLICK_THRESHOLD && frame - lastClick > Pcm.RATE / 10) {
                            lastClick = frame;
                            synchronized (this) {
                                clickFrames.add(frame);
                            }
                        }
                        if (Math.abs(v) >= SOUND_THRESHOLD) {
                            if (frame - lastSound > SOUND_GAP) {
                                synchronized (this) {
                                    soundStarts.add(frame);
                                    soundEnds.add(frame);
                                }
                            }
                            lastSound = frame;
                        }
                    }
                }
                synchronized (this) {
                    if (!soundEnds.isEmpty()) {
                        soundEnds.set(soundEnds.size() - 1, lastSound);
                    }
                }
                addRead(bytes / Pcm.FRAME, now);
            }
        } catch (IOException e) {
            // parec was stopped.
        }
    }

    private synchronized void addRead(long frames, long time) {
        if (reads == readFrames.length) {
            readFrames = Arrays.copyOf(readFrames, reads * 2);
            readTimes = Arrays.copyOf(readTimes, reads * 2);
        }
        readFrames[reads] = frames;
        readTimes[reads] = time;
        reads++;
    }

    /** Whether parec runs and has delivered audio. */
    synchronized boolean running() {
        return process.isAlive() && reads > 0;
    }

    /** Waits until the monitor has delivered audio up to {@code time}. */
    void awaitTime(long time, long timeoutMs) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        while (System.nanoTime() < end) {
            synchronized (this) {
                if (reads > 0 && readTimes[reads - 1] >= time) {
                    return;
                }
            }
            Thread.sleep(10);
        }
    }

    /** The time of the first click whose time is in [from, to), or -1. */
    synchronized long clickTime(long from, long to) {
        for (long frame : clickFrames) {
            long t = frameTime(frame);
            if (t >= from && t < to) {
                return t;
            }
        }
        return -1;
    }

    /**
     * The time the first stretch of sound that starts in [from, to) began,
     * and the time the last one that starts there ended; null if none.
     */
    synchronized long[] soundSpan(long from, long to) {
        long first = -1;
        long last = -1;
        for (int i = 0; i < soundStarts.size(); i++) {
            long t = frameTime(soundStarts.get(i));
            if (t >= from && t < to) {
                if (first < 0) {
                    first = t;
                }
                last = frameTime(soundEnds.get(i));
            }
        }
        return first < 0 ? null : new long[] {first, last};
    }

    /** The time a frame was on the monitor, from the reads within 2 s of it. */
    private long frameTime(long frame) {
        double nsPerFrame = 1e9 / Pcm.RATE;
        long best = Long.MAX_VALUE;
        long window = (long) (2 * Pcm.RATE);
        for (int i = 0; i < reads; i++) {
            // Frames come at the sink's rate, so a read that brought the
            // total to N frames at T bounds every frame n, before or after
            // N: frame n was there by T + (n - N) / rate.
            long d = readFrames[i] - frame;
            if (Math.abs(d) <= window) {
                best = Math.min(best, readTimes[i] - (long) (d * nsPerFrame));
            }
        }
        return best;
    }

    @Override
    public void close() {
        process.destroy();
        try {
            if (!process.waitFor(2, TimeUnit.SECONDS)) {
                process.destroyForcibly();
            }
            reader.join(2000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
