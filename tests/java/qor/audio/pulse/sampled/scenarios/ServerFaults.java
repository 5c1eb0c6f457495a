package qor.audio.pulse.sampled.scenarios;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.Port;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * A javax.sound.sampled program whose server misbehaves under it, on a
 * private server (PULSE_SERVER) that this program kills, restarts, stops
 * or that never answers. Arguments: the fault, the server's directory, the
 * project's root.
 *
 * <pre>
 *   kill | restart | sigstop      lines blocked in every blocking call, then the fault
 *   hung                          queries against a server that accepts and never answers
 *   stopped                       queries against a stopped server (SIGSTOP), then SIGCONT
 * </pre>
 * It prints, times in ms from the fault:
 * <pre>
 *   returned CALL MS              a call blocked at the fault returned
 *   hung CALL                     it had not returned 20 s after the fault
 *   events LINE TYPE@MS ...       each line's events after the fault
 *   dead writes N                 write calls on line "play" while it had no server
 *   lines left N                  lines the mixers still list at the end
 *   refused KIND MS MESSAGE       kill: a line of that kind refused to open while the server was away
 *   opened KIND                   kill: one that opened all the same
 *   heard again BOOL              the playing line's noise reached the restarted pipe sink
 *   monotonic BOOL                the playing line's position never went back
 *   query MS                      one AudioSystem query (hung, stopped)
 *   picked up MS                  the stopped server's mixers were listed, after SIGCONT
 *   done
 * </pre>
 */
public final class ServerFaults {
    static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);
    static final long WATCHDOG_MS = 20_000;

    private static volatile long t0;
    private static final Map<String, List<String>> EVENTS = new ConcurrentHashMap<>();
    private static final Map<String, Long> RETURNED = new ConcurrentHashMap<>();

    private ServerFaults() {}

    static long sinceFault() {
        return TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - t0);
    }

    public static void main(String[] a) throws Exception {
        String fault = a[0];
        // Lines give up on a server that stays away after this long; the
        // other faults keep the default, time enough for a restart.
        if (fault.equals("kill")) System.setProperty("qor.pulse.graceMillis", "1500");
        Path dir = Path.of(a[1]);
        Path root = Path.of(a[2]);
        if (fault.equals("hung")) {
            queries(null);
        } else if (fault.equals("stopped")) {
            long pid = pid(dir);
            signal("STOP", pid);
            queries(pid);
        } else {
            lines(fault, dir, root);
        }
        System.out.println("done");
        System.exit(0);
    }

    /** This provider's mixer of a device (its name, or "Description [name]"), at once; IllegalStateException when none. */
    static Mixer mixer(String name) {
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if ((i.getName().equals(name) || i.getName().endsWith(" [" + name + "]")) && i.getVendor().equals("qor-pulse"))
                return AudioSystem.getMixer(i);
        throw new IllegalStateException("no mixer " + name);
    }

    private static void listen(String name, Line l) {
        List<String> list = java.util.Collections.synchronizedList(new ArrayList<>());
        EVENTS.put(name, list);
        l.addLineListener(e -> {
            if (t0 != 0) list.add(e.getType() + "@" + sinceFault());
        });
    }

    interface Blocking {
        void run() throws Exception;
    }

    private static Thread blocked(String name, Blocking call) {
        Thread t = new Thread(() -> {
            try {
                call.run();
            } catch (Exception e) {
                // returned all the same
            }
            if (t0 != 0) RETURNED.put(name, sinceFault());
        }, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    private static void awaitBlocked(Thread... ts) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(2); // a transfer sleeps in native code: RUNNABLE
        for (Thread t : ts) {
            while (t.getState() != Thread.State.WAITING && t.getState() != Thread.State.TIMED_WAITING
                    && System.nanoTime() < end) Thread.sleep(5);
        }
        Thread.sleep(300);
    }

    public static long pid(Path dir) throws IOException {
        Path f = Files.exists(dir.resolve("pulse.pid")) ? dir.resolve("pulse.pid") : dir.resolve("server.pid");
        return Long.parseLong(Files.readString(f).trim());
    }

    public static void signal(String sig, long pid) throws Exception {
        new ProcessBuilder("kill", "-" + sig, String.valueOf(pid)).inheritIO().start().waitFor();
    }

    public static void script(Path root, String... args) throws Exception {
        List<String> cmd = new ArrayList<>();
        cmd.add(root.resolve("scripts/test-server").toString());
        cmd.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD);
        // The server is not under test: no sanitizer runtime for it.
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ASAN_OPTIONS");
        pb.environment().remove("UBSAN_OPTIONS");
        if (pb.start().waitFor() != 0) throw new IllegalStateException("test-server " + args[0] + " failed");
    }

    private static byte[] noise(int n, long seed) {
        byte[] b = new byte[n];
        new java.util.Random(seed).nextBytes(b);
        return b;
    }

    private static void lines(String fault, Path dir, Path root) throws Exception {
        byte[] pattern = noise(4410 * 4, 11); // 100 ms
        SourceDataLine play = (SourceDataLine) mixer("pipe1").getLine(new DataLine.Info(SourceDataLine.class, CD));
        SourceDataLine held = (SourceDataLine) mixer("null1").getLine(new DataLine.Info(SourceDataLine.class, CD));
        TargetDataLine rec = (TargetDataLine) mixer("pipesrc").getLine(new DataLine.Info(TargetDataLine.class, CD));
        Clip once = (Clip) mixer("null1").getLine(new Line.Info(Clip.class));
        Clip looped = (Clip) mixer("null1").getLine(new Line.Info(Clip.class));
        SourceDataLine late = (SourceDataLine) mixer("null1").getLine(new DataLine.Info(SourceDataLine.class, CD));
        // Got while the server answers, opened while it is away.
        Map<String, Line> toOpen = new java.util.LinkedHashMap<>();
        toOpen.put("playback", mixer("null1").getLine(new DataLine.Info(SourceDataLine.class, CD)));
        toOpen.put("capture", mixer("pipesrc").getLine(new DataLine.Info(TargetDataLine.class, CD)));
        toOpen.put("mixed-clip", mixer("null1").getLine(new Line.Info(Clip.class)));
        toOpen.put("own-clip", mixer("null1").getLine(new Line.Info(Clip.class)));
        for (Line.Info i : mixer("null1").getTargetLineInfo())
            if (i instanceof Port.Info) toOpen.put("port", mixer("null1").getLine(i));
        listen("play", play);
        listen("held", held);
        listen("rec", rec);
        listen("once", once);
        listen("looped", looped);

        play.open(CD, 4410 * 4);
        play.start();
        held.open(CD, 44100 * 4);
        held.write(new byte[44100 * 2], 0, 44100 * 2); // never started: its drain waits
        rec.open(CD);
        rec.start();
        once.open(CD, new byte[44100 * 4 * 10], 0, 44100 * 4 * 10);
        looped.open(CD, noise(44100 * 4, 3), 0, 44100 * 4);
        once.start();
        looped.loop(Clip.LOOP_CONTINUOUSLY);

        AtomicBoolean monotonic = new AtomicBoolean(true);
        AtomicBoolean end = new AtomicBoolean();
        Thread sampler = new Thread(() -> {
            long last = 0;
            while (!end.get()) {
                long at = play.getLongFramePosition();
                if (at < last) monotonic.set(false);
                last = at;
                try {
                    Thread.sleep(5);
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        sampler.setDaemon(true);
        sampler.start();

        byte[] tenSeconds = new byte[pattern.length * 100];
        for (int i = 0; i < 100; i++) System.arraycopy(pattern, 0, tenSeconds, i * pattern.length, pattern.length);
        AtomicLong deadWrites = new AtomicLong();
        Thread write = blocked("write", () -> play.write(tenSeconds, 0, tenSeconds.length));
        Thread drain = blocked("drain", held::drain);
        Thread read = blocked("read", () -> rec.read(new byte[44100 * 40], 0, 44100 * 40));
        Thread clipDrain = blocked("clip drain", once::drain);
        Thread clipLoop = blocked("clip loop", looped::drain);
        awaitBlocked(write, drain, read, clipDrain, clipLoop);

        long pid = pid(dir);
        long rawBefore = Files.size(dir.resolve("pipe1.raw"));
        t0 = System.nanoTime();
        Thread open = null;
        switch (fault) {
            case "kill":
            case "restart":
                signal("KILL", pid);
                open = blocked("open", () -> late.open(CD));
                break;
            case "sigstop":
                signal("STOP", pid);
                open = blocked("open", () -> late.open(CD));
                break;
            default:
                throw new IllegalArgumentException(fault);
        }
        // The program carries on as a player would: it writes the noise
        // again and again, whatever happened.
        Thread writer = new Thread(() -> {
            try {
                write.join();
            } catch (InterruptedException e) {
                return;
            }
            while (!end.get() && play.isOpen()) {
                if (!play.isActive()) deadWrites.incrementAndGet();
                play.write(pattern, 0, pattern.length);
            }
        });
        writer.setDaemon(true);
        writer.start();
        if (fault.equals("restart")) {
            if (Files.exists(dir.resolve("pulse.pid"))) script(root, "stop", dir.toString());
            script(root, "start", dir.toString());
            rawBefore = 0;
        } else if (fault.equals("sigstop")) {
            Thread.sleep(3000);
            signal("CONT", pid);
        }

        for (Thread t : new Thread[] {write, drain, read, clipDrain, clipLoop, open}) {
            t.join(Math.max(1, WATCHDOG_MS - sinceFault()));
            System.out.println(t.isAlive() ? "hung " + t.getName() : "returned " + t.getName() + " " + RETURNED.get(t.getName()));
        }

        if (fault.equals("kill")) opensWhileAway(toOpen);
        if (fault.equals("kill")) {
            long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(15);
            while ((play.isOpen() || rec.isOpen() || once.isOpen() || looped.isOpen() || held.isOpen())
                    && System.nanoTime() < until) Thread.sleep(20);
            Thread.sleep(200);
            int left = 0;
            for (String m : new String[] {"pipe1", "null1", "pipesrc"})
                left += mixerLines(m);
            System.out.println("lines left " + left);
            System.out.println("dead writes " + deadWrites.get());
        } else {
            long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
            boolean heard = false;
            Path raw = dir.resolve("pipe1.raw");
            while (!heard && System.nanoTime() < until) {
                Thread.sleep(100);
                byte[] got = Files.readAllBytes(raw);
                heard = indexOf(got, (int) Math.min(rawBefore, got.length), pattern) >= 0;
            }
            System.out.println("heard again " + heard);
            System.out.println("monotonic " + monotonic.get());
            // Events still on their way to the listeners.
            Thread.sleep(300);
        }
        end.set(true);
        for (Map.Entry<String, List<String>> e : new java.util.TreeMap<>(EVENTS).entrySet()) {
            synchronized (e.getValue()) {
                System.out.println("events " + e.getKey() + " " + String.join(" ", e.getValue()));
            }
        }
    }

    /**
     * Opens each line while the server is away (the clips in the mix that
     * the open clips still hold, and on a line of their own): "refused KIND
     * MS MESSAGE" with the time the open took, or "opened KIND".
     */
    private static void opensWhileAway(Map<String, Line> lines) {
        AudioFormat ulaw = new AudioFormat(AudioFormat.Encoding.ULAW, 44100f, 8, 2, 2, 44100f, false);
        for (Map.Entry<String, Line> e : lines.entrySet()) {
            Line l = e.getValue();
            long start = System.nanoTime();
            try {
                if (e.getKey().equals("mixed-clip")) ((Clip) l).open(CD, new byte[4 * 4410], 0, 4 * 4410);
                else if (e.getKey().equals("own-clip")) ((Clip) l).open(ulaw, new byte[2 * 4410], 0, 2 * 4410);
                else l.open();
                System.out.println("opened " + e.getKey());
                l.close();
            } catch (LineUnavailableException refused) {
                System.out.println("refused " + e.getKey() + " "
                        + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start) + " " + refused.getMessage());
            }
        }
    }

    private static int mixerLines(String name) {
        try {
            Mixer m = mixer(name);
            return m.getSourceLines().length + m.getTargetLines().length;
        } catch (IllegalStateException gone) {
            return 0;
        }
    }

    static int indexOf(byte[] hay, int from, byte[] needle) {
        outer:
        for (int i = from; i + needle.length <= hay.length; i++) {
            for (int j = 0; j < needle.length; j++) if (hay[i + j] != needle[j]) continue outer;
            return i;
        }
        return -1;
    }

    /**
     * The AudioSystem queries a program makes at its start (none of them
     * opens a line: the JDK's own mixers may reach the same server through
     * ALSA), each timed, three times over. With a server given, it has been
     * stopped (SIGSTOP) first and is let go on (SIGCONT) after the queries:
     * its mixers are listed soon after.
     */
    private static void queries(Long stoppedPid) throws Exception {
        t0 = System.nanoTime();
        for (int i = 0; i < 3; i++) {
            long start = System.nanoTime();
            AudioSystem.getMixerInfo();
            System.out.println("query " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start));
            start = System.nanoTime();
            AudioSystem.getSourceLineInfo(new Line.Info(SourceDataLine.class));
            System.out.println("query " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start));
            start = System.nanoTime();
            AudioSystem.isLineSupported(new Line.Info(Clip.class));
            System.out.println("query " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start));
        }
        if (stoppedPid == null) return;
        signal("CONT", stoppedPid);
        long cont = System.nanoTime();
        long until = cont + TimeUnit.SECONDS.toNanos(20);
        while (System.nanoTime() < until) {
            for (Mixer.Info i : AudioSystem.getMixerInfo()) {
                if (i.getVendor().equals("qor-pulse")) {
                    System.out.println("picked up " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - cont));
                    return;
                }
            }
            Thread.sleep(50);
        }
        System.out.println("not picked up");
    }
}
