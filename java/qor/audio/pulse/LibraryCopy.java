package qor.audio.pulse;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.NoSuchFileException;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashSet;
import java.util.Set;
import java.util.stream.Stream;

/**
 * The one extracted copy of the jar's native library per library version
 * and user, shared by every JVM that runs that version:
 * {@code <tmpdir>/qor-pulse-<user>/<hash>/libqorpulse.so}, where the hash
 * is that of the library's bytes.
 *
 * <p>Each JVM holds a shared lock on {@code <hash>.lock} beside the copy for
 * as long as it lives (the lock goes with the process, however it ends), so
 * a copy whose lock can be taken exclusively belongs to no live JVM: at
 * start, every such copy of another version is removed. A JVM killed
 * outright thus leaves nothing behind for long: the next start cleans up.
 */
final class LibraryCopy {
    private static final String LOCK_SUFFIX = ".lock";
    /** The lock of the copy this JVM uses: kept, never closed, until the JVM ends. */
    private static FileChannel held;

    private LibraryCopy() {}

    /**
     * The path of an up-to-date copy of {@code bytes} named {@code fileName},
     * locked for this JVM; null when the shared directory cannot be used
     * safely (another user's, a link, open to others), and the caller
     * makes a private copy instead.
     */
    static synchronized Path of(byte[] bytes, String fileName) throws IOException {
        Path base = sharedDirectory();
        if (base == null) return null;
        String version = hash(bytes);
        FileChannel lock = lockShared(base.resolve(version + LOCK_SUFFIX));
        Path lib = base.resolve(version).resolve(fileName);
        try {
            if (!sameBytes(lib, bytes)) {
                Files.createDirectories(lib.getParent());
                Path part = lib.resolveSibling(fileName + ".part-" + ProcessHandle.current().pid());
                Files.write(part, bytes);
                Files.move(part, lib, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            }
        } catch (IOException e) {
            lock.close();
            throw e;
        }
        if (held != null) held.close();
        held = lock;
        removeParts(lib.getParent());
        removeStale(base, version);
        return lib;
    }

    /** {@code <tmpdir>/qor-pulse-<user>}, made when missing; null when it is not this user's alone. */
    private static Path sharedDirectory() throws IOException {
        String user = System.getProperty("user.name", "user").replaceAll("[^A-Za-z0-9._-]", "_");
        Path base = Paths.get(System.getProperty("java.io.tmpdir")).resolve("qor-pulse-" + user);
        try {
            Files.createDirectory(base, PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString("rwx------")));
        } catch (FileAlreadyExistsException exists) {
            // checked below
        } catch (UnsupportedOperationException notPosix) {
            return null;
        }
        if (!Files.isDirectory(base, LinkOption.NOFOLLOW_LINKS)) return null;
        UserPrincipal me = base.getFileSystem().getUserPrincipalLookupService()
                .lookupPrincipalByName(System.getProperty("user.name"));
        if (!Files.getOwner(base, LinkOption.NOFOLLOW_LINKS).equals(me)) return null;
        Set<PosixFilePermission> p = Files.getPosixFilePermissions(base, LinkOption.NOFOLLOW_LINKS);
        if (p.contains(PosixFilePermission.GROUP_WRITE) || p.contains(PosixFilePermission.OTHERS_WRITE)) return null;
        return base;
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
            } catch (IOException e) {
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

    private static boolean sameBytes(Path lib, byte[] bytes) {
        try {
            return Files.size(lib) == bytes.length && Arrays.equals(Files.readAllBytes(lib), bytes);
        } catch (IOException missing) {
            return false;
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
        } catch (IOException e) {
            return;
        }
        for (String v : versions) {
            Path lockFile = base.resolve(v + LOCK_SUFFIX);
            try (FileChannel ch = FileChannel.open(lockFile, StandardOpenOption.CREATE, StandardOpenOption.WRITE)) {
                FileLock l = ch.tryLock();
                if (l == null) continue; // a live JVM uses it
                deleteTree(base.resolve(v));
                Files.deleteIfExists(lockFile);
            } catch (IOException | OverlappingFileLockException inUse) {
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
        } catch (IOException | NumberFormatException e) {
            // left for a later start
        }
    }

    private static void deleteTree(Path dir) throws IOException {
        if (!Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) return;
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) Files.deleteIfExists(p);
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
