package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.ByteArrayInputStream;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Predicate;
import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.JavaxLines;

/**
 * What a mixer says about a requested line agrees with what opens. One
 * table of requests (formats, buffer sizes), each checked on a device's
 * mixer and on the default one, for playback lines, capture lines and
 * clips: a request the mixer supports gives a line that opens in a format
 * that matches the request; a request it refuses is refused everywhere
 * (isLineSupported, the offered infos' matching, getLine, getMaxLines), and
 * the line really does not open with it. The table holds formats that
 * describe no audio as well (0 or negative counts, NaN and infinite rates,
 * unknown encodings): every query answers for them, and every open refuses
 * them with an IllegalArgumentException that says why. The advertised
 * formats are rows of the table too: each of them is supported and opens.
 */
class LineSupportTest {
    private static final Duration WATCHDOG = Duration.ofSeconds(30);
    private static final int NS = AudioSystem.NOT_SPECIFIED;
    private static final AudioFormat.Encoding SIGNED = AudioFormat.Encoding.PCM_SIGNED;
    private static final AudioFormat CD = JavaxLines.CD;
    private static final List<Class<?>> KINDS = List.of(SourceDataLine.class, TargetDataLine.class, Clip.class);

    /** A request: its formats and buffer sizes, and whether a line opens with it. */
    static final class Row {
        final String name;
        final AudioFormat[] formats;
        final int minBuffer;
        final int maxBuffer;
        final Predicate<Class<?>> opens;
        /** A clip refuses an AudioInputStream of the format too, conversions and all. */
        boolean noStream;

        Row(String name, Predicate<Class<?>> opens, int minBuffer, int maxBuffer, AudioFormat... formats) {
            this.name = name;
            this.opens = opens;
            this.minBuffer = minBuffer;
            this.maxBuffer = maxBuffer;
            this.formats = formats;
        }

        Line.Info request(Class<?> kind) {
            return formats == null ? new Line.Info(kind) : new DataLine.Info(kind, formats, minBuffer, maxBuffer);
        }

        @Override
        public String toString() {
            return name;
        }
    }

    static Row opens(String name, AudioFormat... f) {
        return new Row(name, kind -> true, NS, NS, f);
    }

    static Row refused(String name, AudioFormat... f) {
        return new Row(name, kind -> false, NS, NS, f);
    }

    /**
     * A format no line takes, with values the API lets a program build but
     * that describe no audio: refused everywhere, a stream of it included.
     */
    static Row odd(String name, AudioFormat f) {
        Row r = refused(name, f);
        r.noStream = true;
        return r;
    }

    static AudioFormat pcm(float rate, int bits, int channels, int frame, boolean big) {
        return new AudioFormat(SIGNED, rate, bits, channels, frame, rate, big);
    }

    static Stream<Row> table() {
        AudioFormat.Encoding u8 = AudioFormat.Encoding.PCM_UNSIGNED;
        return Stream.of(
                opens("CD", CD),
                opens("8 kHz mono", new AudioFormat(8000f, 16, 1, true, false)),
                opens("1 Hz", pcm(1f, 16, 2, 4, false)),
                opens("384 kHz", pcm(384_000f, 16, 2, 4, false)),
                opens("a rate with a fraction", pcm(22050.6f, 16, 2, 4, false)),
                opens("32 channels", pcm(44100f, 16, 32, 64, false)),
                opens("8-bit unsigned", new AudioFormat(u8, 44100f, 8, 1, 1, 44100f, false)),
                opens("24 bits in 4 bytes, big-endian", pcm(48000f, 24, 2, 8, true)),
                opens("no frame rate", new AudioFormat(SIGNED, 44100f, 16, 2, 4, NS, false)),
                opens("any rate (AudioSystem.getClip's request)", pcm(NS, 16, 2, 4, true)),
                opens("any channel count", pcm(44100f, 16, NS, NS, false)),
                opens("any channel count, 6-byte frames: 3 channels", pcm(44100f, 16, NS, 6, false)),
                opens("a line of the kind, no format", (AudioFormat[]) null),
                new Row("a buffer of whole frames", kind -> true, 4000, 4000, CD),
                new Row("at most 4002 bytes: 4000", kind -> true, NS, 4002, CD),
                new Row("a buffer of 1 MB", kind -> true, NS, 1 << 20, CD),
                refused("33 channels", pcm(44100f, 16, 33, 66, false)),
                refused("0 channels", new AudioFormat(44100f, 16, 0, true, false)),
                refused("0 Hz", pcm(0f, 16, 2, 4, false)),
                refused("0.4 Hz", pcm(0.4f, 16, 2, 4, false)),
                refused("500 kHz", pcm(500_000f, 16, 2, 4, false)),
                refused("384001 Hz", pcm(384_001f, 16, 2, 4, false)),
                refused("a negative rate", pcm(-2f, 16, 2, 4, false)),
                refused("6-byte frames for 16-bit stereo", pcm(44100f, 16, 2, 6, false)),
                refused("3-byte frames for 8-bit stereo", new AudioFormat(u8, 44100f, 8, 2, 3, 44100f, false)),
                refused("frame rate differs from the sample rate",
                        new AudioFormat(SIGNED, 44100f, 16, 2, 4, 48000f, false)),
                refused("any rate, 33 channels", pcm(NS, 16, 33, 66, false)),
                refused("any channel count, 5-byte frames of 16 bits", pcm(44100f, 16, NS, 5, false)),
                refused("any channel count, 66-byte frames of 16 bits: 33 channels", pcm(44100f, 16, NS, 66, false)),
                refused("12-bit samples", pcm(44100f, 12, 2, 4, false)),
                refused("one of two formats refused", CD, pcm(44100f, 16, 33, 66, false)),
                odd("A-law, 0 bits, any rate and channel count, a negative frame rate",
                        new AudioFormat(AudioFormat.Encoding.ALAW, NS, 0, NS, 1, -0.5f, true)),
                odd("unsigned, NaN rates, 0 channels", new AudioFormat(u8, Float.NaN, 8, 0, 0, Float.NaN, false)),
                odd("an unknown encoding with 0 bits",
                        new AudioFormat(new AudioFormat.Encoding("odd"), 44100f, 0, 2, 4, 44100f, false)),
                odd("an unknown encoding, nothing specified",
                        new AudioFormat(new AudioFormat.Encoding("odd"), NS, NS, NS, NS, NS, false)),
                odd("signed, nothing specified", new AudioFormat(SIGNED, NS, NS, NS, NS, NS, false)),
                odd("0 bits, any channel count", pcm(44100f, 0, NS, 4, false)),
                odd("-8 bits, any channel count, any rate", pcm(NS, -8, NS, 1, false)),
                odd("the largest sample size", pcm(44100f, Integer.MAX_VALUE, NS, 4, false)),
                odd("a NaN rate", pcm(Float.NaN, 16, 2, 4, false)),
                odd("an infinite rate", pcm(Float.POSITIVE_INFINITY, 16, 2, 4, false)),
                odd("a negative infinite rate, any channel count", pcm(Float.NEGATIVE_INFINITY, 16, NS, NS, false)),
                odd("-2 channels", pcm(44100f, 16, -2, 4, false)),
                odd("the largest channel count", pcm(44100f, 16, Integer.MAX_VALUE, NS, false)),
                odd("0-byte frames", pcm(44100f, 16, 2, 0, false)),
                odd("mu-law, 0-byte frames", new AudioFormat(AudioFormat.Encoding.ULAW, 44100f, 8, 2, 0, 44100f, false)),
                odd("mu-law, -3-byte frames", new AudioFormat(AudioFormat.Encoding.ULAW, 44100f, 8, 2, -3, 44100f, false)),
                odd("any channel count, -4-byte frames", pcm(44100f, 16, NS, -4, false)),
                odd("float, 0 bits, any channel count", new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, NS, 0, NS, 8, NS, false)),
                new Row("a buffer of 3 bytes for 4-byte frames", kind -> false, 3, 3, CD),
                new Row("4001 to 4003 bytes: no whole frame", kind -> false, 4001, 4003, CD),
                // A clip may hold no audio at all; a data line's buffer holds a frame at least.
                new Row("a buffer of 0 bytes", kind -> kind == Clip.class, 0, 0, CD));
    }

    /** Each advertised format of each kind, as a request: every one is supported. */
    static Stream<Row> advertised() {
        Set<String> seen = new LinkedHashSet<>();
        List<Row> rows = new ArrayList<>();
        for (Class<?> kind : KINDS) {
            Mixer m = JavaxLines.mixer(device(kind));
            for (Line.Info i : infos(m))
                if (i instanceof DataLine.Info && i.getLineClass() == kind)
                    for (AudioFormat f : ((DataLine.Info) i).getFormats())
                        if (seen.add(f.toString())) rows.add(opens("advertised " + f, f));
        }
        assertTrue(rows.size() >= 20, "advertised formats: " + rows);
        return rows.stream();
    }

    static Stream<Arguments> cases() {
        List<Arguments> out = new ArrayList<>();
        for (Row r : (Iterable<Row>) Stream.concat(table(), advertised())::iterator)
            for (Class<?> kind : KINDS)
                for (String mixer : new String[] {device(kind), "default"})
                    out.add(arguments(r, kind.getSimpleName(), mixer, kind));
        return out.stream();
    }

    static String device(Class<?> kind) {
        return kind == TargetDataLine.class ? "null1.monitor" : "null1";
    }

    static List<Line.Info> infos(Mixer m) {
        List<Line.Info> all = new ArrayList<>(Arrays.asList(m.getSourceLineInfo()));
        all.addAll(Arrays.asList(m.getTargetLineInfo()));
        return all;
    }

    static boolean ours(Line l) {
        return l.getClass().getName().startsWith("qor.audio.pulse.");
    }

    @ParameterizedTest(name = "{0}: {1} on {2}")
    @MethodSource("cases")
    void whatIsSupportedOpensAndWhatIsRefusedDoesNot(Row row, String kindName, String mixerName, Class<?> kind)
            throws Exception {
        Mixer m = JavaxLines.mixer(mixerName);
        Line.Info request = row.request(kind);
        assertTimeoutPreemptively(WATCHDOG, () -> {
            if (row.opens.test(kind)) supported(m, request, row, kind);
            else refused(m, request, row, kind);
        });
    }

    private static void supported(Mixer m, Line.Info request, Row row, Class<?> kind) throws Exception {
        assertTrue(m.isLineSupported(request), "isLineSupported");
        assertTrue(infos(m).stream().anyMatch(request::matches), "no offered info matches");
        assertEquals(1, m.getSourceLineInfo(request).length + m.getTargetLineInfo(request).length);
        assertTrue(m.getMaxLines(request) != 0, "getMaxLines");
        assertTrue(AudioSystem.isLineSupported(request), "AudioSystem.isLineSupported");
        DataLine line = (DataLine) m.getLine(request);
        assertTrue(kind.isInstance(line), line.getClass().getName());
        AudioFormat asked = row.formats == null || row.formats.length == 0 ? null : row.formats[0];
        try {
            AudioFormat opened = openDefault(line, row.maxBuffer);
            if (asked != null)
                assertTrue(opened.matches(asked), "opened in " + opened + ", asked for " + asked);
        } finally {
            line.close();
        }
        if (row.formats == null) return;
        for (AudioFormat f : row.formats) {
            if (!complete(f)) continue;
            DataLine l = (DataLine) m.getLine(request);
            try {
                open(l, f, NS);
                assertTrue(l.isOpen());
            } finally {
                l.close();
            }
        }
    }

    private static void refused(Mixer m, Line.Info request, Row row, Class<?> kind) throws Exception {
        assertFalse(m.isLineSupported(request), "isLineSupported");
        // The offered infos cannot know a format's frame size beforehand, so only the mixer judges a buffer size.
        if (row.maxBuffer == NS && row.minBuffer == NS)
            for (Line.Info i : infos(m)) assertFalse(request.matches(i), "matches the offered " + i);
        if (row.noStream)
            for (Line.Info i : infos(m))
                if (i instanceof DataLine.Info)
                    for (AudioFormat f : row.formats)
                        assertFalse(((DataLine.Info) i).isFormatSupported(f), i + " supports " + f);
        assertEquals(0, m.getSourceLineInfo(request).length + m.getTargetLineInfo(request).length);
        assertEquals(0, m.getMaxLines(request));
        refusedWithMessage(() -> m.getLine(request));
        AudioSystem.getSourceLineInfo(request); // whatever other providers offer, it answers
        AudioSystem.getTargetLineInfo(request);

        boolean others = false;
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (!i.getVendor().equals(DeviceMixer.VENDOR)) others |= AudioSystem.getMixer(i).isLineSupported(request);
        assertEquals(others, AudioSystem.isLineSupported(request), "AudioSystem.isLineSupported");
        try {
            Line l = AudioSystem.getLine(request);
            l.close();
            assertFalse(ours(l), "AudioSystem.getLine gave " + l);
        } catch (IllegalArgumentException refusedEverywhere) {
            // as it should be when no other provider takes it
        }

        // The refusal is true: a line of the kind does not open with that.
        if (row.noStream && kind == Clip.class) {
            Clip c = (Clip) m.getLine(new DataLine.Info(kind, CD));
            AudioInputStream in = new AudioInputStream(new ByteArrayInputStream(new byte[64]), row.formats[0], 16);
            try {
                refusedWithMessage(() -> c.open(in));
                assertFalse(c.isOpen());
            } finally {
                c.close();
            }
        }
        if (row.formats.length != 1 || !complete(row.formats[0])) return;
        DataLine l = (DataLine) m.getLine(new DataLine.Info(kind, CD));
        try {
            refusedWithMessage(() -> open(l, row.formats[0], row.maxBuffer));
            assertFalse(l.isOpen());
        } finally {
            l.close();
        }
    }

    private static void refusedWithMessage(Executable call) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, call);
        assertNotNull(e.getMessage(), "no message");
    }

    static boolean complete(AudioFormat f) {
        return f.getSampleRate() != NS && f.getChannels() != NS && f.getFrameSize() != NS
                && f.getSampleSizeInBits() != NS;
    }

    /**
     * Opens a line as it was got, a clip in its reported format with the
     * whole frames of {@code maxBuffer} bytes (NS: 50 ms). The format it opened in.
     */
    private static AudioFormat openDefault(DataLine l, int maxBuffer) throws Exception {
        if (l instanceof Clip) {
            AudioFormat f = l.getFormat();
            assertNotNull(f);
            open(l, f, maxBuffer == NS ? NS : maxBuffer / f.getFrameSize() * f.getFrameSize());
        } else {
            l.open();
        }
        assertTrue(l.isOpen());
        return l.getFormat();
    }

    /** Opens in {@code f}, with {@code size} bytes (NS: the line's choice; for a clip, 50 ms of data). */
    private static void open(DataLine l, AudioFormat f, int size) throws Exception {
        if (l instanceof Clip) {
            int frame = Math.max(1, f.getFrameSize());
            float rate = Float.isFinite(f.getSampleRate()) ? Math.min(f.getSampleRate(), 384_000f) : 1f;
            int bytes = size != NS ? size : frame * Math.max(1, Math.round(rate) / 20);
            ((Clip) l).open(f, new byte[Math.max(0, bytes)], 0, Math.max(0, bytes));
        } else if (l instanceof SourceDataLine) {
            if (size == NS) ((SourceDataLine) l).open(f);
            else ((SourceDataLine) l).open(f, size);
        } else {
            if (size == NS) ((TargetDataLine) l).open(f);
            else ((TargetDataLine) l).open(f, size);
        }
    }
}
