package qor.audio.pulse;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Set;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.spi.MixerProvider;
import qor.audio.pulse.sampled.MixerRegistry;

/**
 * One connection to a PulseAudio server, with its own event thread.
 *
 * <p>The native methods follow the library's contract one to one; the public
 * methods around them keep the calling order the library relies on
 * (init, main loop and connect, lines, then disconnect, stop and release),
 * serialise calls on this object, and never pass a released handle on.
 *
 * <p>The upcall methods run on the event thread while the main loop's lock is
 * held: they only record what happened.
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
        NativeLibrary.load();
    }

    /** Serialises the native calls on this object. */
    protected final Object calls = new Object();
    /** What the upcalls reported; its monitor guards what they write. */
    protected final EventLog events = new EventLog();
    private final Set<Line> lines = Collections.newSetFromMap(new IdentityHashMap<>());
    private ByteBuffer nativePointer;
    /** close() has begun: no line is made on this provider from then on; guarded by calls. */
    private boolean closing;
    private boolean loopRunning;
    private boolean connected;

    // Written by upcalls, read anywhere: guarded by 'events'.
    private State state = State.CREATED;
    private final List<Device> sourceList = new ArrayList<>();
    private final List<Device> sinkList = new ArrayList<>();
    private boolean sourcesDone, sinksDone;

    public PulseMixerProvider() {}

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

    // ---- the native contract

    native ByteBuffer init(String applicationName, String iconName);

    native void connect(ByteBuffer nativePointer);

    native void mainLoop(ByteBuffer nativePointer);

    native void disconnect(ByteBuffer nativePointer);

    native void mainLoopQuit(ByteBuffer nativePointer);

    native void enumerateCards(ByteBuffer nativePointer);

    native void release(ByteBuffer nativePointer);


    // ---- upcalls (event thread, lock held: record only)

    protected void contextReady() {
        synchronized (events) {
            state = State.READY;
        }
        events.add("contextReady");
    }

    protected void contextFailed() {
        synchronized (events) {
            state = State.FAILED;
        }
        events.add("contextFailed");
    }

    protected void sourceInfo(int index, String name, String description) {
        synchronized (events) {
            sourceList.add(new Device(index, name, description));
        }
        events.add("sourceInfo " + index + " " + name);
    }

    protected void sourceInfoListEnd() {
        synchronized (events) {
            sourcesDone = true;
        }
        events.add("sourceInfoListEnd");
    }

    protected void sinkInfo(int index, String name, String description) {
        synchronized (events) {
            sinkList.add(new Device(index, name, description));
        }
        events.add("sinkInfo " + index + " " + name);
    }

    protected void sinkInfoListEnd() {
        synchronized (events) {
            sinksDone = true;
        }
        events.add("sinkInfoListEnd");
    }

    // ---- public use

    /**
     * Creates the native record, starts the event thread and requests the
     * connection. Application and icon name may be null.
     */
    public void start(String applicationName, String iconName) {
        synchronized (calls) {
            if (nativePointer != null || state == State.CLOSED)
                throw new IllegalStateException("provider already started");
            ByteBuffer np = newRecord(applicationName, iconName);
            if (np == null) throw new PulseException("Could not create the provider");
            nativePointer = np;
            synchronized (events) {
                state = State.CONNECTING;
            }
            beforeMainLoop(np);
            mainLoop(np);
            loopRunning = true;
            connect(np);
            connected = true;
        }
    }

    /** Makes the native record: init with the two names here; a subclass may give the client more. */
    protected ByteBuffer newRecord(String applicationName, String iconName) {
        return init(applicationName, iconName);
    }

    /** What a subclass does with the new record before the event thread starts; nothing here. */
    protected void beforeMainLoop(ByteBuffer np) {}

    /** Waits until the connection is ready or has failed; true when ready. */
    public boolean awaitReady(long timeoutMillis) throws InterruptedException {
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
     * Asks the server for its devices and waits for both lists. Monitors of
     * sinks and sources without PCM are not listed.
     */
    public Devices devices(long timeoutMillis) throws InterruptedException {
        synchronized (calls) {
            ByteBuffer np = live();
            synchronized (events) {
                sourceList.clear();
                sinkList.clear();
                sourcesDone = sinksDone = false;
            }
            enumerateCards(np);
            long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
            synchronized (events) {
                while (!(sourcesDone && sinksDone)) {
                    long left = (deadline - System.nanoTime()) / 1_000_000L;
                    if (left <= 0) throw new PulseException("The server did not list its devices in time");
                    events.wait(left);
                }
                return new Devices(new ArrayList<>(sourceList), new ArrayList<>(sinkList));
            }
        }
    }

    /**
     * Releases every line still open on this provider, then disconnects,
     * stops the event thread and releases the native record. Safe to call
     * more than once.
     */
    @Override
    public void close() {
        // No line is made from here on: one made after the copy below, and
        // before the release, would keep the record of a provider that is
        // gone, and its next native call would use its freed main loop and
        // context.
        synchronized (calls) {
            closing = true;
        }
        List<Line> open;
        synchronized (lines) {
            open = new ArrayList<>(lines);
        }
        for (Line l : open) l.close();
        synchronized (calls) {
            if (nativePointer == null) {
                synchronized (events) {
                    state = State.CLOSED;
                }
                return;
            }
            ByteBuffer np = nativePointer;
            if (connected) disconnect(np);
            if (loopRunning) mainLoopQuit(np);
            release(np);
            nativePointer = null;
            synchronized (events) {
                state = State.CLOSED;
            }
        }
    }

    // ---- for the lines

    /** The common life of a line: made from this provider, released before it. */
    interface Line {
        void close();
    }

    /**
     * Runs a line's init with this provider's live handle; the line is
     * released before the provider. Refused with IllegalStateException once
     * the provider's close has begun. The line keeps its handle within
     * init, so that a close that follows at once finds it there.
     */
    ByteBuffer initLine(Line line, java.util.function.UnaryOperator<ByteBuffer> init) {
        synchronized (calls) {
            if (closing) throw new IllegalStateException("provider is closing");
            ByteBuffer lineHandle = init.apply(live());
            if (lineHandle != null) {
                synchronized (lines) {
                    lines.add(line);
                }
            }
            return lineHandle;
        }
    }

    void forget(Line line) {
        synchronized (lines) {
            lines.remove(line);
        }
    }

    /** The live handle, or null before start and after close; the caller holds {@code calls}. */
    protected final ByteBuffer nativeHandle() {
        return nativePointer;
    }

    private ByteBuffer live() {
        if (nativePointer == null) throw new IllegalStateException("provider not started or closed");
        return nativePointer;
    }
}
