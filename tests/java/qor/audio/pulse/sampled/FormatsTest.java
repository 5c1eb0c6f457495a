package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.FileOutputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.JavaxLines;
import qor.audio.pulse.testkit.TestServer;

/**
 * Every format a line advertises opens and reaches the device unchanged: each
 * is played to a pipe sink in the server's name for the same sample format
 * (so the server converts nothing), and what comes out of the sink is
 * compared byte for byte. 8-bit signed samples reach the server unsigned,
 * and come back signed from a capture.
 */
class FormatsTest {
    private static final Duration WATCHDOG = Duration.ofSeconds(30);
    private static final int RATE = 44100;
    /** Channel counts for the advertised formats that leave the count open: beyond the six of libpulse's own maps. */
    private static final int[] OPEN_CHANNELS = {3, 7, 8, 32};

    /** The server's name of the sample format a line format travels in, and whether its sign bit is flipped. */
    static String serverFormat(AudioFormat f) {
        AudioFormat.Encoding e = f.getEncoding();
        String order = f.isBigEndian() ? "be" : "le";
        if (e.equals(AudioFormat.Encoding.ULAW)) return "ulaw";
        if (e.equals(AudioFormat.Encoding.ALAW)) return "alaw";
        if (e.equals(AudioFormat.Encoding.PCM_FLOAT)) return "float32" + order;
        if (f.getSampleSizeInBits() == 8) return "u8";
        int bits = f.getSampleSizeInBits();
        int container = f.getFrameSize() / f.getChannels() * 8;
        if (bits == 24 && container == 32) return "s24-32" + order;
        return "s" + bits + order;
    }

    static boolean flipsSign(AudioFormat f) {
        return f.getSampleSizeInBits() == 8 && f.getEncoding().equals(AudioFormat.Encoding.PCM_SIGNED);
    }

    /** Each advertised format, made concrete at 44.1 kHz; open channel counts as OPEN_CHANNELS. */
    static Stream<Arguments> advertised() {
        Mixer m = JavaxLines.mixer("null1");
        Set<String> seen = new LinkedHashSet<>();
        List<Arguments> out = new ArrayList<>();
        for (Line.Info i : m.getSourceLineInfo()) {
            if (i.getLineClass() != SourceDataLine.class) continue;
            for (AudioFormat f : ((DataLine.Info) i).getFormats()) {
                int[] counts = f.getChannels() == AudioSystem.NOT_SPECIFIED ? OPEN_CHANNELS
                        : new int[] {f.getChannels()};
                for (int ch : counts) {
                    int sampleBytes = f.getFrameSize() == AudioSystem.NOT_SPECIFIED
                            ? (f.getSampleSizeInBits() + 7) / 8 : f.getFrameSize() / f.getChannels();
                    AudioFormat c = new AudioFormat(f.getEncoding(), RATE, f.getSampleSizeInBits(), ch,
                            sampleBytes * ch, RATE, f.isBigEndian());
                    if (seen.add(c.toString())) out.add(arguments(c));
                }
            }
        }
        assertTrue(out.size() >= 40, "advertised formats: " + out.size());
        return out.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("advertised")
    void everyAdvertisedFormatPlaysUnchanged(AudioFormat f) throws Exception {
        try (TestServer.PipeSink sink = TestServer.pipeSink(serverFormat(f), RATE, f.getChannels())) {
            byte[] block = TestServer.noise(f.getFrameSize() * (RATE / 10), f.hashCode()); // 0.1 s
            assertTimeoutPreemptively(WATCHDOG, () -> {
                SourceDataLine line = (SourceDataLine) JavaxLines.mixer(sink.name)
                        .getLine(new DataLine.Info(SourceDataLine.class, f));
                line.open(f);
                line.start();
                assertEquals(block.length, line.write(block, 0, block.length));
                line.drain();
                line.close();
            });
            byte[] expected = block.clone();
            if (flipsSign(f)) for (int i = 0; i < expected.length; i++) expected[i] ^= (byte) 0x80;
            assertTrue(sink.awaitContains(expected, 5000), "the sink did not get the bytes unchanged: " + f);
        }
    }

    /** 8-bit signed capture: a u8 pipe source's bytes come back with the sign bit flipped, and nothing else changed. */
    @Test
    void signedBytesRoundTripThroughAPipeSource() throws Exception {
        Path fifo = TestServer.dir().resolve("u8src-" + ProcessHandle.current().pid() + ".fifo");
        Files.deleteIfExists(fifo);
        String name = "u8src_" + ProcessHandle.current().pid();
        String module = TestServer.pactl("load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo,
                "format=u8", "rate=" + RATE, "channels=1").trim();
        try (OutputStream feed = new FileOutputStream(fifo.toFile())) {
            AudioFormat s8 = new AudioFormat(RATE, 8, 1, true, false);
            byte[] sent = TestServer.noise(RATE / 4, 8);
            assertTimeoutPreemptively(WATCHDOG, () -> {
                TargetDataLine line = (TargetDataLine) JavaxLines.mixer(name)
                        .getLine(new DataLine.Info(TargetDataLine.class, s8));
                line.open(s8, RATE / 10);
                line.start();
                feed.write(sent);
                feed.flush();
                byte[] got = new byte[sent.length * 2];
                int n = 0;
                byte[] expected = sent.clone();
                for (int i = 0; i < expected.length; i++) expected[i] ^= (byte) 0x80;
                long end = System.nanoTime() + 10_000_000_000L;
                while (TestServer.indexOf(java.util.Arrays.copyOf(got, n), expected) < 0) {
                    if (System.nanoTime() > end || n == got.length) fail("captured " + n + " bytes, not the flipped ones");
                    n += line.read(got, n, Math.min(line.available() > 0 ? line.available() : 1, got.length - n));
                }
                line.close();
            });
        } finally {
            TestServer.pactl("unload-module", module);
        }
    }

    /** A rate with a fraction opens at the nearest whole rate. */
    @Test
    void fractionalRateOpensRounded() throws Exception {
        assertTimeoutPreemptively(WATCHDOG, () -> {
            AudioFormat f = new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, 22050.6f, 16, 2, 4, 22050.6f, false);
            SourceDataLine line = (SourceDataLine) JavaxLines.mixer("null1")
                    .getLine(new DataLine.Info(SourceDataLine.class, f));
            line.open(f);
            assertTrue(line.isOpen());
            String inputs = TestServer.pactl("list", "sink-inputs");
            line.close();
            assertTrue(inputs.contains("22051Hz"), inputs);
        });
    }
}
