package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The clips' mix's sample conversions: each format a clip may bring into the mix's type, and the mix's blocks out. */
class MixSamplesTest {
    static AudioFormat pcm(int bits, int channels, boolean signed, boolean bigEndian) {
        return new AudioFormat(44100f, bits, channels, signed, bigEndian);
    }

    static AudioFormat float32(int channels, boolean bigEndian) {
        return new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, 44100f, 32, channels, 4 * channels, 44100f, bigEndian);
    }

    static byte[] bytes(int... v) {
        byte[] b = new byte[v.length];
        for (int i = 0; i < v.length; i++) b[i] = (byte) v[i];
        return b;
    }

    /** Format, the clip's bytes, and the s16 or float samples the mix gets (neither: not mixed). */
    static Stream<Arguments> sounds() {
        return Stream.of(
                arguments("u8", pcm(8, 1, false, false), bytes(0x80, 0xff, 0x00), new short[] {0, 32512, -32768}, null),
                arguments("s8", pcm(8, 1, true, false), bytes(0x7f, 0x80), new short[] {32512, -32768}, null),
                arguments("s16le stereo", pcm(16, 2, true, false), bytes(0x34, 0x12, 0x00, 0x80, 0xff, 0xff, 0x01, 0x00),
                        new short[] {0x1234, -32768, -1, 1}, null),
                arguments("s16be", pcm(16, 1, true, true), bytes(0x12, 0x34), new short[] {0x1234}, null),
                arguments("f32le", float32(1, false), bytes(0, 0, 0, 0x3f), null, new float[] {0.5f}),
                arguments("f32be", float32(1, true), bytes(0xbe, 0x80, 0, 0), null, new float[] {-0.25f}),
                arguments("s24le, not mixed", pcm(24, 1, true, false), bytes(1, 2, 3), null, null),
                arguments("mu-law, not mixed", new AudioFormat(AudioFormat.Encoding.ULAW, 8000f, 8, 1, 1, 8000f, false),
                        bytes(0x7f), null, null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("sounds")
    void clipBytesIntoTheMixType(String name, AudioFormat f, byte[] b, short[] s16, float[] f32) {
        // Offset by one frame: the clip's data may begin anywhere in its array.
        Formats.Layout l = Formats.layout(f);
        byte[] shifted = new byte[b.length + l.frameSize];
        System.arraycopy(b, 0, shifted, l.frameSize, b.length);
        MixSamples.Sound s = MixSamples.sound(f, l, shifted, l.frameSize, b.length);
        if (s16 == null && f32 == null) {
            assertNull(s);
            return;
        }
        assertEquals(f.getChannels(), s.channels);
        assertEquals(b.length / l.frameSize, s.frames);
        if (s16 != null) assertArrayEquals(s16, s.s16);
        else assertArrayEquals(f32, s.f32);
    }

    @Test
    void mixedBlocksClampToFullScale() {
        byte[] s16 = new byte[8];
        MixSamples.encode(new float[] {40000f, -40000f, 1.6f, -2.4f, 99f}, 4, false, s16);
        assertArrayEquals(bytes(0xff, 0x7f, 0x00, 0x80, 2, 0, 0xfe, 0xff), s16);
        byte[] f32 = new byte[8];
        MixSamples.encode(new float[] {2f, -0.5f}, 2, true, f32);
        assertArrayEquals(bytes(0, 0, 0x80, 0x3f, 0, 0, 0, 0xbf), f32);
    }
}
