package qor.audio.pulse.testkit;

import org.junit.jupiter.api.extension.AfterAllCallback;
import org.junit.jupiter.api.extension.BeforeAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * A pipe sink of the shared server for the tests of one class, with the
 * reader of what it writes: loaded before the first test, unloaded after
 * the last. Register it with {@code @RegisterExtension}.
 */
public final class ClassPipeSink implements BeforeAllCallback, AfterAllCallback {
    private final String format;
    private final int rate, channels;
    private volatile TestServer.PipeSink sink;

    public ClassPipeSink(String format, int rate, int channels) {
        this.format = format;
        this.rate = rate;
        this.channels = channels;
    }

    /** A sink in the format of {@link JavaxLines#CD}: what a line at 100 % plays passes unchanged. */
    public static ClassPipeSink cd() {
        return new ClassPipeSink("s16le", 44100, 2);
    }

    private TestServer.PipeSink sink() {
        TestServer.PipeSink s = sink;
        if (s == null) throw new IllegalStateException("the pipe sink is loaded before the first test only");
        return s;
    }

    /** The sink's name on the server, which is its mixer's name. */
    public String name() {
        return sink().name;
    }

    /** Everything the sink has written so far. */
    public byte[] bytes() {
        return sink().bytes();
    }

    public int size() {
        return sink().size();
    }

    /** As {@link TestServer.PipeSink#awaitContains}. */
    public boolean awaitContains(byte[] needle, long timeoutMillis) throws InterruptedException {
        return sink().awaitContains(needle, timeoutMillis);
    }

    @Override
    public void beforeAll(ExtensionContext context) throws Exception {
        sink = TestServer.pipeSink(format, rate, channels);
    }

    @Override
    public void afterAll(ExtensionContext context) throws Exception {
        TestServer.PipeSink s = sink;
        sink = null;
        if (s != null) s.close();
    }
}
