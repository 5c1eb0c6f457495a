package qor.audio.pulse.sampled;

/**
 * Readies, on a thread of its own, the classes a process's first line
 * needs, while the caller loads the native library and connects: loading
 * and verifying some seventy classes from the jar is most of what a
 * program's first {@code getClip()} and {@code open()} wait for otherwise.
 *
 * <p>The classes are loaded and linked (verified), never initialised here:
 * initialisation stays with the thread that first uses a class, so no
 * class's initialiser runs on this thread and no two threads can wait on
 * each other's initialisers. What this thread has not reached yet, the
 * caller loads itself as before; a failure here only leaves that to it.
 */
public final class Preload {
    private Preload() {}

    /** The classes in about the order a first clip or data line uses them. */
    private static Class<?>[] classes() {
        return new Class<?>[] {
            MixerRegistry.class, DeviceMixer.class, LineBase.class, LineEvents.class, DeviceKind.class,
            Formats.class, ConnectionKeeper.class, Identity.class, Connection.class, HangJudge.class,
            ServerDevices.class, ServerDevices.Device.class, Log.class, DevicePort.class, GainControls.class,
            ClipLine.class, ClipOutput.class, FedClipOutput.class, MixedClipOutput.class, ClipMix.class,
            ClipPlan.class, MixSamples.class, DataLineBase.class, NativeStream.class, SourceLine.class,
            PlaybackStream.class, TargetLine.class, CaptureStream.class, Ring.class,
        };
    }

    /** Starts the thread; returns at once. */
    public static void begin() {
        Thread t = new Thread("qor-pulse preload") {
            @Override
            public void run() {
                ready();
            }
        };
        t.setDaemon(true);
        try {
            t.start();
        } catch (OutOfMemoryError noThread) {
            // the first use loads them
        }
    }

    private static void ready() {
        try {
            for (Class<?> c : classes()) {
                link(c);
                for (Class<?> inner : c.getDeclaredClasses()) link(inner);
            }
        } catch (Throwable e) {
            // the first use loads what is left
        }
    }

    /** Reflection over a class's fields links it, without running its initialiser. */
    private static void link(Class<?> c) {
        c.getDeclaredFields();
    }
}
