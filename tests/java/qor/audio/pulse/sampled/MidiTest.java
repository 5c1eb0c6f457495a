package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import qor.audio.pulse.testkit.ChildJvm;
import qor.audio.pulse.testkit.TestServer;

/**
 * A MIDI program: the JDK's sequencer and software synthesizer play a
 * short tune (scenarios/MidiTune) through the SourceDataLine that the
 * standard property picks from this provider, and the sink hears it.
 */
class MidiTest {
    @Test
    void theJdksSynthesizerPlaysThroughTheProvider() throws Exception {
        try (TestServer.PipeSink sink = TestServer.pipeSink("s16le", 44100, 2)) {
            long since = System.nanoTime();
            ChildJvm.Result r = ChildJvm.start(List.of("-Dqor.pulse.library=" + TestServer.library(),
                    "-Djavax.sound.sampled.SourceDataLine=qor.audio.pulse.PulseMixerProvider#" + sink.name),
                    Map.of(), ChildJvm.classPath(), "qor.audio.pulse.sampled.scenarios.MidiTune", sink.name).finish();
            assertEquals(0, r.exit, r::toString);
            assertEquals(List.of("played", "done", ""), r.outLines(), r::toString);
            byte[] got = sink.bytes();
            double took = (System.nanoTime() - since) / 1e9;
            int loud = 0;
            for (int i = 0; i + 1 < got.length; i += 2)
                if (Math.abs((short) ((got[i] & 0xff) | (got[i + 1] << 8))) > 1000) loud++;
            // The tune lasts about 1.75 s; a quarter second of it at least must have sounded.
            // A sink that heard much less than the time it ran dropped what its
            // reader did not take (a starved test JVM): the message says so.
            int heard = loud;
            assertTrue(loud > 44100 / 4, () -> String.format("samples above -30 dBFS at the sink: %d of %d"
                    + " (%.2f s of audio at the sink in %.2f s); %s", heard, got.length / 2, got.length / 176400.0,
                    took, r));
        }
    }
}
