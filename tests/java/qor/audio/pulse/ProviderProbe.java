package qor.audio.pulse;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * A provider object driven through its native methods one at a time, in
 * whatever order a test asks for, that records every upcall with its
 * arguments and the thread that made it. Public so that the scenario mains
 * of other packages can drive one as well.
 *
 * <p>Upcalls only record (they run on the event thread with the main loop's
 * lock held); waiting happens on the test's own thread.
 */
public class ProviderProbe extends PulseMixerProvider {
    /** Upper bound for any single wait on the event thread. */
    public static final long WAIT_MS = 20_000;

    private final List<String> upcalls = new ArrayList<>();
    private final List<Thread> threads = new ArrayList<>();
    private String throwFrom;
    private ByteBuffer np;

    // ---- the native methods, one by one

    /** init; returns false when it returned no handle (an exception may be on its way). */
    public boolean callInit(String applicationName, String iconName) {
        np = init(applicationName, iconName);
        return np != null;
    }

    public void callMainLoop() {
        mainLoop(np);
    }

    public void callConnect() {
        connect(np);
    }

    public void callEnumerateCards() {
        enumerateCards(np);
    }

    public void callDisconnect() {
        disconnect(np);
    }

    public void callMainLoopQuit() {
        mainLoopQuit(np);
    }

    public void callRelease() {
        release(np);
        np = null;
    }

    /** The whole start: init, main loop, connect, and the wait for contextReady. */
    public void startReady(String applicationName, String iconName) throws InterruptedException {
        if (!callInit(applicationName, iconName)) throw new AssertionError("init returned no handle");
        callMainLoop();
        callConnect();
        awaitOrFail("contextReady", 1);
    }

    /** The handle init returned (null before init and after release). */
    public ByteBuffer handle() {
        return np;
    }

    /** The whole teardown of a started provider: disconnect, stop the loop, release. Nothing without a handle. */
    public void teardown() {
        if (np == null) return;
        callDisconnect();
        callMainLoopQuit();
        callRelease();
    }

    /** enumerateCards, then the wait for the end of both lists. */
    public void enumerateAndWait() throws InterruptedException {
        int sources = count("sourceInfoListEnd");
        int sinks = count("sinkInfoListEnd");
        callEnumerateCards();
        awaitOrFail("sourceInfoListEnd", sources + 1);
        awaitOrFail("sinkInfoListEnd", sinks + 1);
    }

    /** Makes the next upcall of this name throw a RuntimeException (after recording it). */
    public synchronized void throwFrom(String method) {
        throwFrom = method;
    }

    // ---- what arrived

    /** Every upcall so far, oldest first: "contextReady", "sourceInfo 3 pipesrc | description", ... */
    public List<String> upcalls() {
        synchronized (upcalls) {
            return new ArrayList<>(upcalls);
        }
    }

    /** The thread of each upcall, in the order of {@link #upcalls()}. */
    public List<Thread> upcallThreads() {
        synchronized (upcalls) {
            return new ArrayList<>(threads);
        }
    }

    /** Upcalls that start with {@code prefix}. */
    public int count(String prefix) {
        synchronized (upcalls) {
            int n = 0;
            for (String u : upcalls) if (u.startsWith(prefix)) n++;
            return n;
        }
    }

    /** Waits until {@code n} upcalls start with {@code prefix}; false after {@link #WAIT_MS}. */
    public boolean await(String prefix, int n) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
        synchronized (upcalls) {
            while (count(prefix) < n) {
                long left = (deadline - System.nanoTime()) / 1_000_000L;
                if (left <= 0) return false;
                upcalls.wait(left);
            }
            return true;
        }
    }

    public void awaitOrFail(String prefix, int n) throws InterruptedException {
        if (!await(prefix, n)) throw new AssertionError("no " + n + " x " + prefix + " within " + WAIT_MS + " ms; got " + upcalls());
    }

    // ---- upcalls

    @Override
    protected void onContextReady() {
        record("contextReady", "contextReady");
    }

    @Override
    protected void onContextFailed() {
        record("contextFailed", "contextFailed");
    }

    @Override
    protected void onSourceInfo(int index, String name, String description) {
        record("sourceInfo", "sourceInfo " + index + " " + name + " | " + description);
    }

    @Override
    protected void onSourceInfoListEnd() {
        record("sourceInfoListEnd", "sourceInfoListEnd");
    }

    @Override
    protected void onSinkInfo(int index, String name, String description) {
        record("sinkInfo", "sinkInfo " + index + " " + name + " | " + description);
    }

    @Override
    protected void onSinkInfoListEnd() {
        record("sinkInfoListEnd", "sinkInfoListEnd");
    }

    private void record(String method, String entry) {
        synchronized (upcalls) {
            upcalls.add(entry);
            threads.add(Thread.currentThread());
            upcalls.notifyAll();
        }
        boolean fail;
        synchronized (this) {
            fail = method.equals(throwFrom);
            if (fail) throwFrom = null;
        }
        if (fail) throw new RuntimeException("thrown on purpose by " + method);
    }
}
