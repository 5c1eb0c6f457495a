package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;
import static qor.audio.pulse.testkit.JavaxLines.CD;

import java.time.Duration;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.stream.Stream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.testkit.JavaxLines;

/** Where programs written for the JDK's own lines rely on its behaviour, as its javadoc gives it. */
class JdkCompatibilityTest {
    private static final Duration WATCHDOG = Duration.ofSeconds(30);
    private static final AudioFormat MONO8K = new AudioFormat(8000f, 16, 1, true, false);

    interface Row {
        void check() throws Exception;
    }

    static DataLine line(Class<?> kind, String device, AudioFormat f) throws Exception {
        return (DataLine) JavaxLines.mixer(device).getLine(new DataLine.Info(kind, f));
    }

    static Stream<Arguments> rows() {
        return Stream.of(
                arguments("open again in the same format: no-op", (Row) () -> {
                    for (Class<?> kind : List.of(SourceDataLine.class, TargetDataLine.class)) {
                        DataLine l = line(kind, kind == SourceDataLine.class ? "null1" : "null1.monitor", CD);
                        List<LineEvent.Type> events = new CopyOnWriteArrayList<>();
                        l.addLineListener(e -> events.add(e.getType()));
                        ((DataLineOpener) f -> open(l, f, 17640)).open(CD);
                        int size = l.getBufferSize();
                        ((DataLineOpener) f -> open(l, f, 4410)).open(new AudioFormat(44100f, 16, 2, true, false));
                        assertTrue(l.isOpen());
                        assertEquals(size, l.getBufferSize(), kind.getSimpleName());
                        l.close();
                        Thread.sleep(100); // events are delivered on a thread of their own
                        assertEquals(List.of(LineEvent.Type.OPEN, LineEvent.Type.CLOSE), events, kind.getSimpleName());
                    }
                }),
                arguments("open again in another format: IllegalStateException", (Row) () -> {
                    for (Class<?> kind : List.of(SourceDataLine.class, TargetDataLine.class)) {
                        DataLine l = line(kind, kind == SourceDataLine.class ? "null1" : "null1.monitor", CD);
                        open(l, CD, AudioSystem.NOT_SPECIFIED);
                        assertThrows(IllegalStateException.class, () -> open(l, MONO8K, AudioSystem.NOT_SPECIFIED));
                        assertEquals(CD, l.getFormat());
                        l.close();
                    }
                }),
                arguments("a line got with a format reports it until opened, and open() opens in it", (Row) () -> {
                    for (Class<?> kind : List.of(SourceDataLine.class, TargetDataLine.class, Clip.class)) {
                        DataLine l = line(kind, kind == TargetDataLine.class ? "null1.monitor" : "null1", MONO8K);
                        assertSame(MONO8K, l.getFormat(), kind.getSimpleName());
                        if (kind == Clip.class) continue; // a clip opens with its data
                        l.open();
                        assertEquals(MONO8K, l.getFormat(), kind.getSimpleName());
                        l.close();
                    }
                }),
                arguments("flush of a capture line drops what was captured and not read", (Row) () -> {
                    TargetDataLine l = (TargetDataLine) line(TargetDataLine.class, "null1.monitor", CD);
                    l.open(CD, 44100);
                    l.start();
                    long end = System.nanoTime() + 5_000_000_000L;
                    while (l.available() < 8820 && System.nanoTime() < end) Thread.sleep(10);
                    l.stop();
                    assertTrue(l.available() >= 8820, "captured " + l.available());
                    l.flush();
                    assertEquals(0, l.available());
                    l.close();
                }),
                arguments("a capture line with a large buffer delivers as it captures", (Row) () -> {
                    TargetDataLine l = (TargetDataLine) line(TargetDataLine.class, "null1.monitor", CD);
                    l.open(CD, 176400); // one second
                    long start = System.nanoTime();
                    l.start();
                    byte[] b = new byte[4];
                    assertEquals(4, l.read(b, 0, 4));
                    long millis = (System.nanoTime() - start) / 1_000_000L;
                    l.close();
                    // Fragments of a third of the buffer held the first data back a third of a second
                    // where the server grants the fragment asked for (PipeWire's does).
                    assertTrue(millis < 250, "first frame after " + millis + " ms");
                }),
                arguments("clip positions in microseconds clamp to the clip", (Row) () -> {
                    Clip c = (Clip) JavaxLines.mixer("null1").getLine(new DataLine.Info(Clip.class, CD));
                    c.open(CD, new byte[44100 * 4], 0, 44100 * 4);
                    c.setMicrosecondPosition(Long.MAX_VALUE);
                    assertEquals(44100, c.getFramePosition());
                    c.setMicrosecondPosition(Long.MIN_VALUE);
                    assertEquals(0, c.getFramePosition());
                    c.setMicrosecondPosition(500_000);
                    assertEquals(22050, c.getFramePosition());
                    c.close();
                }),
                arguments("getMixer(null) is the default mixer", (Row) () -> {
                    Mixer m = new PulseMixerProvider().getMixer(null);
                    assertEquals("default", m.getMixerInfo().getName());
                    assertSame(m, JavaxLines.mixer("default"));
                }));
    }

    interface DataLineOpener {
        void open(AudioFormat f) throws Exception;
    }

    static void open(DataLine l, AudioFormat f, int bufferSize) throws Exception {
        if (l instanceof SourceDataLine) ((SourceDataLine) l).open(f, bufferSize);
        else ((TargetDataLine) l).open(f, bufferSize);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void behavesAsTheJdkLinesDo(String name, Row row) {
        assertTimeoutPreemptively(WATCHDOG, row::check);
    }
}
