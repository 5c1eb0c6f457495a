package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

class SmokeTest {
    @Test
    void connectsAndLists() throws Exception {
        try (PulseMixerProvider p = new PulseMixerProvider()) {
            p.start("smoke", null);
            assertTrue(p.awaitReady(5000));
            assertTrue(p.devices(5000).sinks.size() >= 3);
        }
    }
}
