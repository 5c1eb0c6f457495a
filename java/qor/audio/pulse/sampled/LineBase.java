package qor.audio.pulse.sampled;

import javax.sound.sampled.Control;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineEvent;
import javax.sound.sampled.LineListener;
import javax.sound.sampled.LineUnavailableException;

/**
 * What every line of the provider, mixers included, has in common: its
 * listeners, and its controls: those of its {@link GainControls}, if it
 * has them, else none (a port offers its own).
 */
abstract class LineBase implements Line {
    final LineEvents events = new LineEvents(this);

    /**
     * The connection that an open asks its server on. While no server
     * answers, every kind of line is refused the same way, at once: the
     * lines opened before the loss wait for the server's return, a new one
     * does not join them.
     */
    static Connection serverForOpen() throws LineUnavailableException {
        Connection c = ConnectionKeeper.connection();
        if (c == null) throw new LineUnavailableException("no sound server answers: the line cannot be opened now");
        return c;
    }

    /** The line's gain controls (gain, mute, and balance on a stereo line), or null for a line without. */
    GainControls gainControls() {
        return null;
    }

    @Override
    public Control[] getControls() {
        GainControls g = gainControls();
        return g != null ? g.all() : new Control[0];
    }

    @Override
    public boolean isControlSupported(Control.Type type) {
        GainControls g = gainControls();
        return g != null && g.supports(type);
    }

    @Override
    public Control getControl(Control.Type type) {
        GainControls g = gainControls();
        Control c = g != null ? g.get(type) : null;
        if (c == null) throw new IllegalArgumentException("Unsupported control type: " + type);
        return c;
    }

    @Override
    public void addLineListener(LineListener listener) {
        events.add(listener);
    }

    @Override
    public void removeLineListener(LineListener listener) {
        events.remove(listener);
    }

    /** The events of a close: STOP first when the line was running, then CLOSE, both at one frame. */
    final void sendClosed(boolean wasRunning, long framePosition) {
        if (wasRunning) events.send(LineEvent.Type.STOP, framePosition);
        events.send(LineEvent.Type.CLOSE, framePosition);
    }
}
