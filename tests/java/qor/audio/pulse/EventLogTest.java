package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.api.Test;

/** A line that lives for hours logs a drain, a cork, a flush each time: the log keeps the latest only. */
class EventLogTest {
    @Test
    void keepsTheLatestEventsAndWaitsOnThem() throws Exception {
        EventLog log = new EventLog();
        for (int i = 0; i < 10 * EventLog.KEPT; i++) log.add("drained " + i);
        List<String> kept = log.events();
        assertEquals(EventLog.KEPT, kept.size());
        assertEquals("drained " + (10 * EventLog.KEPT - 1), kept.get(kept.size() - 1));
        log.add("flushed 1");
        assertTrue(log.await("flushed", 0));
        assertEquals(1, log.count("flushed 1"));
    }
}
