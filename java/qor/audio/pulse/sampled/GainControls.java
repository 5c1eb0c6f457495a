package qor.audio.pulse.sampled;

import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Control;
import javax.sound.sampled.FloatControl;

/**
 * The {@code MASTER_GAIN} and {@code MUTE} controls of a playback line or a
 * clip, which tell their owner of every change: the line sets its stream's
 * volume on the server, a mixed clip scales its samples.
 */
final class GainControls {
    static final float MIN_DB = -80f;
    static final float MAX_DB = 6.0206f; // twice the amplitude

    interface Listener {
        void gainChanged(float db);

        void muteChanged(boolean muted);
    }

    private final Gain gain = new Gain();
    private final Mute mute = new Mute();
    private final Listener listener;

    GainControls(Listener listener) {
        this.listener = listener;
    }

    /** The gain in dB: finite and within the range, whatever a subclass stored. */
    float db() {
        float v = gain.getValue();
        return Float.isNaN(v) ? 0f : Math.max(MIN_DB, Math.min(MAX_DB, v));
    }

    boolean muted() {
        return mute.getValue();
    }

    Control[] all() {
        return new Control[] {gain, mute};
    }

    boolean supports(Control.Type type) {
        return type == FloatControl.Type.MASTER_GAIN || type == BooleanControl.Type.MUTE;
    }

    /** The control of the type, or null when it is neither of the two. */
    Control get(Control.Type type) {
        if (type == FloatControl.Type.MASTER_GAIN) return gain;
        if (type == BooleanControl.Type.MUTE) return mute;
        return null;
    }

    private final class Gain extends FloatControl {
        Gain() {
            super(FloatControl.Type.MASTER_GAIN, MIN_DB, MAX_DB, 0.01f, AudioSystem.NOT_SPECIFIED, 0f, "dB", "Minimum",
                    "", "Maximum");
        }

        /**
         * Refuses NaN (FloatControl's own range check lets it through, and
         * the server would take it as its loudest volume) and, as
         * FloatControl does, values outside the range, infinities
         * included.
         */
        @Override
        public void setValue(float newValue) {
            if (Float.isNaN(newValue)) throw new IllegalArgumentException("Requested value NaN is not a gain in dB");
            super.setValue(newValue);
            listener.gainChanged(db());
        }
    }

    private final class Mute extends BooleanControl {
        Mute() {
            super(BooleanControl.Type.MUTE, false, "True", "False");
        }

        @Override
        public void setValue(boolean value) {
            super.setValue(value);
            listener.muteChanged(value);
        }
    }
}
