package qor.audio.pulse.cli;

import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import qor.audio.pulse.sampled.DeviceKind;
import qor.audio.pulse.sampled.MixerRegistry;
import qor.audio.pulse.sampled.ServerDevices;

/**
 * Plays a short tone on a sink and records it back from that sink's monitor
 * through the javax.sound.sampled provider, as any program would, then says
 * what it heard: level and frequency.
 */
final class ToneDemo {
    private static final int RATE = 44100;
    private static final double FREQUENCY = 440.0;
    private static final double AMPLITUDE = 0.5; // -6 dBFS peak
    private static final AudioFormat MONO = new AudioFormat(RATE, 16, 1, true, false);

    private ToneDemo() {}

    /** Returns the process exit status. */
    static int run(String sink, Problems problems) throws InterruptedException, LineUnavailableException {
        ServerDevices d = MixerRegistry.devices();
        if (d == null) return problems.noServer("tone");
        if (sink != null) sink = Main.deviceFor(sink, Main.Use.TONE, problems);
        if (sink == null) sink = d.defaultSink;
        if (sink == null) {
            System.err.println("tone: the server has no sink to play on");
            return 1;
        }
        if (find(d, DeviceKind.MONITOR, sink + ".monitor") == null) {
            System.err.println("tone: the sink " + sink + " has no monitor source " + sink + ".monitor to record from");
            return 1;
        }
        short[] heard = playAndRecord(sink);
        report(sink, heard);
        return 0;
    }

    private static ServerDevices.Device find(ServerDevices d, DeviceKind kind, String name) {
        for (ServerDevices.Device dev : d.devices) if (dev.kind == kind && dev.name.equals(name)) return dev;
        return null;
    }

    private static Mixer mixer(String name) throws LineUnavailableException {
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (name.equals(MixerRegistry.deviceName(i))) return AudioSystem.getMixer(i);
        throw new LineUnavailableException("no mixer " + name);
    }

    private static short[] playAndRecord(String sink) throws InterruptedException, LineUnavailableException {
        // Mono 16-bit on both sides; the server converts to and from the sink's own format.
        TargetDataLine rec = (TargetDataLine) mixer(sink + ".monitor").getLine(new DataLine.Info(TargetDataLine.class,
                MONO));
        SourceDataLine play = (SourceDataLine) mixer(sink).getLine(new DataLine.Info(SourceDataLine.class, MONO));
        rec.open(MONO, RATE / 10 * 2);
        try {
            play.open(MONO);
            try {
                byte[] tone = tone(RATE); // one second
                byte[] recorded = new byte[RATE * 2 * 2];
                rec.start();
                play.start();
                Thread player = new Thread(() -> {
                    play.write(tone, 0, tone.length);
                    play.drain();
                }, "tone");
                player.start();
                int got = 0;
                long end = System.nanoTime() + 3_000_000_000L;
                while (System.nanoTime() < end && got < recorded.length
                        && (player.isAlive() || got < tone.length + RATE / 2)) {
                    got += rec.read(recorded, got, Math.min(RATE / 50 * 2, recorded.length - got));
                }
                player.join();
                short[] samples = new short[got / 2];
                for (int i = 0; i < samples.length; i++)
                    samples[i] = (short) ((recorded[2 * i] & 0xff) | (recorded[2 * i + 1] << 8));
                return samples;
            } finally {
                play.close();
            }
        } finally {
            rec.close();
        }
    }

    private static byte[] tone(int frames) {
        byte[] b = new byte[frames * 2];
        for (int i = 0; i < frames; i++) {
            int v = (int) Math.round(AMPLITUDE * 32767 * Math.sin(2 * Math.PI * FREQUENCY * i / RATE));
            b[2 * i] = (byte) v;
            b[2 * i + 1] = (byte) (v >> 8);
        }
        return b;
    }

    private static void report(String sink, short[] s) {
        // The part that carries sound: from the first to the last sample above -40 dBFS.
        int first = -1, last = -1;
        for (int i = 0; i < s.length; i++) {
            if (Math.abs(s[i]) > 328) {
                if (first < 0) first = i;
                last = i;
            }
        }
        if (first < 0 || last - first < RATE / 10) {
            System.out.printf("Played a %.0f Hz tone on %s and heard nothing back (%d samples recorded).%n",
                    FREQUENCY, sink, s.length);
            return;
        }
        double sum = 0;
        int crossings = 0;
        for (int i = first; i <= last; i++) {
            sum += (double) s[i] * s[i];
            if (i > first && (s[i - 1] < 0) != (s[i] < 0)) crossings++;
        }
        int n = last - first + 1;
        double rms = Math.sqrt(sum / n) / 32768.0;
        double seconds = (double) n / RATE;
        double frequency = crossings / 2.0 / seconds;
        System.out.printf("Played %.1f s of a %.0f Hz tone at %.1f dBFS on %s; heard back %.2f s of sound, "
                + "level %.1f dBFS RMS, frequency %.0f Hz.%n", 1.0, FREQUENCY,
                20 * Math.log10(AMPLITUDE / Math.sqrt(2)), sink, seconds, 20 * Math.log10(rms), frequency);
    }
}
