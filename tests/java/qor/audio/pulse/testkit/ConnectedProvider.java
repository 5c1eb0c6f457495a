package qor.audio.pulse.testkit;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.Supplier;
import org.junit.jupiter.api.extension.AfterAllCallback;
import org.junit.jupiter.api.extension.BeforeAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;
import qor.audio.pulse.PulseMixerProvider;

/**
 * A provider connected to the test server for the tests of one class:
 * started before the first test, ready or the class fails, closed after
 * the last. Register it with {@code @RegisterExtension}.
 */
public final class ConnectedProvider<P extends PulseMixerProvider> implements BeforeAllCallback, AfterAllCallback {
    public static final long READY_MS = 10_000;

    private final String applicationName;
    private final Supplier<P> factory;
    private volatile P provider;
    private volatile boolean leaveOpen;

    public ConnectedProvider(String applicationName, Supplier<P> factory) {
        this.applicationName = applicationName;
        this.factory = factory;
    }

    /** A plain provider connected under the application name. */
    public static ConnectedProvider<PulseMixerProvider> named(String applicationName) {
        return new ConnectedProvider<>(applicationName, PulseMixerProvider::new);
    }

    /** A provider started under the name and ready, for one test to close itself. */
    public static PulseMixerProvider open(String applicationName) throws InterruptedException {
        PulseMixerProvider p = new PulseMixerProvider();
        p.start(applicationName, null);
        if (!p.awaitReady(READY_MS)) {
            p.close();
            throw new AssertionError("no connection: " + p.events());
        }
        return p;
    }

    /** The connected provider. */
    public P get() {
        P p = provider;
        if (p == null) throw new IllegalStateException("the provider is connected before the first test only");
        return p;
    }

    /**
     * Leaves the provider unclosed at the end: for a class whose test found
     * the main loop's lock lost, where closing would hang the run.
     */
    public void leaveOpen() {
        leaveOpen = true;
    }

    @Override
    public void beforeAll(ExtensionContext context) throws Exception {
        P p = factory.get();
        provider = p;
        p.start(applicationName, null);
        assertTrue(p.awaitReady(READY_MS), "no connection: " + p.events());
    }

    @Override
    public void afterAll(ExtensionContext context) {
        P p = provider;
        provider = null;
        if (p != null && !leaveOpen) p.close();
    }
}
