import javax.sound.sampled.*;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.*;

/**
 * Black-box check of a javax.sound.sampled provider against a private sound
 * server: device listing, playback into a pipe sink, capture from a monitor,
 * Clip looping, documented error behaviour and line events.
 *
 * Run: java -cp qor-pulse.jar IndependentCheck.java   (PULSE_SERVER set)
 * Optional: -Dpipe.raw=/path/to/pipe1.raw
 */
public class IndependentCheck {

    static final AudioFormat CD = new AudioFormat(44100f, 16, 2, true, false);
    static final AudioFormat F48 = new AudioFormat(48000f, 16, 2, true, false);
    static final String PIPE_RAW = System.getProperty("pipe.raw", "pipe1.raw");

    static int failures = 0;

    static void pass(String what) { System.out.println("PASS " + what); }
    static void fail(String what, String why) { failures++; System.out.println("FAIL " + what + " (" + why + ")"); }
    static void check(String what, boolean ok, String why) { if (ok) pass(what); else fail(what, why); }

    // ------------------------------------------------------------------ helpers

    /** Pseudo-random 16-bit PCM, a whole number of frames. */
    static byte[] noise(int frames, int frameSize, long seed) {
        byte[] b = new byte[frames * frameSize];
        new Random(seed).nextBytes(b);
        return b;
    }

    static int indexOf(byte[] hay, int hayLen, byte[] needle, int nOff, int nLen, int from) {
        if (nLen == 0) return from;
        outer:
        for (int i = Math.max(0, from); i <= hayLen - nLen; i++) {
            if (hay[i] != needle[nOff]) continue;
            for (int j = 1; j < nLen; j++) if (hay[i + j] != needle[nOff + j]) continue outer;
            return i;
        }
        return -1;
    }

    /** Longest prefix-aligned run: the longest stretch of needle, starting anywhere in it, found contiguous in hay. */
    static int longestRun(byte[] hay, int hayLen, byte[] needle, int frameSize) {
        int probe = Math.min(needle.length, 256 * frameSize);
        int best = 0;
        for (int start = 0; start + probe <= needle.length; start += probe) {
            int at = indexOf(hay, hayLen, needle, start, probe, 0);
            if (at < 0) continue;
            int n = probe;
            while (start + n < needle.length && at + n < hayLen && hay[at + n] == needle[start + n]) n++;
            best = Math.max(best, n);
        }
        return best;
    }

    static long fileSize(String path) {
        try (RandomAccessFile f = new RandomAccessFile(path, "r")) { return f.length(); }
        catch (IOException e) { return -1; }
    }

    static byte[] readFrom(String path, long from) throws IOException {
        try (RandomAccessFile f = new RandomAccessFile(path, "r")) {
            long len = f.length() - from;
            if (len <= 0) return new byte[0];
            byte[] b = new byte[(int) len];
            f.seek(from);
            f.readFully(b);
            return b;
        }
    }

    /** Polls the pipe file (from offset 'from') until 'expected' appears or the deadline passes. Returns the offset found or -1. */
    static long waitInPipe(long from, byte[] expected, long timeoutMs) throws Exception {
        long deadline = System.currentTimeMillis() + timeoutMs;
        while (true) {
            byte[] got = readFrom(PIPE_RAW, from);
            int at = indexOf(got, got.length, expected, 0, expected.length, 0);
            if (at >= 0) return from + at;
            if (System.currentTimeMillis() > deadline) return -1;
            Thread.sleep(100);
        }
    }

    static Mixer.Info findMixer(Mixer.Info[] infos, String... names) {
        for (String n : names)
            for (Mixer.Info i : infos) if (i.getName().equals(n) || i.getName().endsWith(" [" + n + "]")) return i;
        return null;
    }

    /** Runs a call with a timeout so a provider that blocks cannot hang the check. */
    static <T> T timed(Callable<T> c, long ms) throws Exception {
        ExecutorService ex = Executors.newSingleThreadExecutor(r -> { Thread t = new Thread(r); t.setDaemon(true); return t; });
        try { return ex.submit(c).get(ms, TimeUnit.MILLISECONDS); }
        catch (ExecutionException e) { throw (e.getCause() instanceof Exception) ? (Exception) e.getCause() : e; }
        finally { ex.shutdownNow(); }
    }

    static String name(Throwable t) { return t.getClass().getSimpleName() + (t.getMessage() != null ? ": " + t.getMessage() : ""); }

    // ------------------------------------------------------------------ main

    public static void main(String[] args) throws Exception {
        Thread dog = new Thread(() -> {
            try { Thread.sleep(60_000); } catch (InterruptedException e) { return; }
            System.out.println("FAIL watchdog (run exceeded 60 s; something hung)");
            Runtime.getRuntime().halt(3);
        }, "watchdog");
        dog.setDaemon(true);
        dog.start();

        Mixer.Info[] infos = AudioSystem.getMixerInfo();
        Mixer.Info pipe = findMixer(infos, "pipe1");
        Mixer.Info null1 = findMixer(infos, "null1");
        Mixer.Info null48 = findMixer(infos, "null48");
        Mixer.Info mon = findMixer(infos, "null1.monitor", "Monitor of null1");

        // 1. listing
        checkListing(infos, pipe, null1, null48, mon);

        List<LineEvent.Type> clipEvents = new ArrayList<>();
        if (pipe != null) {
            run("play", () -> checkPlay(pipe));
            run("clip-loop", () -> checkClipLoop(pipe, clipEvents));
        } else fail("play / clip-loop", "no mixer named pipe1");

        if (null1 != null && mon != null) run("record", () -> checkRecord(null1, mon));
        else fail("record", "null1 or its monitor mixer missing");

        if (null1 != null && mon != null) run("errors", () -> checkErrors(null1, mon));
        if (null48 != null) run("events", () -> checkEvents(null48, clipEvents));

        System.out.println(failures == 0 ? "ALL PASSED" : failures + " check(s) FAILED");
        System.exit(failures == 0 ? 0 : 1);
    }

    interface Body { void run() throws Exception; }

    static void run(String group, Body b) {
        try { b.run(); }
        catch (Throwable t) { fail(group, "unexpected " + name(t)); }
    }

    // ------------------------------------------------------------------ 1. listing

    static void checkListing(Mixer.Info[] infos, Mixer.Info pipe, Mixer.Info null1, Mixer.Info null48, Mixer.Info mon) {
        StringBuilder sb = new StringBuilder();
        for (Mixer.Info i : infos) sb.append(sb.length() > 0 ? ", " : "").append(i.getName());
        System.out.println("     mixers: " + sb);
        Line.Info sdl = new DataLine.Info(SourceDataLine.class, CD);
        Line.Info tdl = new DataLine.Info(TargetDataLine.class, CD);
        Line.Info clip = new DataLine.Info(Clip.class, CD);
        Object[][] table = {
            // name, info, line info, should be supported
            {"pipe1", pipe, sdl, true},
            {"pipe1", pipe, clip, true},
            {"null1", null1, sdl, true},
            {"null48", null48, sdl, true},
            {"null1.monitor", mon, tdl, true},
            {"null1.monitor", mon, sdl, false},
            {"pipe1", pipe, tdl, false},
        };
        for (Object[] row : table) {
            String what = "list: " + row[0] + " " + (((Boolean) row[3]) ? "supports " : "does not support ")
                    + ((DataLine.Info) row[2]).getLineClass().getSimpleName();
            Mixer.Info mi = (Mixer.Info) row[1];
            if (mi == null) { fail(what, "no mixer named " + row[0]); continue; }
            boolean sup = AudioSystem.getMixer(mi).isLineSupported((Line.Info) row[2]);
            check(what, sup == (Boolean) row[3], "isLineSupported returned " + sup);
        }
    }

    // ------------------------------------------------------------------ 2. play

    static void checkPlay(Mixer.Info pipe) throws Exception {
        // frames per case: one second (the brief's block), a tenth, and a block far smaller than the buffer
        for (int frames : new int[] {44100, 4410, 1000}) {
            String tag = "play " + frames + " frames: ";
            byte[] block = noise(frames, 4, 1234 + frames);
            SourceDataLine line = AudioSystem.getSourceDataLine(CD, pipe);
            line.open(CD);
            try {
                long from = fileSize(PIPE_RAW);
                if (from < 0) { fail(tag + "pipe", "cannot read " + PIPE_RAW); return; }
                line.start();
                int n = timed(() -> line.write(block, 0, block.length), 15_000);
                check(tag + "write() returns the full length", n == block.length, "returned " + n);
                timed(() -> { line.drain(); return null; }, 15_000);
                // "frames rendered from the line since it was opened": can never exceed what was written,
                // and once drained (allowing 500 ms for the server's latency) must equal it.
                long p0 = line.getLongFramePosition();
                Thread.sleep(500);
                long p1 = line.getLongFramePosition();
                check(tag + "frame position <= written at drain and == written 0.5 s later", p0 <= frames && p1 == frames,
                        "written " + frames + ", getLongFramePosition() right after drain=" + p0 + ", 0.5 s later=" + p1);
                long at = waitInPipe(from, block, 5000);
                if (at >= 0) pass(tag + "pipe1.raw contains the block bit-exact");
                else {
                    byte[] got = readFrom(PIPE_RAW, from);
                    fail(tag + "pipe1.raw contains the block bit-exact",
                            "not found in " + got.length + " new bytes; longest matching run "
                                    + longestRun(got, got.length, block, 4) / 4 + " of " + frames + " frames");
                }
            } finally { line.close(); }
        }
    }

    // ------------------------------------------------------------------ 3. record

    static void checkRecord(Mixer.Info null1, Mixer.Info mon) throws Exception {
        int frames = 44100;
        byte[] block = noise(frames, 4, 777);
        TargetDataLine cap = (TargetDataLine) AudioSystem.getMixer(mon).getLine(new DataLine.Info(TargetDataLine.class, CD));
        cap.open(CD);
        ByteArrayOutputStream rec = new ByteArrayOutputStream();
        CountDownLatch primed = new CountDownLatch(1);
        Flag stop = new Flag();
        Thread reader = new Thread(() -> {
            byte[] buf = new byte[4096];
            while (!stop.v) {
                int n = cap.read(buf, 0, buf.length);
                if (n < 0) break;
                synchronized (rec) { rec.write(buf, 0, n); if (rec.size() > 44100 * 4 / 5) primed.countDown(); }
                if (n == 0) try { Thread.sleep(5); } catch (InterruptedException e) { break; }
            }
        }, "capture");
        reader.setDaemon(true);
        try {
            cap.start();
            reader.start();
            if (!primed.await(5, TimeUnit.SECONDS)) { fail("record: capture delivers data", "under 0.2 s captured in 5 s"); return; }
            pass("record: capture delivers data before playback");
            SourceDataLine play = AudioSystem.getSourceDataLine(CD, null1);
            play.open(CD);
            try {
                play.start();
                timed(() -> play.write(block, 0, block.length), 15_000);
                timed(() -> { play.drain(); return null; }, 15_000);
            } finally { play.close(); }
            Thread.sleep(500);
            stop.v = true;
            cap.stop();
            reader.join(3000);
        } finally { cap.close(); }
        byte[] got;
        synchronized (rec) { got = rec.toByteArray(); }
        check("record: captured a whole number of frames", got.length % 4 == 0, got.length + " bytes");
        int at = indexOf(got, got.length, block, 0, block.length, 0);
        if (at >= 0) pass("record: capture contains the played 1 s block bit-exact");
        else fail("record: capture contains the played 1 s block bit-exact",
                "captured " + got.length / 4 + " frames; longest matching run " + longestRun(got, got.length, block, 4) / 4
                        + " of " + frames + " frames");
    }

    static final class Flag { volatile boolean v; }

    // ------------------------------------------------------------------ 4. clip loop

    static void checkClipLoop(Mixer.Info pipe, List<LineEvent.Type> events) throws Exception {
        int n = 22050, s = 4410, e = 13229; // loop region frames s..e inclusive (javadoc: "first and last sample frames ... played in the loop")
        byte[] data = noise(n, 4, 4242);
        Clip clip = AudioSystem.getClip(pipe);
        CountDownLatch stopped = new CountDownLatch(1);
        clip.addLineListener(ev -> {
            synchronized (events) { events.add(ev.getType()); }
            if (ev.getType() == LineEvent.Type.STOP) stopped.countDown();
        });
        clip.open(new AudioInputStream(new ByteArrayInputStream(data), CD, n));
        try {
            check("clip: getFrameLength() after open", clip.getFrameLength() == n, "got " + clip.getFrameLength());
            clip.setLoopPoints(s, e);
            long from = fileSize(PIPE_RAW);
            clip.loop(2);
            if (!stopped.await(10, TimeUnit.SECONDS)) fail("clip: STOP after loop(2) finishes", "no STOP event within 10 s");
            else pass("clip: STOP after loop(2) finishes");
            byte[] expect = clipSequence(data, s, e + 1, 2);
            long at = waitInPipe(from, expect, 5000);
            if (at >= 0) { pass("clip: pipe1.raw has head, loop region x2 (inclusive end), tail, bit-exact"); return; }
            // diagnose which interpretation (if any) was played
            byte[] got = readFrom(PIPE_RAW, from);
            String[] names = {"end exclusive, 2 repeats", "end inclusive, 3 repeats", "end inclusive, 1 repeat", "no loop (plain play)"};
            byte[][] alts = {clipSequence(data, s, e, 2), clipSequence(data, s, e + 1, 3), clipSequence(data, s, e + 1, 1), data};
            String seen = "none of the alternatives matched either";
            for (int i = 0; i < alts.length; i++)
                if (indexOf(got, got.length, alts[i], 0, alts[i].length, 0) >= 0) { seen = "output matches '" + names[i] + "' instead"; break; }
            fail("clip: pipe1.raw has head, loop region x2 (inclusive end), tail, bit-exact",
                    "expected " + expect.length / 4 + " frames not found; " + seen);
        } finally {
            clip.close();
        }
    }

    /** Bytes a clip should render: frames [0,endEx), then count x [s,endEx), then [endEx,n). */
    static byte[] clipSequence(byte[] data, int s, int endEx, int count) {
        ByteArrayOutputStream o = new ByteArrayOutputStream();
        o.write(data, 0, endEx * 4);
        for (int i = 0; i < count; i++) o.write(data, s * 4, (endEx - s) * 4);
        o.write(data, endEx * 4, data.length - endEx * 4);
        return o.toByteArray();
    }

    // ------------------------------------------------------------------ 5. errors

    static void checkErrors(Mixer.Info null1, Mixer.Info mon) throws Exception {
        DataLine.Info sdlInfo = new DataLine.Info(SourceDataLine.class, CD);
        DataLine.Info tdlInfo = new DataLine.Info(TargetDataLine.class, CD);
        byte[] b = new byte[4096];
        SourceDataLine out = (SourceDataLine) AudioSystem.getMixer(null1).getLine(sdlInfo);
        TargetDataLine in = (TargetDataLine) AudioSystem.getMixer(mon).getLine(tdlInfo);
        out.open(CD);
        in.open(CD);
        Clip clip = AudioSystem.getClip(null1);
        clip.open(CD, b, 0, b.length);
        // case name, action, expected exception class (null = must not throw), expected int result (or null)
        Object[][] cases = {
            {"write partial frame (len 3)", (Callable<Object>) () -> out.write(b, 0, 3), IllegalArgumentException.class, null},
            {"write negative length", (Callable<Object>) () -> out.write(b, 0, -4), IllegalArgumentException.class, null},
            {"write offset past end", (Callable<Object>) () -> out.write(b, b.length + 4, 4), ArrayIndexOutOfBoundsException.class, null},
            {"write negative offset", (Callable<Object>) () -> out.write(b, -4, 4), ArrayIndexOutOfBoundsException.class, null},
            {"write off+len past end", (Callable<Object>) () -> out.write(b, b.length - 4, 8), ArrayIndexOutOfBoundsException.class, null},
            {"read partial frame (len 6)", (Callable<Object>) () -> in.read(b, 0, 6), IllegalArgumentException.class, null},
            {"read negative length", (Callable<Object>) () -> in.read(b, 0, -4), IllegalArgumentException.class, null},
            {"read offset past end", (Callable<Object>) () -> in.read(b, b.length + 4, 4), ArrayIndexOutOfBoundsException.class, null},
            {"SourceDataLine open again, other format", (Callable<Object>) () -> { out.open(F48); return null; }, IllegalStateException.class, null},
            {"TargetDataLine open again, other format", (Callable<Object>) () -> { in.open(F48); return null; }, IllegalStateException.class, null},
            {"SourceDataLine open again, same format", (Callable<Object>) () -> { out.open(CD); return out.isOpen(); }, null, true},
            {"TargetDataLine open again, same format", (Callable<Object>) () -> { in.open(CD); return in.isOpen(); }, null, true},
            {"Clip open twice", (Callable<Object>) () -> { clip.open(CD, b, 0, b.length); return null; }, IllegalStateException.class, null},
            {"Clip setLoopPoints end < start", (Callable<Object>) () -> { clip.setLoopPoints(500, 100); return null; }, IllegalArgumentException.class, null},
            {"Clip setLoopPoints past media", (Callable<Object>) () -> { clip.setLoopPoints(0, b.length); return null; }, IllegalArgumentException.class, null},
            {"write after close returns 0", (Callable<Object>) () -> { out.close(); return out.write(b, 0, 4); }, null, 0},
        };
        try {
            for (Object[] c : cases) {
                String what = "error: " + c[0];
                @SuppressWarnings("unchecked") Callable<Object> act = (Callable<Object>) c[1];
                Class<?> want = (Class<?>) c[2];
                try {
                    Object r = timed(act, 3000);
                    if (want != null) fail(what, "expected " + want.getSimpleName() + ", returned " + r);
                    else check(what, c[3] == null || c[3].equals(r), "returned " + r + ", expected " + c[3]);
                } catch (TimeoutException t) {
                    fail(what, "blocked for 3 s");
                } catch (Exception t) {
                    if (want != null && want.isInstance(t)) pass(what + " -> " + t.getClass().getSimpleName());
                    else fail(what, "threw " + name(t) + (want != null ? ", expected " + want.getSimpleName() : ""));
                }
            }
        } finally { out.close(); in.close(); clip.close(); }
    }

    // ------------------------------------------------------------------ 6. events

    static void checkEvents(Mixer.Info null48, List<LineEvent.Type> clipEvents) throws Exception {
        List<LineEvent.Type> want = List.of(LineEvent.Type.OPEN, LineEvent.Type.START, LineEvent.Type.STOP, LineEvent.Type.CLOSE);
        List<LineEvent.Type> got = Collections.synchronizedList(new ArrayList<>());
        List<String> wrongLine = Collections.synchronizedList(new ArrayList<>());
        CountDownLatch closed = new CountDownLatch(1);
        SourceDataLine line = AudioSystem.getSourceDataLine(F48, null48);
        line.addLineListener(ev -> {
            got.add(ev.getType());
            if (ev.getLine() != line) wrongLine.add(ev.getType().toString());
            if (ev.getType() == LineEvent.Type.CLOSE) closed.countDown();
        });
        byte[] block = noise(9600, 4, 99);
        line.open(F48);
        line.start();
        timed(() -> line.write(block, 0, block.length), 10_000);
        timed(() -> { line.drain(); return null; }, 10_000);
        line.stop();
        line.close();
        closed.await(5, TimeUnit.SECONDS);
        Thread.sleep(200); // let any stray late event arrive
        check("events: SourceDataLine OPEN, START, STOP, CLOSE in order", got.equals(want), "got " + got);
        check("events: LineEvent.getLine() is the line", wrongLine.isEmpty(), "wrong line on " + wrongLine);
        Thread.sleep(100);
        List<LineEvent.Type> ce;
        synchronized (clipEvents) { ce = new ArrayList<>(clipEvents); }
        check("events: Clip (loop(2) to end, close) OPEN, START, STOP, CLOSE in order", ce.equals(want), "got " + ce);
    }
}
