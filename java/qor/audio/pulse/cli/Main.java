package qor.audio.pulse.cli;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.util.Locale;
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
import qor.audio.pulse.sampled.DeviceKind;
import qor.audio.pulse.sampled.MixerRegistry;
import qor.audio.pulse.sampled.ServerDevices;

/**
 * A first look from the command line ({@code java -jar qor-pulse.jar ...}):
 * <pre>
 *   devices                                   the server's devices
 *   play FILE.wav [--device SINK]             plays a file
 *   record FILE.wav --seconds N [--device SOURCE]   records a WAV file (44.1 kHz, 16 bit, stereo)
 *   tone [SINK]                               plays a tone and records it back from the sink's monitor
 * </pre>
 * play and record go through javax.sound.sampled and this provider; without
 * --device they use the server's default devices.
 */
public final class Main {
    private static final String USAGE = "usage: devices | play FILE.wav [--device SINK]"
            + " | record FILE.wav --seconds N [--device SOURCE] | tone [SINK]";

    private Main() {}

    public static void main(String[] args) throws Exception {
        String cmd = args.length > 0 ? args[0] : "devices";
        int status;
        try {
            switch (cmd) {
                case "devices":
                    status = devices();
                    break;
                case "play":
                    status = args.length < 2 ? usage() : play(new File(args[1]), option(args, "--device"));
                    break;
                case "record": {
                    String seconds = option(args, "--seconds");
                    status = args.length < 2 || seconds == null ? usage()
                            : record(new File(args[1]), Double.parseDouble(seconds), option(args, "--device"));
                    break;
                }
                case "tone":
                    status = ToneDemo.run(args.length > 1 ? args[1] : null);
                    break;
                default:
                    status = usage();
            }
        } catch (LineUnavailableException | UnsupportedAudioFileException | IOException | IllegalArgumentException e) {
            System.err.println(cmd + ": " + e.getMessage());
            status = 1;
        }
        System.exit(status);
    }

    private static int usage() {
        System.err.println(USAGE);
        return 2;
    }

    private static String option(String[] args, String name) {
        for (int i = 2; i + 1 < args.length; i++) if (args[i].equals(name)) return args[i + 1];
        return null;
    }

    static int devices() {
        ServerDevices d = MixerRegistry.devices();
        if (d == null) {
            System.out.println("No sound server reachable.");
            return 1;
        }
        StringBuilder out = new StringBuilder();
        for (DeviceKind kind : DeviceKind.values()) {
            out.append(switch (kind) {
            case SINK -> "Playback devices (sinks):";
            case SOURCE -> "Capture devices (sources):";
            case MONITOR -> "Monitors of the sinks:";
            }).append('\n');
            for (ServerDevices.Device dev : d.devices) {
                if (dev.kind != kind) continue;
                boolean isDefault = dev.name.equals(kind.isSink() ? d.defaultSink : d.defaultSource);
                out.append(String.format(Locale.ROOT, "  %s %-24s %s (%d Hz, %d ch)%n", isDefault ? "*" : " ", dev.name,
                        dev.description, dev.rate, dev.channels));
            }
        }
        out.append("(* the default device; as javax.sound.sampled mixers, vendor ").append(MixerRegistry.VENDOR)
                .append(", they are named \"DESCRIPTION [NAME]\", beside the mixer \"")
                .append(MixerRegistry.DEFAULT_MIXER_NAME).append("\"; --device takes either name)\n");
        System.out.print(out);
        return 0;
    }

    /** This provider's mixer of the device, by the device's name or the mixer's (null: of the default devices). */
    private static Mixer mixer(String device) throws LineUnavailableException {
        String name = device == null ? MixerRegistry.DEFAULT_MIXER_NAME : device;
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (MixerRegistry.VENDOR.equals(i.getVendor()) && (i.getName().equals(name)
                    || name.equals(MixerRegistry.deviceName(i))))
                return AudioSystem.getMixer(i);
        throw new LineUnavailableException(device == null ? "no sound server reachable" : "no device named " + device);
    }

    static int play(File file, String device)
            throws IOException, UnsupportedAudioFileException, LineUnavailableException {
        try (AudioInputStream in0 = AudioSystem.getAudioInputStream(file)) {
            AudioInputStream in = in0;
            AudioFormat f = in.getFormat();
            if (!MixerRegistry.takes(f)) {
                AudioFormat pcm = new AudioFormat(f.getSampleRate(), 16, f.getChannels(), true, false);
                in = AudioSystem.getAudioInputStream(pcm, in0);
                f = pcm;
            }
            SourceDataLine line = (SourceDataLine) mixer(device).getLine(new DataLine.Info(SourceDataLine.class, f));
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

    static int record(File file, double seconds, String device) throws IOException, LineUnavailableException {
        if (!(seconds > 0)) throw new IllegalArgumentException("--seconds must be above 0");
        AudioFormat f = new AudioFormat(44100f, 16, 2, true, false);
        TargetDataLine line = (TargetDataLine) mixer(device).getLine(new DataLine.Info(TargetDataLine.class, f));
        line.open(f);
        long want = Math.round(seconds * f.getFrameRate()) * f.getFrameSize();
        if (want > Integer.MAX_VALUE - 8) throw new IllegalArgumentException("--seconds too large");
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
