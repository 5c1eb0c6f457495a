package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Map;
import java.util.TreeMap;
import qor.audio.pulse.PulseMixerProvider;

/**
 * The javax.sound.sampled layer's connection: a provider connection that
 * writes no diagnostic lines, presents the program by its own properties
 * ({@link Identity}), and keeps the server's devices and defaults in memory
 * from a subscription, so that listing them asks the server nothing.
 */
final class Connection extends PulseMixerProvider {
    /** The device kinds' codes in the device upcalls and requests ({@link DeviceKind}). */
    static final int KIND_SINK = 0, KIND_SOURCE = 1, KIND_MONITOR = 2;

    // Written by the device upcalls, guarded by events. Keyed by side (sink
    // or source, a monitor being a source) and index: sinks in the server's
    // order, then sources.
    private final TreeMap<Long, ServerDevices.Device> devices = new TreeMap<>();
    private String defaultSink, defaultSource, serverName, serverVersion;
    private int listEnds;
    private boolean watching; // guarded by calls
    private long listDeadline; // guarded by events: when the first lists are late
    private ServerDevices snapshot; // guarded by events; null after a change
    // What the native side counts for the keeper (answers, beats); 0 when it
    // could not be had. Read under calls, while the record lives.
    private long liveness;
    private final HangJudge judge = new HangJudge(ConnectionKeeper.HANG_SPAN_MILLIS * 1_000_000L,
            ConnectionKeeper.HANG_BEATS); // guarded by calls
    /** Told on the event thread when the context fails: it only records and signals. */
    private volatile Runnable failureListener;

    /** The monitor that this provider's native calls hold. */
    private final Object calls;

    /** A connection whose client properties are the names that start is given. */
    Connection(Map<String, String> clientProperties) {
        java.util.Objects.requireNonNull(clientProperties);
        ContractAccess.Bridge b = ContractAccess.bridge();
        calls = b.callLock(this);
        // The record with the client's properties, which hold the two names too.
        b.customize(this, () -> initWithProperties(Identity.pairs(clientProperties)),
                np -> liveness = watchLiveness(np));
    }

    /** The live handle, or null before start and after close; the caller holds calls. */
    private ByteBuffer nativeHandle() {
        return ContractAccess.bridge().handle(this);
    }

    /** init with these client properties (as Identity.pairs encodes them) in place of the two names. */
    native ByteBuffer initWithProperties(byte[] properties);

    /**
     * Subscribes to the server's device and server events and requests the
     * defaults, the sinks and the sources; the answers arrive as
     * serverDefaults, deviceInfo for each sink, deviceListEnd(KIND_SINK),
     * deviceInfo for each source, deviceListEnd(KIND_SOURCE), and every later change as
     * deviceInfo, deviceRemoved or serverDefaults. False when the requests
     * could not be made.
     */
    native boolean watchDevices(ByteBuffer nativePointer);

    /** Sets each channel of a sink (KIND_SINK) or source (PA_VOLUME_NORM is 65536); false when not sent. */
    native boolean setDeviceVolume(ByteBuffer nativePointer, int kind, int index, int[] volumes);

    /**
     * The channel volumes (at these pa_channel_position_t positions) with
     * the balance set, unless NaN, then scaled so that the loudest is at
     * loudest, unless negative; null for volumes or positions that are not.
     */
    static native int[] adjustedVolumes(int[] volumes, int[] positions, int loudest, float balance);

    /** libpulse's balance of the volumes, -1 (left) to 1 (right); NaN where the positions have no left and right. */
    static native float balanceOf(int[] volumes, int[] positions);

    native boolean setDeviceMute(ByteBuffer nativePointer, int kind, int index, boolean muted);

    /** libpulse's error text and the server it tried last (null when none). */
    native String[] connectionReport(ByteBuffer nativePointer);

    /** Requests the server's info only to hear it answer: the count of answers goes up. False when not requested. */
    native boolean ping(ByteBuffer nativePointer, long liveness);

    /** Starts the event thread's beat; what liveness reads, or 0. */
    native long watchLiveness(ByteBuffer nativePointer);

    /** The answers (which 0) or beats (which 1) counted at the address. */
    static native long liveness(long address, int which);

    /** Ends the connection now; its streams terminate. */
    native void hangUp(ByteBuffer nativePointer);

    void onFailure(Runnable listener) {
        failureListener = listener;
    }

    // ---- upcalls (event thread, lock held: record only)

    @Override
    protected void onContextFailed() {
        Runnable l = failureListener;
        if (l != null) l.run();
    }

    private static long key(DeviceKind kind, int index) {
        return ((long) kind.side().code << 32) | (index & 0xffffffffL);
    }

    void serverDefaults(String sink, String source, String server, String version) {
        synchronized (events) {
            defaultSink = sink;
            defaultSource = source;
            serverName = server;
            serverVersion = version;
            snapshot = null;
        }
    }

    void deviceInfo(int kind, int index, String name, String description, int rate, int channels, int[] volumes,
                    int[] positions, boolean muted, String formFactor, String portName, int portType) {
        synchronized (events) {
            DeviceKind k = DeviceKind.of(kind);
            devices.put(key(k, index), new ServerDevices.Device(k, index, name, description, rate, channels, volumes,
                    positions, muted, formFactor, portName, portType));
            snapshot = null;
        }
    }

    void deviceRemoved(int side, int index) {
        synchronized (events) {
            devices.remove(key(DeviceKind.of(side), index));
            snapshot = null;
        }
    }

    void deviceListEnd(int kind) {
        synchronized (events) {
            listEnds++;
            events.notifyAll();
        }
    }

    // ---- use

    /**
     * The devices as this connection knows them; the first call starts the
     * watch and waits for the server's lists. Null when the connection is
     * not ready or the server did not answer in time.
     */
    ServerDevices serverDevices(long timeoutMillis) throws InterruptedException {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np == null) return null;
            if (!watching) {
                synchronized (events) {
                    listDeadline = System.nanoTime() + timeoutMillis * 1_000_000L;
                }
                if (!watchDevices(np)) return null;
                watching = true;
            }
        }
        synchronized (events) {
            while (listEnds < 2) {
                // Every caller waits until the first lists' time is up, and
                // no longer: one wait for a server that does not answer is
                // enough; later callers get null at once.
                long left = (listDeadline - System.nanoTime()) / 1_000_000L;
                if (left <= 0 || state() == State.FAILED) return null;
                events.wait(left);
            }
            if (snapshot == null)
                snapshot = new ServerDevices(new ArrayList<>(devices.values()), defaultSink, defaultSource);
            return snapshot;
        }
    }

    /** "PulseAudio 16.1", or null before the server's information came. */
    String serverDescription() {
        synchronized (events) {
            return serverName == null ? null : serverName + " " + serverVersion;
        }
    }

    /**
     * Sets a device's channels to these volumes; false when the request
     * could not be made. What is kept shows the new volumes at once; the
     * server's event confirms them.
     */
    boolean setVolumes(ServerDevices.Device d, int[] volumes) {
        boolean sent;
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            sent = volumes != null && np != null && setDeviceVolume(np, d.kind.side().code, d.index, volumes);
        }
        if (sent) keep(d, volumes, null);
        return sent;
    }

    boolean setMute(ServerDevices.Device d, boolean muted) {
        boolean sent;
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            sent = np != null && setDeviceMute(np, d.kind.side().code, d.index, muted);
        }
        if (sent) keep(d, null, muted);
        return sent;
    }

    /** Keeps the volumes (unless null) and the mute (unless null) just set. */
    private void keep(ServerDevices.Device d, int[] volumes, Boolean muted) {
        synchronized (events) {
            long k = key(d.kind, d.index);
            ServerDevices.Device now = devices.get(k);
            if (now == null) return;
            devices.put(k, now.with(volumes != null && volumes.length == now.volumes.length ? volumes : now.volumes,
                    muted != null ? muted : now.muted));
            snapshot = null;
        }
    }

    /** libpulse's reason and the server address tried, or null once closed. */
    String[] report() {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            return np == null ? null : connectionReport(np);
        }
    }

    /**
     * One look of the keeper at whether the server answers: asks a new
     * question when the last one was answered, and judges the one waiting
     * otherwise ({@link HangJudge}). HUNG too when the connection is closed
     * or no question can be asked.
     */
    HangJudge.Verdict look() {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np == null) return HangJudge.Verdict.HUNG;
            if (liveness == 0) return HangJudge.Verdict.ANSWERED; // no beat to judge by: its failure tells
            long now = System.nanoTime();
            long answers = liveness(liveness, 0), beats = liveness(liveness, 1);
            HangJudge.Verdict v = judge.look(now, answers, beats);
            if (v != HangJudge.Verdict.ANSWERED) return v;
            if (!ping(np, liveness)) return HangJudge.Verdict.HUNG;
            judge.asked(now, answers, beats);
            return v;
        }
    }

    /** A question waits for its answer: the keeper looks again soon. */
    boolean asking() {
        synchronized (calls) {
            return judge.asking();
        }
    }

    /** Ends the connection now, before it is closed: every stream on it terminates and its waiters return. */
    void hangUp() {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np != null) hangUp(np);
        }
    }
}
