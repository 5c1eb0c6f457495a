package qor.audio.pulse.sampled;

import java.io.IOException;
import java.util.concurrent.locks.ReentrantLock;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Clip;
import javax.sound.sampled.Control;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineUnavailableException;

/**
 * A {@link Clip}: audio loaded into memory, played in the {@link ClipMix}
 * of its device and format, which it shares with the process's other
 * clips there; or, in a format that is not mixed (and every clip while the
 * system property {@value ClipMix#MIX_CLIPS} is false), through a playback
 * line of its own fed by a thread that lives as long as the clip is open.
 *
 * <p>A start, or a loop, begins a plan: from a frame, through the loop
 * region a number of times, to the end. The feeder writes the plan's
 * segments; the played position, mapped back through the plan, is the
 * clip's position. Changing a running clip (loop, position, loop points)
 * or stopping it ends the plan where playback is, discards what was
 * written beyond, and (but for stop) begins the next plan from there. In
 * the mix, what was mixed of the plan still plays out (at most the mix's
 * buffer), and the plan ends where that audio ends.
 *
 * <p>The controls (open, close, start, stop, loop, positions, loop points,
 * and the server's losses and returns) run one at a time, in the order
 * they come: one that ends a plan waits for the feeder to leave it, and no
 * other control may begin a plan meanwhile. When the server goes away the
 * clip stops (STOP) where it was; when it comes back, a clip that was
 * playing goes on from there (START), its loops counted.
 */
final class ClipLine extends LineBase implements Clip, ConnectionKeeper.ServerUser {
    private static final long FEEDER_WAIT_MILLIS = 2000;

    private final DeviceMixer mixer;
    private final String device;
    private final SourceLine out; // the clip's own line, when it is not mixed
    private final GainControls controls = new GainControls(new GainControls.Listener() {
        @Override
        public void gainChanged(float db) {
            ((FloatControl) out.getControl(FloatControl.Type.MASTER_GAIN)).setValue(db);
            mixGainChanged();
        }

        @Override
        public void muteChanged(boolean muted) {
            ((BooleanControl) out.getControl(BooleanControl.Type.MUTE)).setValue(muted);
            mixGainChanged();
        }
    });
    private volatile float linear = 1f; // the gain applied in the mix: 0 when muted
    private final ReentrantLock control = new ReentrantLock(true);
    private final Object lock = new Object();

    // Guarded by lock.
    private boolean open;
    private byte[] data;
    private AudioFormat format;
    private int frameSize;
    private int rate;
    private int frames;
    private int dataBytes;
    private int loopStart;
    private int loopEnd; // inclusive
    private int position; // where playback stands while not running
    private boolean running;
    private int plan;     // number of the current plan
    private int fedPlan;  // the plan the feeder took last
    private boolean feederIdle = true;
    private int planFrom, planLoopStart, planLoopEnd, planLoops;
    private long planBase; // the line's frame position when the plan began
    private boolean resume; // play from position once the server is back
    private int resumeLoops;
    private Thread feeder;
    private ClipMix mix;         // the mix of this open; null on the clip's own line
    private ClipMix.Sound sound; // the audio as the mix takes it
    private ClipMix.Voice voice; // the current plan in the mix

    /** {@code format}: what the clip reports until it is opened (the format it was asked for). */
    ClipLine(DeviceMixer mixer, String device, AudioFormat format) {
        this.mixer = mixer;
        this.device = device;
        this.out = new SourceLine(null, device, Identity.LineKind.CLIP, Formats.PLAYBACK, Formats.DEFAULT_FORMAT,
                AudioSystem.NOT_SPECIFIED);
        this.format = format;
    }

    // ---- Clip

    @Override
    public void open(AudioFormat fmt, byte[] bytes, int offset, int bufferSize) throws LineUnavailableException {
        Formats.Layout l = Formats.layout(fmt);
        if (bytes == null) throw new NullPointerException("no audio data");
        if (bufferSize < 0 || bufferSize % l.frameSize != 0)
            throw new IllegalArgumentException("not a whole number of frames: " + bufferSize + " bytes, frame size "
                    + l.frameSize);
        if (offset < 0 || offset > bytes.length - bufferSize)
            throw new ArrayIndexOutOfBoundsException("offset " + offset + " + length " + bufferSize
                    + " past the array's end " + bytes.length);
        control.lock();
        try {
            openLocked(fmt, l, bytes, offset, bufferSize);
        } finally {
            control.unlock();
        }
    }

    private void openLocked(AudioFormat fmt, Formats.Layout l, byte[] bytes, int offset, int bufferSize)
            throws LineUnavailableException {
        synchronized (lock) {
            if (open) throw new IllegalStateException("clip is already open");
            ClipMix.Sound s = ClipMix.enabled() ? ClipMix.sound(fmt, l, bytes, offset, bufferSize) : null;
            if (s != null) {
                mix = ClipMix.acquire(device, l.rate, s, this);
                sound = s;
                data = null;
            } else {
                // A clip is fed by a thread of its own: a buffer of 100 ms rides
                // out a late wakeup of that thread without a gap.
                ConnectionKeeper.opened(this);
                try {
                    out.open(fmt, Math.max(l.frameSize, (int) Math.min(Integer.MAX_VALUE / 2,
                            (long) l.rate / 10 * l.frameSize)));
                } catch (LineUnavailableException | RuntimeException e) {
                    ConnectionKeeper.closed(this);
                    throw e;
                }
                data = java.util.Arrays.copyOfRange(bytes, offset, offset + bufferSize);
            }
            dataBytes = bufferSize;
            format = fmt;
            frameSize = l.frameSize;
            rate = l.rate;
            frames = bufferSize / l.frameSize;
            loopStart = 0;
            loopEnd = frames - 1;
            position = 0;
            running = resume = false;
            open = true;
            if (mix == null) {
                feeder = new Thread(this::feed, "qor-pulse clip");
                feeder.setDaemon(true);
                feeder.start();
            }
            if (mixer != null) mixer.lineOpened(this);
            events.send(LineEvent.Type.OPEN, 0);
        }
    }

    /** Loads the whole stream; a format the lines do not take is converted to 16-bit signed PCM when it can be. */
    @Override
    public void open(AudioInputStream stream) throws LineUnavailableException, IOException {
        AudioFormat f = stream.getFormat();
        AudioInputStream in = stream;
        try {
            Formats.layout(f);
        } catch (IllegalArgumentException unsupported) {
            AudioFormat pcm = new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, f.getSampleRate(), 16, f.getChannels(),
                    f.getChannels() * 2, f.getSampleRate(), false);
            if (!AudioSystem.isConversionSupported(pcm, f)) throw unsupported;
            in = AudioSystem.getAudioInputStream(pcm, stream);
            f = pcm;
        }
        byte[] bytes = in.readAllBytes();
        int whole = bytes.length - bytes.length % Math.max(1, f.getFrameSize());
        open(f, bytes, 0, whole);
    }

    @Override
    public int getFrameLength() {
        synchronized (lock) {
            return open ? frames : AudioSystem.NOT_SPECIFIED;
        }
    }

    @Override
    public long getMicrosecondLength() {
        synchronized (lock) {
            return open ? frames * 1_000_000L / rate : AudioSystem.NOT_SPECIFIED;
        }
    }

    @Override
    public void setFramePosition(int frame) {
        control.lock();
        try {
            synchronized (lock) {
                int f = Math.max(0, Math.min(frame, frames));
                if (running) {
                    endPlan();
                    beginPlan(f, planLoops);
                } else {
                    position = f;
                }
            }
        } finally {
            control.unlock();
        }
    }

    @Override
    public void setMicrosecondPosition(long microseconds) {
        int r;
        synchronized (lock) {
            r = rate;
        }
        if (r > 0) {
            // Whole seconds first: microseconds times the rate would overflow a long.
            long frames = microseconds / 1_000_000L * r + microseconds % 1_000_000L * r / 1_000_000L;
            setFramePosition((int) Math.max(Integer.MIN_VALUE, Math.min(Integer.MAX_VALUE, frames)));
        }
    }

    @Override
    public void setLoopPoints(int start, int end) {
        control.lock();
        try {
            setLoopPointsLocked(start, end);
        } finally {
            control.unlock();
        }
    }

    private void setLoopPointsLocked(int start, int end) {
        synchronized (lock) {
            int last = end == -1 ? frames - 1 : end;
            if (start < 0 || start >= frames || last < start || last >= frames)
                throw new IllegalArgumentException("loop points " + start + ".." + end + " outside the clip's "
                        + frames + " frames, or end before start");
            loopStart = start;
            loopEnd = last;
            if (running) {
                int at = endPlan();
                beginPlan(at, planLoops);
            }
        }
    }

    @Override
    public void loop(int count) {
        if (count < 0 && count != LOOP_CONTINUOUSLY)
            throw new IllegalArgumentException("loop count " + count + " (0 or more, or LOOP_CONTINUOUSLY)");
        control.lock();
        try {
            synchronized (lock) {
                if (!open) return;
                if (running) {
                    int at = endPlan();
                    beginPlan(at, count);
                } else if (lost()) {
                    resume = true;
                    resumeLoops = count;
                } else {
                    beginPlan(position, count);
                    events.send(LineEvent.Type.START, position);
                }
            }
        } finally {
            control.unlock();
        }
    }

    // ---- plans

    /** Begins playing from a frame; the caller holds lock. */
    private void beginPlan(int from, int loops) {
        planFrom = from;
        planLoops = loops;
        planLoopStart = loopStart;
        planLoopEnd = loopEnd;
        if (mix != null) {
            plan++;
            running = true;
            voice = mix.play(this, sound, from, loopStart, loopEnd, loops);
            return;
        }
        planBase = out.getLongFramePosition();
        plan++;
        running = true;
        out.start();
        lock.notifyAll();
    }

    /** Open, and waiting for the server to come back. */
    private boolean lost() {
        return mix != null ? mix.lost() : out.lost();
    }

    /**
     * Ends the current plan where playback is and discards what was written
     * beyond it; returns that frame. The caller holds lock.
     */
    private int endPlan() {
        if (mix != null) return endVoice(true);
        running = false;
        plan++;
        lock.notifyAll(); // a drain returns
        out.stop(); // the feeder's write or drain returns
        long deadline = System.nanoTime() + FEEDER_WAIT_MILLIS * 1_000_000L;
        while (!feederIdle && System.nanoTime() < deadline) {
            try {
                lock.wait(FEEDER_WAIT_MILLIS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                break;
            }
        }
        int at = playedPosition();
        out.flush();
        position = at;
        return at;
    }

    /**
     * Ends the current plan in the mix where its audio ends (with
     * {@code mixedToo} false: where playback is now) and returns that
     * frame. The caller holds lock.
     */
    private int endVoice(boolean mixedToo) {
        running = false;
        plan++;
        lock.notifyAll(); // a drain returns
        long played = mix.remove(voice, mixedToo);
        voice = null;
        position = framesAfter(planFrom, planLoopStart, planLoopEnd, planLoops, played, frames);
        return position;
    }

    /** The clip frame being played now in the current plan; the caller holds lock. */
    private int playedPosition() {
        long played = mix != null ? mix.heard(voice) : Math.max(0, out.getLongFramePosition() - planBase);
        return framesAfter(planFrom, planLoopStart, planLoopEnd, planLoops, played, frames);
    }

    /** The clip frame reached after {@code played} frames of a plan. */
    static int framesAfter(int from, int loopStart, int loopEnd, int loops, long played, int frames) {
        long pos;
        if (loops == 0 || from > loopEnd) {
            pos = from + played;
        } else {
            long first = loopEnd + 1L - from;
            if (played < first) {
                pos = from + played;
            } else {
                long k = played - first;
                long length = loopEnd - loopStart + 1L;
                if (loops < 0 || k < loops * length) pos = loopStart + k % length;
                else pos = loopEnd + 1L + (k - loops * length);
            }
        }
        return (int) Math.min(pos, frames);
    }

    /** How many more times a plan of {@code loops} loops plays its region after {@code played} frames. */
    static int loopsLeft(int from, int loopStart, int loopEnd, int loops, long played) {
        if (loops <= 0 || from > loopEnd) return loops < 0 ? loops : 0;
        long first = loopEnd + 1L - from;
        if (played < first) return loops;
        long passes = (played - first) / (loopEnd - loopStart + 1L);
        return (int) Math.max(0, loops - 1 - passes);
    }

    // ---- the server going away and coming back (the keeper's thread)

    @Override
    public void connectionLost() {
        control.lock();
        try {
            synchronized (lock) {
                if (!open) return;
                boolean wasRunning = running;
                out.connectionLost();
                if (!wasRunning) return;
                long played = Math.max(0, out.getLongFramePosition() - planBase);
                int left = loopsLeft(planFrom, planLoopStart, planLoopEnd, planLoops, played);
                int at = endPlan();
                resume = true;
                resumeLoops = left;
                events.send(LineEvent.Type.STOP, at);
            }
        } finally {
            control.unlock();
        }
    }

    @Override
    public void reconnected(Connection c) {
        control.lock();
        try {
            out.reconnected(c);
            synchronized (lock) {
                if (!open || !out.isOpen()) {
                    // the line could not be had again: it closed
                } else if (resume && !running && !out.lost()) {
                    resume = false;
                    beginPlan(position, resumeLoops);
                    events.send(LineEvent.Type.START, position);
                }
                if (open && out.isOpen()) return;
            }
        } finally {
            control.unlock();
        }
        close();
    }

    @Override
    public void abandon() {
        close();
    }

    // ---- the mix's calls: its thread, and the keeper's through the mix

    /** The mix has played the voice's last frame: the clip has played to its end. */
    void voiceEnded(ClipMix.Voice v) {
        synchronized (lock) {
            if (voice != v || !running) return;
            running = false;
            voice = null;
            plan++;
            position = frames;
            events.send(LineEvent.Type.STOP, frames);
            lock.notifyAll();
        }
    }

    /** The linear gain of this clip's samples in the mix. */
    float mixGain() {
        return linear;
    }

    /** The mix's server went away: the clip stops where it is heard, to go on from there. */
    void mixLost() {
        control.lock();
        try {
            synchronized (lock) {
                if (!open || mix == null || !running) return;
                long played = mix.heard(voice);
                int left = loopsLeft(planFrom, planLoopStart, planLoopEnd, planLoops, played);
                int at = endVoice(false);
                resume = true;
                resumeLoops = left;
                events.send(LineEvent.Type.STOP, at);
            }
        } finally {
            control.unlock();
        }
    }

    /** The mix has a stream again: a clip that was playing goes on. */
    void mixReconnected() {
        control.lock();
        try {
            synchronized (lock) {
                if (open && mix != null && resume && !running && !mix.lost()) {
                    resume = false;
                    beginPlan(position, resumeLoops);
                    events.send(LineEvent.Type.START, position);
                }
            }
        } finally {
            control.unlock();
        }
    }

    /** The feeder thread: waits for a plan, writes it, and at its end waits for it to play out. */
    private void feed() {
        while (true) {
            int p, from, ls, le, loops;
            synchronized (lock) {
                feederIdle = true;
                lock.notifyAll();
                while (open && !(running && plan != fedPlan)) {
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        // closing is what ends the feeder
                    }
                }
                if (!open) return;
                feederIdle = false;
                p = fedPlan = plan;
                from = planFrom;
                ls = planLoopStart;
                le = planLoopEnd;
                loops = planLoops;
            }
            if (writePlan(p, from, ls, le, loops) && out.drain(true)) {
                synchronized (lock) {
                    if (plan == p && running) {
                        running = false;
                        position = frames;
                        out.stop();
                        events.send(LineEvent.Type.STOP, frames);
                        lock.notifyAll();
                    }
                }
            }
        }
    }

    /** Writes the plan's segments; true when all were written, false when the plan was ended first. */
    private boolean writePlan(int p, int cur, int ls, int le, int loops) {
        while (true) {
            boolean loopSegment = loops != 0 && cur <= le;
            int end = loopSegment ? le + 1 : frames;
            if (cur < end) {
                int w = out.write(data, cur * frameSize, (end - cur) * frameSize);
                cur += w / frameSize;
                if (cur < end) return false;
            }
            synchronized (lock) {
                if (plan != p) return false;
            }
            if (!loopSegment) return true;
            cur = ls;
            if (loops > 0) loops--;
        }
    }

    // ---- Line and DataLine

    @Override
    public DataLine.Info getLineInfo() {
        return Formats.CLIP;
    }

    @Override
    public void open() throws LineUnavailableException {
        throw new IllegalArgumentException("a clip opens with its audio data: open(AudioInputStream) or "
                + "open(AudioFormat, byte[], int, int)");
    }

    @Override
    public void close() {
        control.lock();
        try {
            closeLocked();
        } finally {
            control.unlock();
        }
    }

    private void closeLocked() {
        Thread f;
        boolean wasRunning;
        long at;
        ClipMix m;
        synchronized (lock) {
            if (!open) return;
            wasRunning = running;
            at = running ? playedPosition() : position;
            m = mix;
            if (m != null && voice != null) m.remove(voice, true);
            mix = null;
            voice = null;
            sound = null;
            running = resume = false;
            open = false;
            plan++;
            lock.notifyAll();
            f = feeder;
            feeder = null;
        }
        if (m != null) {
            m.release(this);
        } else {
            out.close(); // ends a write or drain of the feeder
            if (f != Thread.currentThread()) {
                try {
                    f.join(FEEDER_WAIT_MILLIS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            ConnectionKeeper.closed(this);
        }
        if (mixer != null) mixer.lineClosed(this);
        sendClosed(wasRunning, at);
    }

    @Override
    public boolean isOpen() {
        synchronized (lock) {
            return open;
        }
    }

    @Override
    public void start() {
        control.lock();
        try {
            synchronized (lock) {
                if (!open || running) return;
                if (lost()) {
                    resume = true;
                    resumeLoops = 0;
                    return;
                }
                beginPlan(position, 0);
                events.send(LineEvent.Type.START, position);
            }
        } finally {
            control.unlock();
        }
    }

    /** Stops playback where it is; a later start goes on from there. */
    @Override
    public void stop() {
        control.lock();
        try {
            synchronized (lock) {
                resume = false;
                if (!open || !running) return;
                int at = endPlan();
                events.send(LineEvent.Type.STOP, at);
            }
        } finally {
            control.unlock();
        }
    }

    @Override
    public boolean isRunning() {
        synchronized (lock) {
            return running;
        }
    }

    @Override
    public boolean isActive() {
        return isRunning();
    }

    /** Blocks until the clip has played to its end, or is stopped or closed. */
    @Override
    public void drain() {
        synchronized (lock) {
            while (open && running) {
                try {
                    lock.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return;
                }
            }
        }
    }

    /** A clip holds no queue beyond its own data: nothing to discard. */
    @Override
    public void flush() {}

    @Override
    public AudioFormat getFormat() {
        synchronized (lock) {
            return format;
        }
    }

    @Override
    public int getBufferSize() {
        synchronized (lock) {
            return open ? dataBytes : 0;
        }
    }

    @Override
    public int available() {
        return 0;
    }

    @Override
    public int getFramePosition() {
        return (int) getLongFramePosition();
    }

    @Override
    public long getLongFramePosition() {
        synchronized (lock) {
            return running ? playedPosition() : position;
        }
    }

    @Override
    public long getMicrosecondPosition() {
        synchronized (lock) {
            return rate == 0 ? 0 : getLongFramePosition() * 1_000_000L / rate;
        }
    }

    @Override
    public float getLevel() {
        return AudioSystem.NOT_SPECIFIED;
    }

    // The controls are the clip's own: in the mix they scale its samples,
    // and they pass on to the clip's own line, which applies them on the
    // server.

    @Override
    public Control[] getControls() {
        return controls.all();
    }

    @Override
    public boolean isControlSupported(Control.Type type) {
        return controls.supports(type);
    }

    @Override
    public Control getControl(Control.Type type) {
        Control c = controls.get(type);
        return c != null ? c : super.getControl(type);
    }

    private void mixGainChanged() {
        linear = controls.muted() ? 0f : (float) Math.pow(10, controls.db() / 20);
    }

    @Override
    public String toString() {
        ClipMix m = mix; // no lock: a log line may ask while another thread holds it
        return "ClipLine[" + (m != null ? m : out) + "]";
    }
}
