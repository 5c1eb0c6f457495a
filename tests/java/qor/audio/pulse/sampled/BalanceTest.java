package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;
import static qor.audio.pulse.testkit.JavaxLines.mixer;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Clip;
import javax.sound.sampled.Control;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.Line;
import javax.sound.sampled.SourceDataLine;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.ClassPipeSink;
import qor.audio.pulse.testkit.TestServer;

/**
 * The JDK's control set on playback lines and clips: MASTER_GAIN and MUTE
 * on every line, BALANCE and PAN beside them on a stereo one, with the
 * JDK's ranges; and at a pipe sink each channel hears its share of the
 * balance, on a line, a mixed clip and a clip on its own line.
 */
class BalanceTest {
    private static final Duration WATCHDOG = Duration.ofSeconds(30);
    private static final int RATE = 44100;
    private static final AudioFormat STEREO = new AudioFormat(RATE, 16, 2, true, false);
    private static final AudioFormat MONO = new AudioFormat(RATE, 16, 1, true, false);
    @RegisterExtension
    static final ClassPipeSink sink = ClassPipeSink.cd();

    enum Output { LINE, MIXED_CLIP, OWN_CLIP }

    /** A line or clip of the sink's mixer, opened in {@code f} with {@code data} (a line: opened only). */
    static DataLine open(Output o, AudioFormat f, byte[] data) throws Exception {
        if (o == Output.LINE) {
            SourceDataLine l = (SourceDataLine) mixer(sink.name()).getLine(new DataLine.Info(SourceDataLine.class, f));
            l.open(f);
            return l;
        }
        Clip c = (Clip) mixer(sink.name()).getLine(new Line.Info(Clip.class));
        if (o == Output.OWN_CLIP) System.setProperty(ClipMix.MIX_CLIPS, "false");
        try {
            c.open(f, data, 0, data.length);
        } finally {
            System.clearProperty(ClipMix.MIX_CLIPS);
        }
        return c;
    }

    static Stream<Arguments> outputsAndChannels() {
        List<Arguments> out = new ArrayList<>();
        for (Output o : Output.values())
            for (AudioFormat f : new AudioFormat[] {MONO, STEREO}) out.add(arguments(o, f.getChannels()));
        return out.stream();
    }

    /**
     * Mono: MASTER_GAIN and MUTE, PAN and BALANCE refused as the JDK refuses
     * them. Stereo: the four in the JDK's order, BALANCE and PAN from -1 to 1
     * in steps of 1/128 from 0, "Left", "Center", "Right"; PAN is BALANCE
     * (setting either shows in both); NaN and values out of range refused.
     */
    @ParameterizedTest(name = "{0}, {1} channels")
    @MethodSource("outputsAndChannels")
    void offersTheJdksControls(Output o, int channels) throws Exception {
        AudioFormat f = channels == 2 ? STEREO : MONO;
        DataLine l = open(o, f, new byte[f.getFrameSize() * 441]);
        try {
            List<Control.Type> types = new ArrayList<>();
            for (Control c : l.getControls()) types.add(c.getType());
            if (channels == 1) {
                assertEquals(List.of(FloatControl.Type.MASTER_GAIN, BooleanControl.Type.MUTE), types);
                for (FloatControl.Type t : Arrays.asList(FloatControl.Type.BALANCE, FloatControl.Type.PAN)) {
                    assertFalse(l.isControlSupported(t), t.toString());
                    assertThrows(IllegalArgumentException.class, () -> l.getControl(t));
                }
                return;
            }
            assertEquals(List.of(FloatControl.Type.MASTER_GAIN, BooleanControl.Type.MUTE, FloatControl.Type.BALANCE,
                    FloatControl.Type.PAN), types);
            FloatControl balance = (FloatControl) l.getControl(FloatControl.Type.BALANCE);
            FloatControl pan = (FloatControl) l.getControl(FloatControl.Type.PAN);
            for (FloatControl c : Arrays.asList(balance, pan)) {
                assertEquals(-1f, c.getMinimum());
                assertEquals(1f, c.getMaximum());
                assertEquals(1f / 128, c.getPrecision());
                assertEquals(0f, c.getValue());
                assertEquals("Left", c.getMinLabel());
                assertEquals("Center", c.getMidLabel());
                assertEquals("Right", c.getMaxLabel());
                for (float bad : new float[] {Float.NaN, 1.5f, -1.01f, Float.NEGATIVE_INFINITY})
                    assertThrows(IllegalArgumentException.class, () -> c.setValue(bad), "value " + bad);
            }
            pan.setValue(-0.25f);
            assertEquals(-0.25f, balance.getValue());
            balance.setValue(0.75f);
            assertEquals(0.75f, pan.getValue());
        } finally {
            l.close();
        }
    }

    static Stream<Arguments> settings() {
        List<Arguments> out = new ArrayList<>();
        for (Output o : Output.values()) {
            // control, value, gain in dB, set while it plays, the left and right channels' amplitude
            out.add(arguments(o, FloatControl.Type.BALANCE, -1f, 0f, false, 1.0, 0.0));
            out.add(arguments(o, FloatControl.Type.BALANCE, 0.5f, 0f, true, 0.5, 1.0));
            out.add(arguments(o, FloatControl.Type.PAN, 1f, 0f, true, 0.0, 1.0));
            out.add(arguments(o, FloatControl.Type.PAN, -0.5f, -6.0206f, false, 0.5, 0.25));
        }
        return out.stream();
    }

    /**
     * A stereo sound with the same noise on both channels, 150 ms of
     * silence before it: set before the open or while the silence plays,
     * the balance (with the gain) scales each channel's amplitude at the
     * sink as the JDK's lines scale it: the side away from it by
     * 1 - |balance|.
     */
    @ParameterizedTest(name = "{0}: {1} {2}, {3} dB, while it plays {4}")
    @MethodSource("settings")
    void eachChannelHearsItsShare(Output o, FloatControl.Type type, float value, float db, boolean whilePlaying,
                                  double left, double right) throws Exception {
        int silence = RATE * 15 / 100 * 4;
        byte[] noise = TestServer.noise(RATE * 3 / 10 * 4, Float.floatToIntBits(value) + o.ordinal());
        byte[] data = new byte[silence + noise.length];
        for (int i = 0; i + 3 < noise.length; i += 4) {
            int at = silence + i;
            data[at] = data[at + 2] = noise[i];
            data[at + 1] = data[at + 3] = (byte) (noise[i + 1] >> 2); // within +-8192
        }
        int from = sink.size() / 4 * 4; // the sink writes whole frames from its start
        assertTimeoutPreemptively(WATCHDOG, () -> {
            DataLine l = open(o, STEREO, data);
            try {
                if (db != 0f) ((FloatControl) l.getControl(FloatControl.Type.MASTER_GAIN)).setValue(db);
                if (!whilePlaying) ((FloatControl) l.getControl(type)).setValue(value);
                l.start();
                if (l instanceof SourceDataLine) {
                    SourceDataLine s = (SourceDataLine) l;
                    s.write(data, 0, silence);
                    if (whilePlaying) ((FloatControl) l.getControl(type)).setValue(value);
                    s.write(data, silence, noise.length);
                    s.drain();
                } else {
                    if (whilePlaying) ((FloatControl) l.getControl(type)).setValue(value);
                    while (l.isRunning()) Thread.sleep(10);
                }
            } finally {
                l.close();
            }
            // PulseAudio's pipe sink writes on with the clock, PipeWire's while
            // something plays: all the sound is there once 200 ms more have
            // come, or nothing has for 200 ms.
            int end = sink.size() + RATE / 5 * 4;
            long still = System.nanoTime();
            for (int n = sink.size(), last = -1; n < end; n = sink.size()) {
                if (n != last) {
                    last = n;
                    still = System.nanoTime();
                } else if (System.nanoTime() - still > 200_000_000L) {
                    break;
                }
                Thread.sleep(10);
            }
        });
        byte[] got = Arrays.copyOfRange(sink.bytes(), from, sink.size());
        double in = magnitude(data, 0);
        assertEquals(left, magnitude(got, 0) / in, 0.02 + left * 0.02, "left channel's amplitude");
        assertEquals(right, magnitude(got, 1) / in, 0.02 + right * 0.02, "right channel's amplitude");
    }

    /** The sum of a channel's sample magnitudes in 16-bit little-endian stereo. */
    private static double magnitude(byte[] b, int channel) {
        long s = 0;
        for (int i = channel * 2; i + 1 < b.length; i += 4) s += Math.abs((short) ((b[i] & 0xff) | (b[i + 1] << 8)));
        return s;
    }
}
