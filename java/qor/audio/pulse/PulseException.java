package qor.audio.pulse;

/** A request to the sound server, or to the native library, that failed. */
public class PulseException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public PulseException(String message) {
        super(message);
    }
}
