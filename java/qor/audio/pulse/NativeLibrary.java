package qor.audio.pulse;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.CodeSource;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Loads the native library once per class loader: from the full path in the
 * system property {@code qor.pulse.library} when it is set, otherwise by its
 * name {@code qorpulse} from {@code java.library.path}, and when it is not
 * there, from the copy that the jar carries
 * ({@code /native/linux-<arch>/libqorpulse.so}): that copy is extracted
 * once per version and user and shared ({@link LibraryCopy}), or, where
 * that cannot be done safely, into a private temporary directory deleted
 * when the JVM exits.
 *
 * <p>When there is no library for this machine, or it cannot be loaded, the
 * error is thrown and also logged once (System.Logger "qor.audio.pulse"),
 * since AudioSystem swallows a provider that fails: the log names what was
 * looked for and where, or the linker's reason.
 */
final class NativeLibrary {
    static final String PATH_PROPERTY = "qor.pulse.library";
    static final String LIBRARY_NAME = "qorpulse";
    private static boolean loaded;
    private static final AtomicBoolean missingLogged = new AtomicBoolean();
    private static final AtomicBoolean failedLogged = new AtomicBoolean();

    private NativeLibrary() {}

    static synchronized void load() {
        if (loaded) return;
        String path = System.getProperty(PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            loadFile(path);
        } else {
            try {
                System.loadLibrary(LIBRARY_NAME);
            } catch (UnsatisfiedLinkError notOnPath) {
                if (!loadBundled()) {
                    if (!missingLogged.getAndSet(true))
                        logger().log(System.Logger.Level.WARNING, "qor-pulse: no native library for "
                                + System.getProperty("os.name") + " on " + System.getProperty("os.arch")
                                + ": looked for " + bundledResource() + " in " + codeSource()
                                + ", and for " + System.mapLibraryName(LIBRARY_NAME) + " on java.library.path ("
                                + System.getProperty("java.library.path") + "); no mixers are offered");
                    throw notOnPath;
                }
            }
        }
        loaded = true;
    }

    private static System.Logger logger() {
        return System.getLogger("qor.audio.pulse");
    }

    /** System.load, with the linker's reason logged once when it fails. */
    private static void loadFile(String file) {
        try {
            System.load(file);
        } catch (UnsatisfiedLinkError e) {
            if (!failedLogged.getAndSet(true))
                logger().log(System.Logger.Level.WARNING, "qor-pulse: the native library " + file
                        + " could not be loaded: " + e.getMessage() + "; no mixers are offered");
            throw e;
        }
    }

    private static String codeSource() {
        CodeSource cs = NativeLibrary.class.getProtectionDomain().getCodeSource();
        return cs != null && cs.getLocation() != null ? cs.getLocation().toString() : "the classes of qor-pulse";
    }

    private static String arch() {
        String arch = System.getProperty("os.arch", "");
        return arch.equals("amd64") || arch.equals("x86_64") ? "x86_64" : arch;
    }

    /** Where the jar keeps the library for this machine. */
    static String bundledResource() {
        return "/native/linux-" + arch() + "/" + System.mapLibraryName(LIBRARY_NAME);
    }

    /** False when the jar carries no library for this machine. */
    private static boolean loadBundled() {
        String resource = bundledResource();
        try (InputStream in = NativeLibrary.class.getResourceAsStream(resource)) {
            if (in == null) return false;
            byte[] bytes = in.readAllBytes();
            Path lib = LibraryCopy.of(bytes, System.mapLibraryName(LIBRARY_NAME));
            if (lib == null) lib = privateCopy(bytes);
            loadFile(lib.toString());
            return true;
        } catch (IOException e) {
            UnsatisfiedLinkError err = new UnsatisfiedLinkError("could not extract " + resource + ": " + e);
            err.initCause(e);
            throw err;
        }
    }

    /** A copy in a temporary directory of this JVM's own, deleted when the JVM exits normally. */
    private static Path privateCopy(byte[] bytes) throws IOException {
        // createTempDirectory makes the directory readable by its owner only.
        Path dir = Files.createTempDirectory("qor-pulse-");
        Path lib = dir.resolve(System.mapLibraryName(LIBRARY_NAME));
        dir.toFile().deleteOnExit();
        lib.toFile().deleteOnExit(); // runs before the directory's: the later registration goes first
        Files.write(lib, bytes);
        return lib;
    }
}
