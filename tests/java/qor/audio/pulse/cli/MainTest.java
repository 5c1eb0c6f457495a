package qor.audio.pulse.cli;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * The command line as a user meets it, each run in a JVM of its own on the
 * shared server: help on standard output with status 0; every error one
 * line on standard error with a status of its own (2 for a command line it
 * does not take, 1 for what failed while it ran), never a stack trace.
 */
class MainTest {
    private static final String MAIN = "qor.audio.pulse.cli.Main";

    @TempDir
    static Path tmp;

    /** Standard output without the library's diagnostic lines. */
    private static List<String> out(ChildJvm.Result r) {
        return r.outLines().stream().filter(l -> !l.startsWith("PA: ") && !l.isEmpty()).collect(Collectors.toList());
    }

    private static void assertOneErrorLine(ChildJvm.Result r, int exit, String line) {
        assertEquals(exit, r.exit, r::toString);
        assertEquals(line + "\n", r.err, r::toString);
        assertEquals(List.of(), out(r), r::toString);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        // arguments | status | the one line on standard error
        "frobnicate                    | 2 | unknown command frobnicate; java -jar qor-pulse.jar --help lists the commands",
        "help frobnicate               | 2 | help: unknown command frobnicate; java -jar qor-pulse.jar --help lists the commands",
        "devices extra                 | 2 | devices: unexpected argument extra; usage: devices",
        "devices --device null1        | 2 | devices: takes no option --device; usage: devices",
        "tone null1 extra              | 2 | tone: unexpected argument extra; usage: tone [SINK]",
        "play                          | 2 | play: missing FILE; usage: play FILE [--device SINK]",
        "play a.wav --bogus 1          | 2 | play: unknown option --bogus (it takes --device); usage: play FILE [--device SINK]",
        "play a.wav --device           | 2 | play: --device needs a value; usage: play FILE [--device SINK]",
        "record r.wav                  | 2 | record: missing --seconds N; usage: record FILE --seconds N [--device SOURCE]",
        "record r.wav --seconds soon   | 2 | record: --seconds takes a number of seconds, not soon; usage: record FILE --seconds N [--device SOURCE]",
        "record r.wav --seconds 0      | 2 | record: --seconds takes a number above 0 and up to 10800; usage: record FILE --seconds N [--device SOURCE]",
        "tone nosuchsink               | 1 | tone: no sink named nosuchsink (java -jar qor-pulse.jar devices lists them)",
        "record r.wav --seconds 1 --device nosuchsource | 1 | record: no source named nosuchsource (java -jar qor-pulse.jar devices lists them)",
        "play TMP/silence.wav --device nosuchsink | 1 | play: no sink named nosuchsink (java -jar qor-pulse.jar devices lists them)",
        "play TMP/nothing.wav          | 1 | play: no file TMP/nothing.wav",
        "play TMP/text.wav             | 1 | play: TMP/text.wav: not an audio file this JDK reads (WAV, AIFF, AU)",
        "play TMP                      | 1 | play: TMP is a directory",
        "record TMP --seconds 1        | 1 | record: TMP is a directory",
        "record TMP/r.mp3 --seconds 1  | 1 | record: cannot write r.mp3: its extension names no format this records (.wav, .au, .aiff (or .aif), .raw (or .pcm))",
        "record TMP/none/r.wav --seconds 1 | 1 | record: cannot write TMP/none/r.wav: no directory TMP/none",
        "record TMP/r.wav --seconds 1 --device null1 | 1 | record: null1 is a sink; record takes a source or a monitor",
        "play TMP/silence.wav --device null1.monitor | 1 | play: null1.monitor is a monitor; play takes a sink",
        "tone null1.monitor            | 1 | tone: null1.monitor is a monitor; tone takes a sink",
    })
    void refusesInOneLine(String arguments, int exit, String line) throws Exception {
        Files.writeString(tmp.resolve("text.wav"), "not a sound");
        writeSilence(tmp.resolve("silence.wav"));
        String[] args = arguments.replace("TMP", tmp.toString()).trim().split(" +");
        ChildJvm.Result r = ChildJvm.run(MAIN, args);
        assertOneErrorLine(r, exit, line.replace("TMP", tmp.toString()));
    }

    private static void writeSilence(Path file) throws Exception {
        AudioFormat f = new AudioFormat(44100f, 16, 1, true, false);
        try (AudioInputStream in = new AudioInputStream(new ByteArrayInputStream(new byte[882]), f, 441)) {
            AudioSystem.write(in, AudioFileFormat.Type.WAVE, file.toFile());
        }
    }

    /**
     * --device (and tone's sink) take every name devices shows: the
     * device's, its mixer's "DESCRIPTION [NAME]", and its description where
     * it is the only device with it; a description of two devices is
     * refused, naming them.
     */
    @Test
    void takesEveryNameDevicesShows() throws Exception {
        writeSilence(tmp.resolve("silence.wav"));
        String silence = tmp.resolve("silence.wav").toString();
        for (String name : List.of("null48", "Null Output [null48]")) {
            ChildJvm.Result r = ChildJvm.run(MAIN, "play", silence, "--device", name);
            assertEquals(0, r.exit, r::toString);
            assertEquals("", r.err, r::toString);
        }
        ChildJvm.Result r = ChildJvm.run(MAIN, "record", tmp.resolve("named.wav").toString(), "--seconds", "0.1",
                "--device", "Monitor of Null Output [null48.monitor]");
        assertEquals(0, r.exit, r::toString);
        assertOneErrorLine(ChildJvm.run(MAIN, "tone", "Null Output"), 1,
                "tone: Null Output describes more than one sink: null1, null48; name one of them");
    }

    static String[][] recordings() {
        return new String[][] {{"r.wav", "WAVE"}, {"r.au", "AU"}, {"r.aiff", "AIFF"}, {"r.aif", "AIFF"}, {"r.raw", ""}};
    }

    /**
     * record writes the format its extension names, 16-bit stereo at
     * 44.1 kHz, and the length asked for; the progress has no carriage
     * return when the output is not a terminal.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("recordings")
    void recordsTheFormatItsExtensionNames(String name, String type) throws Exception {
        Path file = tmp.resolve(name);
        ChildJvm.Result r = ChildJvm.run(MAIN, "record", file.toString(), "--seconds", "0.5", "--device",
                "null1.monitor");
        assertEquals(0, r.exit, r::toString);
        assertEquals("", r.err, r::toString);
        assertEquals(List.of("recorded " + name + ": 0.5 s of 0.5 s"), out(r), r::toString);
        assertFalse(r.out.contains("\r"), r::toString);
        int frames = 22050;
        if (type.isEmpty()) {
            assertEquals(frames * 4, Files.size(file));
            return;
        }
        assertEquals(type, AudioSystem.getAudioFileFormat(file.toFile()).getType().toString());
        try (AudioInputStream in = AudioSystem.getAudioInputStream(file.toFile())) {
            AudioFormat f = in.getFormat();
            assertEquals(new AudioFormat(44100f, 16, 2, true, !type.equals("WAVE")).toString(), f.toString());
            assertEquals(frames, in.getFrameLength());
            assertEquals(frames * 4, in.readAllBytes().length);
        }
    }

    /**
     * A recording of the longest length streams into its file in a small
     * heap, and stopped by a signal (SIGTERM, as Ctrl-C's SIGINT) leaves a
     * WAV file whose header tells all the sound written before it.
     */
    @Test
    void aLongRecordingStreamsInSmallMemoryAndAnInterruptedOneIsComplete() throws Exception {
        Path file = tmp.resolve("long.wav");
        try (ChildJvm.Running run = ChildJvm.start(List.of("-Xmx24m", "-Dqor.pulse.library=" + TestServer.library()),
                Map.of(), ChildJvm.classPath(), MAIN,
                "record", file.toString(), "--seconds", "10800", "--device", "null1.monitor")) {
            long end = System.nanoTime() + 20_000_000_000L;
            while ((!Files.exists(file) || Files.size(file) < 44 + 44100 * 4) && run.process.isAlive()
                    && System.nanoTime() < end)
                Thread.sleep(50);
            assertTrue(run.process.isAlive(), () -> "ended early: " + run.out() + run.err());
            // Process.destroy() would close the pipe of its standard output first.
            new ProcessBuilder("kill", "-TERM", Long.toString(run.process.pid())).start().waitFor();
            ChildJvm.Result r = run.finish();
            assertEquals("", r.err, r::toString);
            assertTrue(r.out.startsWith("recorded long.wav: ") && r.out.endsWith(" of 10800.0 s (interrupted)\n"),
                    () -> "standard output [" + r.out + "], exit " + r.exit);
        }
        long bytes = Files.size(file) - 44;
        assertTrue(bytes >= 44100 * 4, "data bytes " + bytes);
        try (AudioInputStream in = AudioSystem.getAudioInputStream(file.toFile())) {
            assertEquals(bytes / 4, in.getFrameLength(), "the header's length");
        }
    }

    /** --help, -h and help list every command; help COMMAND and COMMAND --help tell one, with its options. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "--help          | usage: java -jar qor-pulse.jar COMMAND [ARGUMENTS]",
        "-h              | usage: java -jar qor-pulse.jar COMMAND [ARGUMENTS]",
        "help            | usage: java -jar qor-pulse.jar COMMAND [ARGUMENTS]",
        "help record     | usage: java -jar qor-pulse.jar record FILE --seconds N [--device SOURCE]",
        "record --help   | usage: java -jar qor-pulse.jar record FILE --seconds N [--device SOURCE]",
        "help tone       | usage: java -jar qor-pulse.jar tone [SINK]",
        "play -h         | usage: java -jar qor-pulse.jar play FILE [--device SINK]",
    })
    void helps(String arguments, String first) throws Exception {
        ChildJvm.Result r = ChildJvm.run(MAIN, arguments.trim().split(" +"));
        assertEquals(0, r.exit, r::toString);
        assertEquals("", r.err, r::toString);
        List<String> out = out(r);
        assertEquals(first, out.get(0), r::toString);
        String text = String.join("\n", out);
        if (first.endsWith("COMMAND [ARGUMENTS]")) {
            for (String synopsis : List.of("devices", "play FILE [--device SINK]",
                    "record FILE --seconds N [--device SOURCE]", "tone [SINK]", "help [COMMAND]"))
                assertTrue(out.stream().anyMatch(l -> l.startsWith("  " + synopsis + " ")), synopsis + " in\n" + text);
        } else if (first.contains(" record ")) {
            assertTrue(text.contains("--seconds N ") && text.contains("--device SOURCE "), text);
        }
    }

    /** devices marks the server's defaults and says how a program names a mixer. */
    @Test
    void devicesMarksTheDefaultsAndTellsHowToNameAMixer() throws Exception {
        ChildJvm.Result r = ChildJvm.run(MAIN, "devices");
        assertEquals(0, r.exit, r::toString);
        assertEquals("", r.err, r::toString);
        List<String> out = out(r);
        String defaultSink = TestServer.pactl("get-default-sink").trim();
        String defaultSource = TestServer.pactl("get-default-source").trim();
        List<String> marked = out.stream().filter(l -> l.startsWith("  * "))
                .map(l -> l.substring(4).split(" +")[0]).collect(Collectors.toList());
        assertEquals(List.of(defaultSink, defaultSource), marked, r::toString);
        assertTrue(out.contains("  -Djavax.sound.sampled.SourceDataLine=qor.audio.pulse.PulseMixerProvider#NAME"),
                r::toString);
        assertTrue(out.stream().anyMatch(l -> l.contains("module path")), r::toString);
    }

    /** Without a server, without the library: one line each, no trace. */
    @Test
    void failsWithoutServerOrLibraryInOneLine() throws Exception {
        Path nowhere = tmp.resolve("no-server-here");
        ChildJvm.Result r = ChildJvm.run(Map.of("PULSE_SERVER", "unix:" + nowhere), ChildJvm.classPath(), MAIN, "tone");
        assertOneErrorLine(r, 1, "tone: no sound server reachable at unix:" + nowhere + ": Connection refused");

        String classes = TestServer.build().resolve("qor-pulse-classes.jar").toString();
        r = ChildJvm.start(List.of("-Djava.library.path=" + tmp), Map.of(), classes, MAIN, "devices").finish();
        assertEquals(1, r.exit, r::toString);
        List<String> err = Arrays.asList(r.err.split("\n"));
        assertEquals(1, err.size(), r::toString);
        assertTrue(err.get(0).startsWith("devices: no native library for Linux on " + System.getProperty("os.arch")
                + ": looked for /native/linux-"), r::toString);
        assertTrue(err.get(0).contains(" in file:" + classes + ", and for libqorpulse.so on java.library.path ("
                + tmp + ")"), r::toString);
    }
}
