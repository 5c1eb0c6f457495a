package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import java.util.stream.Stream;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.Line;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import qor.audio.pulse.testkit.JavaxLines;

/**
 * Four threads call stop, start and flush (and, on a clip, loop and
 * setFramePosition) at random on one line while data moves through it: a
 * reader that loops on a capture line, a writer on a playback line, a
 * clip's own feeder. Every control call returns within its bound, and the
 * data path keeps going.
 *
 * <p>The design keeps a control waiting at most for one native call of a
 * transfer in progress (a chunk), or for a clip's feeder to leave its plan;
 * the bound of a second per call is slack for a loaded machine and the
 * sanitizer run.
 */
class ControlStormTest {
    private static final long CALL_BOUND_MS = 1000;
    private static final int THREADS = 4, CALLS = 150;

    interface Subject {
        DataLine open() throws Exception;
    }

    @SuppressWarnings("unchecked")
    static Stream<Arguments> subjects() {
        Subject capture = () -> {
            TargetDataLine l = (TargetDataLine) JavaxLines.mixer("null1.monitor")
                    .getLine(new DataLine.Info(TargetDataLine.class, JavaxLines.CD));
            l.open(JavaxLines.CD);
            return l;
        };
        Subject playback = () -> {
            SourceDataLine l = JavaxLines.playback("null1");
            l.open(JavaxLines.CD);
            return l;
        };
        Subject clip = () -> {
            Clip c = (Clip) JavaxLines.mixer("null1").getLine(new Line.Info(Clip.class));
            c.open(JavaxLines.CD, new byte[44100 * 4], 0, 44100 * 4);
            return c;
        };
        List<Consumer<DataLine>> lineCalls = List.of(DataLine::stop, DataLine::start, DataLine::flush);
        List<Consumer<DataLine>> clipCalls = new ArrayList<>(lineCalls);
        clipCalls.add(l -> ((Clip) l).loop(2));
        clipCalls.add(l -> ((Clip) l).setFramePosition(1000));
        return Stream.of(arguments("capture line, a reader looping", capture, lineCalls),
                arguments("playback line, a writer looping", playback, lineCalls),
                arguments("clip", clip, clipCalls));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("subjects")
    void controlCallsNeverWaitBehindTheDataPath(String name, Subject subject, List<Consumer<DataLine>> calls)
            throws Exception {
        assertTimeoutPreemptively(Duration.ofSeconds(120), () -> {
            DataLine line = subject.open();
            AtomicBoolean done = new AtomicBoolean();
            AtomicLong moved = new AtomicLong();
            Thread data = new Thread(() -> {
                byte[] b = new byte[4410 * 4];
                while (!done.get()) {
                    int n = line instanceof TargetDataLine ? ((TargetDataLine) line).read(b, 0, b.length)
                            : line instanceof SourceDataLine ? ((SourceDataLine) line).write(b, 0, b.length) : 0;
                    if (n == 0) Thread.onSpinWait();
                    moved.addAndGet(n);
                    if (line instanceof Clip) {
                        try {
                            Thread.sleep(20);
                        } catch (InterruptedException e) {
                            return;
                        }
                    }
                }
            }, "data");
            AtomicReference<String> slowest = new AtomicReference<>("none");
            AtomicLong slowestMs = new AtomicLong();
            List<Thread> storm = new ArrayList<>();
            line.start();
            data.start();
            for (int t = 0; t < THREADS; t++) {
                Random random = new Random(t);
                storm.add(new Thread(() -> {
                    for (int i = 0; i < CALLS; i++) {
                        int k = random.nextInt(calls.size());
                        long start = System.nanoTime();
                        calls.get(k).accept(line);
                        long ms = (System.nanoTime() - start) / 1_000_000;
                        synchronized (slowest) {
                            if (ms > slowestMs.get()) {
                                slowestMs.set(ms);
                                slowest.set("call " + k + " took " + ms + " ms");
                            }
                        }
                    }
                }, "storm-" + t));
            }
            storm.forEach(Thread::start);
            for (Thread t : storm) t.join();
            line.start();
            long before = moved.get();
            long deadline = System.nanoTime() + 5_000_000_000L;
            while (!(line instanceof Clip) && moved.get() == before && System.nanoTime() < deadline) Thread.sleep(10);
            done.set(true);
            line.close();
            data.join();
            assertTrue(slowestMs.get() <= CALL_BOUND_MS, "slowest control: " + slowest.get());
            assertTrue(line instanceof Clip || moved.get() > before, "no data moved after the storm");
        });
    }
}
