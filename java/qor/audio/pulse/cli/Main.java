package qor.audio.pulse.cli;

import java.io.Console;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.atomic.AtomicBoolean;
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
                + "  --device SINK     the sink, by a name that devices shows: the device's name, its\n"
                + "                    description, or its mixer's \"DESCRIPTION [NAME]\""));
        add(new Command("record", "record FILE --seconds N [--device SOURCE]", "records into an audio file", 1, 1,
                List.of("--seconds", "--device"),
                "Records N seconds from the source SOURCE, or from the server's default source, at\n"
                + "44.1 kHz, 16 bit, stereo, into FILE in the format its extension names: .wav, .au,\n"
                + ".aiff (or .aif), or .raw (or .pcm) for bare 16-bit little-endian PCM. The file is\n"
                + "written as the sound comes, and is complete when the recording ends early (Ctrl-C).\n"
                + "  --seconds N       how long, in seconds (a fraction is allowed), up to 10800\n"
                + "  --device SOURCE   the source (a monitor too), by a name that devices shows"));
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
                .append(MixerRegistry.DEFAULT_MIXER_NAME).append("\" of the defaults; --device (and tone) take\n")
                .append("the name, the description where no other device has it, or the mixer's name.\n")
                .append("A program picks one by its name from AudioSystem.getMixerInfo(), or names it for\n")
                .append("AudioSystem.getSourceDataLine, getTargetDataLine and getClip (needed on the module path,\n")
                .append("where the JDK's own mixers come first):\n")
                .append("  -Djavax.sound.sampled.SourceDataLine=qor.audio.pulse.PulseMixerProvider#NAME\n")
                .append("  (likewise javax.sound.sampled.TargetDataLine and javax.sound.sampled.Clip; NAME ")
                .append(MixerRegistry.DEFAULT_MIXER_NAME).append(" for the defaults)\n");
        System.out.print(out);
        return 0;
    }

    /** What a command plays on or records from. */
    enum Use {
        PLAY("play", "a sink"), RECORD("record", "a source or a monitor"), TONE("tone", "a sink");

        final String command, takes;

        Use(String command, String takes) {
            this.command = command;
            this.takes = takes;
        }

        boolean takes(DeviceKind k) {
            return this == RECORD ? k != DeviceKind.SINK : k == DeviceKind.SINK;
        }

        String kindName() {
            return this == RECORD ? "source" : "sink";
        }
    }

    private static String kindName(DeviceKind k) {
        return k == DeviceKind.SINK ? "sink" : k == DeviceKind.SOURCE ? "source" : "monitor";
    }

    /**
     * The server's name of the device that a name shown by devices stands
     * for: the device's name, its mixer's ("DESCRIPTION [NAME]"), or its
     * description where no other device of the kind has it; null for the
     * default devices ("default").
     *
     * @throws LineUnavailableException naming the problem: no server, no
     *         such device, one of the other direction, a description of more
     *         than one
     */
    static String deviceFor(String name, Use use, Problems problems) throws LineUnavailableException {
        if (name == null || name.equals(MixerRegistry.DEFAULT_MIXER_NAME)) return null;
        ServerDevices d = MixerRegistry.devices();
        if (d == null) throw new LineUnavailableException(problems.noServerText());
        List<ServerDevices.Device> found = new ArrayList<>();
        for (ServerDevices.Device dev : d.devices)
            if (dev.name.equals(name) || name.equals(dev.description + " [" + dev.name + "]")) found.add(dev);
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (MixerRegistry.VENDOR.equals(i.getVendor()) && i.getName().equals(name))
                for (ServerDevices.Device dev : d.devices)
                    if (dev.name.equals(MixerRegistry.deviceName(i)) && !found.contains(dev)) found.add(dev);
        if (found.isEmpty()) {
            for (ServerDevices.Device dev : d.devices) if (name.equals(dev.description)) found.add(dev);
            List<String> names = new ArrayList<>();
            for (ServerDevices.Device dev : found) if (use.takes(dev.kind)) names.add(dev.name);
            if (names.size() > 1)
                throw new LineUnavailableException(name + " describes more than one " + use.kindName() + ": "
                        + String.join(", ", names) + "; name one of them");
        }
        ServerDevices.Device other = null;
        for (ServerDevices.Device dev : found) {
            if (use.takes(dev.kind)) return dev.name;
            other = dev;
        }
        if (other != null)
            throw new LineUnavailableException(other.name + " is a " + kindName(other.kind) + "; " + use.command
                    + " takes " + use.takes);
        throw new LineUnavailableException("no " + use.kindName() + " named " + name + " (" + JAR
                + " devices lists them)");
    }

    /** This provider's mixer of a device's server name (null: of the default devices). */
    static Mixer mixer(String device, Problems problems) throws LineUnavailableException {
        for (Mixer.Info i : AudioSystem.getMixerInfo()) {
            if (!MixerRegistry.VENDOR.equals(i.getVendor())) continue;
            if (device == null ? i.getName().equals(MixerRegistry.DEFAULT_MIXER_NAME)
                    : device.equals(MixerRegistry.deviceName(i)))
                return AudioSystem.getMixer(i);
        }
        if (MixerRegistry.devices() == null) throw new LineUnavailableException(problems.noServerText());
        throw new LineUnavailableException("the mixer of " + (device == null ? "the default devices" : device)
                + " has gone");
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
            SourceDataLine line = (SourceDataLine) mixer(deviceFor(device, Use.PLAY, problems), problems)
                    .getLine(new DataLine.Info(SourceDataLine.class, f));
            line.open(f);
            try {
                double total = in.getFrameLength() > 0 ? in.getFrameLength() / f.getFrameRate() : -1;
                Progress progress = new Progress(file.getName(), total);
                byte[] buf = new byte[Math.max(f.getFrameSize(), line.getBufferSize() / 2 / f.getFrameSize() * f.getFrameSize())];
                line.start();
                long frames = 0;
                int n;
                while ((n = in.readNBytes(buf, 0, buf.length)) > 0) {
                    n -= n % f.getFrameSize();
                    line.write(buf, 0, n);
                    frames += n / f.getFrameSize();
                    progress.show("playing", line.getMicrosecondPosition() / 1e6);
                }
                line.drain();
                progress.done("played", frames / f.getFrameRate(), "");
            } finally {
                line.close();
            }
        }
        return 0;
    }

    private static AudioInputStream audioStream(File file) throws IOException, UnsupportedAudioFileException {
        if (file.isDirectory()) throw new IOException(file + " is a directory");
        if (!file.isFile()) throw new IOException("no file " + file);
        try {
            return AudioSystem.getAudioInputStream(file);
        } catch (UnsupportedAudioFileException e) {
            throw new UnsupportedAudioFileException(file + ": not an audio file this JDK reads (WAV, AIFF, AU)");
        }
    }

    /**
     * Records into the file as the sound comes, in constant memory: the
     * format its extension names, checked with the file and the device
     * before the recording starts. Ctrl-C ends it with the file complete.
     */
    static int record(File file, double seconds, String device, Problems problems)
            throws IOException, LineUnavailableException {
        if (file.isDirectory()) throw new IOException(file + " is a directory");
        RecordingFile.Kind kind = RecordingFile.kindOf(file);
        if (kind == null)
            throw new IOException("cannot write " + file.getName() + ": its extension names no format this records ("
                    + RecordingFile.EXTENSIONS + ")");
        checkWritable(file);
        AudioFormat f = RecordingFile.formatFor(kind, 44100f, 2);
        TargetDataLine line = (TargetDataLine) mixer(deviceFor(device, Use.RECORD, problems), problems)
                .getLine(new DataLine.Info(TargetDataLine.class, f));
        line.open(f);
        RecordingFile out;
        try {
            out = new RecordingFile(file, kind, f);
        } catch (IOException e) {
            line.close();
            throw e;
        }
        try {
            long want = Math.round(seconds * f.getFrameRate()) * f.getFrameSize();
            int fs = f.getFrameSize();
            byte[] buf = new byte[Math.max(fs, line.getBufferSize() / 4 / fs * fs)];
            Progress progress = new Progress(file.getName(), seconds);
            // Ctrl-C: the file's header is brought up to date before the JVM goes.
            AtomicBoolean interrupted = new AtomicBoolean();
            Thread hook = new Thread(() -> {
                interrupted.set(true);
                try {
                    out.finish();
                    progress.done("recorded", out.dataBytes() / fs / f.getFrameRate(), " (interrupted)");
                } catch (IOException e) {
                    System.err.println("record: " + e.getMessage());
                }
            }, "qor-pulse record");
            Runtime.getRuntime().addShutdownHook(hook);
            try {
                line.start();
                long got = 0, updated = System.nanoTime();
                while (got < want && !interrupted.get()) {
                    int n = line.read(buf, 0, (int) Math.min(buf.length, want - got));
                    if (n <= 0 && !line.isOpen()) break;
                    try {
                        out.write(buf, 0, n);
                        if (System.nanoTime() - updated > 1_000_000_000L) {
                            updated = System.nanoTime();
                            out.update();
                        }
                    } catch (IOException e) {
                        if (interrupted.get()) break;
                        throw e;
                    }
                    got += n;
                    progress.show("recording", got / fs / f.getFrameRate());
                }
                line.stop();
                if (interrupted.get()) return 1;
                out.finish();
                progress.done("recorded", got / fs / f.getFrameRate(), "");
            } finally {
                try {
                    Runtime.getRuntime().removeShutdownHook(hook);
                } catch (IllegalStateException shuttingDown) {
                    // the hook runs, or has
                }
            }
        } finally {
            try {
                out.finish();
            } finally {
                line.close();
            }
        }
        return 0;
    }

    /** The checks of a file to record into: in a directory, writable. */
    private static void checkWritable(File file) throws IOException {
        File dir = file.getAbsoluteFile().getParentFile();
        if (file.exists()) {
            if (!file.canWrite()) throw new IOException("cannot write " + file + ": permission denied");
        } else if (dir == null || !dir.isDirectory()) {
            throw new IOException("cannot write " + file + ": no directory " + dir);
        } else if (!dir.canWrite()) {
            throw new IOException("cannot write " + file + ": the directory " + dir + " is not writable");
        }
    }

    /**
     * Progress lines: on a terminal one line rewritten in place five times a
     * second; elsewhere (a pipe, a file) a line of its own every ten seconds.
     */
    private static final class Progress {
        private static final boolean TERMINAL = terminal();
        private final String name;
        private final double total;
        private long lastShown = System.nanoTime();

        Progress(String name, double total) {
            this.name = name;
            this.total = total;
        }

        void show(String what, double at) {
            long every = TERMINAL ? 200_000_000L : 10_000_000_000L;
            if (System.nanoTime() - lastShown < every) return;
            lastShown = System.nanoTime();
            print(what, at, "");
        }

        /** The last line, which ends with a line break. */
        synchronized void done(String what, double at, String note) {
            print(what, at, note);
            if (TERMINAL) System.out.println();
        }

        private synchronized void print(String what, double at, String note) {
            String of = total > 0 ? String.format(Locale.ROOT, " of %.1f s", total) : "";
            String line = String.format(Locale.ROOT, "%s %s: %.1f s%s%s", what, name, at, of, note);
            if (TERMINAL) System.out.print("\r" + line + "   ");
            else System.out.println(line);
            System.out.flush();
        }

        /** Whether standard output is a terminal (Java 22 on has a console for a pipe too, and says). */
        private static boolean terminal() {
            Console c = System.console();
            if (c == null) return false;
            try {
                return (Boolean) Console.class.getMethod("isTerminal").invoke(c);
            } catch (NoSuchMethodException before22) {
                return true;
            } catch (ReflectiveOperationException | ClassCastException e) {
                return false;
            }
        }
    }
}
