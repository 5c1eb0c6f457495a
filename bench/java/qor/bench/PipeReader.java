package qor.bench;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The reader of a pipe sink's FIFO, on the system clock: which frame of a
 * counting line ({@link #counted}) has left the sink by when. The sink
 * writes a block (its latency's worth) at the start of the block's time on
 * its clock and counts it played at its rate from there, as a device would
 * play it; a read takes all the pipe holds, so it sees the blocks whole. A read at time T that starts with frame N bounds the time frame 0
 * left by T - N / rate; the smallest bound over the reads is taken, so the
 * time of every frame errs late by the delay of the best read only. The
 * bound from the reads' last frames ({@link #blockEnds}) takes the whole
 * block as gone at its write, a block earlier.
 *
 * <p>It also keeps the onsets of sound in the sink's output, whatever plays
 * ({@link #onsetTimes}): a read that begins at a block takes the frame at
 * offset k into it as leaving k / rate after the read. Mapping every frame
 * read through one time of frame 0, as for the counting line, does not
 * hold here: in runs made it put onsets up to a third of a second early
 * while the clip's stream started and corked (the sink's latency changing
 * with it).
 */
final class PipeReader implements AutoCloseable {
    private final InputStream in;
    private final Thread reader;
    private volatile boolean running = true;
    /** The smallest bound on when frame 0 left, in System.nanoTime(); Long.MAX_VALUE before any. */
    private long frameZero = Long.MAX_VALUE;
    private long frameZeroByEnds = Long.MAX_VALUE;
    private long framesSeen;
    private long reads;
    private long readBytes;
    /** A frame that is not silence after at least this many silent ones (100 ms) is an onset. */
    static final long ONSET_SILENCE = Pcm.RATE / 10;
    private long streamFrames;
    private long silentRun;
    private final List<Long> onsets = new ArrayList<>(); // nanoTime of each

    PipeReader(Path fifo) throws IOException {
        in = new FileInputStream(fifo.toFile());
        reader = new Thread(this::readLoop, "pipe reader");
        reader.setDaemon(true);
        reader.start();
    }

    /**
     * {@code frames} frames of the counting signal from frame {@code first}
     * on: the left sample holds the low 14 bits of the frame number plus 1,
     * the right one the next 14 bits plus 1, so that no frame of it is
     * silence and a frame's number reads back from what leaves the sink.
     */
    static void counted(byte[] b, long first, int frames) {
        for (int i = 0; i < frames; i++) {
            long n = first + i;
            int lo = (int) (n & 0x3fff) + 1;
            int hi = (int) ((n >> 14) & 0x3fff) + 1;
            int at = i * Pcm.FRAME;
            b[at] = (byte) lo;
            b[at + 1] = (byte) (lo >> 8);
            b[at + 2] = (byte) hi;
            b[at + 3] = (byte) (hi >> 8);
        }
    }

    private void readLoop() {
        // Large enough to take whatever the pipe holds in one read: a block is
        // never split between reads unless it outgrows this.
        byte[] buf = new byte[1 << 16];
        byte[] frame = new byte[Pcm.FRAME];
        long bytes = 0;
        try {
            int n;
            while (running && (n = in.read(buf)) > 0) {
                long now = System.nanoTime();
                long readStart;
                synchronized (this) {
                    readStart = streamFrames;
                }
                long last = -1;
                long first = -1;
                long framesAfter = 0;
                long framesBefore = 0;
                for (int i = 0; i < n; i++, bytes++) {
                    int k = (int) (bytes % Pcm.FRAME);
                    frame[k] = buf[i];
                    if (k != Pcm.FRAME - 1) {
                        continue;
                    }
                    int lo = (frame[0] & 0xff) | (frame[1] << 8);
                    int hi = (frame[2] & 0xff) | (frame[3] << 8);
                    framesAfter++;
                    boolean silent = frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 0;
                    synchronized (this) {
                        if (silent) {
                            silentRun++;
                        } else {
                            if (silentRun >= ONSET_SILENCE) {
                                onsets.add(now + (long) ((streamFrames - readStart) * 1e9 / Pcm.RATE));
                            }
                            silentRun = 0;
                        }
                        streamFrames++;
                    }
                    if (lo >= 1 && lo <= 0x4000 && hi >= 1 && hi <= 0x4000) {
                        last = (lo - 1) | ((long) (hi - 1) << 14);
                        if (first < 0) {
                            first = last;
                            framesBefore = framesAfter - 1;
                        }
                        framesAfter = 0;
                    }
                }
                synchronized (this) {
                    reads++;
                    readBytes += n;
                }
                if (last >= 0) {
                    long bound = now - (long) ((first - framesBefore) * 1e9 / Pcm.RATE);
                    long byEnd = now - (long) ((last + framesAfter) * 1e9 / Pcm.RATE);
                    synchronized (this) {
                        frameZero = Math.min(frameZero, bound);
                        frameZeroByEnds = Math.min(frameZeroByEnds, byEnd);
                        framesSeen = Math.max(framesSeen, last + 1);
                    }
                }
            }
        } catch (IOException e) {
            // closed
        }
    }

    /** When frame 0 of the counting line left the sink (nanoTime), or Long.MAX_VALUE when none was seen. */
    synchronized long frameZero() {
        return frameZero;
    }

    /** As {@link #frameZero}, each block taken as gone whole at its write. */
    synchronized long blockEnds() {
        return frameZeroByEnds;
    }

    /** Forgets what was seen: a new counting line starts at frame 0. */
    synchronized void reset() {
        frameZero = Long.MAX_VALUE;
        frameZeroByEnds = Long.MAX_VALUE;
        framesSeen = 0;
        streamFrames = 0;
        silentRun = 0;
        onsets.clear();
        reads = 0;
        readBytes = 0;
    }

    /**
     * When each onset of sound since the last reset left the sink
     * (nanoTime), in order: a frame that is not silence after at least
     * {@link #ONSET_SILENCE} silent ones.
     */
    synchronized List<Long> onsetTimes() {
        return new ArrayList<>(onsets);
    }

    /** The mean size of a read since the last reset, ms of audio. */
    synchronized double meanReadMs() {
        return reads == 0 ? Double.NaN : Pcm.msForBytes(readBytes / reads);
    }

    synchronized long framesSeen() {
        return framesSeen;
    }

    @Override
    public void close() {
        running = false;
        try {
            in.close();
        } catch (IOException e) {
            // nothing more to read
        }
    }
}
