package qor.bench;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * pacat and parec as the reference client. pacat is fed through its
 * standard input in 10 ms writes paced by the clock, ahead of it by the
 * buffer and the lead only (a pipe that the writer kept full would add
 * 64 KiB, about 370 ms, of latency); parec's output is read and dropped
 * here. Only the two commands' own CPU time is counted, not this JVM's.
 */
final class PacatKit extends Kit {
    private final List<Process> processes = new ArrayList<>();

    static List<String> format() {
        return List.of("--raw", "--format=s16le", "--rate=" + Pcm.RATE, "--channels=" + Pcm.CHANNELS,
                "--client-name=qor-bench");
    }

    private synchronized Process spawn(List<String> cmd, boolean playback) throws IOException {
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT);
        if (playback) {
            pb.redirectOutput(ProcessBuilder.Redirect.DISCARD);
        } else {
            pb.redirectInput(ProcessBuilder.Redirect.from(new java.io.File("/dev/null")));
        }
        Process p = pb.start();
        processes.add(p);
        return p;
    }

    @Override
    Player openPlayer(String sink, int bufferMs, int leadMs) throws IOException {
        List<String> cmd = new ArrayList<>(List.of("pacat", "--playback", "--device=" + sink,
                "--latency-msec=" + bufferMs, "--process-time-msec=10", "--stream-name=bench playback"));
        cmd.addAll(format());
        Process p = spawn(cmd, true);
        // The clock starts with the first write, which waits until pacat has
        // had the time to connect, or what is written meanwhile stays queued
        // in the pipe for good, as latency. Waiting there, not here, lets
        // many pacats connect at once.
        long connected = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(300);
        OutputStream out = p.getOutputStream();
        long prefill = Pcm.bytesForMs(bufferMs + leadMs);
        return new Player() {
            private long written;
            private long start;

            @Override
            public long write(byte[] b, int off, int len) throws IOException {
                long now = System.nanoTime();
                if (written == 0) {
                    while ((now = System.nanoTime()) < connected) {
                        LockSupport.parkNanos(connected - now);
                    }
                    start = now;
                }
                if (written >= prefill) {
                    long due = start + (long) ((written - prefill) * 1e9 / Pcm.BYTES_PER_SECOND);
                    while ((now = System.nanoTime()) < due) {
                        LockSupport.parkNanos(due - now);
                    }
                }
                out.write(b, off, len);
                out.flush();
                written += len;
                return now;
            }

            @Override
            public String describe() {
                return "pacat --latency-msec=" + bufferMs;
            }

            @Override
            public void close() {
                try {
                    out.close();
                } catch (IOException e) {
                    // pacat went away first: nothing left to close.
                }
                finish(p);
            }
        };
    }

    @Override
    Recorder openRecorder(String source, int bufferMs) throws IOException {
        List<String> cmd = new ArrayList<>(List.of("parec", "--device=" + source, "--latency-msec=" + bufferMs,
                "--stream-name=bench capture"));
        cmd.addAll(format());
        Process p = spawn(cmd, false);
        InputStream in = p.getInputStream();
        return new Recorder() {
            @Override
            public int read(byte[] b, int off, int len) throws IOException {
                return in.read(b, off, len);
            }

            @Override
            public void close() {
                p.destroy();
                finish(p);
            }
        };
    }

    private static void finish(Process p) {
        try {
            if (!p.waitFor(2, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                p.waitFor(2, TimeUnit.SECONDS);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    @Override
    synchronized List<Long> cpuPids() {
        List<Long> out = new ArrayList<>();
        for (Process p : processes) {
            if (p.isAlive()) {
                out.add(p.pid());
            }
        }
        return out;
    }

    @Override
    String describe() {
        return String.format(Locale.ROOT, "pacat/parec: pacat --device=%s --latency-msec=BUFFER --process-time-msec=10, "
                + "parec --device=%s --latency-msec=BUFFER", SINK, SOURCE);
    }

    @Override
    boolean isJvm() {
        return false;
    }

    @Override
    public synchronized void close() {
        for (Process p : processes) {
            p.destroy();
            finish(p);
        }
    }
}
