package qor.audio.pulse.sampled;

import java.lang.annotation.Native;
import java.util.function.BooleanSupplier;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.Control;
import javax.sound.sampled.FloatControl;

/**
 * The {@code MASTER_GAIN} and {@code MUTE} controls of a playback line or a
 * clip, and on a stereo one {@code BALANCE} and {@code PAN}, which tell
 * their owner of every change: the line sets its stream's volume on the
 * server, a mixed clip scales its samples.
 *
 * <p>As on the JDK's own lines: BALANCE and PAN run from -1 (left) to 1
 * (right) in steps of 1/128, and on a stereo line PAN is BALANCE (setting
 * one sets the other); a balance to one side scales the other side's
 * amplitude by 1 - |balance|, on top of the gain. A line offers them while
 * its format (the one it was opened with, or will open with) has two
 * channels; the value stays with the line between opens.
 */
final class GainControls {
    static final float MIN_DB = -80f;
    /** Twice the amplitude; the library's ceiling for a stream too, through javac's header of this class. */
    @Native static final float MAX_DB = 6.0206f;

    interface Listener {
        /** The gain or the balance changed. */
        void volumeChanged(float db, float balance);

        void muteChanged(boolean muted);
    }

    private final Gain gain = new Gain();
    private final Mute mute = new Mute();
    private final Side balance = new Side(FloatControl.Type.BALANCE);
    private final Side pan = new Side(FloatControl.Type.PAN);
    private final Listener listener;
    private final BooleanSupplier stereo;

    /** {@code stereo}: whether the line's format has two channels now. */
    GainControls(Listener listener, BooleanSupplier stereo) {
        this.listener = listener;
        this.stereo = stereo;
    }

    /** The gain in dB: finite and within the range, whatever a subclass stored. */
    float db() {
        float v = gain.getValue();
        return Float.isNaN(v) ? 0f : Math.max(MIN_DB, Math.min(MAX_DB, v));
    }

    boolean muted() {
        return mute.getValue();
    }

    /** The balance, -1 (left) to 1 (right). */
    float balance() {
        float v = balance.getValue();
        return Float.isNaN(v) ? 0f : Math.max(-1f, Math.min(1f, v));
    }

    /**
     * The amplitude factor the balance gives a channel of a stereo line
     * (0 left, 1 right): 1 on the side it leans to, 1 - |balance| on the
     * other; 1 for a line of any other channel count.
     */
    static float sideFactor(float balance, int channel, int channels) {
        if (channels != 2) return 1f;
        if (channel == 0) return balance > 0 ? 1f - balance : 1f;
        return balance < 0 ? 1f + balance : 1f;
    }

    /** Sets BALANCE (and PAN) as a program would on a stereo line, whatever the line's format is now. */
    void setBalance(float value) {
        balance.setValue(value);
    }

    Control[] all() {
        return stereo.getAsBoolean() ? new Control[] {gain, mute, balance, pan} : new Control[] {gain, mute};
    }

    boolean supports(Control.Type type) {
        return get(type) != null;
    }

    /** The control of the type, or null when the line has none of it now. */
    Control get(Control.Type type) {
        if (type == FloatControl.Type.MASTER_GAIN) return gain;
        if (type == BooleanControl.Type.MUTE) return mute;
        if (type == FloatControl.Type.BALANCE && stereo.getAsBoolean()) return balance;
        if (type == FloatControl.Type.PAN && stereo.getAsBoolean()) return pan;
        return null;
    }

    /** Refuses NaN, which FloatControl's own range check lets through. */
    private static void checkNumber(float v, String what) {
        if (Float.isNaN(v)) throw new IllegalArgumentException("Requested value NaN is not " + what);
    }

    private final class Gain extends FloatControl {
        Gain() {
            super(FloatControl.Type.MASTER_GAIN, MIN_DB, MAX_DB, 0.01f, AudioSystem.NOT_SPECIFIED, 0f, "dB", "Minimum",
                    "", "Maximum");
        }

        /**
         * Refuses NaN (the server would take it as its loudest volume) and,
         * as FloatControl does, values outside the range, infinities
         * included.
         */
        @Override
        public void setValue(float newValue) {
            checkNumber(newValue, "a gain in dB");
            super.setValue(newValue);
            listener.volumeChanged(db(), balance());
        }
    }

    /** BALANCE or PAN: one value, which both show. */
    private final class Side extends FloatControl {
        Side(FloatControl.Type type) {
            super(type, -1f, 1f, 1f / 128, AudioSystem.NOT_SPECIFIED, 0f, "", "Left", "Center", "Right");
        }

        @Override
        public void setValue(float newValue) {
            checkNumber(newValue, "a balance");
            super.setValue(newValue);
            (this == balance ? pan : balance).store(newValue);
            listener.volumeChanged(db(), balance());
        }

        void store(float v) {
            super.setValue(v);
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
