package qor.audio.pulse.sampled;

import java.io.IOException;
import java.util.concurrent.locks.ReentrantLock;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineUnavailableException;

/**
 * A {@link Clip}: audio loaded into memory, played in the {@link ClipMix}
 * of its device and format, which it shares with the process's other
 * clips there ({@link MixedClipOutput}); or, in a format that is not mixed
 * (and every clip while the system property {@value ClipMix#MIX_CLIPS} is
 * false), through a playback line of its own fed by a thread that lives as
 * long as the clip is open ({@link FedClipOutput}).
 *
 * <p>A start, or a loop, begins a {@link ClipPlan}: from a frame, through
 * the loop region a number of times, to the end. The output plays the
 * plan; the frames of it heard, mapped back through the plan, are the
 * clip's position. Stopping a running clip, or moving it, ends the plan
 * at the frame heard then, where its position stays; a change of its loops
 * (loop, loop points) ends the plan where its audio ends and begins the
 * next one from there.
 *
 * <p>The controls (open, close, start, stop, loop, positions, loop points,
 * and the server's losses and returns) run one at a time, in the order
 * they come, under {@code control}: one that ends a plan waits for the
 * output to leave it, and no other control may begin a plan meanwhile.
 * When the server goes away the clip stops (STOP) where it was; when it
 * comes back, a clip that was playing goes on from there (START), its
 * loops counted.
 */
final class ClipLine extends LineBase implements Clip {
    private final DeviceMixer mixer;
    private final String device;
    private final FedClipOutput own; // the output when the clip is not mixed
    private final GainControls controls = new GainControls(new GainControls.Listener() {
        @Override
        public void volumeChanged(float db, float balance) {
            own.volumeChanged(db, balance);
            mixGainChanged();
        }

        @Override
        public void muteChanged(boolean muted) {
            own.muteChanged(muted);
            mixGainChanged();
        }
    }, () -> this.stereo);
    private volatile boolean stereo; // the format has two channels: the controls include BALANCE and PAN
    // The gain applied in the mix to the first channel and to the second
    // (the balance's share in it on a stereo clip): 0 when muted.
    private volatile float left = 1f, right = 1f;
    /** Runs the controls one at a time, in the order they come; see package-info.java for the order. */
    private final ReentrantLock control = new ReentrantLock(true);
    /** Guards the clip's state below, and drain waits on it; see package-info.java for the order. */
    private final Object lock = new Object();

    // Guarded by lock.
    private boolean open;
    private AudioFormat format;
    private int rate;
    private int frames;
    private int dataBytes;
    private int loopStart;
    private int loopEnd; // inclusive
    private int position; // where playback stands while not running
    private ClipPlan plan; // the plan playing; null while the clip does not run
    private boolean resume; // play from position once the server is back
    private int resumeLoops;
    private int flushes; // a drain in progress returns on a flush
    private volatile ClipOutput output; // of this open; read without the lock only for the log

    /** {@code format}: what the clip reports until it is opened (the format it was asked for). */
    ClipLine(DeviceMixer mixer, String device, AudioFormat format) {
        this.mixer = mixer;
        this.device = device;
        this.own = new FedClipOutput(this, device);
        this.format = format;
        this.stereo = format != null && format.getChannels() == 2;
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
            // A mix of the device may still be open, waiting for the server: a
            // clip joins it only while the server answers.
            serverForOpen();
            MixSamples.Sound s = ClipMix.enabled() ? MixSamples.sound(fmt, l, bytes, offset, bufferSize) : null;
            if (s != null) {
                output = MixedClipOutput.open(this, device, l.rate, s);
            } else {
                own.open(fmt, l, java.util.Arrays.copyOfRange(bytes, offset, offset + bufferSize));
                output = own;
            }
            dataBytes = bufferSize;
            format = fmt;
            stereo = l.channels == 2;
            mixGainChanged();
            rate = l.rate;
            frames = bufferSize / l.frameSize;
            loopStart = 0;
            loopEnd = frames - 1;
            position = 0;
            plan = null;
            resume = false;
            open = true;
            if (mixer != null) mixer.lineOpened(this);
            events.send(LineEvent.Type.OPEN, 0);
        }
    }

    /** Loads the whole stream; a format the lines do not take is converted to 16-bit signed PCM when it can be. */
    @Override
    public void open(AudioInputStream stream) throws LineUnavailableException, IOException {
        AudioFormat f = stream.getFormat();
        // The JDK's codecs divide by the frame size and size arrays by it.
        if (f.getFrameSize() == 0 || f.getFrameSize() < AudioSystem.NOT_SPECIFIED)
            throw new IllegalArgumentException("invalid frame size " + f.getFrameSize() + ": " + f);
        AudioInputStream in = stream;
        try {
            Formats.layout(f);
        } catch (IllegalArgumentException unsupported) {
            AudioFormat pcm = new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, f.getSampleRate(), 16, f.getChannels(),
                    f.getChannels() * 2, f.getSampleRate(), false);
            try {
                Formats.layout(pcm);
            } catch (IllegalArgumentException noRateOrChannels) {
                throw unsupported;
            }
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
                if (plan != null) {
                    int loops = plan.loops;
                    endPlan();
                    beginPlan(f, loops);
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
            if (plan != null) {
                int loops = plan.loops;
                goOn(loops);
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
                if (plan != null) {
                    goOn(count);
                } else if (output.lost()) {
                    resume = true;
                    resumeLoops = count;
                } else {
                    beginPlan(position, count);
                    ran(false, position);
                }
            }
        } finally {
            control.unlock();
        }
    }

    // ---- plans

    /**
     * After a change of plan: START or STOP (at frame at) when the clip's
     * running state, a plan or none, is no longer what it was. Every START
     * and STOP of the clip but a close's goes out from here. The caller
     * holds lock.
     */
    private void ran(boolean wasRunning, long at) {
        boolean running = plan != null;
        if (running != wasRunning) events.send(running ? LineEvent.Type.START : LineEvent.Type.STOP, at);
    }

    /** Begins playing from a frame, with the loop points as they are now; the caller holds lock. */
    private void beginPlan(int from, int loops) {
        plan = new ClipPlan(from, loopStart, loopEnd, loops, frames);
        output.begin(plan);
    }

    /**
     * Ends the running plan, and leaves the clip's position at the frame
     * heard now; returns what was left of the plan from that frame (as the
     * JDK's clips do: what the server already holds of the plan still
     * sounds, and a start plays it again). The caller holds lock.
     */
    private ClipPlan endPlan() {
        ClipPlan p = plan;
        plan = null;
        lock.notifyAll(); // a drain returns
        ClipPlan rest = output.end(p);
        position = rest.from;
        return rest;
    }

    /**
     * Ends the running plan where its audio stops and goes on from there,
     * with the loop points as they are now and {@code loops} passes. The
     * caller holds lock.
     */
    private void goOn(int loops) {
        plan = output.goOn(plan, rest -> new ClipPlan(rest.from, loopStart, loopEnd, loops, frames));
    }

    // ---- the output's calls: the feeder's and the mix's threads, and the keeper's

    /** The output has played the plan to its end. */
    void planEnded(ClipOutput from, ClipPlan p) {
        synchronized (lock) {
            if (output != from || plan != p) return;
            plan = null;
            position = frames;
            ran(true, frames);
            lock.notifyAll();
        }
    }

    /** The output's server went away: a running clip stops where it is heard, to go on from there. */
    void serverLost(ClipOutput from) {
        control.lock();
        try {
            synchronized (lock) {
                if (!open || output != from || plan == null) return;
                ClipPlan rest = endPlan();
                resume = true;
                resumeLoops = rest.loops;
                ran(true, rest.from);
            }
        } finally {
            control.unlock();
        }
    }

    /** The output has a stream again: a clip that was playing goes on. */
    void serverBack(ClipOutput from) {
        control.lock();
        try {
            synchronized (lock) {
                if (open && output == from && resume && plan == null && !from.lost()) {
                    resume = false;
                    beginPlan(position, resumeLoops);
                    ran(false, position);
                }
            }
        } finally {
            control.unlock();
        }
    }

    /** The linear gain of this clip's samples of a channel (0 or 1; a mono clip's is 0) in the mix. */
    float mixGain(int channel) {
        return channel == 0 ? left : right;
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
        boolean wasRunning;
        long at;
        ClipOutput o;
        synchronized (lock) {
            if (!open) return;
            wasRunning = plan != null;
            at = positionNow();
            o = output;
            output = null;
            plan = null;
            resume = false;
            open = false;
            lock.notifyAll();
        }
        // Without the lock: the feeder, or the mix's thread, may be on its way into it.
        o.close();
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
                if (!open || plan != null) return;
                if (output.lost()) {
                    resume = true;
                    resumeLoops = 0;
                    return;
                }
                beginPlan(position, 0);
                ran(false, position);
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
                if (!open || plan == null) return;
                ran(true, endPlan().from);
            }
        } finally {
            control.unlock();
        }
    }

    @Override
    public boolean isRunning() {
        synchronized (lock) {
            return plan != null;
        }
    }

    @Override
    public boolean isActive() {
        return isRunning();
    }

    /** Blocks until the clip has played to its end, or is stopped, flushed or closed. */
    @Override
    public void drain() {
        synchronized (lock) {
            int flushMark = flushes;
            while (open && plan != null && flushes == flushMark) {
                try {
                    lock.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return;
                }
            }
        }
    }

    /** A clip holds no queue beyond its own data: nothing to discard, but a drain returns. */
    @Override
    public void flush() {
        synchronized (lock) {
            flushes++;
            lock.notifyAll();
        }
    }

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
            return positionNow();
        }
    }

    /** The clip frame playing now; the caller holds lock. */
    private int positionNow() {
        return plan != null ? output.position(plan) : position;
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

    // The controls are the clip's own: in the mix they scale its samples
    // (the balance each channel's), and they pass on to the clip's own line,
    // which applies them on the server.

    @Override
    GainControls gainControls() {
        return controls;
    }

    private void mixGainChanged() {
        float linear = controls.muted() ? 0f : (float) Math.pow(10, controls.db() / 20);
        float balance = controls.balance();
        int channels = stereo ? 2 : 1;
        left = linear * GainControls.sideFactor(balance, 0, channels);
        right = linear * GainControls.sideFactor(balance, 1, channels);
    }

    @Override
    public String toString() {
        ClipOutput o = output; // no lock: a log line may ask while another thread holds it
        return "ClipLine[" + (o != null ? o : own) + "]";
    }
}
