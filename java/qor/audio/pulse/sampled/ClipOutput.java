package qor.audio.pulse.sampled;

import java.util.function.UnaryOperator;

/**
 * Where the plans of one open clip play: a stream of the clip's own, fed by
 * a thread ({@link FedClipOutput}), or a voice in the mix that the
 * process's clips of one device and format share ({@link MixedClipOutput}).
 *
 * <p>The clip calls {@link #begin}, {@link #position}, {@link #end},
 * {@link #goOn} and {@link #lost} holding its lock, and {@link #close}
 * after it has let that lock go; all but {@code position} also under its
 * control lock, one at a
 * time. The output tells the clip of a plan played to its
 * end ({@link ClipLine#planEnded}) and of the server going and coming back
 * ({@link ClipLine#serverLost}, {@link ClipLine#serverBack}, or a close when
 * the stream cannot be had again), holding none of its own locks.
 */
interface ClipOutput {
    /** Plays the plan, after what is still to be heard of the one before. */
    void begin(ClipPlan p);

    /**
     * The clip frame heard now of the current plan {@code p}; while what the
     * server holds of a plan it goes on from still sounds, that plan's.
     */
    int position(ClipPlan p);

    /**
     * Ends the current plan {@code p} and returns what is left of it from
     * the frame heard now, where the clip's position stops: what the server
     * already holds of the plan may still sound a little after that. Once
     * the server is away, from the frame heard by then.
     */
    ClipPlan end(ClipPlan p);

    /**
     * Ends the current plan {@code p} where its audio stops, and plays the
     * plan that {@code next} makes of what is left of it there; returns that
     * plan. Where the output can, nothing is heard twice or left out between
     * the two.
     */
    ClipPlan goOn(ClipPlan p, UnaryOperator<ClipPlan> next);

    /** Open, and waiting for the server to come back. */
    boolean lost();

    /** The clip closes: its audio stops, and the output lets its stream go. */
    void close();
}
