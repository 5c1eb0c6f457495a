package qor.bench;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.Locale;
import java.util.function.Predicate;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * Lines of one javax.sound.sampled provider, reached only through the
 * standard API: the mixers are told apart by the package of their class.
 */
final class JavaSoundKit extends Kit {
    private final String label;
    private final List<Mixer> mixers = new ArrayList<>();
    private final Mixer playMixer;
    private final Mixer recordMixer;
    /** Streams of this process already placed on their device. */
    private final Set<Integer> placedInputs = new HashSet<>();
    private final Set<Integer> placedOutputs = new HashSet<>();
    /** Lines opened for each device whose streams are moved there. */
    private final Map<String, Integer> wantedInputs = new HashMap<>();
    private final Map<String, Integer> wantedOutputs = new HashMap<>();

    private JavaSoundKit(String label, Predicate<Mixer> owns, String missing) throws Unavailable {
        this.label = label;
        for (Mixer.Info info : AudioSystem.getMixerInfo()) {
            Mixer m = AudioSystem.getMixer(info);
            if (owns.test(m)) {
                mixers.add(m);
            }
        }
        playMixer = pick(mixers, SourceDataLine.class, SINK);
        recordMixer = pick(mixers, TargetDataLine.class, SOURCE);
        if (playMixer == null || recordMixer == null) {
            throw new Unavailable(missing + " (mixers: " + names(mixers) + ")");
        }
    }

    /** The provider of this project: its classes live in qor.audio.pulse. */
    static JavaSoundKit thisProvider() throws Unavailable {
        return new JavaSoundKit("this provider",
                m -> m.getClass().getName().startsWith("qor.audio.pulse."),
                "no mixer of this provider offers the lines (is the jar on the class path, the server reachable?)");
    }

    /** The JDK's own provider ("Direct Audio Device", through ALSA). */
    static JavaSoundKit jdkProvider() throws Unavailable {
        return new JavaSoundKit("JDK provider",
                m -> m.getClass().getName().startsWith("com.sun.media.sound."),
                "the JDK's provider finds no ALSA device for the lines (is ALSA's pulse plugin set up?)");
    }

    /**
     * The mixer for a device: the one named after it, else one whose
     * description names it, else the default device's.
     */
    private static Mixer pick(List<Mixer> mixers, Class<? extends Line> lineClass, String device) {
        DataLine.Info want = new DataLine.Info(lineClass, Pcm.FORMAT);
        Mixer best = null;
        int bestScore = -1;
        for (Mixer m : mixers) {
            if (!m.isLineSupported(want)) {
                continue;
            }
            Mixer.Info i = m.getMixerInfo();
            int score = 0;
            if (i.getName().equals(device)) {
                score = 4;
            } else if (hasToken(i.getName(), device)) {
                score = 3;
            } else if (hasToken(i.getDescription(), device)) {
                score = 2;
            } else if ((i.getName() + " " + i.getDescription()).toLowerCase(Locale.ROOT).contains("default")) {
                score = 1;
            }
            if (score > bestScore) {
                best = m;
                bestScore = score;
            }
        }
        return best;
    }

    private static boolean hasToken(String text, String token) {
        if (text == null) {
            return false;
        }
        for (String t : text.split("[^A-Za-z0-9._-]+")) {
            if (t.equals(token)) {
                return true;
            }
        }
        return false;
    }

    private static String names(List<Mixer> mixers) {
        List<String> out = new ArrayList<>();
        for (Mixer m : mixers) {
            out.add('"' + m.getMixerInfo().getName() + '"');
        }
        return out.isEmpty() ? "none" : String.join(", ", out);
    }

    /**
     * The mixer for a device, and whether its lines land there by
     * themselves: a mixer that is not named after the device is the
     * default device's, whose streams the server puts on null1.
     */
    private Mixer mixerFor(Class<? extends Line> lineClass, String device, Mixer usual, String usualDevice) {
        Mixer m = device.equals(usualDevice) ? usual : pick(mixers, lineClass, device);
        return m == null ? usual : m;
    }

    /**
     * Puts the stream a line just opened on {@code device} when its mixer
     * is not that device's: the new stream of this process, found in the
     * server's listing, is moved there (see {@link #settle}).
     */
    private void place(Mixer m, boolean playback, String device) throws Exception {
        String name = m.getMixerInfo().getName();
        if (name.equals(device) || name.endsWith(" [" + device + "]")) {
            return;
        }
        if (control == null) {
            if (!device.equals(playback ? SINK : SOURCE)) {
                throw new LineUnavailableException("no mixer for " + device + " and no command socket to move "
                        + "the stream there");
            }
            return;
        }
        (playback ? wantedInputs : wantedOutputs).merge(device, 1, Integer::sum);
        for (int attempt = 0; attempt < 50; attempt++) {
            if (settle(playback) > 0) {
                return;
            }
            Thread.sleep(20);
        }
        System.err.println("bench: the stream of a line on " + device + " was not found in the server's listing");
    }

    /**
     * Moves this process's streams not seen before to the devices that
     * have fewer of them than lines were opened for; returns how many it
     * found. A stream that a line replaces by a new one (ALSA's pulse
     * plugin makes a new stream when the device is prepared again, on the
     * server's default device) leaves its device one short, and the new
     * one goes back there.
     */
    synchronized int settle(boolean playback) throws Exception {
        Map<String, Integer> wanted = playback ? wantedInputs : wantedOutputs;
        Set<Integer> placed = playback ? placedInputs : placedOutputs;
        if (control == null || wanted.isEmpty()) {
            return 0;
        }
        Map<Integer, String> streams = control.ownStreams(playback);
        Map<String, Integer> have = new HashMap<>();
        for (Map.Entry<Integer, String> e : streams.entrySet()) {
            if (placed.contains(e.getKey())) {
                have.merge(e.getValue(), 1, Integer::sum);
            }
        }
        int found = 0;
        for (Map.Entry<Integer, String> e : streams.entrySet()) {
            if (!placed.add(e.getKey())) {
                continue;
            }
            found++;
            String best = e.getValue();
            int deficit = wanted.getOrDefault(best, 0) - have.getOrDefault(best, 0);
            for (Map.Entry<String, Integer> w : wanted.entrySet()) {
                int d = w.getValue() - have.getOrDefault(w.getKey(), 0);
                if (d > deficit) {
                    best = w.getKey();
                    deficit = d;
                }
            }
            if (!best.equals(e.getValue())) {
                control.move(playback, e.getKey(), best);
            }
            have.merge(best, 1, Integer::sum);
        }
        return found;
    }

    @Override
    int settle() throws Exception {
        return settle(true) + settle(false);
    }

    /** The mixer for the clips: the one of the playback lines, if it offers clips. */
    Mixer clipMixer() {
        DataLine.Info want = new DataLine.Info(Clip.class, Pcm.FORMAT);
        if (playMixer.isLineSupported(want)) {
            return playMixer;
        }
        return pick(mixers, Clip.class, SINK);
    }

    @Override
    Player openPlayer(String sink, int bufferMs, int leadMs) throws Exception {
        Mixer m = mixerFor(SourceDataLine.class, sink, playMixer, SINK);
        SourceDataLine line = (SourceDataLine) m.getLine(new DataLine.Info(SourceDataLine.class, Pcm.FORMAT));
        line.open(Pcm.FORMAT, Pcm.bytesForMs(bufferMs));
        line.start();
        try {
            place(m, true, sink);
        } catch (Exception e) {
            line.close();
            throw e;
        }
        return new Player() {
            @Override
            public long write(byte[] b, int off, int len) {
                long t = System.nanoTime();
                line.write(b, off, len);
                return t;
            }

            @Override
            public long microsecondPosition() {
                return line.getMicrosecondPosition();
            }

            @Override
            public String describe() {
                return String.format(Locale.ROOT, "line buffer %.1f ms", Pcm.msForBytes(line.getBufferSize()));
            }

            @Override
            public void close() {
                line.stop();
                line.flush();
                line.close();
            }
        };
    }

    @Override
    Recorder openRecorder(String source, int bufferMs) throws Exception {
        Mixer m = mixerFor(TargetDataLine.class, source, recordMixer, SOURCE);
        TargetDataLine line = (TargetDataLine) m.getLine(new DataLine.Info(TargetDataLine.class, Pcm.FORMAT));
        line.open(Pcm.FORMAT, Pcm.bytesForMs(bufferMs));
        line.start();
        try {
            place(m, false, source);
        } catch (Exception e) {
            line.close();
            throw e;
        }
        return new Recorder() {
            @Override
            public int read(byte[] b, int off, int len) {
                return line.isOpen() ? line.read(b, off, len) : -1;
            }

            @Override
            public void close() {
                line.stop();
                line.flush();
                line.close();
            }
        };
    }

    @Override
    List<Long> cpuPids() {
        return List.of(ProcessHandle.current().pid());
    }

    @Override
    String describe() {
        return label + ": play \"" + playMixer.getMixerInfo().getName() + "\", record \""
                + recordMixer.getMixerInfo().getName() + "\" (" + playMixer.getClass().getName() + ")";
    }

    @Override
    boolean isJvm() {
        return true;
    }
}
