package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import qor.audio.pulse.testkit.ConnectedProvider;

/**
 * Native methods called from inside an upcall, on the event thread, break
 * the calling rules; they must still not take the process down.
 */
class ReentrancyTest {
    /** Uncorks its stream from inside streamReady. */
    static final class EagerLine extends PulseSourceDataLine {
        EagerLine(PulseMixerProvider p) {
            super(p);
        }

        @Override
        protected void onStreamReady() {
            cork(core.np, false);
            events.add("uncorked in upcall");
        }
    }

    /** Tries to stop its own loop from inside contextReady. */
    static final class StoppingProvider extends PulseMixerProvider {
        final AtomicReference<String> refused = new AtomicReference<>();

        @Override
        protected void onContextReady() {
            try {
                mainLoopQuit(handleForTests());
            } catch (PulseException e) {
                refused.set(e.getMessage());
            }
            // The hook runs after contextReady is recorded: the test waits for this.
            events.add("hook done");
        }
    }

    @Test
    void streamCallsFromAnUpcallWork() {
        assertTimeoutPreemptively(Duration.ofSeconds(20), () -> {
            try (PulseMixerProvider p = ConnectedProvider.open("reentrancy")) {
                try (EagerLine line = new EagerLine(p)) {
                    line.open("null1", 44100, 16, 16, 2, false);
                    assertTrue(line.events().await("corkStatusChanged", 10000), line.events().toString());
                    assertEquals(1, line.events().count("uncorked in upcall"));
                    // the lock is free for the Java thread afterwards
                    line.write(new byte[4096], 0, 4096);
                }
            }
        });
    }

    @Test
    void stoppingTheLoopFromItsOwnThreadIsRefused() {
        assertTimeoutPreemptively(Duration.ofSeconds(20), () -> {
            try (StoppingProvider p = new StoppingProvider()) {
                p.start("reentrancy", null);
                assertTrue(p.awaitReady(5000));
                assertTrue(p.events().await("hook done", 5000), p.events().toString());
                assertEquals("mainLoopQuit cannot be called on the event thread", p.refused.get());
                // the loop still runs: an enumeration is still answered
                assertTrue(p.devices(5000).sinks.size() > 0);
            }
        });
    }
}
