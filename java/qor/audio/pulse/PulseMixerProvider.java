package qor.audio.pulse;

import java.lang.ref.Cleaner;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Set;
import java.util.function.Consumer;
import java.util.function.Supplier;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.spi.MixerProvider;
import qor.audio.pulse.sampled.MixerRegistry;

/**
 * One connection to a PulseAudio server, with its own event thread.
 *
 * <p>The native methods follow the library's contract one to one; they are
 * private to this package, and the public methods around them keep the
 * calling order the library relies on (init, main loop and connect, lines,
 * then disconnect, stop and release), serialise calls on this object, and
 * never pass a released handle on. A provider dropped without close() is
 * closed once it is collected, its lines first.
 *
 * <p>The upcall methods run on the event thread while the main loop's lock is
 * held: they record what happened, then run a hook ({@code onContextReady}
 * and the others), which is all a subclass may override.
 *
 * <p>As a {@link MixerProvider} (registered as a service, so that
 * {@code AudioSystem} finds it) it offers one mixer per device of the server
 * and one for the server's default devices. Those mixers share one
 * connection of their own, made on first use; they do not use the
 * connection that {@link #start} makes.
 */
public class PulseMixerProvider extends MixerProvider implements AutoCloseable {
    /** A device as the server lists it. */
    public static final class Device {
        public final int index;
        public final String name;
        public final String description;

        Device(int index, String name, String description) {
            this.index = index;
            this.name = name;
            this.description = description;
        }

        @Override
        public String toString() {
            return index + " " + name + " (" + description + ")";
        }
    }

    /** The server's sources (capture devices) and sinks (playback devices). */
    public static final class Devices {
        public final List<Device> sources;
        public final List<Device> sinks;

        Devices(List<Device> sources, List<Device> sinks) {
            this.sources = Collections.unmodifiableList(sources);
            this.sinks = Collections.unmodifiableList(sinks);
        }
    }

    public enum State { CREATED, CONNECTING, READY, FAILED, CLOSED }

    static {
        qor.audio.pulse.sampled.Preload.begin();
        qor.audio.pulse.sampled.ContractAccess.install(new Access());
        NativeLibrary.load();
    }

    /** Calls the natives of records whose objects are gone: the natives that end a record do not read their receiver. */
    private static final PulseMixerProvider JANITOR = new PulseMixerProvider(null);

    /** What the upcalls reported; its monitor guards what they write. */
    protected final EventLog events = new EventLog();
    /** The native side of this provider; its monitor serialises the native calls. Reaches nothing of this object. */
    private final Core core;
    private final Cleaner.Cleanable cleanable;

    // Written by upcalls, read anywhere: guarded by 'events'.
    private State state = State.CREATED;
    private final List<Device> sourceList = new ArrayList<>();
    private final List<Device> sinkList = new ArrayList<>();
    // The device lists asked for, and the ends of each side that arrived:
    // the lists of request n are those after n - 1 ends, so that a late end
    // of a request that timed out never completes a later one.
    private long listRequests, sourceEnds, sinkEnds;

    public PulseMixerProvider() {
        core = new Core();
        cleanable = Guards.CLEANER.register(this, core);
    }

    private PulseMixerProvider(Void janitor) {
        core = null;
        cleanable = null;
    }

    /**
     * The native record and what lives on it: the handle, how far start got,
     * and the lines made on it. Its monitor serialises the provider's native
     * calls. As the cleaning action of a provider dropped unclosed it
     * releases the lines left, then ends the record.
     */
    static final class Core implements Runnable {
        volatile ByteBuffer np;
        boolean loopRunning, connected;
        // Set first by a close, before it takes the monitor; read without it
        // too, so that a line asked for while the close runs (its lines'
        // closing hooks among it) is refused at once rather than kept
        // waiting, and a devices() waiting under the monitor gives up.
        volatile boolean closing;
        Supplier<ByteBuffer> newRecord;
        Consumer<ByteBuffer> beforeMainLoop;
        // The lines made on this record and not yet released; its own
        // monitor, taken last.
        private final Set<PulseLine.Core> lines = Collections.newSetFromMap(new IdentityHashMap<>());

        @Override
        public synchronized void run() {
            closing = true;
            for (PulseLine.Core l : linesLeft()) l.run();
            if (np == null) return;
            if (connected) JANITOR.disconnect(np);
            if (loopRunning) JANITOR.mainLoopQuit(np);
            JANITOR.release(np);
            np = null;
        }

        List<PulseLine.Core> linesLeft() {
            synchronized (lines) {
                return new ArrayList<>(lines);
            }
        }

        void add(PulseLine.Core line) {
            synchronized (lines) {
                lines.add(line);
            }
        }

        void forget(PulseLine.Core line) {
            synchronized (lines) {
                lines.remove(line);
            }
        }

        /** The live handle; the caller holds this monitor. */
        ByteBuffer live() {
            if (np == null || closing) throw new IllegalStateException("provider not started or closed");
            return np;
        }
    }

    /** The contract's private parts, for the javax.sound.sampled layer of this module only. */
    private static final class Access implements qor.audio.pulse.sampled.ContractAccess.Bridge {
        @Override
        public Object callLock(PulseMixerProvider p) {
            return p.core;
        }

        @Override
        public ByteBuffer handle(PulseMixerProvider p) {
            return p.core.np;
        }

        @Override
        public Object callLock(PulseLine l) {
            return l.core;
        }

        @Override
        public ByteBuffer handle(PulseLine l) {
            return l.core.np;
        }

        @Override
        public void customize(PulseMixerProvider p, Supplier<ByteBuffer> newRecord,
                              Consumer<ByteBuffer> beforeMainLoop) {
            synchronized (p.core) {
                if (p.core.np != null) throw new IllegalStateException("provider already started");
                p.core.newRecord = newRecord;
                p.core.beforeMainLoop = beforeMainLoop;
            }
        }
    }

    // ---- javax.sound.sampled

    /** The server's devices as mixers, the default devices' mixer first; none when no server is reachable. */
    @Override
    public Mixer.Info[] getMixerInfo() {
        return MixerRegistry.mixerInfo();
    }

    @Override
    public Mixer getMixer(Mixer.Info info) {
        return MixerRegistry.mixer(info);
    }

    // ---- the native contract: package-private, reached only through the
    // public methods below, which pass nothing but this object's live handle

    native ByteBuffer init(String applicationName, String iconName);

    native void connect(ByteBuffer nativePointer);

    native void mainLoop(ByteBuffer nativePointer);

    native void disconnect(ByteBuffer nativePointer);

    native void mainLoopQuit(ByteBuffer nativePointer);

    native void enumerateCards(ByteBuffer nativePointer);

    native void release(ByteBuffer nativePointer);

    // ---- upcalls: the library calls these on the event thread, with the
    // main loop's lock held. They record, then run the hook of the same
    // name, inside which the calls that would wait are refused.

    protected final void contextReady() {
        Guards.enter();
        try {
            synchronized (events) {
                state = State.READY;
            }
            events.add("contextReady");
            onContextReady();
        } finally {
            Guards.exit();
        }
    }

    protected final void contextFailed() {
        Guards.enter();
        try {
            synchronized (events) {
                state = State.FAILED;
            }
            events.add("contextFailed");
            onContextFailed();
        } finally {
            Guards.exit();
        }
    }

    protected final void sourceInfo(int index, String name, String description) {
        Guards.enter();
        try {
            synchronized (events) {
                if (sourceEnds + 1 == listRequests) sourceList.add(new Device(index, name, description));
            }
            events.add("sourceInfo " + index + " " + name);
            onSourceInfo(index, name, description);
        } finally {
            Guards.exit();
        }
    }

    protected final void sourceInfoListEnd() {
        Guards.enter();
        try {
            synchronized (events) {
                sourceEnds++;
            }
            events.add("sourceInfoListEnd");
            onSourceInfoListEnd();
        } finally {
            Guards.exit();
        }
    }

    protected final void sinkInfo(int index, String name, String description) {
        Guards.enter();
        try {
            synchronized (events) {
                if (sinkEnds + 1 == listRequests) sinkList.add(new Device(index, name, description));
            }
            events.add("sinkInfo " + index + " " + name);
            onSinkInfo(index, name, description);
        } finally {
            Guards.exit();
        }
    }

    protected final void sinkInfoListEnd() {
        Guards.enter();
        try {
            synchronized (events) {
                sinkEnds++;
            }
            events.add("sinkInfoListEnd");
            onSinkInfoListEnd();
        } finally {
            Guards.exit();
        }
    }

    // ---- hooks: what a subclass may override. Each runs on the event
    // thread (or on the thread whose call changed the state), with the main
    // loop's lock held, after the upcall has recorded its event: it must be
    // short. Inside it every call of this package that takes a monitor or
    // waits (start, devices, awaitReady, a line's calls, an EventLog's
    // waits, making a line) throws IllegalStateException; close() returns at
    // once and the object closes on a thread of its own. What a hook throws
    // is ignored.

    /** The connection is ready. */
    protected void onContextReady() {}

    /** The connection failed, or ended. */
    protected void onContextFailed() {}

    /** A source of the list that devices() asked for. */
    protected void onSourceInfo(int index, String name, String description) {}

    protected void onSourceInfoListEnd() {}

    /** A sink of the list that devices() asked for. */
    protected void onSinkInfo(int index, String name, String description) {}

    protected void onSinkInfoListEnd() {}

    // ---- public use

    /**
     * Creates the native record, starts the event thread and requests the
     * connection. Application and icon name may be null.
     *
     * @throws IllegalStateException once started or closed, or inside a hook
     */
    public void start(String applicationName, String iconName) {
        Guards.refuseInUpcall("start");
        synchronized (core) {
            if (core.np != null || core.closing || state() == State.CLOSED)
                throw new IllegalStateException("provider already started");
            ByteBuffer np = core.newRecord != null ? core.newRecord.get() : init(applicationName, iconName);
            if (np == null) throw new PulseException("Could not create the provider");
            core.np = np;
            synchronized (events) {
                state = State.CONNECTING;
            }
            if (core.beforeMainLoop != null) core.beforeMainLoop.accept(np);
            mainLoop(np);
            core.loopRunning = true;
            connect(np);
            core.connected = true;
        }
    }

    /**
     * Waits until the connection is ready or has failed; true when ready.
     *
     * @throws IllegalStateException inside a hook
     */
    public boolean awaitReady(long timeoutMillis) throws InterruptedException {
        Guards.refuseInUpcall("awaitReady");
        events.awaitAny(timeoutMillis, "contextReady", "contextFailed");
        return state() == State.READY;
    }

    public State state() {
        synchronized (events) {
            return state;
        }
    }

    /** Everything the native side reported to this provider, in order. */
    public EventLog events() {
        return events;
    }

    /**
     * Asks the server for its devices and waits for both lists, and first
     * for the connection while it is being made. Monitors of sinks and
     * sources without PCM are not listed.
     *
     * @throws PulseException when the connection failed, or the lists did
     *     not come in time
     * @throws IllegalStateException before start, after close, or inside a hook
     */
    public Devices devices(long timeoutMillis) throws InterruptedException {
        Guards.refuseInUpcall("devices");
        Guards.Deadline deadline = new Guards.Deadline(timeoutMillis);
        if (core.closing) throw new IllegalStateException("provider not started or closed");
        synchronized (core) {
            ByteBuffer np = core.live();
            long request;
            synchronized (events) {
                while (state == State.CONNECTING) {
                    if (core.closing) throw new IllegalStateException("provider closed");
                    long left = deadline.leftMillis();
                    if (left == 0) throw new PulseException("The server did not list its devices in time");
                    events.wait(left);
                }
                if (state != State.READY) throw new PulseException("The connection to the server failed");
                sourceList.clear();
                sinkList.clear();
                request = ++listRequests;
            }
            enumerateCards(np);
            synchronized (events) {
                while (!(sourceEnds >= request && sinkEnds >= request)) {
                    if (core.closing) throw new IllegalStateException("provider closed");
                    if (state != State.READY) throw new PulseException("The connection to the server failed");
                    long left = deadline.leftMillis();
                    if (left == 0) throw new PulseException("The server did not list its devices in time");
                    events.wait(left);
                }
                return new Devices(new ArrayList<>(sourceList), new ArrayList<>(sinkList));
            }
        }
    }

    /**
     * Refuses new lines, closes every line still open on this provider, then
     * disconnects, stops the event thread and releases the native record.
     * Safe to call more than once, and from any thread; inside a hook it
     * returns at once and the provider closes on a thread of its own.
     */
    @Override
    public void close() {
        if (Guards.inUpcall()) {
            Guards.closeLater(this::close, "qor-pulse close");
            return;
        }
        // Marked before the monitor is taken: a devices() that waits under
        // it for a server that does not answer (Long.MAX_VALUE is as long as
        // it takes) is woken and gives up, rather than keeping the close out.
        core.closing = true;
        synchronized (events) {
            events.notifyAll();
        }
        synchronized (core) {
            for (PulseLine.Core l : core.linesLeft()) {
                // The line's own close, on its record: a line still in its
                // constructor (made on another thread) has no other way yet.
                PulseLine line = l.owner.get();
                if (line != null) line.closing();
                l.run();
            }
            cleanable.clean();
            synchronized (events) {
                state = State.CLOSED;
            }
        }
    }

    // ---- for the lines

    /** Runs a line's init with this provider's live handle; the record is released before the provider's. */
    PulseLine.Core initLine(PulseLine line, java.util.function.UnaryOperator<ByteBuffer> init,
                            PulseLine janitor) {
        Guards.refuseInUpcall("A line's constructor");
        if (core.closing) throw new IllegalStateException("provider not started or closed");
        synchronized (core) {
            ByteBuffer lineHandle = init.apply(core.live());
            if (lineHandle == null) return null;
            PulseLine.Core c = new PulseLine.Core(lineHandle, line, janitor, core);
            core.add(c);
            return c;
        }
    }

    /** The live handle, for tests of the package; null before start and after close. */
    ByteBuffer handleForTests() {
        return core.np;
    }
}
