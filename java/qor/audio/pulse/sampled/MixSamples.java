package qor.audio.pulse.sampled;

import javax.sound.sampled.AudioFormat;

/**
 * The sample conversions of the clips' mix, with no state: a clip's bytes
 * into the mix's sample type (s16 or float, channels interleaved), and a
 * mixed block back into the bytes of the mix's stream.
 */
final class MixSamples {
    private MixSamples() {}

    /** A clip's audio in a mix's sample type, channels interleaved. */
    static final class Sound {
        final short[] s16; // or
        final float[] f32;
        final int channels;
        final int frames;

        private Sound(short[] s16, float[] f32, int channels, int frames) {
            this.s16 = s16;
            this.f32 = f32;
            this.channels = channels;
            this.frames = frames;
        }
    }

    /** The audio in the sample type of its mix; null for a format that is not mixed (mu-law, A-law, 24 and 32-bit). */
    static Sound sound(AudioFormat f, Formats.Layout l, byte[] b, int off, int len) {
        AudioFormat.Encoding enc = f.getEncoding();
        int n = len / l.frameSize * l.channels;
        boolean pcm = AudioFormat.Encoding.PCM_SIGNED.equals(enc) || AudioFormat.Encoding.PCM_UNSIGNED.equals(enc);
        if (pcm && l.containerBits == 8) {
            short[] s = new short[n];
            int flip = AudioFormat.Encoding.PCM_UNSIGNED.equals(enc) ? 0x80 : 0;
            for (int i = 0; i < n; i++) s[i] = (short) ((byte) (b[off + i] ^ flip) << 8);
            return new Sound(s, null, l.channels, n / l.channels);
        }
        if (pcm && l.containerBits == 16 && l.validBits == 16) {
            short[] s = new short[n];
            int hi = l.bigEndian ? 0 : 1;
            for (int i = 0; i < n; i++)
                s[i] = (short) (b[off + 2 * i + hi] << 8 | b[off + 2 * i + (1 - hi)] & 0xff);
            return new Sound(s, null, l.channels, n / l.channels);
        }
        if (l.encoding == Formats.NATIVE_FLOAT) {
            float[] s = new float[n];
            for (int i = 0; i < n; i++) {
                int p = off + 4 * i;
                int bits = l.bigEndian
                        ? b[p] << 24 | (b[p + 1] & 0xff) << 16 | (b[p + 2] & 0xff) << 8 | b[p + 3] & 0xff
                        : b[p + 3] << 24 | (b[p + 2] & 0xff) << 16 | (b[p + 1] & 0xff) << 8 | b[p] & 0xff;
                s[i] = Float.intBitsToFloat(bits);
            }
            return new Sound(null, s, l.channels, n / l.channels);
        }
        return null;
    }

    /**
     * The first samples of a mixed block in the mix's sample type, into
     * block: float32 (f32) or s16, little-endian, clamped to full scale.
     */
    static void encode(float[] acc, int samples, boolean f32, byte[] block) {
        if (f32) {
            for (int i = 0; i < samples; i++) {
                int bits = Float.floatToRawIntBits(Math.max(-1f, Math.min(1f, acc[i])));
                block[4 * i] = (byte) bits;
                block[4 * i + 1] = (byte) (bits >> 8);
                block[4 * i + 2] = (byte) (bits >> 16);
                block[4 * i + 3] = (byte) (bits >> 24);
            }
        } else {
            for (int i = 0; i < samples; i++) {
                int v = Math.max(Short.MIN_VALUE, Math.min(Short.MAX_VALUE, Math.round(acc[i])));
                block[2 * i] = (byte) v;
                block[2 * i + 1] = (byte) (v >> 8);
            }
        }
    }
}
