package qor.audio.pulse;

import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.jar.JarFile;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;

/**
 * The extracted copy of the jar's native library in one place (a
 * temporary, runtime or cache directory; {@link NativeLibrary} tries them
 * in turn). Normally the one copy per library version and user, shared by
 * every JVM that runs that version:
 * {@code <place>/qor-pulse-<user>/<hash>/libqorpulse.so}, where the hash
 * is that of the library's bytes and {@code <user>} the user's name, or
 * the numeric uid of a user without one (no passwd entry, as in many
 * containers).
 *
 * <p>Each JVM holds a shared lock on {@code <hash>.lock} beside the copy for
 * as long as it lives (the lock goes with the process, however it ends), so
 * a copy whose lock can be taken exclusively belongs to no live JVM: at
 * start, every such copy of another version is removed. A JVM killed
 * outright thus leaves nothing behind for long: the next start cleans up.
 *
 * <p>Where {@code qor-pulse-<user>} is not this user's alone (another
 * user's, a link, open to others), the copy is private instead: a directory
 * of this JVM's own, {@code <place>/qor-pulse-<user>-<random>/}, with the
 * library and {@code private.lock}, locked for as long as the JVM lives and
 * deleted when it exits; one that a killed JVM left is removed by the next
 * start in that place.
 *
 * <p>A copy that fails half-way (a full file system) leaves nothing behind.
 *
 * <p>The jar carries the library's SHA-256 beside it ({@code .sha256}), so a
 * JVM of a version that has its copy already finds it, and checks it
 * against the size and CRC-32 that the jar's directory records, without
 * reading, inflating or hashing the library in the jar: that took most of
 * the time a first use of the provider took.
 */
final class LibraryCopy {
    private static final String LOCK_SUFFIX = ".lock";
    private static final String PRIVATE_LOCK = "private.lock";
    /** A private directory without its lock is a JVM's that died making it, once it is this old. */
    private static final long UNLOCKED_PRIVATE_MILLIS = 60_000;
    /** The locks of the copies this JVM uses: kept, never closed, until the JVM ends. */
    private static final List<FileChannel> HELD = new ArrayList<>();

    /** A copy made in a place, not yet known to load. */
    static final class Copy {
        final Path library;
        private final FileChannel lock;
        private final Path privateDir;   // null for the shared copy
        private final Path sharedBase;   // null for a private copy
        private final String version;

        private Copy(Path library, FileChannel lock, Path privateDir, Path sharedBase, String version) {
            this.library = library;
            this.lock = lock;
            this.privateDir = privateDir;
            this.sharedBase = sharedBase;
            this.version = version;
        }

        /**
         * The library loaded from it: its lock is kept while the JVM lives,
         * and leftovers of others are removed, on a thread of their own: a
         * first use of the provider need not wait for that.
         */
        void keep() {
            synchronized (LibraryCopy.class) {
                HELD.add(lock);
            }
            new Leftovers(this).start();
        }

        void removeLeftovers() {
            Path place = privateDir != null ? privateDir.getParent() : sharedBase.getParent();
            if (sharedBase != null) {
                removeParts(library.getParent());
                removeStale(sharedBase, version);
            }
            removeDeadPrivateCopies(place, privateDir);
        }

        /** The library could not be loaded from here: the copy goes, unless another JVM uses it. */
        void discard() {
            closeQuietly(lock);
            if (privateDir != null) deleteTreeQuietly(privateDir);
            else removeUnusedVersion(sharedBase, version);
        }
    }

    /**
     * The library as the jar (or another class path entry) holds it: its
     * bytes, read the first time they are needed, and its version, the
     * first 16 hex digits of its SHA-256.
     */
    static final class Source implements AutoCloseable {
        private final Class<?> owner;  // whose class loader finds the resource where there is no jar
        private final String resource; // its absolute name
        private final JarFile jar;     // the jar it is in, read directly; or null
        private final ZipEntry entry;  // its entry in jar
        private final String recorded; // the version that the .sha256 beside it gives, or null
        private byte[] bytes;

        private Source(Class<?> owner, String resource, JarFile jar, ZipEntry entry, String recorded) {
            this.owner = owner;
            this.resource = resource;
            this.jar = jar;
            this.entry = entry;
            this.recorded = recorded;
        }

        /** The jar could not be read: no fault of the place the copy was to go to. */
        static final class Unreadable extends IOException {
            private static final long serialVersionUID = 1L;

            Unreadable(IOException cause) {
                super(cause.getMessage(), cause);
            }
        }

        /**
         * The resource (an absolute name) in {@code jar}, read directly, when
         * that is given: the first lookup of a resource through a class
         * loader costs more than all the rest of a load that finds its copy.
         * Else through the class loader of {@code owner}. Null when there is
         * no such resource.
         */
        static Source find(Class<?> owner, String resource, Path jar) throws IOException {
            String name = resource.substring(1);
            if (jar == null) {
                if (owner.getResource(resource) == null) return null;
                try (InputStream in = owner.getResourceAsStream(resource + ".sha256")) {
                    return new Source(owner, resource, null, null, in == null ? null : version(in.readNBytes(128)));
                }
            }
            JarFile j = new JarFile(jar.toFile());
            try {
                ZipEntry e = j.getEntry(name);
                if (e == null) return null;
                ZipEntry digest = j.getEntry(name + ".sha256");
                String recorded = null;
                if (digest != null) {
                    try (InputStream in = j.getInputStream(digest)) {
                        recorded = version(in.readNBytes(128));
                    }
                }
                Source s = new Source(owner, resource, j, e, recorded);
                j = null;
                return s;
            } finally {
                if (j != null) j.close();
            }
        }

        /** The version in a .sha256's text: its first 16 hex digits; null when it holds no SHA-256. */
        private static String version(byte[] text) {
            String t = new String(text, java.nio.charset.StandardCharsets.US_ASCII).trim();
            if (t.length() != 64) return null;
            for (int i = 0; i < t.length(); i++) {
                char c = t.charAt(i);
                if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return null;
            }
            return t.substring(0, 16);
        }

        String version() throws IOException {
            return recorded != null ? recorded : hash(bytes());
        }

        byte[] bytes() throws IOException {
            if (bytes == null) {
                try (InputStream in = jar != null ? jar.getInputStream(entry) : owner.getResourceAsStream(resource)) {
                    if (in == null) throw new NoSuchFileException(resource);
                    bytes = in.readAllBytes();
                } catch (IOException e) {
                    throw new Unreadable(e);
                }
            }
            return bytes;
        }

        /**
         * True when the file holds the library: by its size and CRC-32 where
         * the jar's directory records them, else byte for byte.
         */
        boolean isCopy(Path file) throws IOException {
            byte[] copy;
            try {
                if (entry != null && entry.getSize() >= 0 && Files.size(file) != entry.getSize()) return false;
                copy = Files.readAllBytes(file);
            } catch (IOException missing) {
                return false;
            }
            if (entry == null || entry.getCrc() < 0) return Arrays.equals(copy, bytes());
            CRC32 crc = new CRC32();
            crc.update(copy);
            return crc.getValue() == entry.getCrc();
        }

        @Override
        public void close() {
            try {
                if (jar != null) jar.close();
            } catch (IOException e) {
                // it was only read
            }
        }
    }

    /** Removes what others left beside a copy (no lambda: its first use costs a first load a millisecond or two). */
    private static final class Leftovers extends Thread {
        private final Copy copy;

        Leftovers(Copy copy) {
            super("qor-pulse library cleanup");
            this.copy = copy;
            setDaemon(true);
        }

        @Override
        public void run() {
            copy.removeLeftovers();
        }
    }

    private LibraryCopy() {}

    /**
     * A copy of the library named {@code fileName} in the place: the shared
     * one, up to date and locked for this JVM, or, where the shared
     * directory is not this user's alone, a private one.
     *
     * @throws IOException when the place cannot take it (read-only, full,
     *         not there), or {@link Source.Unreadable}; nothing is left
     *         behind then
     */
    static Copy in(Path place, Source source, String fileName) throws IOException {
        Copy shared = shared(place, source, fileName);
        return shared != null ? shared : privateCopy(place, source, fileName);
    }

    /**
     * The shared copy in the place when there is one of this version
     * already, locked for this JVM; null otherwise, and wherever anything
     * stands in the way (the place then goes the usual way, which says
     * why). It writes nothing but the lock file.
     */
    static synchronized Copy existing(Path place, Source source, String fileName) {
        FileChannel lock = null;
        try {
            String version = source.version();
            Path base = sharedDirectory(place, false);
            if (base == null) return null;
            Path lib = base.resolve(version).resolve(fileName);
            if (!Files.isRegularFile(lib, LinkOption.NOFOLLOW_LINKS)) return null;
            lock = lockShared(base.resolve(version + LOCK_SUFFIX));
            if (!source.isCopy(lib)) {
                closeQuietly(lock);
                return null;
            }
            return new Copy(lib, lock, null, base, version);
        } catch (IOException | RuntimeException e) {
            closeQuietly(lock);
            return null;
        }
    }

    private static synchronized Copy shared(Path place, Source source, String fileName) throws IOException {
        String version = source.version();
        Path base = sharedDirectory(place, true);
        if (base == null) return null;
        FileChannel lock;
        try {
            lock = lockShared(base.resolve(version + LOCK_SUFFIX));
        } catch (IOException | RuntimeException e) {
            removeIfEmpty(base);
            throw e;
        }
        Path lib = base.resolve(version).resolve(fileName);
        try {
            if (!source.isCopy(lib)) {
                byte[] bytes = source.bytes();
                Files.createDirectories(lib.getParent());
                Path part = lib.resolveSibling(fileName + ".part-" + ProcessHandle.current().pid());
                try {
                    Files.write(part, bytes);
                    Files.move(part, lib, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                } finally {
                    deleteQuietly(part);
                }
            }
        } catch (IOException | RuntimeException e) {
            closeQuietly(lock);
            removeUnusedVersion(base, version);
            throw e;
        }
        return new Copy(lib, lock, null, base, version);
    }

    /**
     * {@code <place>/qor-pulse-<user>}, made when missing if {@code make};
     * null when it is not this user's alone, or the file system has no
     * owners and modes.
     */
    private static Path sharedDirectory(Path place, boolean make) throws IOException {
        Path base = place.resolve("qor-pulse-" + userTag());
        try {
            if (make) Files.createDirectory(base, PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString("rwx------")));
        } catch (FileAlreadyExistsException exists) {
            // checked below
        } catch (UnsupportedOperationException notPosix) {
            return null;
        }
        if (!Files.isDirectory(base, LinkOption.NOFOLLOW_LINKS)) return null;
        if (!mine(base)) return null;
        Set<PosixFilePermission> p = Files.getPosixFilePermissions(base, LinkOption.NOFOLLOW_LINKS);
        if (p.contains(PosixFilePermission.GROUP_WRITE) || p.contains(PosixFilePermission.OTHERS_WRITE)) return null;
        return base;
    }

    /** A directory of this JVM's own in the place, readable by this user only, with the library. */
    private static Copy privateCopy(Path place, Source source, String fileName) throws IOException {
        byte[] bytes = source.bytes();
        String version = source.version();
        // createTempDirectory makes the directory for its owner only, under a name nobody had.
        Path dir = Files.createTempDirectory(place, "qor-pulse-" + userTag() + "-");
        FileChannel lock = null;
        try {
            Path lockFile = dir.resolve(PRIVATE_LOCK);
            Path lib = dir.resolve(fileName);
            // Deleted at a normal exit, the library first, the directory last (later registrations go first).
            dir.toFile().deleteOnExit();
            lockFile.toFile().deleteOnExit();
            lib.toFile().deleteOnExit();
            lock = FileChannel.open(lockFile, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
            lock.lock();
            Files.write(lib, bytes);
            return new Copy(lib, lock, dir, null, version);
        } catch (IOException | RuntimeException e) {
            closeQuietly(lock);
            deleteTreeQuietly(dir);
            throw e;
        }
    }

    /** The name of this user's directories: the user's name, or the uid where there is no name. */
    static String userTag() {
        String name = System.getProperty("user.name", "");
        if ((name.isEmpty() || name.equals("?")) && uid() >= 0) return Integer.toString(uid());
        // Each character but A-Z, a-z, 0-9, '.', '_' and '-' as '_'; by hand, as
        // a regular expression's first use costs a first load milliseconds.
        StringBuilder b = new StringBuilder(name.length());
        for (int i = 0; i < name.length(); i += Character.charCount(name.codePointAt(i))) {
            int c = name.codePointAt(i);
            boolean keep = c >= 'A' && c <= 'Z' || c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || c == '.' || c == '_'
                    || c == '-';
            b.append(keep ? (char) c : '_');
        }
        return b.toString();
    }

    private static int uid = -2;

    /** This process's effective uid, from /proc; -1 where it cannot be read. */
    static synchronized int uid() {
        if (uid == -2) {
            uid = -1;
            try {
                for (String l : Files.readAllLines(Path.of("/proc/self/status"))) {
                    if (l.startsWith("Uid:")) {
                        // "Uid:" real, effective, saved and file system uid, tab-separated
                        String[] ids = l.substring(4).trim().split("\t");
                        uid = Integer.parseInt(ids[1].trim());
                        break;
                    }
                }
            } catch (IOException | RuntimeException unreadable) {
                // the owner is then compared by name
            }
        }
        return uid;
    }

    /** True when this user owns the file itself (not what a link points to): by uid, else by name. */
    private static boolean mine(Path file) throws IOException {
        if (uid() >= 0) {
            try {
                Object owner = Files.getAttribute(file, "unix:uid", LinkOption.NOFOLLOW_LINKS);
                return owner instanceof Integer && (Integer) owner == uid();
            } catch (UnsupportedOperationException | IllegalArgumentException noUnixView) {
                // by name below
            }
        }
        try {
            UserPrincipal me = file.getFileSystem().getUserPrincipalLookupService()
                    .lookupPrincipalByName(System.getProperty("user.name"));
            return Files.getOwner(file, LinkOption.NOFOLLOW_LINKS).equals(me);
        } catch (IOException unknownUser) {
            return false;
        }
    }

    /**
     * A shared lock on the file, held through the returned channel. A
     * cleaner may remove the file between the open and the lock (it removes
     * only files it has locked exclusively): then the lock is on a file
     * nobody else sees, the file at the path is another or none, and the
     * lock is taken again.
     */
    private static FileChannel lockShared(Path file) throws IOException {
        while (true) {
            try {
                Files.createFile(file);
            } catch (FileAlreadyExistsException exists) {
                // the usual case
            }
            Object before = fileKey(file);
            FileChannel ch;
            try {
                ch = FileChannel.open(file, StandardOpenOption.READ, StandardOpenOption.WRITE);
            } catch (NoSuchFileException removed) {
                continue;
            }
            try {
                ch.lock(0, Long.MAX_VALUE, true);
            } catch (OverlappingFileLockException thisJvm) {
                // another class loader of this JVM holds it, for as long as the JVM lives
                return ch;
            } catch (IOException | RuntimeException e) {
                ch.close();
                throw e;
            }
            if (before != null && before.equals(fileKey(file))) return ch;
            ch.close();
        }
    }

    /** The file's identity (device and inode), null when it is gone. */
    private static Object fileKey(Path file) {
        try {
            return Files.readAttributes(file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
        } catch (IOException gone) {
            return null;
        }
    }

    /**
     * Removes the copy of the version when no live JVM holds it (its lock
     * can be taken exclusively), and the user's directory when that leaves
     * it empty.
     */
    private static void removeUnusedVersion(Path base, String version) {
        Path lockFile = base.resolve(version + LOCK_SUFFIX);
        try (FileChannel ch = FileChannel.open(lockFile, StandardOpenOption.WRITE)) {
            FileLock l = ch.tryLock();
            if (l == null) return; // a live JVM uses it
            deleteTree(base.resolve(version));
            Files.deleteIfExists(lockFile);
        } catch (IOException | RuntimeException inUse) {
            return; // left for a later start
        }
        removeIfEmpty(base);
    }

    private static void removeIfEmpty(Path dir) {
        try {
            Files.deleteIfExists(dir);
        } catch (IOException | RuntimeException notEmpty) {
            // in use
        }
    }

    /**
     * Removes the copies of other versions that no live JVM holds: their
     * lock can be taken exclusively. Whatever cannot be removed now stays
     * for a later start.
     */
    private static void removeStale(Path base, String keep) {
        Set<String> versions = new HashSet<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(base)) {
            for (Path e : entries) {
                String name = e.getFileName().toString();
                if (name.endsWith(LOCK_SUFFIX)) name = name.substring(0, name.length() - LOCK_SUFFIX.length());
                if (!name.equals(keep) && name.matches("[0-9a-f]{16}")) versions.add(name);
            }
        } catch (IOException | RuntimeException e) {
            return; // a 32-bit JVM may not list a directory of a 64-bit file system
        }
        for (String v : versions) {
            Path lockFile = base.resolve(v + LOCK_SUFFIX);
            try (FileChannel ch = FileChannel.open(lockFile, StandardOpenOption.CREATE, StandardOpenOption.WRITE)) {
                FileLock l = ch.tryLock();
                if (l == null) continue; // a live JVM uses it
                deleteTree(base.resolve(v));
                Files.deleteIfExists(lockFile);
            } catch (IOException | RuntimeException inUse) {
                // left for a later start
            }
        }
    }

    /** Removes copies that a JVM killed while it wrote them left behind. */
    private static void removeParts(Path dir) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir, "*.part-*")) {
            for (Path e : entries) {
                String name = e.getFileName().toString();
                long pid = Long.parseLong(name.substring(name.lastIndexOf('-') + 1));
                if (ProcessHandle.of(pid).isEmpty()) Files.deleteIfExists(e);
            }
        } catch (IOException | RuntimeException e) {
            // left for a later start (a 32-bit JVM may not list a directory of a 64-bit file system)
        }
    }

    /**
     * Removes this user's private copies in the place that no live JVM
     * holds: a directory of this user's alone with a {@code private.lock}
     * that can be taken exclusively, or without one for a minute (its JVM
     * died while it made it).
     */
    private static void removeDeadPrivateCopies(Path place, Path mine) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(place, "qor-pulse-" + userTag() + "-*")) {
            for (Path dir : entries) {
                if (dir.equals(mine)) continue;
                try {
                    if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS) || !mine(dir)) continue;
                    Set<PosixFilePermission> p = Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS);
                    if (p.contains(PosixFilePermission.GROUP_WRITE) || p.contains(PosixFilePermission.OTHERS_WRITE))
                        continue;
                    Path lockFile = dir.resolve(PRIVATE_LOCK);
                    if (Files.exists(lockFile, LinkOption.NOFOLLOW_LINKS)) {
                        try (FileChannel ch = FileChannel.open(lockFile, StandardOpenOption.WRITE)) {
                            if (ch.tryLock() == null) continue; // a live JVM's
                            deleteTree(dir);
                        }
                    } else {
                        FileTime made = Files.getLastModifiedTime(dir, LinkOption.NOFOLLOW_LINKS);
                        if (System.currentTimeMillis() - made.toMillis() > UNLOCKED_PRIVATE_MILLIS) deleteTree(dir);
                    }
                } catch (IOException | RuntimeException inUse) {
                    // left for a later start
                }
            }
        } catch (IOException | RuntimeException e) {
            // left for a later start (a 32-bit JVM may not list a directory of a 64-bit file system)
        }
    }

    private static void deleteTree(Path dir) throws IOException {
        if (!Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) return;
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) Files.deleteIfExists(p);
        }
    }

    private static void deleteTreeQuietly(Path dir) {
        try {
            deleteTree(dir);
        } catch (IOException | RuntimeException e) {
            // what is left goes at the next start
        }
    }

    private static void deleteQuietly(Path file) {
        try {
            Files.deleteIfExists(file);
        } catch (IOException | RuntimeException e) {
            // removed by a later start
        }
    }

    private static void closeQuietly(FileChannel ch) {
        try {
            if (ch != null) ch.close();
        } catch (IOException e) {
            // closed anyway
        }
    }

    /** The first 16 hex digits of the bytes' SHA-256. */
    static String hash(byte[] bytes) {
        try {
            byte[] d = MessageDigest.getInstance("SHA-256").digest(bytes);
            StringBuilder s = new StringBuilder();
            for (int i = 0; i < 8; i++) s.append(String.format("%02x", d[i]));
            return s.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("no SHA-256", e);
        }
    }
}
