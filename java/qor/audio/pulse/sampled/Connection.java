package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import qor.audio.pulse.PulseMixerProvider;

/**
 * The javax.sound.sampled layer's connection: a provider connection that
 * writes no diagnostic lines, and lists the devices with what a mixer needs
 * to describe them (kind, sample specification, the server's defaults).
 */
final class Connection extends PulseMixerProvider {
    // Written by the listing upcalls, guarded by events.
    private final List<ServerDevices.Device> listed = new ArrayList<>();
    private String listedDefaultSink, listedDefaultSource;
    private int listEnds;

    /** Replaces the context's state callback by one that prints nothing; before the loop starts. */
    native void quietContext(ByteBuffer nativePointer);

    /**
     * Requests the defaults, then the sinks, then the sources; the answers
     * arrive as serverDefaults, deviceInfo for each sink, deviceListEnd(0),
     * deviceInfo for each source, deviceListEnd(1). False when the requests
     * could not be made.
     */
    native boolean listDevices(ByteBuffer nativePointer);

    @Override
    protected void beforeMainLoop(ByteBuffer np) {
        quietContext(np);
    }

    // ---- upcalls (event thread, lock held: record only)

    void serverDefaults(String sink, String source) {
        synchronized (events) {
            listedDefaultSink = sink;
            listedDefaultSource = source;
        }
    }

    void deviceInfo(int kind, int index, String name, String description, int rate, int channels) {
        synchronized (events) {
            listed.add(new ServerDevices.Device(kind, index, name, description, rate, channels));
        }
    }

    void deviceListEnd(int kind) {
        synchronized (events) {
            listEnds++;
            events.notifyAll();
        }
    }

    /**
     * Lists the devices, sources with their monitors; null when the
     * connection is not ready or the server did not answer in time.
     */
    ServerDevices serverDevices(long timeoutMillis) throws InterruptedException {
        synchronized (calls) {
            ByteBuffer np = nativeHandle();
            if (np == null) return null;
            synchronized (events) {
                listed.clear();
                listedDefaultSink = listedDefaultSource = null;
                listEnds = 0;
            }
            if (!listDevices(np)) return null;
            long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
            synchronized (events) {
                while (listEnds < 2) {
                    long left = (deadline - System.nanoTime()) / 1_000_000L;
                    if (left <= 0 || state() == State.FAILED) return null;
                    events.wait(left);
                }
                return new ServerDevices(new ArrayList<>(listed), listedDefaultSink, listedDefaultSource);
            }
        }
    }
}
