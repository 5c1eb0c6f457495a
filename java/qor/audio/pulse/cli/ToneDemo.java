package qor.audio.pulse.cli;

import java.io.IOException;
import qor.audio.pulse.PulseException;
import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseSourceDataLine;
import qor.audio.pulse.PulseTargetDataLine;

/**
 * Plays a short tone on a sink and records it back from that sink's monitor
 * through the library, then says what it heard: level and frequency.
 */
final class ToneDemo {
    private static final int RATE = 44100;
    private static final double FREQUENCY = 440.0;
    private static final double AMPLITUDE = 0.5; // -6 dBFS peak

    private ToneDemo() {}

    /** Returns the process exit status. */
    static int run(String sink) throws InterruptedException, IOException {
        try (PulseMixerProvider p = new PulseMixerProvider()) {
            p.start("qor-pulse tone demo", "audio-card");
            if (!p.awaitReady(5000)) {
                System.out.println("No sound server reachable.");
                return 1;
            }
            if (sink == null) {
                PulseMixerProvider.Devices d = p.devices(5000);
                if (d.sinks.isEmpty()) {
                    System.out.println("The server has no sink to play on.");
                    return 1;
                }
                sink = d.sinks.get(0).name;
            }
            short[] heard = playAndRecord(p, sink);
            report(sink, heard);
            return 0;
        }
    }

    private static short[] playAndRecord(PulseMixerProvider p, String sink) throws InterruptedException, IOException {
        try (PulseTargetDataLine rec = new PulseTargetDataLine(p); PulseSourceDataLine play = new PulseSourceDataLine(p)) {
            // Mono 16-bit on both sides; the server converts to and from the sink's own format.
            rec.open(sink + ".monitor", RATE, 16, 16, 1, false, RATE / 10 * 2, -1);
            play.open(sink, RATE, 16, 16, 1, false);
            if (!rec.awaitReady(5000) || !play.awaitReady(5000))
                throw new PulseException("The streams did not become ready");

            byte[] tone = tone(RATE); // one second
            byte[] recorded = new byte[RATE * 2 * 2];
            int got = 0;
            int written = 0;
            play.cork(false);
            long end = System.nanoTime() + 3_000_000_000L;
            boolean drainRequested = false;
            byte[] chunk = new byte[8192];
            while (System.nanoTime() < end && got < recorded.length) {
                if (written < tone.length) {
                    int room = play.available();
                    int n = Math.min(room, tone.length - written);
                    if (n > 0) {
                        play.write(tone, written, n);
                        written += n;
                    }
                } else if (!drainRequested) {
                    play.drain();
                    drainRequested = true;
                }
                int n = rec.read(chunk, 0, Math.min(chunk.length, recorded.length - got));
                if (n > 0) {
                    System.arraycopy(chunk, 0, recorded, got, n);
                    got += n;
                } else {
                    Thread.sleep(5);
                }
                if (drainRequested && play.events().count("drained 1") > 0 && got > tone.length + RATE / 2) break;
            }
            short[] samples = new short[got / 2];
            for (int i = 0; i < samples.length; i++)
                samples[i] = (short) ((recorded[2 * i] & 0xff) | (recorded[2 * i + 1] << 8));
            return samples;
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
