package qor.audio.pulse;

/**
 * Loads the native library once per class loader: from the full path in the
 * system property {@code qor.pulse.library} when it is set, otherwise by its
 * name {@code qorpulse} from {@code java.library.path}.
 */
final class NativeLibrary {
    static final String PATH_PROPERTY = "qor.pulse.library";
    private static boolean loaded;

    private NativeLibrary() {}

    static synchronized void load() {
        if (loaded) return;
        String path = System.getProperty(PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("qorpulse");
        }
        loaded = true;
    }
}
