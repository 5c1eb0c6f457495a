package qor.audio.pulse.scenarios;

import java.io.File;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import qor.audio.pulse.PulseException;
import qor.audio.pulse.PulseMixerProvider;
import qor.audio.pulse.PulseSourceDataLine;
import qor.audio.pulse.PulseTargetDataLine;

/**
 * One misuse of the contract classes per run, by a program that uses only
 * their public and protected parts, in a JVM of its own: argument 0 names
 * the case. Prints "ok" when the classes held (no crash, no deadlock, no
 * endless wait, nothing left behind, the right answer), "fail: ..." when
 * they did not; a watchdog prints "hung" and halts the JVM after 40 s.
 */
public final class ContractMisuse {
    private ContractMisuse() {}

    static void fail(String why) {
        System.out.println("fail: " + why);
        System.out.flush();
        Runtime.getRuntime().halt(1);
    }

    static void check(boolean ok, String why) {
        if (!ok) fail(why);
    }

    static PulseMixerProvider connected(String name) throws InterruptedException {
        PulseMixerProvider p = new PulseMixerProvider();
        p.start(name, null);
        check(p.awaitReady(10_000), "no connection: " + p.events());
        return p;
    }

    public static void main(String[] args) throws Exception {
        Thread dog = new Thread(() -> {
            try {
                Thread.sleep(40_000);
            } catch (InterruptedException e) {
                return;
            }
            System.out.println("hung");
            System.out.flush();
            Runtime.getRuntime().halt(2);
        }, "misuse-watchdog");
        dog.setDaemon(true);
        dog.start();
        switch (args[0]) {
        case "lines-made-while-the-provider-closes": linesMadeWhileTheProviderCloses(); break;
        case "a-hook-calls-its-line-while-another-thread-writes": aHookCallsItsLineWhileAnotherThreadWrites(); break;
        case "close-in-a-hook-of-a-failed-connect": closeInAHookOfAFailedConnect(); break;
        case "providers-and-lines-dropped-unclosed": providersAndLinesDroppedUnclosed(); break;
        case "deadlines-of-long-max-value": deadlinesOfLongMaxValue(); break;
        case "formats-the-library-would-narrow": formatsTheLibraryWouldNarrow(); break;
        case "lists-after-a-call-that-timed-out": listsAfterACallThatTimedOut(); break;
        case "close-while-devices-waits-on-a-hung-server": closeWhileDevicesWaitsOnAHungServer(); break;
        case "closes-during-the-handshake": closesDuringTheHandshake(); break;
        default: fail("no case " + args[0]);
        }
        System.out.println("ok");
        System.out.flush();
        Runtime.getRuntime().halt(0);
    }

    /** The descriptors of the process that the library's connections hold: shared memory, event counters, sockets. */
    static List<String> connectionDescriptors() throws java.io.IOException {
        List<String> held = new ArrayList<>();
        File[] fds = new File("/proc/self/fd").listFiles();
        if (fds == null) return held;
        for (File f : fds) {
            String target;
            try {
                target = java.nio.file.Files.readSymbolicLink(f.toPath()).toString();
            } catch (java.io.IOException gone) {
                continue; // the listing's own
            }
            if (target.startsWith("/memfd:") || target.contains("eventfd") || target.startsWith("socket:"))
                held.add(target);
        }
        java.util.Collections.sort(held);
        return held;
    }

    /**
     * Providers closed at every point of their handshake with the server
     * (the delays sweep the time one connection takes to become ready):
     * once all are closed, the process holds no more descriptors than before.
     */
    static void closesDuringTheHandshake() throws Exception {
        connected("misuse-handshake").close();
        // The time a connection takes to become ready, once the classes are warm: the longest of a few.
        long handshake = 0;
        for (int i = 0; i < 5; i++) {
            long t0 = System.nanoTime();
            connected("misuse-handshake").close();
            handshake = Math.max(handshake, System.nanoTime() - t0);
        }
        List<String> before = connectionDescriptors();
        long step = 20_000L;
        for (int sweep = 0; sweep < 3; sweep++) {
            for (long delay = 0; delay <= handshake; delay += step) {
                PulseMixerProvider p = new PulseMixerProvider();
                p.start("misuse-handshake", null);
                long until = System.nanoTime() + delay + sweep * step / 3;
                while (System.nanoTime() < until) Thread.onSpinWait();
                p.close();
            }
        }
        List<String> after = connectionDescriptors();
        check(after.size() <= before.size(), "descriptors left " + before + " -> " + after);
    }

    /** A thread makes and opens lines while the provider closes: every line made is released by the close. */
    static void linesMadeWhileTheProviderCloses() throws Exception {
        Random rnd = new Random();
        for (int round = 0; round < 150; round++) {
            PulseMixerProvider p = connected("misuse-close-race");
            List<PulseSourceDataLine> made = new ArrayList<>();
            Thread maker = new Thread(() -> {
                for (;;) {
                    PulseSourceDataLine l;
                    try {
                        l = new PulseSourceDataLine(p);
                    } catch (IllegalStateException | PulseException e) {
                        return; // the provider is closed
                    }
                    synchronized (made) {
                        made.add(l);
                    }
                    try {
                        l.open("null1", 44100, 16, 16, 2, false);
                    } catch (IllegalStateException | PulseException e) {
                        // closed under it
                    }
                }
            });
            maker.start();
            Thread.sleep(rnd.nextInt(4));
            p.close();
            maker.join(10_000);
            check(!maker.isAlive(), "the maker still makes lines on a closed provider");
            int left = 0;
            synchronized (made) {
                for (PulseSourceDataLine l : made) if (!l.isReleased()) left++;
            }
            check(left == 0, left + " lines of " + made.size() + " left unreleased by the provider's close");
        }
    }

    /**
     * A hook calls its line while another thread writes to it: the call is
     * refused, nothing waits for the other; close() in a hook returns and the
     * line closes.
     */
    static void aHookCallsItsLineWhileAnotherThreadWrites() throws Exception {
        PulseMixerProvider p = connected("misuse-hook-calls");
        AtomicInteger refused = new AtomicInteger();
        AtomicReference<String> wrong = new AtomicReference<>();
        for (int round = 0; round < 20; round++) {
            boolean closeInHook = round % 2 == 1;
            PulseSourceDataLine l = new PulseSourceDataLine(p) {
                @Override
                protected void onStreamReady() {
                    try {
                        available();
                        wrong.set("available() ran in a hook");
                    } catch (IllegalStateException e) {
                        refused.incrementAndGet();
                    }
                    try {
                        awaitReady(Long.MAX_VALUE);
                        wrong.set("awaitReady ran in a hook");
                    } catch (IllegalStateException | InterruptedException e) {
                        refused.incrementAndGet();
                    }
                    if (closeInHook) close();
                }

                @Override
                protected void onCorkStatusChanged(int success) {
                    try {
                        write(new byte[4], 0, 4);
                        wrong.set("write ran in a hook");
                    } catch (IllegalStateException e) {
                        refused.incrementAndGet();
                    }
                }
            };
            l.open(null, 44100, 16, 16, 2, false);
            long end = System.nanoTime() + 150_000_000L;
            while (System.nanoTime() < end) {
                try {
                    l.write(new byte[64], 0, 64);
                    l.cork(false);
                } catch (PulseException e) {
                    // not ready yet
                } catch (IllegalStateException e) {
                    break; // closed by its hook
                }
            }
            if (closeInHook) {
                long until = System.nanoTime() + 10_000_000_000L;
                while (!l.isReleased() && System.nanoTime() < until) Thread.sleep(5);
                check(l.isReleased(), "close() in a hook did not close the line");
            }
            l.close();
        }
        check(wrong.get() == null, String.valueOf(wrong.get()));
        check(refused.get() >= 20, "only " + refused.get() + " calls refused in hooks");
        p.close();
    }

    /** close() inside the hook of a connect that fails at once (no server): start returns and the provider closes. */
    static void closeInAHookOfAFailedConnect() throws Exception {
        for (int i = 0; i < 5; i++) {
            PulseMixerProvider p = new PulseMixerProvider() {
                @Override
                protected void onContextFailed() {
                    close();
                }
            };
            try {
                p.start("misuse-no-server", null);
            } catch (PulseException e) {
                // the connect itself may be refused
            }
            long until = System.nanoTime() + 10_000_000_000L;
            while (p.state() != PulseMixerProvider.State.CLOSED && System.nanoTime() < until) Thread.sleep(5);
            check(p.state() == PulseMixerProvider.State.CLOSED, "not closed: " + p.state() + " " + p.events());
        }
    }

    static int count(String dir) {
        String[] l = new File(dir).list();
        return l == null ? -1 : l.length;
    }

    /** Providers and lines that a program drops without close() are cleaned once collected. */
    static void providersAndLinesDroppedUnclosed() throws Exception {
        // The first provider loads the library and the JDK's own threads settle.
        connected("misuse-warm-up").close();
        System.gc();
        Thread.sleep(200);
        int tasks = ContractStorm.ours(), fds = count("/proc/self/fd");
        for (int i = 0; i < 12; i++) {
            PulseMixerProvider p = connected("misuse-dropped");
            new PulseSourceDataLine(p).open("null1", 44100, 16, 16, 2, false);
            new PulseTargetDataLine(p).open(null, 44100, 16, 16, 2, false, -1, 0);
        }
        int tasksNow = 0, fdsNow = 0;
        long until = System.nanoTime() + 20_000_000_000L;
        while (System.nanoTime() < until) {
            System.gc();
            Thread.sleep(100);
            tasksNow = ContractStorm.ours();
            fdsNow = count("/proc/self/fd");
            // Twelve connections hold an event thread and several descriptors each.
            if (tasksNow <= tasks && fdsNow <= fds) return;
        }
        fail("threads " + tasks + " -> " + tasksNow + ", descriptors " + fds + " -> " + fdsNow);
    }

    /** A wait of Long.MAX_VALUE waits (as long as it takes), never ends at once. */
    static void deadlinesOfLongMaxValue() throws Exception {
        for (int i = 0; i < 5; i++) {
            PulseMixerProvider p = new PulseMixerProvider();
            p.start("misuse-deadlines", null);
            check(p.awaitReady(Long.MAX_VALUE), "awaitReady(Long.MAX_VALUE): " + p.state());
            PulseMixerProvider.Devices d = p.devices(Long.MAX_VALUE);
            check(!d.sinks.isEmpty(), "no sinks");
            PulseSourceDataLine l = new PulseSourceDataLine(p);
            l.open("null1", 44100, 16, 16, 2, false);
            check(l.awaitReady(Long.MAX_VALUE), "line awaitReady(Long.MAX_VALUE): " + l.events());
            l.write(new byte[400], 0, 400);
            l.cork(false);
            check(l.events().await("corkStatusChanged", 1, Long.MAX_VALUE), "EventLog.await");
            p.close();
        }
    }

    /** Channel counts and sample containers that the library's narrowing would change are refused. */
    static void formatsTheLibraryWouldNarrow() throws Exception {
        PulseMixerProvider p = connected("misuse-formats");
        int[][] refused = {{16, 16, 258}, {16, 16, Integer.MIN_VALUE + 1}, {16, 16, 257}, {16, 32, 2}, {8, 16, 1},
            {32, 24, 2}};
        for (int[] f : refused) {
            PulseSourceDataLine l = new PulseSourceDataLine(p);
            try {
                l.open("null1", 44100, f[0], f[1], f[2], false);
                fail("opened " + f[0] + " of " + f[1] + " bits, " + f[2] + " channels");
            } catch (PulseException e) {
                check(e.getMessage().contains("invalid"), e.getMessage());
            }
            check(l.streamState() == qor.audio.pulse.PulseLine.StreamState.NONE, "state " + l.streamState());
            l.open("null1", 44100, 16, 16, 2, false);
            check(l.awaitReady(10_000), "a correct open afterwards: " + l.events());
            l.close();
        }
        p.close();
    }

    /** close() while devices(Long.MAX_VALUE) waits on a server that does not answer: both return. */
    static void closeWhileDevicesWaitsOnAHungServer() throws Exception {
        PulseMixerProvider p = connected("misuse-hung-devices");
        Long pid = CaptureFailures.serverPid();
        check(pid != null, "no server pid (QOR_TEST_SERVER)");
        AtomicReference<Throwable> outcome = new AtomicReference<>();
        Thread lister = new Thread(() -> {
            try {
                p.devices(Long.MAX_VALUE);
            } catch (Throwable e) {
                outcome.set(e);
            }
        });
        Thread closer = new Thread(p::close);
        CaptureFailures.signal("STOP", pid);
        try {
            lister.start();
            Thread.sleep(300);
            closer.start();
            closer.join(10_000);
            lister.join(10_000);
        } finally {
            // Before any check: a failed one ends the JVM, and the server is the run's.
            CaptureFailures.signal("CONT", pid);
        }
        check(!closer.isAlive(), "close() waits behind devices() on a hung server");
        check(!lister.isAlive(), "devices() still waits after the close");
        check(outcome.get() instanceof IllegalStateException, "devices() ended with " + outcome.get());
    }

    /** A call that timed out leaves its lists late: the next call gets its own, whole. */
    static void listsAfterACallThatTimedOut() throws Exception {
        PulseMixerProvider p = connected("misuse-late-lists");
        int sinks = p.devices(10_000).sinks.size();
        for (int i = 0; i < 200; i++) {
            try {
                p.devices(0);
            } catch (PulseException e) {
                // late, as asked
            }
            PulseMixerProvider.Devices d = p.devices(10_000);
            check(d.sinks.size() == sinks, "round " + i + ": " + d.sinks.size() + " sinks, not " + sinks);
        }
        p.close();
    }
}
