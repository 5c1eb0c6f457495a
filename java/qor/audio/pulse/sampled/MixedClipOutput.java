package qor.audio.pulse.sampled;

import java.util.function.UnaryOperator;
import javax.sound.sampled.LineUnavailableException;

/**
 * A clip's voice in the {@link ClipMix} of its device, rate and sample
 * type: each plan is a voice of the mix, the stream is the mix's. An ended
 * plan is silent from a moment past what the server has read (the mix
 * writes what it had not played yet again without it), and ends there; the
 * clip's position stops at the frame heard when it ended, and a plan that
 * goes on from it (a change of loops) begins where its audio stops, the
 * position following the ended plan until the new one is heard.
 */
final class MixedClipOutput implements ClipOutput {
    private final ClipLine clip;
    private final ClipMix mix;
    private final MixSamples.Sound sound;
    private ClipMix.Voice voice; // the current plan's; the clip's lock guards it

    private MixedClipOutput(ClipLine clip, ClipMix mix, MixSamples.Sound sound) {
        this.clip = clip;
        this.mix = mix;
        this.sound = sound;
    }

    /** The clip's voice in the mix of its device and the sound's rate and sample type, opened for its first clip. */
    static MixedClipOutput open(ClipLine clip, String device, int rate, MixSamples.Sound sound)
            throws LineUnavailableException {
        MixedClipOutput o = new MixedClipOutput(clip, ClipMix.acquire(device, rate, sound), sound);
        o.mix.join(o);
        return o;
    }

    @Override
    public void begin(ClipPlan p) {
        voice = mix.play(this, sound, p);
    }

    @Override
    public int position(ClipPlan p) {
        return mix.position(voice);
    }

    @Override
    public ClipPlan end(ClipPlan p) {
        ClipMix.Voice v = voice;
        voice = null;
        return mix.remove(v);
    }

    @Override
    public ClipPlan goOn(ClipPlan p, UnaryOperator<ClipPlan> next) {
        voice = mix.replace(voice, next);
        return voice.plan;
    }

    @Override
    public boolean lost() {
        return mix.lost();
    }

    @Override
    public void close() {
        ClipMix.Voice v = voice;
        if (v != null) mix.remove(v);
        voice = null;
        mix.release(this);
    }

    // ---- the mix's calls: its thread, and the keeper's

    /** The linear gain of the clip's samples of a channel (0, or 1 of a stereo clip) in the mix. */
    float gain(int channel) {
        return clip.mixGain(channel);
    }

    /** The mix has played the voice's last frame. */
    void ended(ClipMix.Voice v) {
        clip.planEnded(this, v.plan);
    }

    void serverLost() {
        clip.serverLost(this);
    }

    void serverBack() {
        clip.serverBack(this);
    }

    /** The mix's stream could not be had again, or the server stayed away. */
    void gone() {
        clip.close();
    }

    @Override
    public String toString() {
        return mix.toString();
    }
}
