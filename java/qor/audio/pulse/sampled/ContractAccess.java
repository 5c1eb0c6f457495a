package qor.audio.pulse.sampled;

import java.nio.ByteBuffer;
import java.util.function.Consumer;
import java.util.function.Supplier;
import qor.audio.pulse.PulseLine;
import qor.audio.pulse.PulseMixerProvider;

/**
 * What this layer reaches of the contract classes beyond their public
 * API: the monitor their native calls hold, their live handles, and the
 * connection's own record. The contract classes keep all of it private,
 * so that no subclass of a program's can lock it, keep a handle or hand the
 * library a record of its own; their package installs the one bridge here
 * when it is initialised, and no one else can.
 */
public final class ContractAccess {
    private ContractAccess() {}

    /** Implemented by the contract package alone. */
    public interface Bridge {
        /** The monitor that the provider's native calls hold. */
        Object callLock(PulseMixerProvider p);

        /** The provider's live handle, or null before start and after close; the caller holds callLock. */
        ByteBuffer handle(PulseMixerProvider p);

        Object callLock(PulseLine l);

        /** The line's live handle, or null once released; the caller holds callLock. */
        ByteBuffer handle(PulseLine l);

        /**
         * Before start: the provider's record is made by newRecord in place of
         * init with the two names, and beforeMainLoop is given it before the
         * event thread starts.
         */
        void customize(PulseMixerProvider p, Supplier<ByteBuffer> newRecord, Consumer<ByteBuffer> beforeMainLoop);
    }

    private static volatile Bridge bridge;

    /** Called once, by the contract package's provider class as it is initialised. */
    public static synchronized void install(Bridge b) {
        Class<?> caller = StackWalker.getInstance(StackWalker.Option.RETAIN_CLASS_REFERENCE).getCallerClass();
        if (b == null || bridge != null || caller != PulseMixerProvider.class)
            throw new IllegalStateException("the contract bridge is installed by the contract package only");
        bridge = b;
    }

    static Bridge bridge() {
        Bridge b = bridge;
        if (b != null) return b;
        try {
            // Initialising the provider class installs it.
            Class.forName(PulseMixerProvider.class.getName(), true, ContractAccess.class.getClassLoader());
        } catch (ClassNotFoundException e) {
            throw new IllegalStateException(e);
        }
        return bridge;
    }
}
