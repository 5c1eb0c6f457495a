package qor.audio.pulse.cli;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import javax.sound.sampled.UnsupportedAudioFileException;
import qor.audio.pulse.NativeLibrary;
import qor.audio.pulse.sampled.DeviceKind;
import qor.audio.pulse.sampled.MixerRegistry;
import qor.audio.pulse.sampled.ServerDevices;

/**
 * A first look from the command line ({@code java -jar qor-pulse.jar ...}):
 * the server's devices, playing and recording a file, a tone played and
 * recorded back; {@code --help} lists them with their options. play and
 * record go through javax.sound.sampled and this provider; without
 * {@code --device} they use the server's default devices.
 *
 * <p>Help goes to standard output with exit status 0. Every error is one
 * line on standard error: 2 for a command line it does not take, 1 for
 * what went wrong while running (no library, no native access, no server,
 * no such device or file).
 */
public final class Main {
    private static final String JAR = "java -jar qor-pulse.jar";

    /** What a command takes: its positional arguments and the options, each with a value. */
    private static final class Command {
        final String name, synopsis, summary, text;
        final int minArgs, maxArgs;
        final List<String> options;

        Command(String name, String synopsis, String summary, int minArgs, int maxArgs, List<String> options,
                String text) {
            this.name = name;
            this.synopsis = synopsis;
            this.summary = summary;
            this.minArgs = minArgs;
            this.maxArgs = maxArgs;
            this.options = options;
            this.text = text;
        }
    }

    private static final Map<String, Command> COMMANDS = new LinkedHashMap<>();

    static {
        add(new Command("devices", "devices", "the server's devices, by name", 0, 0, List.of(),
                "Lists the sound server's sinks, sources and monitors with their names and descriptions;\n"
                + "* marks the default sink and source. The names are those of the javax.sound.sampled\n"
                + "mixers, and the output says how a program chooses one."));
        add(new Command("play", "play FILE [--device SINK]", "plays an audio file", 1, 1, List.of("--device"),
                "Plays an audio file (WAV, AIFF, AU; PCM, mu-law, A-law) on the sink SINK,\n"
                + "or on the server's default sink.\n"
                + "  --device SINK     the sink, by the name that devices shows"));
        add(new Command("record", "record FILE.wav --seconds N [--device SOURCE]", "records a WAV file", 1, 1,
                List.of("--seconds", "--device"),
                "Records N seconds from the source SOURCE, or from the server's default source,\n"
                + "into a WAV file (44.1 kHz, 16 bit, stereo).\n"
                + "  --seconds N       how long, in seconds (a fraction is allowed)\n"
                + "  --device SOURCE   the source (a monitor too), by the name that devices shows"));
        add(new Command("tone", "tone [SINK]", "plays a tone and records it back", 0, 1, List.of(),
                "Plays one second of a 440 Hz tone on SINK (or the server's default sink), records it\n"
                + "back from the sink's monitor and says what it heard: level and frequency."));
        add(new Command("help", "help [COMMAND]", "this text, or one command's", 0, 1, List.of(),
                "Prints the commands, or what one command does and takes. --help and -h do the same."));
    }

    private static void add(Command c) {
        COMMANDS.put(c.name, c);
    }

    /** A command line this program does not take: exit status 2. */
    private static final class UsageError extends Exception {
        private static final long serialVersionUID = 1L;

        UsageError(String message) {
            super(message);
        }
    }

    /** A command's arguments: the positional ones and the options given. */
    private static final class Parsed {
        final List<String> args = new ArrayList<>();
        final Map<String, String> options = new LinkedHashMap<>();
        boolean help;
        double seconds;
    }

    private Main() {}

    public static void main(String[] args) {
        System.exit(run(args));
    }

    /** Runs the command line; returns the exit status. */
    static int run(String[] args) {
        String name = args.length > 0 ? args[0] : "devices";
        if (name.equals("--help") || name.equals("-h")) name = "help";
        Command cmd = COMMANDS.get(name);
        if (cmd == null) {
            System.err.println("unknown command " + name + "; " + JAR + " --help lists the commands");
            return 2;
        }
        Parsed p;
        try {
            p = parse(cmd, args);
        } catch (UsageError e) {
            System.err.println(cmd.name + ": " + e.getMessage() + "; usage: " + cmd.synopsis);
            return 2;
        }
        if (p.help) return help(cmd.name);
        if (cmd.name.equals("help")) {
            if (p.args.isEmpty()) return help(null);
            if (!COMMANDS.containsKey(p.args.get(0))) {
                System.err.println("help: unknown command " + p.args.get(0) + "; " + JAR + " --help lists the commands");
                return 2;
            }
            return help(p.args.get(0));
        }
        Problems problems = Problems.capture();
        String problem = NativeLibrary.problem();
        if (problem != null) {
            System.err.println(cmd.name + ": " + problem);
            return 1;
        }
        try {
            switch (cmd.name) {
                case "devices":
                    return devices(problems);
                case "play":
                    return play(new File(p.args.get(0)), p.options.get("--device"), problems);
                case "record":
                    return record(new File(p.args.get(0)), p.seconds,
                            p.options.get("--device"), problems);
                default:
                    return ToneDemo.run(p.args.isEmpty() ? null : p.args.get(0), problems);
            }
        } catch (InterruptedException e) {
            System.err.println(cmd.name + ": interrupted");
            return 1;
        } catch (Exception | LinkageError e) {
            String m = e.getMessage();
            System.err.println(cmd.name + ": " + (m == null || m.isEmpty() ? e.getClass().getSimpleName() : m));
            return 1;
        }
    }

    private static Parsed parse(Command cmd, String[] args) throws UsageError {
        Parsed p = new Parsed();
        for (int i = 1; i < args.length; i++) {
            String a = args[i];
            if (a.equals("--help") || a.equals("-h")) {
                p.help = true;
            } else if (a.startsWith("-") && a.length() > 1) {
                if (!cmd.options.contains(a))
                    throw new UsageError(cmd.options.isEmpty() ? "takes no option " + a
                            : "unknown option " + a + " (it takes " + String.join(", ", cmd.options) + ")");
                if (i + 1 >= args.length) throw new UsageError(a + " needs a value");
                p.options.put(a, args[++i]);
            } else {
                if (p.args.size() == cmd.maxArgs) throw new UsageError("unexpected argument " + a);
                p.args.add(a);
            }
        }
        if (p.help) return p;
        if (p.args.size() < cmd.minArgs) throw new UsageError("missing " + cmd.synopsis.split(" ")[1]);
        if (cmd.name.equals("record")) {
            if (!p.options.containsKey("--seconds")) throw new UsageError("missing --seconds N");
            p.seconds = seconds(p.options.get("--seconds"));
        }
        return p;
    }

    private static double seconds(String value) throws UsageError {
        double s;
        try {
            s = Double.parseDouble(value);
        } catch (NumberFormatException e) {
            throw new UsageError("--seconds takes a number of seconds, not " + value);
        }
        if (!(s > 0) || s > 3600 * 3) throw new UsageError("--seconds takes a number above 0 and up to 10800");
        return s;
    }

    /** The commands, or one command's text, on standard output. */
    private static int help(String name) {
        StringBuilder out = new StringBuilder();
        if (name == null) {
            out.append("usage: ").append(JAR).append(" COMMAND [ARGUMENTS]\n\n");
            for (Command c : COMMANDS.values())
                out.append(String.format(Locale.ROOT, "  %-47s %s%n", c.synopsis, c.summary));
            out.append("\nWithout a command: devices. ").append(JAR).append(" help COMMAND tells more of one.\n")
                    .append("It plays and records through this jar's javax.sound.sampled provider, on the sound\n")
                    .append("server that PULSE_SERVER names, or else the user's own.\n");
        } else {
            Command c = COMMANDS.get(name);
            out.append("usage: ").append(JAR).append(' ').append(c.synopsis).append("\n\n").append(c.text)
                    .append('\n');
        }
        System.out.print(out);
        return 0;
    }

    static int devices(Problems problems) {
        ServerDevices d = MixerRegistry.devices();
        if (d == null) return problems.noServer("devices");
        StringBuilder out = new StringBuilder();
        String[] titles = {"Playback devices (sinks):", "Capture devices (sources):", "Monitors of the sinks:"};
        for (DeviceKind kind : DeviceKind.values()) {
            out.append(titles[kind.ordinal()]).append('\n');
            for (ServerDevices.Device dev : d.devices) {
                if (dev.kind != kind) continue;
                boolean isDefault = dev.name.equals(kind == DeviceKind.SINK ? d.defaultSink : d.defaultSource);
                out.append(String.format(Locale.ROOT, "  %s %-24s %s (%d Hz, %d ch)%n", isDefault ? "*" : " ", dev.name,
                        dev.description, dev.rate, dev.channels));
            }
        }
        out.append("* the default sink and source.\n")
                .append("As javax.sound.sampled mixers (vendor ").append(MixerRegistry.VENDOR)
                .append(") they are named \"DESCRIPTION [NAME]\", beside the mixer \"")
                .append(MixerRegistry.DEFAULT_MIXER_NAME).append("\" of the defaults; --device takes either name.\n")
                .append("A program picks one by its name from AudioSystem.getMixerInfo(), or names it for\n")
                .append("AudioSystem.getSourceDataLine, getTargetDataLine and getClip (needed on the module path,\n")
                .append("where the JDK's own mixers come first):\n")
                .append("  -Djavax.sound.sampled.SourceDataLine=qor.audio.pulse.PulseMixerProvider#NAME\n")
                .append("  (likewise javax.sound.sampled.TargetDataLine and javax.sound.sampled.Clip; NAME ")
                .append(MixerRegistry.DEFAULT_MIXER_NAME).append(" for the defaults)\n");
        System.out.print(out);
        return 0;
    }

    /**
     * This provider's mixer of the device (null: of the default devices);
     * kind names what was looked for ("sink", "source").
     */
    private static Mixer mixer(String device, String kind, Problems problems) throws LineUnavailableException {
        String name = device == null ? MixerRegistry.DEFAULT_MIXER_NAME : device;
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (MixerRegistry.VENDOR.equals(i.getVendor()) && (i.getName().equals(name)
                    || name.equals(MixerRegistry.deviceName(i))))
                return AudioSystem.getMixer(i);
        if (MixerRegistry.devices() == null) throw new LineUnavailableException(problems.noServerText());
        throw new LineUnavailableException("no " + kind + " named " + name + " (" + JAR + " devices lists them)");
    }

    static int play(File file, String device, Problems problems)
            throws IOException, UnsupportedAudioFileException, LineUnavailableException {
        try (AudioInputStream in0 = audioStream(file)) {
            AudioInputStream in = in0;
            AudioFormat f = in.getFormat();
            if (!MixerRegistry.takes(f)) {
                AudioFormat pcm = new AudioFormat(f.getSampleRate(), 16, f.getChannels(), true, false);
                in = AudioSystem.getAudioInputStream(pcm, in0);
                f = pcm;
            }
            SourceDataLine line = (SourceDataLine) mixer(device, "sink", problems)
                    .getLine(new DataLine.Info(SourceDataLine.class, f));
            line.open(f);
            try {
                double total = in.getFrameLength() > 0 ? in.getFrameLength() / f.getFrameRate() : -1;
                byte[] buf = new byte[Math.max(f.getFrameSize(), line.getBufferSize() / 2 / f.getFrameSize() * f.getFrameSize())];
                line.start();
                long frames = 0;
                long lastShown = 0;
                int n;
                while ((n = in.readNBytes(buf, 0, buf.length)) > 0) {
                    n -= n % f.getFrameSize();
                    line.write(buf, 0, n);
                    frames += n / f.getFrameSize();
                    if (System.nanoTime() - lastShown > 200_000_000L) {
                        lastShown = System.nanoTime();
                        progress("playing", file.getName(), line.getMicrosecondPosition() / 1e6, total);
                    }
                }
                line.drain();
                progress("played", file.getName(), frames / f.getFrameRate(), total);
                System.out.println();
            } finally {
                line.close();
            }
        }
        return 0;
    }

    private static AudioInputStream audioStream(File file) throws IOException, UnsupportedAudioFileException {
        if (!file.isFile()) throw new IOException("no file " + file);
        try {
            return AudioSystem.getAudioInputStream(file);
        } catch (UnsupportedAudioFileException e) {
            throw new UnsupportedAudioFileException(file + ": not an audio file this JDK reads (WAV, AIFF, AU)");
        }
    }

    static int record(File file, double seconds, String device, Problems problems)
            throws IOException, LineUnavailableException {
        AudioFormat f = new AudioFormat(44100f, 16, 2, true, false);
        TargetDataLine line = (TargetDataLine) mixer(device, "source", problems)
                .getLine(new DataLine.Info(TargetDataLine.class, f));
        line.open(f);
        long want = Math.round(seconds * f.getFrameRate()) * f.getFrameSize();
        byte[] data = new byte[(int) want];
        try {
            line.start();
            int got = 0;
            int chunk = Math.max(f.getFrameSize(), line.getBufferSize() / 4 / f.getFrameSize() * f.getFrameSize());
            long lastShown = 0;
            while (got < data.length) {
                int n = line.read(data, got, Math.min(chunk, data.length - got));
                if (n <= 0 && !line.isOpen()) break;
                got += n;
                if (System.nanoTime() - lastShown > 200_000_000L) {
                    lastShown = System.nanoTime();
                    progress("recording", file.getName(), got / f.getFrameSize() / f.getFrameRate(), seconds);
                }
            }
            line.stop();
            progress("recorded", file.getName(), got / f.getFrameSize() / f.getFrameRate(), seconds);
            System.out.println();
            try (AudioInputStream out = new AudioInputStream(new ByteArrayInputStream(data, 0, got), f,
                    got / f.getFrameSize())) {
                AudioSystem.write(out, AudioFileFormat.Type.WAVE, file);
            }
        } finally {
            line.close();
        }
        return 0;
    }

    /** One progress line, rewritten in place. */
    private static void progress(String what, String name, double at, double total) {
        String of = total > 0 ? String.format(Locale.ROOT, " of %.1f s", total) : "";
        System.out.printf(Locale.ROOT, "\r%s %s: %.1f s%s   ", what, name, at, of);
        System.out.flush();
    }
}
