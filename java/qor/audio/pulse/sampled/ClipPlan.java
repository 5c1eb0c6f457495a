package qor.audio.pulse.sampled;

/**
 * What one start or loop of a clip plays: from a frame, through the loop
 * region (inclusive at both ends) {@code loops} more times, or without end
 * when {@code loops} is negative ({@code Clip.LOOP_CONTINUOUSLY}), to the
 * clip's end. A plan that begins past the region's end, or with no loops,
 * plays straight to the end.
 *
 * <p>Frame arithmetic only, and immutable: a {@link Cursor} walks the
 * frames for the one who writes or mixes them, and the count of frames
 * played maps back to the clip's position and to what is left to play.
 * Each begun plan is a new instance, so that its identity tells one plan
 * from the next.
 */
final class ClipPlan {
    final int from;
    final int loopStart, loopEnd; // inclusive
    final int loops;
    final int frames; // the clip's

    ClipPlan(int from, int loopStart, int loopEnd, int loops, int frames) {
        this.from = Math.max(0, Math.min(from, frames));
        this.loopStart = loopStart;
        this.loopEnd = loopEnd;
        this.loops = loops;
        this.frames = frames;
    }

    /** It passes through the loop region at least once more after its first frames. */
    private boolean loopsAtAll() {
        return loops != 0 && from <= loopEnd;
    }

    /** Frames from the plan's first to the end of its first pass through the region. */
    private long firstPass() {
        return loopEnd + 1L - from;
    }

    private long region() {
        return loopEnd - loopStart + 1L;
    }

    /** The frames the plan plays from its first to its end; {@link Long#MAX_VALUE} when it loops without end. */
    long length() {
        if (!loopsAtAll()) return frames - from;
        if (loops < 0) return Long.MAX_VALUE;
        return firstPass() + loops * region() + (frames - (loopEnd + 1L));
    }

    /** The clip frame playing after {@code played} frames of the plan; the clip's frame count at its end. */
    int positionAfter(long played) {
        long pos;
        if (!loopsAtAll() || played < firstPass()) {
            pos = from + played;
        } else {
            long k = played - firstPass();
            if (loops < 0 || k < loops * region()) pos = loopStart + k % region();
            else pos = loopEnd + 1L + (k - loops * region());
        }
        return (int) Math.min(pos, frames);
    }

    /**
     * The passes through the region still to come after {@code played}
     * frames, after the one playing: a plan from {@link #positionAfter} with
     * these loops plays what is left of this one.
     */
    int loopsLeft(long played) {
        if (loops <= 0 || from > loopEnd) return loops < 0 ? loops : 0;
        if (played < firstPass()) return loops;
        long passes = (played - firstPass()) / region();
        return (int) Math.max(0, loops - 1 - passes);
    }

    /** The plan of what is left after {@code played} frames: from where they lead, with the loops left. */
    ClipPlan rest(long played) {
        return new ClipPlan(positionAfter(played), loopStart, loopEnd, loopsLeft(played), frames);
    }

    Cursor cursor() {
        return new Cursor();
    }

    /**
     * A walk through the plan's frames a run at a time, a run ending where
     * the plan jumps back to the loop start or ends. Not safe for threads:
     * its owner guards it.
     */
    final class Cursor {
        private int at = from;
        private int loopsToGo = loops;

        private Cursor() {}

        /** The next clip frame to play. */
        int frame() {
            return at;
        }

        /** Frames from {@link #frame} to the next jump or the end; 0 once the plan has played out. */
        int run() {
            return (loopsToGo != 0 && at <= loopEnd ? loopEnd + 1 : frames) - at;
        }

        /** Moves on {@code n} frames, at most {@link #run}; at the loop end, back to the loop start. */
        void advance(int n) {
            boolean inLoop = loopsToGo != 0 && at <= loopEnd;
            at += n;
            if (inLoop && at > loopEnd) {
                at = loopStart;
                if (loopsToGo > 0) loopsToGo--;
            }
        }
    }

    @Override
    public String toString() {
        return "ClipPlan[from " + from + ", loop " + loopStart + ".." + loopEnd + " x" + loops + ", of " + frames + "]";
    }
}
