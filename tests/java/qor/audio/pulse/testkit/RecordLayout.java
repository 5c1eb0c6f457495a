package qor.audio.pulse.testkit;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Properties;

/**
 * Where the fields of the native records lie, as the compiler placed them:
 * the build writes them with offsetof into record-layout.properties beside
 * the library, and the tests that read a record through its handle take the
 * offsets from there.
 */
public final class RecordLayout {
    private static final Properties TABLE = load();

    private RecordLayout() {}

    /** The byte offset of a field, by its key ("capture.nBufAvail", "playback.nativeBuf", ...). */
    public static int offset(String key) {
        String v = TABLE.getProperty(key);
        if (v == null) throw new AssertionError("no field " + key + " in the record layout table");
        return Integer.parseInt(v.trim());
    }

    private static Properties load() {
        Path file = TestServer.build().resolve("record-layout.properties");
        Properties p = new Properties();
        try (InputStream in = Files.newInputStream(file)) {
            p.load(in);
        } catch (IOException e) {
            throw new AssertionError("the build wrote no record layout table at " + file, e);
        }
        return p;
    }
}
