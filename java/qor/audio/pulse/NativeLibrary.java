package qor.audio.pulse;

import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.net.URISyntaxException;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryIteratorException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Loads the native library once per class loader: from the full path in the
 * system property {@code qor.pulse.library} when it is set, otherwise by its
 * name {@code qorpulse} from {@code java.library.path}, and when it is not
 * there, from the copy that the jar carries for this machine's architecture
 * ({@code /native/linux-<arch>/libqorpulse.so}, {@code <arch>} one of
 * {@code x86_64}, {@code aarch64}, {@code arm}, from {@code os.arch}),
 * extracted ({@link LibraryCopy}) to the first of these places that takes
 * it: the directory in the system property {@code qor.pulse.tmpdir}, then
 * {@code java.io.tmpdir}, the user's runtime directory
 * ({@code XDG_RUNTIME_DIR}) and the user's cache directory
 * ({@code XDG_CACHE_HOME}, or {@code ~/.cache}). A place that is missing,
 * read-only or mounted noexec is passed over, and so is one where the copy
 * cannot be written (full) or mapped executable.
 *
 * <p>Any failure to load (no library for this machine, no place that takes
 * the copy, the linker's refusal, a file system error, native access denied
 * by the JVM on Java 24 and later with {@code --illegal-native-access=deny})
 * is thrown as an {@link UnsatisfiedLinkError} whose message is one line:
 * what failed, where (each place once), why, and what to do. It is also
 * logged once (System.Logger "qor.audio.pulse"), since AudioSystem swallows
 * a provider that fails.
 */
public final class NativeLibrary {
    static final String PATH_PROPERTY = "qor.pulse.library";
    static final String TMPDIR_PROPERTY = "qor.pulse.tmpdir";
    static final String LIBRARY_NAME = "qorpulse";
    private static final String NO_MIXERS = "; no mixers are offered";
    private static boolean loaded;
    /** Why the library could not be loaded, for every later attempt: the reason does not change. */
    private static UnsatisfiedLinkError failed;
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
     *         and where), no place for its copy (each place tried and why,
     *         and the property that names another), the linker's reason
     *         (with the package to install where libpulse is missing), or
     *         the {@code --enable-native-access} flag that the JVM needs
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
        if (failed == null) {
            try {
                loadOnce();
                loaded = true;
                return;
            } catch (IllegalCallerException denied) {
                failed = failure("native access is denied to " + who() + ": run java with "
                        + "--enable-native-access=" + nativeAccessName(), denied);
            } catch (UnsatisfiedLinkError e) {
                failed = e;
            } catch (RuntimeException | LinkageError e) {
                failed = failure("the native library could not be loaded: " + reason(e), e);
            }
        }
        throw logged(log, failed);
    }

    private static void loadOnce() {
        String path = System.getProperty(PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            loadFile(Path.of(path));
            return;
        }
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

    /** System.load, failing with the linker's reason once, and the package to install where libpulse is missing. */
    private static void loadFile(Path file) {
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError e) {
            throw refused(file, e);
        }
    }

    private static UnsatisfiedLinkError refused(Path file, UnsatisfiedLinkError e) {
        String reason = linkerReason(file, e);
        if (reason.contains("libpulse.so.0"))
            reason += "; install libpulse0 (Debian, Ubuntu), pulseaudio-libs (Fedora, RHEL) or libpulse (Arch, openSUSE)";
        return failure("the native library " + file + " could not be loaded: " + reason, e);
    }

    /** The linker's reason without the path before it (the JDK's message and dlerror's both begin with it). */
    static String linkerReason(Path file, UnsatisfiedLinkError e) {
        String m = e.getMessage() == null ? "" : e.getMessage();
        String prefix = file + ": ";
        while (m.startsWith(prefix)) m = m.substring(prefix.length());
        if (m.startsWith("Can't load library: ")) m = "no such file";
        return m.isEmpty() ? "UnsatisfiedLinkError" : m;
    }

    /** A failure in a few words: a file system's reason without the path, else the message. */
    static String reason(Throwable e) {
        if (e instanceof DirectoryIteratorException && e.getCause() != null) e = e.getCause();
        if (e instanceof UncheckedIOException && e.getCause() != null) e = e.getCause();
        if (e instanceof FileSystemException) {
            String r = ((FileSystemException) e).getReason();
            if (r != null && !r.isEmpty()) return r;
            if (e instanceof AccessDeniedException) return "permission denied";
            if (e instanceof NoSuchFileException) return "no such file or directory";
            if (e instanceof NotDirectoryException) return "not a directory";
            if (e instanceof FileAlreadyExistsException) return "a file is in the way";
        }
        String m = e.getMessage();
        return m == null || m.isEmpty() ? e.getClass().getSimpleName() : e.getClass().getSimpleName() + ": " + m;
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

    /** A directory the copy may go to, and what it is to the user. */
    static final class Place {
        final Path dir;
        final String source;
        /** The user's cache directory, made where it is missing (the others are not). */
        final boolean cache;

        Place(Path dir, String source, boolean cache) {
            this.dir = dir;
            this.source = source;
            this.cache = cache;
        }

        @Override
        public String toString() {
            return dir + " (" + source + ")";
        }
    }

    /**
     * Where the copy may go, in this order: qor.pulse.tmpdir, java.io.tmpdir,
     * XDG_RUNTIME_DIR, the cache directory; each once, those not set left out.
     */
    static List<Place> places() {
        List<Place> all = new ArrayList<>();
        add(all, System.getProperty(TMPDIR_PROPERTY), TMPDIR_PROPERTY, false);
        add(all, System.getProperty("java.io.tmpdir"), "java.io.tmpdir", false);
        add(all, absolute(System.getenv("XDG_RUNTIME_DIR")), "XDG_RUNTIME_DIR", false);
        String cache = absolute(System.getenv("XDG_CACHE_HOME"));
        if (cache != null) {
            add(all, cache, "XDG_CACHE_HOME", true);
        } else {
            String home = absolute(System.getenv("HOME"));
            if (home == null) home = absolute(System.getProperty("user.home"));
            if (home != null) add(all, home + "/.cache", "the user's cache directory", true);
        }
        return all;
    }

    /** The path when it is an absolute one (XDG's rule for its variables), else null. */
    private static String absolute(String path) {
        return path != null && path.startsWith("/") ? path : null;
    }

    private static void add(List<Place> all, String dir, String source, boolean cache) {
        if (dir == null || dir.isEmpty()) return;
        Path p;
        try {
            p = Path.of(dir).toAbsolutePath().normalize();
        } catch (RuntimeException invalid) {
            return;
        }
        for (Place q : all) if (q.dir.equals(p)) return;
        all.add(new Place(p, source, cache));
    }

    /** Why nothing can be written or run in the place, found without writing there; null when it may do. */
    static String unfit(Place place) {
        Path dir = place.dir;
        Path existing = dir;
        while (existing != null && !Files.exists(existing)) existing = existing.getParent();
        String mount = existing == null ? null : mountRefusal(existing);
        if (mount != null) return mount;
        if (!Files.exists(dir)) {
            if (!place.cache) return "no such directory";
            try {
                Files.createDirectories(dir);
            } catch (IOException | RuntimeException e) {
                return reason(e);
            }
        }
        if (!Files.isDirectory(dir)) return "not a directory";
        if (!Files.isWritable(dir)) return "not writable by this user";
        return null;
    }

    /**
     * "mounted noexec" or "mounted read-only" where the mount that holds the
     * directory is so (/proc/self/mountinfo); null otherwise, or where that
     * cannot be read.
     */
    static String mountRefusal(Path dir) {
        Path real;
        List<String> mounts;
        try {
            real = dir.toRealPath();
            mounts = Files.readAllLines(Path.of("/proc/self/mountinfo"));
        } catch (IOException | RuntimeException unknown) {
            return null;
        }
        String[] best = null;
        int bestLength = -1;
        for (String line : mounts) {
            String[] f = line.split(" ");
            if (f.length < 6) continue;
            String point = unescape(f[4]);
            if (!real.startsWith(Path.of(point)) || point.length() < bestLength) continue;
            best = f;
            bestLength = point.length();
        }
        if (best == null) return null;
        List<String> options = new ArrayList<>(Arrays.asList(best[5].split(",")));
        for (int i = 6; i + 3 < best.length; i++) {
            if (best[i].equals("-")) {
                options.addAll(Arrays.asList(best[i + 3].split(",")));
                break;
            }
        }
        if (options.contains("noexec")) return "mounted noexec";
        if (options.contains("ro")) return "mounted read-only";
        return null;
    }

    /** A mount point as mountinfo writes it, its octal escapes (\040 for a space) undone. */
    private static String unescape(String s) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '\\' && i + 3 < s.length() && s.substring(i + 1, i + 4).matches("[0-7]{3}")) {
                b.append((char) Integer.parseInt(s.substring(i + 1, i + 4), 8));
                i += 3;
            } else {
                b.append(c);
            }
        }
        return b.toString();
    }

    /** False when the jar carries no library for this machine. */
    private static boolean loadBundled() {
        String resource = bundledResource();
        LibraryCopy.Source source;
        try {
            source = LibraryCopy.Source.find(NativeLibrary.class, resource, classesJar());
        } catch (IOException e) {
            throw unreadable(resource, e);
        }
        if (source == null) return false;
        try (source) {
            return loadFrom(source, resource);
        }
    }

    private static UnsatisfiedLinkError unreadable(String resource, IOException e) {
        Throwable cause = e instanceof LibraryCopy.Source.Unreadable && e.getCause() != null ? e.getCause() : e;
        return failure("could not read " + resource + " from " + codeSource() + ": " + reason(cause), e);
    }

    /** The jar file the classes come from; null when they come from elsewhere (a directory, a runtime image). */
    private static Path classesJar() {
        try {
            CodeSource cs = NativeLibrary.class.getProtectionDomain().getCodeSource();
            if (cs == null || cs.getLocation() == null || !"file".equals(cs.getLocation().getProtocol())) return null;
            Path p = Path.of(cs.getLocation().toURI());
            return Files.isRegularFile(p) ? p : null;
        } catch (URISyntaxException | RuntimeException e) {
            return null;
        }
    }

    private static boolean loadFrom(LibraryCopy.Source source, String resource) {
        List<String> passed = new ArrayList<>();
        String name = System.mapLibraryName(LIBRARY_NAME);
        for (Place place : places()) {
            // A copy of this version that is there already is used as it is:
            // the place took it once. Anything else goes through the checks.
            LibraryCopy.Copy copy = LibraryCopy.existing(place.dir, source, name);
            if (copy == null) {
                String unfit = unfit(place);
                if (unfit != null) {
                    passed.add(place + ": " + unfit);
                    continue;
                }
                try {
                    copy = LibraryCopy.in(place.dir, source, name);
                } catch (LibraryCopy.Source.Unreadable e) {
                    throw unreadable(resource, e);
                } catch (IOException | RuntimeException e) {
                    passed.add(place + ": " + reason(e));
                    continue;
                }
            }
            try {
                System.load(copy.library.toString());
            } catch (UnsatisfiedLinkError e) {
                String why = linkerReason(copy.library, e);
                if (why.contains("failed to map segment")) {
                    // noexec (mounted so since the copy was made, or where
                    // mountinfo does not show it), or a policy (SELinux,
                    // fapolicyd) that forbids it
                    copy.discard();
                    String unfit = unfit(place);
                    passed.add(place + ": " + (unfit != null ? unfit
                            : "the system lets no program run from there (" + why + ")"));
                    continue;
                }
                copy.keep();
                throw refused(copy.library, e);
            } catch (RuntimeException denied) {
                copy.keep(); // the copy is good: the JVM refused the access
                throw denied;
            }
            copy.keep();
            return true;
        }
        throw failure("could not extract " + resource + ": " + String.join("; ", passed)
                + "; name a directory where this user may write and run programs with -D" + TMPDIR_PROPERTY
                + "=DIR", null);
    }
}
