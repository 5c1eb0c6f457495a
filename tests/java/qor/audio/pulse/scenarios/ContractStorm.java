package qor.audio.pulse.scenarios;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import qor.audio.pulse.PulseException;
import qor.audio.pulse.PulseLine;
import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseSourceDataLine;
import qor.audio.pulse.PulseTargetDataLine;
import qor.audio.pulse.sampled.scenarios.ServerFaults;

/**
 * The contract classes called at random from several threads, on a pool
 * of providers and lines, with odd arguments, and hooks that call back into
 * what they belong to, on a private server (PULSE_SERVER). Arguments: the
 * seed, the seconds to run, the number of threads, "plain" or "restart"
 * (the server killed halfway and started again on the same socket), the
 * server's directory, the project's root.
 *
 * <p>Each thread draws its calls from its own generator (the seed plus its
 * number). None of these calls waits for data, so each must return within
 * CALL_BOUND_MS. It prints:
 * <pre>
 *   seed S
 *   calls N refused M         calls made, and those that threw what the contract names
 *   unexpected CALL EXCEPTION a call threw anything else (the first few)
 *   slow CALL MS              a call that took longer than the bound
 *   hung THREAD CALL          a thread still in a call at the end
 *   threads BEFORE AFTER      the provider's threads (event threads, its Java ones) before and after
 *   descriptors BEFORE AFTER  open descriptors, likewise
 *   streams N                 the server's streams after everything closed
 *   done
 * </pre>
 */
public final class ContractStorm {
    static final long CALL_BOUND_MS = 5000;
    static final int PROVIDERS = 2, LINES = 6;
    /** What a call may throw: the refusals the contract names. */
    static final Set<Class<?>> NAMED = Set.of(IllegalStateException.class, PulseException.class,
            IllegalArgumentException.class, IndexOutOfBoundsException.class, ArrayIndexOutOfBoundsException.class,
            IOException.class, NullPointerException.class, InterruptedException.class);
    static final int[] INTS = {-1, 0, 1, 2, 3, 8, 16, 24, 32, 255, 256, 258, 4096, 44100, 384001, Integer.MAX_VALUE,
        Integer.MIN_VALUE};
    static final String[] DEVICES = {null, "null1", "null48", "pipe1", "pipesrc", "null1.monitor", "sine", "",
        "no_such_device"};
    static final long[] TIMEOUTS = {-1, 0, 1, 5, 50, Long.MAX_VALUE};

    private static final AtomicLong CALLS = new AtomicLong(), REFUSED = new AtomicLong();
    private static final List<String> FAULTS = java.util.Collections.synchronizedList(new ArrayList<>());
    private static final Map<Thread, String> IN_CALL = new ConcurrentHashMap<>();
    private static final Map<Thread, Long> SINCE = new ConcurrentHashMap<>();

    private ContractStorm() {}

    /** A provider whose hooks call it and its lines, and sometimes close them. */
    static final class Provider extends PulseMixerProvider {
        final Random r;

        Provider(long seed) {
            r = new Random(seed);
        }

        @Override
        protected void onContextReady() {
            poke(this);
        }

        @Override
        protected void onContextFailed() {
            poke(this);
            if (r.nextInt(4) == 0) close();
        }

        @Override
        protected void onSinkInfo(int index, String name, String description) {
            poke(this);
        }
    }

    /** Calls from a hook: each is refused, none may wait. */
    static void poke(AutoCloseable o) {
        try {
            if (o instanceof PulseMixerProvider) ((PulseMixerProvider) o).devices(Long.MAX_VALUE);
            else ((PulseLine) o).available();
            FAULTS.add("unexpected hook call ran");
        } catch (IllegalStateException | InterruptedException | PulseException e) {
            // refused
        }
    }

    static PulseLine newLine(PulseMixerProvider p, Random r) {
        if (r.nextBoolean()) {
            return new PulseSourceDataLine(p) {
                @Override
                protected void onStreamReady() {
                    poke(this);
                }

                @Override
                protected void onDrained(int success) {
                    poke(this);
                    if (success == 0 && r.nextInt(8) == 0) close();
                }

                @Override
                protected void streamEnded() {
                    poke(this);
                }
            };
        }
        return new PulseTargetDataLine(p) {
            @Override
            protected void onFlushed(int success) {
                poke(this);
            }
        };
    }

    static final class Pool {
        final PulseMixerProvider[] providers = new PulseMixerProvider[PROVIDERS];
        final PulseLine[] lines = new PulseLine[LINES];
        final List<AutoCloseable> everything = java.util.Collections.synchronizedList(new ArrayList<>());

        private final long[] made = new long[PROVIDERS];

        synchronized PulseMixerProvider provider(Random r) {
            int i = r.nextInt(PROVIDERS);
            PulseMixerProvider p = providers[i];
            if (p == null || p.state() == PulseMixerProvider.State.CLOSED
                    || p.state() == PulseMixerProvider.State.FAILED) {
                // While the server is away every new provider fails at once:
                // one new one a slot every 20 ms, not thousands, each with
                // its descriptors, waiting for the end.
                if (p != null && System.nanoTime() - made[i] < 20_000_000L) return p;
                made[i] = System.nanoTime();
                if (p != null) {
                    everything.remove(p);
                    // Most are closed; the others are dropped, for the cleaner.
                    if (r.nextInt(4) > 0) p.close();
                }
                p = new Provider(r.nextLong());
                everything.add(p);
                providers[i] = p;
                p.start("contract-storm", r.nextBoolean() ? null : "audio-card");
            }
            return p;
        }

        PulseLine line(Random r) {
            int i = r.nextInt(LINES);
            PulseLine l;
            synchronized (this) {
                l = lines[i];
            }
            if (l == null || l.isReleased()) {
                if (l != null) everything.remove(l);
                l = newLine(provider(r), r);
                everything.add(l);
                synchronized (this) {
                    lines[i] = l;
                }
            }
            return l;
        }
    }

    static int pick(int[] from, Random r) {
        return from[r.nextInt(from.length)];
    }

    static <T> T pick(T[] from, Random r) {
        return from[r.nextInt(from.length)];
    }

    static byte[] array(Random r) {
        switch (r.nextInt(4)) {
        case 0: return null;
        case 1: return new byte[0];
        default: return new byte[r.nextInt(8192)];
        }
    }

    static int format(Random r, int[] f) {
        // Mostly a format the lines take, so that streams run; else anything.
        if (r.nextInt(3) > 0) {
            int[][] good = {{44100, 16, 16, 2}, {48000, 16, 16, 1}, {22050, 8, 8, 1}, {44100, 24, 32, 2},
                {44100, 32, 32, 2}};
            System.arraycopy(good[r.nextInt(good.length)], 0, f, 0, 4);
        } else {
            for (int k = 0; k < 4; k++) f[k] = pick(INTS, r);
        }
        return f[0];
    }

    interface Call {
        void run() throws Exception;
    }

    static void call(String name, Call c) {
        Thread t = Thread.currentThread();
        IN_CALL.put(t, name);
        SINCE.put(t, System.nanoTime());
        try {
            c.run();
        } catch (Exception | Error e) {
            if (e instanceof Error && !(e instanceof AssertionError)) throw (Error) e;
            boolean named = false;
            for (Class<?> k : NAMED) named |= k.isInstance(e);
            if (named) REFUSED.incrementAndGet();
            else if (FAULTS.size() < 20) FAULTS.add("unexpected " + name + " " + e);
        } finally {
            long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - SINCE.remove(t));
            IN_CALL.remove(t);
            CALLS.incrementAndGet();
            if (ms > CALL_BOUND_MS && FAULTS.size() < 20) FAULTS.add("slow " + name + " " + ms);
        }
    }

    static void step(Pool pool, Random r) {
        int[] f = new int[4];
        int what = r.nextInt(20);
        if (what == 0) {
            call("provider close", () -> pool.provider(r).close());
            return;
        }
        if (what == 1) {
            call("devices", () -> pool.provider(r).devices(pick(new Long[] {0L, 1L, 20L, 2000L, Long.MAX_VALUE}, r)));
            return;
        }
        if (what == 2) {
            call("provider awaitReady", () -> pool.provider(r).awaitReady(r.nextBoolean() ? 0 : 50));
            return;
        }
        if (what == 3) {
            call("new line", () -> pool.line(r));
            return;
        }
        PulseLine[] holder = new PulseLine[1];
        call("line", () -> holder[0] = pool.line(r));
        PulseLine l = holder[0];
        if (l == null) return;
        if (l instanceof PulseSourceDataLine) {
            PulseSourceDataLine p = (PulseSourceDataLine) l;
            switch (r.nextInt(12)) {
            case 0: call("open", () -> p.open(pick(DEVICES, r), format(r, f), f[1], f[2], f[3], r.nextBoolean())); break;
            case 1: case 2: case 3: {
                byte[] b = array(r);
                int off = r.nextInt(5) == 0 ? pick(INTS, r) : 0;
                int len = r.nextInt(5) == 0 ? pick(INTS, r) : b == null ? 0 : b.length - off;
                call("write", () -> p.write(b, off, len));
                break;
            }
            case 4: call("cork", () -> p.cork(r.nextBoolean())); break;
            case 5: call("trigger", p::trigger); break;
            case 6: call("drain", p::drain); break;
            case 7: call("flush", p::flush); break;
            case 8: call("disconnect", p::disconnect); break;
            case 9: call("positions", () -> { p.bytePosition(); p.usecPosition(); p.available(); }); break;
            case 10: call("close", p::close); break;
            default: call("awaitReady", () -> p.awaitReady(TIMEOUTS[r.nextInt(TIMEOUTS.length)] == Long.MAX_VALUE ? 20 : 5)); break;
            }
        } else {
            PulseTargetDataLine c = (PulseTargetDataLine) l;
            switch (r.nextInt(9)) {
            case 0: call("open", () -> c.open(pick(DEVICES, r), format(r, f), f[1], f[2], f[3], r.nextBoolean(),
                    r.nextBoolean() ? -1 : pick(INTS, r), r.nextBoolean() ? 0 : pick(INTS, r))); break;
            case 1: case 2: case 3: {
                byte[] b = array(r);
                int off = r.nextInt(5) == 0 ? pick(INTS, r) : 0;
                int len = r.nextInt(5) == 0 ? pick(INTS, r) : b == null ? 0 : b.length - off;
                call("read", () -> c.read(b, off, len));
                break;
            }
            case 4: call("flush", c::flush); break;
            case 5: call("disconnect", c::disconnect); break;
            case 6: call("positions", () -> { c.bytePosition(); c.usecPosition(); c.available(); }); break;
            case 7: call("close", c::close); break;
            default: call("events", () -> c.events().await("streamReady", 1, r.nextBoolean() ? 0 : 5)); break;
            }
        }
    }

    /** The names of the process's threads, native ones too. */
    static List<String> names() throws IOException {
        List<String> n = new ArrayList<>();
        try (var s = Files.list(Path.of("/proc/self/task"))) {
            for (Path t : (Iterable<Path>) s::iterator) {
                try {
                    n.add(Files.readString(t.resolve("comm")).trim());
                } catch (IOException ended) {
                    // a thread that ended since the listing
                }
            }
        }
        java.util.Collections.sort(n);
        return n;
    }

    /** What the open descriptors point at. */
    static List<String> targets() throws IOException {
        List<String> n = new ArrayList<>();
        try (var s = Files.list(Path.of("/proc/self/fd"))) {
            for (Path t : (Iterable<Path>) s::iterator) {
                try {
                    n.add(Files.readSymbolicLink(t).toString());
                } catch (IOException gone) {
                    // the listing's own
                }
            }
        }
        return n;
    }

    /** The process's threads of this provider's: libpulse's event threads, and the provider's own Java threads. */
    static int ours() throws IOException {
        int n = 0;
        for (String t : names()) if (t.equals("threaded-ml") || t.startsWith("qor-pulse")) n++;
        return n;
    }

    static int count(String dir) {
        String[] l = new java.io.File(dir).list();
        return l == null ? -1 : l.length;
    }

    public static void main(String[] a) throws Exception {
        long seed = Long.parseLong(a[0]);
        long seconds = Long.parseLong(a[1]);
        int threads = Integer.parseInt(a[2]);
        boolean restart = a[3].equals("restart");
        Path dir = Path.of(a[4]);
        Path root = Path.of(a[5]);
        System.out.println("seed " + seed);

        // The library loaded, its cleaner thread there, before the counts.
        PulseMixerProvider warm = new PulseMixerProvider();
        warm.start("contract-storm", null);
        warm.awaitReady(5000);
        new PulseSourceDataLine(warm).close();
        warm.close();
        Thread.sleep(300);
        int tasksBefore = ours(), fdsBefore = count("/proc/self/fd");

        Pool pool = new Pool();
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        List<Thread> workers = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            Random r = new Random(seed + i);
            Thread t = new Thread(() -> {
                while (System.nanoTime() < end) step(pool, r);
            }, "contract-storm-" + i);
            t.setDaemon(true);
            workers.add(t);
            t.start();
        }
        Thread watch = new Thread(() -> {
            while (System.nanoTime() < end + TimeUnit.SECONDS.toNanos(30)) {
                for (Map.Entry<Thread, Long> e : SINCE.entrySet()) {
                    long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - e.getValue());
                    if (ms > 4 * CALL_BOUND_MS) {
                        System.out.println("hung " + e.getKey().getName() + " " + IN_CALL.get(e.getKey()));
                        for (StackTraceElement s : e.getKey().getStackTrace()) System.out.println("    at " + s);
                        System.out.flush();
                        Runtime.getRuntime().halt(3);
                    }
                }
                try {
                    Thread.sleep(200);
                } catch (InterruptedException x) {
                    return;
                }
            }
        }, "contract-storm-watch");
        watch.setDaemon(true);
        watch.start();
        if (restart) {
            Thread.sleep(TimeUnit.SECONDS.toMillis(seconds) / 2);
            ServerFaults.signal("KILL", ServerFaults.pid(dir));
            Thread.sleep(300);
            if (Files.exists(dir.resolve("pulse.pid"))) ServerFaults.script(root, "stop", dir.toString());
            ServerFaults.script(root, "start", dir.toString());
        }
        for (Thread t : workers) t.join(Math.max(1, TimeUnit.NANOSECONDS.toMillis(end - System.nanoTime())));
        for (Thread t : workers) {
            t.join(CALL_BOUND_MS);
            if (t.isAlive()) {
                System.out.println("hung " + t.getName() + " " + IN_CALL.get(t));
                for (StackTraceElement e : t.getStackTrace()) System.out.println("    at " + e);
            }
        }
        // Half of what is left is closed, the rest dropped for the cleaner.
        List<AutoCloseable> all;
        synchronized (pool.everything) {
            all = new ArrayList<>(pool.everything);
        }
        Random r = new Random(seed);
        for (AutoCloseable c : all) if (Boolean.getBoolean("qor.storm.closeAll") || r.nextBoolean()) c.close();
        all = null;
        pool.everything.clear();
        java.util.Arrays.fill(pool.providers, null);
        java.util.Arrays.fill(pool.lines, null);
        System.out.println("calls " + CALLS.get() + " refused " + REFUSED.get());
        synchronized (FAULTS) {
            for (String f : FAULTS) System.out.println(f);
        }
        int tasks = 0, fds = 0;
        long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (System.nanoTime() < until) {
            System.gc();
            Thread.sleep(100);
            tasks = ours();
            fds = count("/proc/self/fd");
            if (tasks <= tasksBefore && fds <= fdsBefore) break;
        }
        System.out.println("threads " + tasksBefore + " " + tasks);
        if (tasks > tasksBefore) System.out.println("    " + names());
        System.out.println("descriptors " + fdsBefore + " " + fds);
        if (fds > fdsBefore) System.out.println("    " + targets());
        int streams = -1;
        until = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (System.nanoTime() < until && (streams = qor.audio.pulse.sampled.scenarios.ApiStorm.serverStreams()) > 0)
            Thread.sleep(100);
        System.out.println("streams " + streams);
        System.out.println("done");
        System.out.flush();
        Runtime.getRuntime().halt(0);
    }
}
