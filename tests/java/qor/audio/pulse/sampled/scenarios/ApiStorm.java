package qor.audio.pulse.sampled.scenarios;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.stream.Collectors;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Clip;
import javax.sound.sampled.Control;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineListener;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.Port;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * The javax.sound.sampled API called at random, from several threads, on a
 * small pool of lines of every kind, with odd arguments, on a private
 * server (PULSE_SERVER). Arguments: the seed, the seconds to run, the
 * number of threads, "plain", "restart" (the server killed halfway and
 * started again on the same socket), "restart:K" (killed and started
 * again K times, spread evenly over the run) or "hang:K" (stopped K times,
 * spread likewise, for longer than the provider waits for an answer
 * before it gives the server up, then let go on: the provider hangs up and
 * connects again while the calls go on), the server's directory, the
 * project's root.
 *
 * <p>Each thread draws its calls from its own generator (the seed plus its
 * number), so a seed replays the same calls, if not the same interleaving.
 * With the restart, the calls pause for the kill, which finds the capture
 * lines started and unread (their buffers full).
 * A call that does not block on data must return within CALL_BOUND_MS; a
 * write, read or drain may wait for another thread's start, stop, flush or
 * close, and at the end every line is closed, which must end them all.
 *
 * <p>It prints:
 * <pre>
 *   seed S
 *   restarted K                     the server killed and started again (the Kth time)
 *   resumed K                       the server stopped and let go on (the Kth time)
 *   calls N refused M               calls made, and those that threw what the javadoc names
 *   unexpected CALL EXCEPTION       a call threw what its javadoc does not name (the first few)
 *   slow CALL MS                    a call that does not block took longer than the bound
 *   hung THREAD CALL                a thread still in a call after every line was closed
 *   stuck THREAD CALL MS            restart: a read or write under way at the kill and still in it at the
 *                                   end, MS after it began: longer than its bytes take, and those of the
 *                                   other reads and writes in the same line then, by STUCK_SLACK_MS
 *   pool KIND ok | failed WHY       each pooled line, opened and used plainly after the storm
 *   threads BEFORE AFTER            live threads before the storm and after its lines closed
 *   descriptors BEFORE AFTER        open descriptors, likewise
 *   streams N                       the server's streams after every line closed
 *   done
 * </pre>
 */
public final class ApiStorm {
    static final long CALL_BOUND_MS = 5000;
    /** How long "hang:K" stops the server: past the provider's 2 s wait for an answer, with its looks between. */
    static final long HANG_MS = 3500;
    static final long STUCK_SLACK_MS = 2000;
    static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);
    static final AudioFormat ULAW = new AudioFormat(AudioFormat.Encoding.ULAW, 8000f, 8, 1, 1, 8000f, false);
    /** Formats a program may well pass: plain ones, ones the server converts, and ones nobody plays. */
    static final AudioFormat[] FORMATS = {
        CD,
        new AudioFormat(48000f, 16, 1, true, true),
        new AudioFormat(22050f, 8, 1, false, false),
        new AudioFormat(96000f, 24, 2, true, false),
        new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, 44100f, 32, 2, 8, 44100f, false),
        ULAW,
        new AudioFormat(8000f, 16, 8, true, false),
        new AudioFormat(44100f, 12, 2, true, false),
        new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, 44100f, 16, 2, 5, 44100f, false),
        new AudioFormat(1e7f, 16, 2, true, false),
        new AudioFormat(new AudioFormat.Encoding("OPUS"), 48000f, 16, 2, 4, 48000f, false),
        new AudioFormat(44100f, 16, 40, true, false),
        new AudioFormat(AudioSystem.NOT_SPECIFIED, 16, 2, true, false),
        // Formats that describe no audio at all.
        new AudioFormat(AudioFormat.Encoding.ALAW, -1f, 0, -1, 1, -0.5f, true),
        new AudioFormat(AudioFormat.Encoding.PCM_UNSIGNED, Float.NaN, 8, 0, 0, Float.NaN, false),
        new AudioFormat(new AudioFormat.Encoding("NONE"), 44100f, 0, 2, 0, 44100f, false),
        new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, Float.POSITIVE_INFINITY, 16, -2, -4, 0f, false),
    };
    static final int[] SIZES = {-7, -1, 0, 1, 3, 4, 6, 64, 1000, 4096, 17640, 44100, 1 << 20, 1 << 26,
                                Integer.MAX_VALUE, AudioSystem.NOT_SPECIFIED};

    /** What each call's javadoc says it may throw; anything else is a fault. */
    static final Map<String, Set<Class<?>>> NAMED = Map.ofEntries(
            Map.entry("open", Set.of(LineUnavailableException.class, IllegalArgumentException.class,
                    IllegalStateException.class, SecurityException.class)),
            // Data past the array's end: what write and read name for it, as the JDK's clip throws.
            Map.entry("clip open", Set.of(LineUnavailableException.class, IllegalArgumentException.class,
                    IllegalStateException.class, SecurityException.class, ArrayIndexOutOfBoundsException.class)),
            Map.entry("clip open stream", Set.of(LineUnavailableException.class, IllegalArgumentException.class,
                    IllegalStateException.class, SecurityException.class, IOException.class)),
            Map.entry("write", Set.of(IllegalArgumentException.class, ArrayIndexOutOfBoundsException.class)),
            Map.entry("read", Set.of(IllegalArgumentException.class, ArrayIndexOutOfBoundsException.class)),
            Map.entry("setLoopPoints", Set.of(IllegalArgumentException.class)),
            Map.entry("getControl", Set.of(IllegalArgumentException.class)),
            Map.entry("setValue", Set.of(IllegalArgumentException.class)),
            Map.entry("getLine", Set.of(LineUnavailableException.class, IllegalArgumentException.class,
                    SecurityException.class)));

    static final String[] DATA_CALLS = {"write", "read", "drain"};

    private static final AtomicLong CALLS = new AtomicLong(), REFUSED = new AtomicLong();
    private static final List<String> FAULTS = java.util.Collections.synchronizedList(new ArrayList<>());
    /** The call each thread is in, and since when. */
    private static final Map<Thread, String> IN_CALL = new ConcurrentHashMap<>();
    /** The read or write each thread is in: its line, when it began, the time its bytes take (nanoTime units). */
    private static final Map<Thread, Object[]> IN_DATA_CALL = new ConcurrentHashMap<>();
    /** nanoTime of the last kill of the server; 0 before one. */
    private static volatile long killedAt;

    private static volatile boolean paused;

    private ApiStorm() {}

    private static void pause() {
        try {
            Thread.sleep(5);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** The pool: every kind of line, two of each but the port. */
    static final class Pool {
        final List<SourceDataLine> playback = new ArrayList<>();
        final List<TargetDataLine> capture = new ArrayList<>();
        final List<Clip> clips = new ArrayList<>();
        Port port;

        List<Line> all() {
            List<Line> l = new ArrayList<>(playback);
            l.addAll(capture);
            l.addAll(clips);
            if (port != null) l.add(port);
            return l;
        }
    }

    public static void main(String[] a) throws Exception {
        long seed = Long.parseLong(a[0]);
        long seconds = Long.parseLong(a[1]);
        int threads = Integer.parseInt(a[2]);
        int kills = a[3].equals("restart") ? 1 : a[3].startsWith("restart:") ? Integer.parseInt(a[3].substring(8)) : 0;
        int hangs = a[3].startsWith("hang:") ? Integer.parseInt(a[3].substring(5)) : 0;
        boolean restart = kills > 0 || hangs > 0;
        Path dir = Path.of(a[4]);
        Path root = Path.of(a[5]);
        System.out.println("seed " + seed);

        Pool pool = pool();
        // Every kind used once, so that the provider's threads that live on
        // (the connection's, the event dispatcher) are there before the count.
        for (Line l : pool.all()) {
            LineListener x = e -> { };
            l.addLineListener(x);
            use(l);
            l.removeLineListener(x);
        }
        for (Line l : pool.all()) l.close();
        Thread.sleep(500);
        int threadsBefore = liveThreads();
        int fdsBefore = descriptors();

        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        List<Thread> workers = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            Random r = new Random(seed + i);
            Thread t = new Thread(() -> {
                while (System.nanoTime() < end) {
                    while (paused) pause();
                    call(pool, r);
                }
            }, "storm-" + i);
            t.setDaemon(true);
            workers.add(t);
            t.start();
        }
        long began = end - TimeUnit.SECONDS.toNanos(seconds);
        for (int k = 1; k <= kills; k++) {
            long at = TimeUnit.SECONDS.toNanos(seconds) * k / (kills + 1);
            Thread.sleep(Math.max(0, TimeUnit.NANOSECONDS.toMillis(at - (System.nanoTime() - began))));
            // The kill finds the capture lines started and left unread,
            // their buffers full, the calls blocked on data still waiting.
            paused = true;
            Thread.sleep(200);
            for (TargetDataLine t : pool.capture) {
                try {
                    t.open(CD, 17640);
                } catch (IllegalStateException | LineUnavailableException alreadyOrNot) {
                    // as it was
                }
                t.start();
            }
            Thread.sleep(500);
            killedAt = System.nanoTime();
            ServerFaults.signal("KILL", ServerFaults.pid(dir));
            paused = false;
            Thread.sleep(300);
            if (Files.exists(dir.resolve("pulse.pid"))) ServerFaults.script(root, "stop", dir.toString());
            ServerFaults.script(root, "start", dir.toString());
            System.out.println("restarted " + k);
        }
        for (int k = 1; k <= hangs; k++) {
            long at = TimeUnit.SECONDS.toNanos(seconds) * k / (hangs + 1);
            Thread.sleep(Math.max(0, TimeUnit.NANOSECONDS.toMillis(at - (System.nanoTime() - began))));
            long pid = ServerFaults.pid(dir);
            ServerFaults.signal("STOP", pid);
            Thread.sleep(HANG_MS);
            ServerFaults.signal("CONT", pid);
            System.out.println("resumed " + k);
        }
        for (Thread t : workers) t.join(Math.max(1, TimeUnit.NANOSECONDS.toMillis(end - System.nanoTime())));
        if (kills > 0) stuck();
        // What still waits on data is ended by the close of its line.
        for (Line l : pool.all()) bounded("close", l::close);
        for (Thread t : workers) {
            t.join(CALL_BOUND_MS);
            if (t.isAlive()) {
                System.out.println("hung " + t.getName() + " " + IN_CALL.get(t));
                for (StackTraceElement e : t.getStackTrace()) System.out.println("    at " + e);
            }
        }
        // A call that was under way at that close (an open that waits for no
        // data) may have opened its line again after it: closed once more,
        // now that no worker runs.
        for (Line l : pool.all()) bounded("close", l::close);
        System.out.println("calls " + CALLS.get() + " refused " + REFUSED.get());
        synchronized (FAULTS) {
            for (String f : FAULTS.subList(0, Math.min(20, FAULTS.size()))) System.out.println(f);
        }

        // The pool works: after a restart, once the provider is back.
        if (restart) awaitMixers();
        for (Line l : pool.all()) {
            String kind = l.getLineInfo().getLineClass().getSimpleName();
            bounded("use", () -> {
                try {
                    use(l);
                    System.out.println("pool " + kind + " ok");
                } catch (Exception | AssertionError e) {
                    System.out.println("pool " + kind + " failed " + e);
                } finally {
                    l.close();
                }
            });
        }

        int threadsAfter = awaitAtMost(threadsBefore, ApiStorm::liveThreads);
        System.out.println("threads " + threadsBefore + " " + threadsAfter);
        if (threadsAfter > threadsBefore)
            for (Thread t : Thread.getAllStackTraces().keySet()) System.out.println("    thread " + t.getName());
        System.out.println("descriptors " + fdsBefore + " " + awaitAtMost(fdsBefore, ApiStorm::descriptors));
        System.out.println("streams " + awaitAtMost(0, ApiStorm::serverStreams));
        System.out.println("done");
        System.exit(0);
    }

    /**
     * Runs a call of the program's own after the storm, which must return
     * within the bound; one that does not is reported with its stack, and
     * the program ends there, as whatever follows would wait behind it.
     */
    static void bounded(String what, Call c) throws InterruptedException {
        Thread t = new Thread(() -> {
            try {
                c.run();
            } catch (Exception e) {
                System.out.println("unexpected " + what + " " + e);
            }
        }, what);
        t.setDaemon(true);
        t.start();
        t.join(CALL_BOUND_MS);
        if (!t.isAlive()) return;
        System.out.println("hung main " + what);
        for (StackTraceElement e : t.getStackTrace()) System.out.println("    at " + e);
        System.out.println("done");
        System.out.flush();
        Runtime.getRuntime().halt(0);
    }

    static Pool pool() throws Exception {
        Pool p = new Pool();
        Mixer sink = ServerFaults.mixer("null1"), source = ServerFaults.mixer("null1.monitor");
        for (int i = 0; i < 2; i++) {
            p.playback.add((SourceDataLine) sink.getLine(new DataLine.Info(SourceDataLine.class, CD)));
            p.capture.add((TargetDataLine) source.getLine(new DataLine.Info(TargetDataLine.class, CD)));
            p.clips.add((Clip) sink.getLine(new Line.Info(Clip.class)));
        }
        for (Line.Info i : sink.getTargetLineInfo())
            if (i instanceof Port.Info) p.port = (Port) sink.getLine(i);
        return p;
    }

    /** Opens the line plainly and moves some audio through it; throws what went wrong. */
    static void use(Line l) throws Exception {
        if (l instanceof SourceDataLine) {
            SourceDataLine s = (SourceDataLine) l;
            s.open(CD, 17640);
            s.start();
            byte[] b = new byte[8820];
            if (s.write(b, 0, b.length) != b.length) throw new AssertionError("write took less");
            s.drain();
            if (s.getLongFramePosition() < b.length / 4) throw new AssertionError("position " + s.getLongFramePosition());
        } else if (l instanceof TargetDataLine) {
            TargetDataLine t = (TargetDataLine) l;
            t.open(CD, 17640);
            t.start();
            byte[] b = new byte[4412];
            if (t.read(b, 0, b.length) != b.length) throw new AssertionError("read took less");
        } else if (l instanceof Clip) {
            Clip c = (Clip) l;
            c.open(CD, new byte[8820], 0, 8820);
            c.start();
            c.drain();
            if (c.getLongFramePosition() < 2205) throw new AssertionError("position " + c.getLongFramePosition());
        } else {
            l.open();
            for (Control c : l.getControls()) if (c instanceof FloatControl) ((FloatControl) c).getValue();
        }
    }

    interface Call {
        void run() throws Exception;
    }

    /** One call drawn at random on a line of the pool, timed and judged. */
    static void call(Pool pool, Random r) {
        List<Line> all = pool.all();
        Line l = all.get(r.nextInt(all.size()));
        String name;
        Call c;
        long dataNanos = -1; // a read or write: the time its bytes take at the line's format now
        int pick = r.nextInt(20);
        if (pick == 0) {
            name = "getLine";
            AudioFormat f = pick(FORMATS, r);
            Class<?> kind = r.nextBoolean() ? SourceDataLine.class : r.nextBoolean() ? TargetDataLine.class : Clip.class;
            c = () -> {
                DataLine.Info info = new DataLine.Info(kind, f);
                AudioSystem.isLineSupported(info);
                AudioSystem.getLine(info);
            };
        } else if (pick == 1) {
            name = "close";
            c = l::close;
        } else if (pick == 2) {
            name = "getControl";
            Control.Type[] types = {FloatControl.Type.MASTER_GAIN, BooleanControl.Type.MUTE, FloatControl.Type.VOLUME,
                                    FloatControl.Type.BALANCE, FloatControl.Type.PAN, FloatControl.Type.SAMPLE_RATE};
            Control.Type t = types[r.nextInt(types.length)];
            float v = pick(new float[] {-200f, -80f, -6f, 0f, 0.5f, 1f, 6f, 50f, Float.NaN}, r);
            c = () -> {
                Control ctl = l.getControl(t);
                if (ctl instanceof FloatControl) {
                    try {
                        ((FloatControl) ctl).setValue(v);
                    } catch (IllegalArgumentException outOfRange) {
                        judge("setValue", outOfRange);
                    }
                } else if (ctl instanceof BooleanControl) {
                    ((BooleanControl) ctl).setValue(r.nextBoolean());
                }
            };
        } else if (pick == 3) {
            name = "listener";
            c = () -> {
                LineListener x = e -> { };
                l.addLineListener(x);
                l.getControls();
                l.isOpen();
                l.removeLineListener(x);
            };
        } else if (l instanceof Port) {
            name = "open";
            c = l::open;
        } else if (l instanceof Clip) {
            Clip clip = (Clip) l;
            switch (pick % 10) {
                case 4:
                case 5: {
                    AudioFormat f = r.nextInt(3) == 0 ? pick(FORMATS, r) : CD;
                    int len = r.nextInt(4) == 0 ? pick(SIZES, r) : r.nextInt(44100) * 4;
                    int arrayLen = Math.max(0, Math.min(len, 1 << 20)) + r.nextInt(16);
                    int off = r.nextInt(8) == 0 ? pick(SIZES, r) : 0;
                    if (r.nextInt(4) == 0) {
                        name = "clip open stream";
                        c = () -> clip.open(new AudioInputStream(new ByteArrayInputStream(new byte[arrayLen]), f,
                                r.nextBoolean() ? AudioSystem.NOT_SPECIFIED : arrayLen / Math.max(1, f.getFrameSize())));
                    } else {
                        name = "clip open";
                        c = () -> clip.open(f, new byte[arrayLen], off, len);
                    }
                    break;
                }
                case 6:
                    name = "start";
                    c = r.nextBoolean() ? clip::start : () -> clip.loop(pick(new int[] {0, 1, 3, Clip.LOOP_CONTINUOUSLY}, r));
                    break;
                case 7:
                    name = "stop";
                    c = r.nextBoolean() ? clip::stop : clip::flush;
                    break;
                case 8: {
                    name = r.nextBoolean() ? "setLoopPoints" : "position";
                    int x = pick(SIZES, r), y = pick(SIZES, r);
                    c = name.equals("setLoopPoints") ? () -> clip.setLoopPoints(x, y)
                            : () -> {
                                clip.setFramePosition(x);
                                clip.setMicrosecondPosition(y * 1000L);
                                clip.getFrameLength();
                                clip.getMicrosecondLength();
                            };
                    break;
                }
                default:
                    name = r.nextInt(4) == 0 ? "drain" : "getters";
                    c = name.equals("drain") ? clip::drain : () -> getters(clip);
            }
        } else {
            DataLine d = (DataLine) l;
            switch (pick % 10) {
                case 4:
                case 5: {
                    name = "open";
                    AudioFormat f = r.nextInt(3) == 0 ? pick(FORMATS, r) : CD;
                    int size = r.nextBoolean() ? pick(SIZES, r) : (1 + r.nextInt(8820)) * 4;
                    int how = r.nextInt(3);
                    c = () -> {
                        if (how == 0) d.open();
                        else if (d instanceof SourceDataLine) {
                            if (how == 1) ((SourceDataLine) d).open(f, size);
                            else ((SourceDataLine) d).open(f);
                        } else {
                            if (how == 1) ((TargetDataLine) d).open(f, size);
                            else ((TargetDataLine) d).open(f);
                        }
                    };
                    break;
                }
                case 6:
                    name = "start";
                    c = d::start;
                    break;
                case 7:
                    name = r.nextBoolean() ? "stop" : "flush";
                    c = name.equals("stop") ? d::stop : d::flush;
                    break;
                case 8:
                case 9: {
                    int len = r.nextInt(4) == 0 ? pick(SIZES, r) : r.nextInt(4410) * 4;
                    int arrayLen = Math.max(0, Math.min(len, 1 << 20)) + r.nextInt(8);
                    int off = r.nextInt(8) == 0 ? pick(SIZES, r) : r.nextInt(3) * 4;
                    AudioFormat now = d.getFormat();
                    if (now.getFrameRate() > 0 && now.getFrameSize() > 0 && len > 0)
                        dataNanos = (long) (len / now.getFrameSize() / (double) now.getFrameRate() * 1e9);
                    if (d instanceof SourceDataLine) {
                        name = "write";
                        c = () -> ((SourceDataLine) d).write(new byte[arrayLen], off, len);
                    } else {
                        name = "read";
                        c = () -> ((TargetDataLine) d).read(new byte[arrayLen], off, len);
                    }
                    break;
                }
                default:
                    name = r.nextInt(4) == 0 ? "drain" : "getters";
                    c = name.equals("drain") ? d::drain : () -> getters(d);
            }
        }
        IN_CALL.put(Thread.currentThread(), name);
        long start = System.nanoTime();
        if (dataNanos >= 0) IN_DATA_CALL.put(Thread.currentThread(), new Object[] {l, start, dataNanos});
        try {
            c.run();
        } catch (Throwable t) {
            judge(name, t);
        }
        long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
        CALLS.incrementAndGet();
        IN_DATA_CALL.remove(Thread.currentThread());
        IN_CALL.remove(Thread.currentThread());
        if (ms > CALL_BOUND_MS && !Arrays.asList(DATA_CALLS).contains(name)) FAULTS.add("slow " + name + " " + ms);
    }

    /**
     * Prints the reads and writes that were under way at the last kill and
     * still are: past the time their bytes take, with those of the other
     * reads and writes in the same line now, and STUCK_SLACK_MS. Across a
     * restart a started line carries over and moves bytes again, or the call
     * returns with what it has.
     */
    static void stuck() {
        long now = System.nanoTime();
        List<Object[]> calls = new ArrayList<>(IN_DATA_CALL.values());
        for (Map.Entry<Thread, Object[]> e : IN_DATA_CALL.entrySet()) {
            Object[] c = e.getValue();
            long began = (Long) c[1];
            if (began - killedAt >= 0) continue;
            long allowed = TimeUnit.MILLISECONDS.toNanos(STUCK_SLACK_MS);
            for (Object[] o : calls) if (o[0] == c[0]) allowed += (Long) o[2];
            if (now - began > allowed && IN_DATA_CALL.get(e.getKey()) == c)
                System.out.println("stuck " + e.getKey().getName() + " " + IN_CALL.get(e.getKey()) + " "
                        + TimeUnit.NANOSECONDS.toMillis(now - began));
        }
    }

    static void getters(DataLine d) {
        d.available();
        d.getBufferSize();
        d.getFramePosition();
        d.getLongFramePosition();
        d.getMicrosecondPosition();
        d.isActive();
        d.isRunning();
        d.getLevel();
        d.getFormat();
    }

    static void judge(String name, Throwable t) {
        Set<Class<?>> named = NAMED.getOrDefault(name, Set.of());
        if (named.stream().anyMatch(k -> k.isInstance(t)) && t.getMessage() != null) {
            REFUSED.incrementAndGet();
            return;
        }
        String where = Arrays.stream(t.getStackTrace()).limit(6).map(String::valueOf).collect(Collectors.joining(" < "));
        FAULTS.add("unexpected " + name + " " + t + " at " + where);
    }

    static void awaitMixers() throws InterruptedException {
        long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (System.nanoTime() < until) {
            try {
                ServerFaults.mixer("null1");
                ServerFaults.mixer("null1.monitor");
                return;
            } catch (IllegalStateException notYet) {
                Thread.sleep(50);
            }
        }
    }

    interface Count {
        int get() throws Exception;
    }

    /** The count once it is at most most, or as it stands after 5 s. */
    static int awaitAtMost(int most, Count c) throws Exception {
        long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        int n;
        while ((n = c.get()) > most && System.nanoTime() < until) Thread.sleep(50);
        return n;
    }

    /** Live threads but the JDK's reaper of this program's own child processes (the server's restart, pactl). */
    static int liveThreads() {
        return (int) Thread.getAllStackTraces().keySet().stream()
                .filter(t -> t.isAlive() && !t.getName().equals("process reaper")).count();
    }

    static int descriptors() throws IOException {
        try (var s = Files.list(Path.of("/proc/self/fd"))) {
            return (int) s.count();
        }
    }

    /** Playback and capture streams the server holds. */
    public static int serverStreams() throws Exception {
        int n = 0;
        for (String what : new String[] {"sink-inputs", "source-outputs"}) {
            ProcessBuilder pb = new ProcessBuilder("pactl", "list", "short", what).redirectErrorStream(true);
            pb.environment().remove("LD_PRELOAD");
            Process p = pb.start();
            String out = new String(p.getInputStream().readAllBytes()).trim();
            p.waitFor();
            if (p.exitValue() != 0) throw new IOException("pactl: " + out);
            if (!out.isEmpty()) n += out.split("\n").length;
        }
        return n;
    }


    static <T> T pick(T[] from, Random r) {
        return from[r.nextInt(from.length)];
    }

    static int pick(int[] from, Random r) {
        return from[r.nextInt(from.length)];
    }

    static float pick(float[] from, Random r) {
        return from[r.nextInt(from.length)];
    }
}
