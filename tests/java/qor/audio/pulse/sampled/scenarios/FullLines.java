package qor.audio.pulse.sampled.scenarios;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * Lines whose buffers are full or empty when the server goes, on a private
 * server (PULSE_SERVER) that this program kills, terminates or stops:
 * a started capture line that is never read (its buffer full of the
 * monitor's silence), a started playback line never written to, and one
 * written full and never started. After the fault the lines are closed one
 * by one, then the server comes back on the same socket and a new line
 * plays and a new one records. Arguments: the fault (kill, term, sigstop),
 * the server's directory, the project's root.
 *
 * <p>It prints, times in ms:
 * <pre>
 *   closed LINE MS          close() returned after MS
 *   hung LINE               close() had not returned after 10 s
 *   events LINE TYPE ...    the line's events from the fault on
 *   back MS                 the mixers were listed again MS after the server's return
 *   not back                they were not, 20 s after it
 *   played FRAMES WRITTEN   a new playback line's position after its drain, and what it wrote
 *   recorded BYTES          what a new capture line read
 *   done
 * </pre>
 */
public final class FullLines {
    static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);
    static final int BUFFER = 17640; // 100 ms

    private static volatile boolean faulted;

    private FullLines() {}

    public static void main(String[] a) throws Exception {
        String fault = a[0];
        Path dir = Path.of(a[1]);
        Path root = Path.of(a[2]);
        Map<String, DataLine> lines = new LinkedHashMap<>();
        Map<String, List<String>> events = new LinkedHashMap<>();
        lines.put("unread", (TargetDataLine) ServerFaults.mixer("default").getLine(new DataLine.Info(TargetDataLine.class, CD)));
        lines.put("unwritten", (SourceDataLine) ServerFaults.mixer("null1").getLine(new DataLine.Info(SourceDataLine.class, CD)));
        lines.put("full", (SourceDataLine) ServerFaults.mixer("null1").getLine(new DataLine.Info(SourceDataLine.class, CD)));
        for (Map.Entry<String, DataLine> e : lines.entrySet()) {
            List<String> list = Collections.synchronizedList(new ArrayList<>());
            events.put(e.getKey(), list);
            e.getValue().addLineListener(ev -> {
                if (faulted) list.add(ev.getType().toString());
            });
        }
        ((TargetDataLine) lines.get("unread")).open(CD, BUFFER);
        lines.get("unread").start();
        ((SourceDataLine) lines.get("unwritten")).open(CD, BUFFER);
        lines.get("unwritten").start();
        SourceDataLine full = (SourceDataLine) lines.get("full");
        full.open(CD, BUFFER);
        full.write(new byte[full.available()], 0, full.available());
        Thread.sleep(1000);

        long pid = ServerFaults.pid(dir);
        faulted = true;
        switch (fault) {
            case "kill":
                ServerFaults.signal("KILL", pid);
                Thread.sleep(1500);
                break;
            case "term":
                ServerFaults.signal("TERM", pid);
                Thread.sleep(1500);
                break;
            case "sigstop":
                // Until the provider has given up on the server: the capture line stops.
                ServerFaults.signal("STOP", pid);
                long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
                while (lines.get("unread").isActive() && System.nanoTime() < until) Thread.sleep(20);
                Thread.sleep(200);
                break;
            default:
                throw new IllegalArgumentException(fault);
        }
        for (Map.Entry<String, DataLine> e : lines.entrySet()) {
            long start = System.nanoTime();
            Thread t = new Thread(e.getValue()::close, "close " + e.getKey());
            t.setDaemon(true);
            t.start();
            t.join(10_000);
            System.out.println(t.isAlive() ? "hung " + e.getKey()
                    : "closed " + e.getKey() + " " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start));
        }
        Thread.sleep(200);
        for (Map.Entry<String, List<String>> e : events.entrySet()) {
            synchronized (e.getValue()) {
                System.out.println("events " + e.getKey() + " " + String.join(" ", e.getValue()));
            }
        }

        if (fault.equals("sigstop")) {
            ServerFaults.signal("CONT", pid);
        } else {
            if (Files.exists(dir.resolve("pulse.pid"))) ServerFaults.script(root, "stop", dir.toString());
            ServerFaults.script(root, "start", dir.toString());
        }
        long back = System.nanoTime();
        Mixer sink = null;
        while (sink == null && System.nanoTime() - back < TimeUnit.SECONDS.toNanos(20)) {
            try {
                sink = ServerFaults.mixer("null1");
            } catch (IllegalStateException notYet) {
                Thread.sleep(50);
            }
        }
        if (sink == null) {
            System.out.println("not back");
        } else {
            System.out.println("back " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - back));
            played(sink);
            recorded();
        }
        System.out.println("done");
        System.exit(0);
    }

    /** A server that has just come back may still refuse a first open: tried for a few seconds. */
    private static <T extends Line> T opened(Mixer m, Class<T> kind) throws Exception {
        long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (true) {
            try {
                T l = kind.cast(m.getLine(new DataLine.Info(kind, CD)));
                if (l instanceof SourceDataLine) ((SourceDataLine) l).open(CD, BUFFER);
                else ((TargetDataLine) l).open(CD, BUFFER);
                return l;
            } catch (javax.sound.sampled.LineUnavailableException e) {
                if (System.nanoTime() > until) throw e;
                Thread.sleep(100);
            }
        }
    }

    private static void played(Mixer sink) throws Exception {
        SourceDataLine l = opened(sink, SourceDataLine.class);
        byte[] tone = new byte[4410 * 4 * 2]; // 200 ms
        for (int i = 0; i < tone.length / 4; i++) {
            short v = (short) (8000 * Math.sin(2 * Math.PI * 440 * i / 44100.0));
            tone[4 * i] = tone[4 * i + 2] = (byte) v;
            tone[4 * i + 1] = tone[4 * i + 3] = (byte) (v >> 8);
        }
        l.start();
        l.write(tone, 0, tone.length);
        l.drain();
        System.out.println("played " + l.getLongFramePosition() + " " + tone.length / 4);
        l.close();
    }

    private static void recorded() throws Exception {
        TargetDataLine l = opened(ServerFaults.mixer("default"), TargetDataLine.class);
        l.start();
        byte[] b = new byte[4410 * 4];
        int got = l.read(b, 0, b.length);
        System.out.println("recorded " + got);
        l.close();
    }

}
