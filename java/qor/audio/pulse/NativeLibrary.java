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
 * there, from the copy that the jar carries for this machine's architecture
 * ({@code /native/linux-<arch>/libqorpulse.so}, {@code <arch>} one of
 * {@code x86_64}, {@code aarch64}, {@code arm}, from {@code os.arch}): that
 * copy is extracted once per version and user and shared
 * ({@link LibraryCopy}), or, where that cannot be done safely, into a
 * private temporary directory deleted when the JVM exits.
 *
 * <p>When there is no library for this machine, it cannot be loaded, or the
 * JVM denies this code native access (Java 24 and later with
 * {@code --illegal-native-access=deny}), the error is thrown and also logged
 * once (System.Logger "qor.audio.pulse"), since AudioSystem swallows a
 * provider that fails: the log names what was looked for and where, the
 * linker's reason, or the flag that grants the access.
 */
public final class NativeLibrary {
    static final String PATH_PROPERTY = "qor.pulse.library";
    static final String LIBRARY_NAME = "qorpulse";
    private static final String NO_MIXERS = "; no mixers are offered";
    private static boolean loaded;
    private static final AtomicBoolean logged = new AtomicBoolean();

    private NativeLibrary() {}

    static void load() {
        load(true);
    }

    /**
     * Loads the library as the provider does, but logs nothing: for a
     * program that reports the reason itself.
     *
     * @return null once the library is loaded, otherwise why it is not, in
     *         one line: no library for this machine (what was looked for
     *         and where), the linker's reason, or the
     *         {@code --enable-native-access} flag that the JVM needs
     */
    public static String problem() {
        try {
            load(false);
            return null;
        } catch (UnsatisfiedLinkError e) {
            return e.getMessage();
        }
    }

    private static synchronized void load(boolean log) {
        if (loaded) return;
        try {
            String path = System.getProperty(PATH_PROPERTY);
            if (path != null && !path.isEmpty()) {
                loadFile(path);
            } else {
                try {
                    System.loadLibrary(LIBRARY_NAME);
                } catch (UnsatisfiedLinkError notOnPath) {
                    if (!loadBundled())
                        throw failure("no native library for " + System.getProperty("os.name") + " on "
                                + System.getProperty("os.arch") + ": looked for " + bundledResource() + " in "
                                + codeSource() + ", and for " + System.mapLibraryName(LIBRARY_NAME)
                                + " on java.library.path (" + System.getProperty("java.library.path") + ")",
                                notOnPath);
                }
            }
        } catch (IllegalCallerException denied) {
            throw logged(log, failure("native access is denied to " + who() + ": run java with "
                    + "--enable-native-access=" + nativeAccessName(), denied));
        } catch (UnsatisfiedLinkError e) {
            throw logged(log, e);
        }
        loaded = true;
    }

    /** The name that {@code --enable-native-access} takes for this code: its module's, or ALL-UNNAMED. */
    static String nativeAccessName() {
        Module m = NativeLibrary.class.getModule();
        return m.isNamed() ? m.getName() : "ALL-UNNAMED";
    }

    private static String who() {
        Module m = NativeLibrary.class.getModule();
        return m.isNamed() ? "the module " + m.getName() : "qor-pulse (" + codeSource() + ")";
    }

    private static UnsatisfiedLinkError failure(String reason, Throwable cause) {
        UnsatisfiedLinkError e = new UnsatisfiedLinkError(reason);
        e.initCause(cause);
        return e;
    }

    /** The error, logged with "qor-pulse: " before it when log is set and nothing was logged yet. */
    private static UnsatisfiedLinkError logged(boolean log, UnsatisfiedLinkError e) {
        if (log && !logged.getAndSet(true))
            logger().log(System.Logger.Level.WARNING, "qor-pulse: " + e.getMessage() + NO_MIXERS);
        return e;
    }

    private static System.Logger logger() {
        return System.getLogger("qor.audio.pulse");
    }

    /** System.load, failing with the linker's reason. */
    private static void loadFile(String file) {
        try {
            System.load(file);
        } catch (UnsatisfiedLinkError e) {
            throw failure("the native library " + file + " could not be loaded: " + e.getMessage(), e);
        }
    }

    private static String codeSource() {
        CodeSource cs = NativeLibrary.class.getProtectionDomain().getCodeSource();
        return cs != null && cs.getLocation() != null ? cs.getLocation().toString() : "the classes of qor-pulse";
    }

    /** The jar's folder name for an os.arch value: the JDKs' names of one architecture are one folder. */
    static String archFolder(String osArch) {
        switch (osArch) {
            case "amd64":
            case "x86_64":
                return "x86_64";
            case "aarch64":
            case "arm64":
                return "aarch64";
            case "arm":
            case "armhf":
            case "armv7l":
                return "arm";
            default:
                return osArch;
        }
    }

    /** Where the jar keeps the library for this machine. */
    static String bundledResource() {
        return "/native/linux-" + archFolder(System.getProperty("os.arch", "")) + "/" + System.mapLibraryName(LIBRARY_NAME);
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
