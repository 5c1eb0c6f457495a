package qor.audio.pulse.sampled;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.UnaryOperator;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.LineUnavailableException;

/**
 * The one playback stream that the process's clips of one device, rate and
 * channel count share: a server mixes a limited number of streams per sink
 * (PulseAudio 32), and a clip beyond that would wait for another to end.
 *
 * <p>Clips of 8 and 16-bit PCM (signed or unsigned, either byte order) are
 * mixed as 16-bit signed samples, clips of 32-bit float as floats; each
 * clip's audio is converted once, at its open. A thread of the mix sums the
 * voices (one per clip plan) a block at a time (a quarter of the stream's
 * buffer), each times its clip's linear gain, saturates the sum to the
 * sample range and writes it. When a voice begins, is taken out or takes
 * the place of its clip's last one (a change of loops), what the stream
 * has not played yet is written again from a moment past the server's
 * read index on (see cut): the change is heard from there, not after the
 * buffer. The stream is corked whenever no voice plays, and closes with
 * the last clip.
 *
 * <p>Positions: the mix counts the frames it has handed to the stream, tied
 * to the server's byte indices of the stream; a voice knows the mix frame
 * of its first frame and how many of its frames it has mixed, so the frame
 * the server plays now gives how far into its plan the voice has been
 * heard; until a voice that took another's place is heard, its clip is
 * heard in the other's frames. A voice whose plan is all mixed ends when
 * the stream has played its last frame.
 *
 * <p>The mixes are kept by key in {@code MIXES}, which guards only the map
 * and the counts of clips: a mix is opened under its own {@code opening},
 * so a slow server holds up only the clips of that mix, which wait there
 * for the first one's open. A failed open takes the mix out again, and the
 * clips that waited for it try a mix of their own.
 *
 * <p>Locking: a clip's {@link MixedClipOutput} calls in holding the clip's
 * lock, then {@code writing}, and the mix's {@code lock} is taken inside
 * them, never the other way round: the mix's thread and the server's
 * events call the clips without them. {@code opening} is taken inside the
 * clip's locks as well, and {@code MIXES} inside {@code opening} (a failed
 * open takes the mix out) or on its own; nothing is taken inside
 * {@code MIXES}.
 */
final class ClipMix implements ConnectionKeeper.ServerUser {
    /** The system property that, set to false, gives each clip a stream of its own. */
    static final String MIX_CLIPS = "qor.audio.pulse.mixClips";
    static final int BUFFER_MILLIS = 50;
    private static final long THREAD_WAIT_MILLIS = 2000;

    /** Guards the mixes by key and their users; nothing waits under it. See package-info.java for the order. */
    private static final Map<String, ClipMix> MIXES = new HashMap<>();

    static boolean enabled() {
        return !"false".equalsIgnoreCase(System.getProperty(MIX_CLIPS, "true").trim());
    }

    /** One plan of a clip in the mix. Guarded by the mix's lock. */
    static final class Voice {
        final MixedClipOutput out;
        final ClipPlan plan;
        final MixSamples.Sound sound;
        private ClipPlan.Cursor cursor; // the next frames to mix
        private long base = -1; // the mix frame of the plan's first frame, once mixed
        private long mixed;     // frames of the plan mixed so far
        private long end = -1;  // the mix frame after the plan's last frame, once all is mixed
        private boolean gone;   // no longer in the mix
        // The clip's voice that this one took the place of (see replace):
        // until this one is heard, the clip is heard in that one's frames.
        // Let go once this one is heard.
        private Voice lead;

        Voice(MixedClipOutput out, MixSamples.Sound sound, ClipPlan plan) {
            this.out = out;
            this.plan = plan;
            this.sound = sound;
            this.cursor = plan.cursor();
        }

        /**
         * Adds the next frames of the plan, times the clip's gain, to a block
         * that begins at mix frame {@code at}. A stereo clip's balance is a
         * gain of each channel: the clips share the stream, so its volume on
         * the server cannot be one clip's.
         */
        void mixInto(float[] acc, int frames, long at) {
            if (base < 0) base = at;
            int ch = sound.channels;
            float g = out.gain(0), right = ch == 2 ? out.gain(1) : g;
            int k = 0;
            for (int n; k < frames && (n = Math.min(frames - k, cursor.run())) > 0; k += n) {
                int from = cursor.frame() * ch, to = k * ch, count = n * ch;
                if (right != g) {
                    if (sound.s16 != null) {
                        for (int i = 0; i < count; i += 2) {
                            acc[to + i] += sound.s16[from + i] * g;
                            acc[to + i + 1] += sound.s16[from + i + 1] * right;
                        }
                    } else {
                        for (int i = 0; i < count; i += 2) {
                            acc[to + i] += sound.f32[from + i] * g;
                            acc[to + i + 1] += sound.f32[from + i + 1] * right;
                        }
                    }
                } else if (g != 0f) {
                    if (sound.s16 != null) for (int i = 0; i < count; i++) acc[to + i] += sound.s16[from + i] * g;
                    else for (int i = 0; i < count; i++) acc[to + i] += sound.f32[from + i] * g;
                }
                cursor.advance(n);
                mixed += n;
            }
            if (cursor.run() == 0) end = at + k;
        }

        /** Frames of the plan heard when the stream has played {@code played} frames. */
        long heard(long played) {
            return base < 0 ? 0 : Math.max(0, Math.min(mixed, played - base));
        }

        /** The voice heard at mix frame {@code at}: this one, or one it goes on from while that one is still heard. */
        private Voice heardAt(long at) {
            Voice v = this;
            while (v.lead != null && (v.base < 0 || at < v.base)) v = v.lead;
            return v;
        }

        /** The clip frame heard at mix frame {@code at}. */
        int position(long at) {
            Voice v = heardAt(at);
            return v.plan.positionAfter(v.heard(at));
        }

        /**
         * What is left of the plan after mix frame {@code at}; while a voice
         * it goes on from is still heard there, all of this plan's loops from
         * that voice's frame.
         */
        ClipPlan rest(long at) {
            Voice v = heardAt(at);
            if (v == this) return plan.rest(heard(at));
            return new ClipPlan(v.position(at), plan.loopStart, plan.loopEnd, plan.loops, plan.frames);
        }

        /** Lets go of the voices before the first one heard by mix frame {@code heard}: they are no longer heard. */
        void forget(long heard) {
            for (Voice v = this; v != null; v = v.lead) {
                if (v.base >= 0 && heard >= v.base) {
                    v.lead = null;
                    return;
                }
            }
        }

        /** Goes back to what it had mixed before mix frame {@code at}: the frames from there are mixed again. */
        void rewind(long at) {
            if (base < 0 || (end >= 0 && end <= at)) return;
            long keep = Math.max(0, at - base);
            if (keep >= mixed) return;
            if (keep == 0) {
                base = -1;
                cursor = plan.cursor();
            } else {
                cursor = plan.rest(keep).cursor();
            }
            mixed = keep;
            end = -1;
        }
    }

    private final String key;
    private final Formats.Layout layout;
    private final AudioFormat format;
    private final SourceLine out;
    /** Guards the open of the stream and its outcome; held while the server is asked. See package-info.java for the order. */
    private final Object opening = new Object();
    private int state = NEW; // guarded by opening
    private static final int NEW = 0, OPEN = 1, FAILED = 2;
    private int users; // guarded by MIXES
    /** Guards the clips, the voices and the mixing state below. See package-info.java for the order. */
    private final Object lock = new Object();

    // Guarded by lock.
    private final List<MixedClipOutput> clips = new ArrayList<>();
    private final List<Voice> voices = new ArrayList<>(); // mixing, or waiting to be heard
    private long mixedFrames; // mix frames handed to the stream
    private boolean lost;     // the server is away
    private boolean closing;
    private boolean started;  // the stream was started (uncorked) by the mix
    private Thread thread;

    /**
     * Held by the mix's thread while it mixes a block and puts it into the
     * stream's ring (it never waits for the server under it), and by a
     * cut; taken inside a clip's lock, outside the mix's lock and the
     * stream's. See package-info.java for the order.
     */
    private final ReentrantLock writing = new ReentrantLock();
    // Guarded by writing. The mix frames are tied to the server's byte
    // indices of the stream by what was put into its ring: the ring's end
    // is mix frame writtenFrames.
    private long writtenFrames;
    private byte[] block;               // the last block mixed
    private int blockFrom, blockTo;     // its bytes not yet in the ring
    private long heardFrame;            // the mix frame heard when last asked
    private final long[] where = new long[3]; // SourceLine.cutPoint's answer
    private long cutHead;               // where[0] of the cut being made
    private float[] remixAcc = new float[0];
    private byte[] remixed = new byte[0];

    private ClipMix(String key, String device, AudioFormat format) {
        this.key = key;
        this.format = format;
        this.layout = Formats.layout(format);
        this.out = new SourceLine(null, device, Identity.LineKind.CLIP, Formats.PLAYBACK, format,
                javax.sound.sampled.AudioSystem.NOT_SPECIFIED);
    }

    /**
     * The open mix of the device, rate and sample type, for one more clip
     * (which then joins it); the first clip of a mix opens its stream.
     */
    static ClipMix acquire(String device, int rate, MixSamples.Sound s) throws LineUnavailableException {
        AudioFormat f = s.f32 != null ? new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, rate, 32, s.channels,
                4 * s.channels, rate, false) : new AudioFormat(rate, 16, s.channels, true, false);
        // Not the format's own text: AudioFormat.toString formats floats, which
        // costs a first open more than the rest of the mix's set-up.
        String key = (device == null ? "" : "sink " + device) + " " + rate + (s.f32 != null ? " float " : " s16 ")
                + s.channels;
        while (true) {
            ClipMix m;
            synchronized (MIXES) {
                m = MIXES.computeIfAbsent(key, k -> new ClipMix(k, device, f));
                m.users++;
            }
            if (m.awaitOpen()) return m;
            // The open failed for the clip that came first: this one tries again, on a mix of its own.
        }
    }

    /**
     * Opens the stream for the first clip; the others wait for that here.
     * False when it failed for another clip; a failure of this clip's own
     * open takes the mix out of MIXES and is thrown.
     */
    private boolean awaitOpen() throws LineUnavailableException {
        synchronized (opening) {
            if (state != NEW) return state == OPEN;
            try {
                open();
                state = OPEN;
                return true;
            } catch (LineUnavailableException | RuntimeException e) {
                state = FAILED;
                synchronized (MIXES) {
                    MIXES.remove(key, this);
                }
                throw e;
            }
        }
    }

    /** The clip's voices are heard, and it hears of the server's losses and returns. */
    void join(MixedClipOutput clip) {
        synchronized (lock) {
            clips.add(clip);
        }
    }

    /** The clip no longer uses the mix; the last one closes it. */
    void release(MixedClipOutput clip) {
        synchronized (lock) {
            clips.remove(clip);
        }
        boolean last;
        synchronized (MIXES) {
            last = --users == 0;
            if (last) MIXES.remove(key, this);
        }
        if (last) close();
    }

    private void open() throws LineUnavailableException {
        ConnectionKeeper.opened(this);
        try {
            out.open(format, layout.bytesFor(BUFFER_MILLIS));
        } catch (LineUnavailableException | RuntimeException e) {
            ConnectionKeeper.closed(this);
            throw e;
        }
        int frames = Math.max(1, out.chunk / layout.frameSize);
        synchronized (lock) {
            thread = new Thread(() -> mix(frames), "qor-pulse clip mix");
            thread.setDaemon(true);
            thread.start();
        }
    }

    private void close() {
        Thread t;
        synchronized (lock) {
            closing = true;
            lock.notifyAll();
            t = thread;
        }
        out.close(); // ends a write in progress
        if (t != null && t != Thread.currentThread()) {
            try {
                t.join(THREAD_WAIT_MILLIS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        ConnectionKeeper.closed(this);
    }

    // ---- what the clips ask

    /**
     * A plan begins: what the stream has not played yet is written again
     * with it (see cut), so that it is heard from a moment past what the
     * server has read, not after what the stream holds.
     */
    Voice play(MixedClipOutput clip, MixSamples.Sound s, ClipPlan p) {
        Voice v = new Voice(clip, s, p);
        writing.lock();
        try {
            synchronized (lock) {
                voices.add(v);
                lock.notifyAll();
                if (lost) return v;
            }
            cut();
        } finally {
            writing.unlock();
        }
        return v;
    }

    /** The clip frame of the voice heard now. */
    int position(Voice v) {
        writing.lock();
        try {
            long at = heardNow();
            synchronized (lock) {
                v.forget(at);
                return v.position(at);
            }
        } finally {
            writing.unlock();
        }
    }

    /**
     * Takes the voice out of the mix; returns what is left of its plan from
     * the frame heard now. What the stream has not played yet, from a
     * moment past what the server has read, is written again without it
     * (see cut): it is heard up to there. While the server is away (and
     * what the stream held is lost), from the frame heard by then.
     */
    ClipPlan remove(Voice v) {
        writing.lock();
        try {
            synchronized (lock) {
                boolean mixing = !v.gone;
                if (mixing) {
                    v.gone = true;
                    voices.remove(v);
                }
                if (lost) return v.rest(heardFrame);
                if (!mixing) return v.plan.rest(v.mixed); // played to its end
            }
            long c = cut();
            synchronized (lock) {
                if (c >= 0) v.rewind(c); // its frames from the cut on are not heard
                return v.rest(heardFrame);
            }
        } finally {
            writing.unlock();
        }
    }

    /**
     * Puts a voice of the plan that {@code next} makes of what is left of
     * the old voice's in its place, in one cut: the old one is heard up to
     * the cut and the new one from there, nothing twice and nothing left
     * out, as far as the server has not read past the cut. Until then the
     * clip is heard in the old one's frames. While the server is away, the
     * new plan goes on from the frame heard by then; where the stream cannot
     * tell where it stands, after what was mixed of the old one.
     * {@code next} runs under the mix's lock: it takes no lock.
     */
    Voice replace(Voice old, UnaryOperator<ClipPlan> next) {
        writing.lock();
        try {
            boolean mixing;
            synchronized (lock) {
                mixing = !old.gone;
                if (mixing) {
                    old.gone = true;
                    voices.remove(old);
                }
                if (lost) return follow(old, old.rest(heardFrame), next);
            }
            long c = mixing ? cutPoint() : -1;
            Voice v;
            synchronized (lock) {
                ClipPlan rest;
                if (c >= 0) {
                    old.rewind(c); // its frames from the cut on are not heard
                    rest = old.rest(c);
                } else {
                    rest = old.plan.rest(old.mixed); // played to its end, or what was mixed plays out
                }
                v = follow(old, rest, next);
            }
            if (c >= 0) rewriteFrom(c);
            else if (!mixing) cut();
            return v;
        } finally {
            writing.unlock();
        }
    }

    /** A voice of the plan that next makes of rest, in the old one's place; the caller holds lock. */
    private Voice follow(Voice old, ClipPlan rest, UnaryOperator<ClipPlan> next) {
        Voice v = new Voice(old.out, old.sound, next.apply(rest));
        v.lead = old;
        v.forget(heardFrame);
        voices.add(v);
        lock.notifyAll();
        return v;
    }

    boolean lost() {
        synchronized (lock) {
            return lost;
        }
    }

    // ---- the stream's frames, and rewriting what it has not played

    /**
     * The margin past the server's read index where a rewrite begins: the
     * time the write takes to get there. None while the stream is corked:
     * the server reads nothing of it until the start, which goes out after
     * the rewrite (the mix thread marks the stream started under writing).
     */
    static final int CUT_GUARD_MILLIS = 2;

    /** The mix frame heard now, never less than the last one told; the caller holds writing. */
    private long heardNow() {
        if (out.cutPoint(layout.bytesFor(CUT_GUARD_MILLIS), where)) noteHeard();
        return heardFrame;
    }

    /** Moves heardFrame on to the frame heard in {@code where}, as cutPoint just told it; the caller holds writing. */
    private void noteHeard() {
        long at = writtenFrames - (where[0] - where[2]) / layout.frameSize;
        if (at > heardFrame) heardFrame = Math.min(at, writtenFrames);
    }

    /**
     * Takes back what the stream holds of the mix, from a moment past what
     * the server has read, and writes it again as the voices mix now: a
     * voice taken out is no longer heard from there, and the others go on
     * where they were. Returns that mix frame, or -1 when the stream cannot
     * tell where it stands (what was mixed then plays out). The caller
     * holds writing.
     */
    private long cut() {
        long c = cutPoint();
        return c < 0 ? -1 : rewriteFrom(c);
    }

    /**
     * The mix frame where a cut begins now, a moment past what the server
     * has read (at it, while the stream is corked and still: clip_cut_point
     * leaves the guard out there), or -1 when the stream cannot tell; the
     * end of what was written goes to cutHead. The caller holds writing.
     */
    private long cutPoint() {
        if (!out.cutPoint(layout.bytesFor(CUT_GUARD_MILLIS), where)) return -1;
        noteHeard();
        cutHead = where[0];
        return writtenFrames - (cutHead - where[1]) / layout.frameSize;
    }

    /** The cut from mix frame c, as cutPoint has just told it; returns c, or -1 when the rewrite failed. */
    private long rewriteFrom(long c) {
        int fs = layout.frameSize;
        long head = cutHead;
        int n;
        synchronized (lock) {
            long frames = mixedFrames - c;
            if (frames <= 0) return mixedFrames;
            n = (int) frames;
            int samples = n * layout.channels;
            if (remixAcc.length < samples) {
                remixAcc = new float[samples];
                remixed = new byte[n * fs];
            }
            java.util.Arrays.fill(remixAcc, 0, samples, 0f);
            for (Voice v : voices) {
                v.rewind(c);
                if (v.end < 0) v.mixInto(remixAcc, n, c);
            }
        }
        MixSamples.encode(remixAcc, n * layout.channels, layout.encoding == Formats.NATIVE_FLOAT, remixed);
        blockFrom = blockTo; // the block's rest is in what is written again
        boolean ok = out.rewrite(head, head - (writtenFrames - c) * fs, remixed, 0, n * fs);
        writtenFrames = c + n;
        return ok ? c : -1;
    }

    // ---- the thread

    /** What the mix's thread does next: see {@link #nextMove}. */
    static final int WRITE = 0, START = 1, AWAIT = 2;

    /**
     * What the mix's thread does next, {@code left} bytes of its last block
     * not yet in the ring ({@code blockBytes} a block) and {@code room}
     * bytes free there: WRITE what comes next (that rest, or a new block)
     * while it fits; else START a stream that does not run yet, or AWAIT
     * room in one that plays. A corked stream is filled first (the mixing
     * takes no time) and then started, so that the first voice plays at
     * once with the whole buffer ahead of it; filled is when what comes
     * next no longer fits, a block's rest as well as a new block. The room
     * can shrink under a look at it (a cut writes the stream anew
     * meanwhile), so a block may go into the ring in part; a corked stream
     * asks for nothing more, and its rest would wait for room that never
     * comes.
     */
    static int nextMove(boolean started, int left, int blockBytes, int room) {
        if (room >= (left > 0 ? left : blockBytes)) return WRITE;
        return started ? AWAIT : START;
    }

    private void mix(int frames) {
        int fs = layout.frameSize;
        float[] acc = new float[frames * layout.channels];
        block = new byte[frames * fs];
        long blockNanos = frames * 1_000_000_000L / layout.rate;
        List<Voice> heard = new ArrayList<>();
        while (true) {
            boolean cork = false;
            synchronized (lock) {
                while (true) {
                    if (closing) return;
                    if (!lost && !voices.isEmpty()) break;
                    if (!lost && started) {
                        cork = true;
                        break;
                    }
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        // closing is what ends the thread
                    }
                }
            }
            if (cork) {
                // What the stream still holds is silence after the last
                // voice, but for the moment before the cut that took it
                // out: the next voice writes over all of it, from where
                // the corked stream stands (see play and cut).
                out.stop();
                synchronized (lock) {
                    started = false;
                }
                continue;
            }
            // Read without writing: only this thread leaves a block in part,
            // and a cut's reset seen one pass late costs that pass.
            int left = blockTo - blockFrom;
            int move = nextMove(started, left, block.length, out.available());
            if (move != WRITE) {
                if (move == START) {
                    // Marked started under writing: a cut that found it
                    // corked is in before the start, and a later one keeps
                    // the guard.
                    boolean start;
                    writing.lock();
                    try {
                        synchronized (lock) {
                            start = !lost && !closing;
                            if (start) started = true;
                        }
                    } finally {
                        writing.unlock();
                    }
                    if (start) out.start();
                    continue;
                }
                if (!out.awaitRoom(left > 0 ? left : block.length, blockNanos + 50_000_000L) && !out.isRunning()) {
                    synchronized (lock) {
                        if (!closing && !lost) {
                            try {
                                lock.wait(blockNanos / 1_000_000L + 1); // the server went away, or the mix closes
                            } catch (InterruptedException e) {
                                // closing is what ends the thread
                            }
                        }
                    }
                }
                continue;
            }
            writing.lock();
            try {
                synchronized (lock) {
                    if (closing || lost) continue;
                }
                if (blockFrom == blockTo) {
                    synchronized (lock) {
                        if (voices.isEmpty()) continue;
                        java.util.Arrays.fill(acc, 0f);
                        for (Voice v : voices) if (v.end < 0) v.mixInto(acc, frames, mixedFrames);
                        mixedFrames += frames;
                    }
                    MixSamples.encode(acc, acc.length, layout.encoding == Formats.NATIVE_FLOAT, block);
                    blockFrom = 0;
                    blockTo = block.length;
                }
                int n = out.offer(block, blockFrom, blockTo - blockFrom);
                if (n > 0) {
                    blockFrom += n;
                    writtenFrames += n / fs;
                }
            } finally {
                writing.unlock();
            }
            long played;
            writing.lock();
            try {
                played = heardNow();
            } finally {
                writing.unlock();
            }
            synchronized (lock) {
                for (Iterator<Voice> it = voices.iterator(); it.hasNext(); ) {
                    Voice v = it.next();
                    if (v.end >= 0 && played >= v.end) {
                        it.remove();
                        v.gone = true;
                        heard.add(v);
                    }
                }
            }
            for (Voice v : heard) v.out.ended(v);
            heard.clear();
        }
    }

    // ---- the server going away and coming back (the keeper's thread)

    @Override
    public void connectionLost() {
        List<MixedClipOutput> cs;
        synchronized (lock) {
            lost = true;
            cs = new ArrayList<>(clips);
        }
        out.connectionLost(); // a write in progress returns
        for (MixedClipOutput o : cs) o.serverLost();
    }

    @Override
    public void reconnected(Connection c) {
        out.reconnected(c);
        List<MixedClipOutput> cs;
        boolean back = out.isOpen();
        writing.lock();
        try {
            synchronized (lock) {
                cs = new ArrayList<>(clips);
                if (back) {
                    // The new stream begins empty: what was mixed and not
                    // put into the old one is gone with it.
                    lost = false;
                    writtenFrames = heardFrame = mixedFrames;
                    blockFrom = blockTo;
                    lock.notifyAll();
                }
            }
        } finally {
            writing.unlock();
        }
        for (MixedClipOutput o : cs) {
            if (back) o.serverBack();
            else o.gone(); // the stream could not be had again
        }
    }

    @Override
    public void abandon() {
        List<MixedClipOutput> cs;
        synchronized (lock) {
            cs = new ArrayList<>(clips);
        }
        for (MixedClipOutput o : cs) o.gone();
    }

    @Override
    public String toString() {
        return "ClipMix[" + out + "]";
    }
}
