package qor.bench;

import javax.sound.sampled.AudioFormat;

/** The one format every measurement uses, and the signals written in it. */
final class Pcm {
    static final int RATE = 44100;
    static final int CHANNELS = 2;
    static final int FRAME = 4;
    static final AudioFormat FORMAT = new AudioFormat(RATE, 16, CHANNELS, true, false);
    /** 10 ms: the size of every write and read. */
    static final int CHUNK_FRAMES = RATE / 100;
    static final int CHUNK = CHUNK_FRAMES * FRAME;
    static final double BYTES_PER_SECOND = (double) RATE * FRAME;
    /** The click: this many frames at {@link #CLICK_LEVEL} at the start of a chunk. */
    static final int CLICK_FRAMES = 32;
    static final int CLICK_LEVEL = 24000;
    static final int CLICK_THRESHOLD = 12000;

    private Pcm() {
    }

    static int bytesForMs(int ms) {
        return (int) Math.round(RATE * ms / 1000.0) * FRAME;
    }

    static double msForBytes(long bytes) {
        return bytes * 1000.0 / BYTES_PER_SECOND;
    }

    /** One second of a 440 Hz tone (a whole number of periods, so it loops without a seam). */
    static byte[] tone() {
        return tone(RATE, 8000);
    }

    /** {@code frames} frames of a 440 Hz tone at peak {@code level}. */
    static byte[] tone(int frames, int level) {
        byte[] b = new byte[frames * FRAME];
        for (int i = 0; i < frames; i++) {
            int v = (int) Math.round(level * Math.sin(2 * Math.PI * 440 * i / RATE));
            for (int c = 0; c < CHANNELS; c++) {
                put(b, i * FRAME + 2 * c, v);
            }
        }
        return b;
    }

    static byte[] silenceChunk() {
        return new byte[CHUNK];
    }

    static byte[] clickChunk() {
        byte[] b = new byte[CHUNK];
        for (int i = 0; i < CLICK_FRAMES; i++) {
            for (int c = 0; c < CHANNELS; c++) {
                put(b, i * FRAME + 2 * c, CLICK_LEVEL);
            }
        }
        return b;
    }

    private static void put(byte[] b, int at, int v) {
        b[at] = (byte) v;
        b[at + 1] = (byte) (v >> 8);
    }
}
