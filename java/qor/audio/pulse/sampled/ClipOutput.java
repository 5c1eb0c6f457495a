package qor.audio.pulse.sampled;

/**
 * Where the plans of one open clip play: a stream of the clip's own, fed by
 * a thread ({@link FedClipOutput}), or a voice in the mix that the
 * process's clips of one device and format share ({@link MixedClipOutput}).
 *
 * <p>The clip calls {@link #begin}, {@link #played}, {@link #end} and
 * {@link #lost} holding its lock, and {@link #close} after it has let that
 * lock go; all but {@code played} also under its control lock, one at a
 * time. The output tells the clip of a plan played to its
 * end ({@link ClipLine#planEnded}) and of the server going and coming back
 * ({@link ClipLine#serverLost}, {@link ClipLine#serverBack}, or a close when
 * the stream cannot be had again), holding none of its own locks.
 */
interface ClipOutput {
    /** Plays the plan, after what is still to be heard of the one before it. */
    void begin(ClipPlan p);

    /** Frames of the current plan heard so far. */
    long played();

    /**
     * Ends the current plan and returns its frames that will have been
     * heard: where its audio stops, which may be a little after now. Once
     * the server is away, those heard by then.
     */
    long end();

    /** Open, and waiting for the server to come back. */
    boolean lost();

    /** The clip closes: its audio stops, and the output lets its stream go. */
    void close();
}
