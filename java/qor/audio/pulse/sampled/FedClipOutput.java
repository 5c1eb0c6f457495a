package qor.audio.pulse.sampled;

import java.util.function.UnaryOperator;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.LineUnavailableException;

/**
 * A clip's own playback line, for a clip in a format that is not mixed (or
 * every clip while mixing is off), fed by a thread that lives as long as
 * the clip is open: it waits for a plan, writes the plan's runs, and at its
 * end waits for it to play out. The line's frame position, less where it
 * stood when the plan began, is how far the plan has played.
 *
 * <p>Made once per clip and opened with each open of it: the line keeps
 * the clip's gain, balance and mute, applied on the server, between opens.
 */
final class FedClipOutput implements ClipOutput, GainControls.Listener, ConnectionKeeper.ServerUser {
    private static final long FEEDER_WAIT_MILLIS = 2000;

    private final ClipLine clip;
    private final SourceLine out;
    /** Guards the hand-over of plans to the feeder (the fields below); see package-info.java for the order. */
    private final Object lock = new Object();

    // Guarded by lock.
    private boolean open;
    private ClipPlan current; // the plan to play; null when none
    private ClipPlan taken;   // the plan the feeder took last
    private boolean idle = true; // the feeder neither writes nor drains
    private long planBase;    // the line's frame position when the current plan began
    private Thread feeder;

    FedClipOutput(ClipLine clip, String device) {
        this.clip = clip;
        this.out = new SourceLine(null, device, Identity.LineKind.CLIP, Formats.PLAYBACK, Formats.DEFAULT_FORMAT,
                AudioSystem.NOT_SPECIFIED);
    }

    /** Opens the line for the clip's audio, in its format, and starts the feeder. */
    void open(AudioFormat fmt, Formats.Layout l, byte[] data) throws LineUnavailableException {
        ConnectionKeeper.opened(this);
        try {
            // A buffer of 100 ms rides out a late wakeup of the feeder without a gap.
            out.open(fmt, Math.max(l.frameSize, (int) Math.min(Integer.MAX_VALUE / 2, (long) l.rate / 10 * l.frameSize)));
        } catch (LineUnavailableException | RuntimeException e) {
            ConnectionKeeper.closed(this);
            throw e;
        }
        int frameSize = l.frameSize;
        synchronized (lock) {
            open = true;
            current = taken = null;
            idle = true;
            feeder = new Thread(() -> feed(data, frameSize), "qor-pulse clip");
            feeder.setDaemon(true);
            feeder.start();
        }
    }

    // ---- the clip's calls

    @Override
    public void begin(ClipPlan p) {
        synchronized (lock) {
            planBase = out.getLongFramePosition();
            current = p;
            out.start();
            lock.notifyAll();
        }
    }

    @Override
    public int position(ClipPlan p) {
        long base;
        synchronized (lock) {
            base = planBase;
        }
        return p.positionAfter(Math.max(0, out.getLongFramePosition() - base));
    }

    /** Stops the line where it is heard, waits for the feeder to leave the plan, and discards what was written beyond. */
    @Override
    public ClipPlan end(ClipPlan p) {
        synchronized (lock) {
            current = null;
            out.stop(); // the feeder's write or drain returns
            long deadline = System.nanoTime() + FEEDER_WAIT_MILLIS * 1_000_000L;
            long left;
            while (!idle && (left = (deadline - System.nanoTime()) / 1_000_000L) > 0) {
                try {
                    lock.wait(left);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    break;
                }
            }
            long played = Math.max(0, out.getLongFramePosition() - planBase);
            out.flush();
            return p.rest(played);
        }
    }

    /** As a stop and a start: what the sink already holds of the plan is heard again. */
    @Override
    public ClipPlan goOn(ClipPlan p, UnaryOperator<ClipPlan> next) {
        ClipPlan n = next.apply(end(p));
        begin(n);
        return n;
    }

    @Override
    public boolean lost() {
        return out.lost();
    }

    @Override
    public void close() {
        Thread f;
        synchronized (lock) {
            open = false;
            current = null;
            lock.notifyAll();
            f = feeder;
            feeder = null;
        }
        out.close(); // ends a write or drain of the feeder
        if (f != null && f != Thread.currentThread()) {
            try {
                f.join(FEEDER_WAIT_MILLIS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        ConnectionKeeper.closed(this);
    }

    // ---- the clip's gain and mute, applied on the server

    @Override
    public void volumeChanged(float db, float balance) {
        ((FloatControl) out.getControl(FloatControl.Type.MASTER_GAIN)).setValue(db);
        out.setBalance(balance);
    }

    @Override
    public void muteChanged(boolean muted) {
        ((BooleanControl) out.getControl(BooleanControl.Type.MUTE)).setValue(muted);
    }

    // ---- the server going away and coming back (the keeper's thread)

    @Override
    public void connectionLost() {
        out.connectionLost();
        clip.serverLost(this);
    }

    @Override
    public void reconnected(Connection c) {
        out.reconnected(c);
        if (out.isOpen()) clip.serverBack(this);
        else clip.close(); // the line could not be had again: it closed
    }

    @Override
    public void abandon() {
        clip.close();
    }

    // ---- the feeder

    private void feed(byte[] data, int frameSize) {
        Thread me = Thread.currentThread();
        while (true) {
            ClipPlan p;
            synchronized (lock) {
                // A feeder that outlived the wait of its close leaves the next open alone.
                if (feeder != me) return;
                idle = true;
                lock.notifyAll();
                while (open && feeder == me && (current == null || current == taken)) {
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        // closing is what ends the feeder
                    }
                }
                if (!open || feeder != me) return;
                idle = false;
                p = taken = current;
            }
            if (!write(p, data, frameSize) || !out.drain(true)) continue;
            // Idle before telling the clip: an end of the plan that holds
            // the clip's lock waits for that.
            synchronized (lock) {
                if (feeder != me) return;
                idle = true;
                lock.notifyAll();
            }
            clip.planEnded(this, p);
            synchronized (lock) {
                // Unless a new plan has begun meanwhile, the line stops with the clip.
                if (current == p) {
                    current = null;
                    out.stop();
                }
            }
        }
    }

    /** Writes the plan's runs; true when all were written, false when the plan was ended first. */
    private boolean write(ClipPlan p, byte[] data, int frameSize) {
        ClipPlan.Cursor c = p.cursor();
        for (int n; (n = c.run()) > 0; ) {
            int w = out.write(data, c.frame() * frameSize, n * frameSize) / frameSize;
            c.advance(w);
            if (w < n) return false;
            synchronized (lock) {
                if (current != p) return false;
            }
        }
        return true;
    }

    @Override
    public String toString() {
        return out.toString();
    }
}
