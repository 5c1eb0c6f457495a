package qor.audio.pulse.sampled;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * How the program and its streams present themselves to the server, and so
 * in the desktop's volume mixer and to its policies (ducking, per-role
 * volume, routing).
 *
 * <p>The client: {@code application.name} is the system property
 * {@value #APPLICATION_NAME}, else the running program's name (its main
 * class's simple name, its jar's or its source file's name without the
 * extension), else "Java"; {@code application.id} and
 * {@code application.icon_name} come from {@value #APPLICATION_ID} and
 * {@value #APPLICATION_ICON}, and are left out when those are not set.
 * libpulse adds the {@code application.process.*} properties itself.
 *
 * <p>Each stream: {@code media.name} is {@value #MEDIA_NAME}, else the kind
 * of line and its format ("Playback 44100 Hz 16-bit stereo");
 * {@code media.role} is {@value #MEDIA_ROLE}, else "music" for a
 * SourceDataLine, "event" for a Clip and "production" for a TargetDataLine.
 */
final class Identity {
    static final String APPLICATION_NAME = "qor.audio.pulse.application.name";
    static final String APPLICATION_ID = "qor.audio.pulse.application.id";
    static final String APPLICATION_ICON = "qor.audio.pulse.application.icon_name";
    static final String MEDIA_NAME = "qor.audio.pulse.media.name";
    static final String MEDIA_ROLE = "qor.audio.pulse.media.role";
    static final String FALLBACK_NAME = "Java";

    /** What a line is, as its stream's default name and role say. */
    enum LineKind {
        PLAYBACK("Playback", "music"),
        CLIP("Clip", "event"),
        CAPTURE("Capture", "production");

        final String title;
        final String role;

        LineKind(String title, String role) {
            this.title = title;
            this.role = role;
        }
    }

    private Identity() {}

    /** The client's properties, application.name first. */
    static Map<String, String> clientProperties() {
        Map<String, String> p = new LinkedHashMap<>();
        String name = setting(APPLICATION_NAME);
        if (name == null) name = programName(System.getProperty("sun.java.command"));
        p.put("application.name", name != null ? name : FALLBACK_NAME);
        String id = setting(APPLICATION_ID);
        if (id != null) p.put("application.id", id);
        String icon = setting(APPLICATION_ICON);
        if (icon != null) p.put("application.icon_name", icon);
        return p;
    }

    /** The properties of a line's stream: media.name and media.role. */
    static Map<String, String> streamProperties(LineKind kind, Formats.Layout l) {
        Map<String, String> p = new LinkedHashMap<>();
        String name = setting(MEDIA_NAME);
        p.put("media.name", name != null ? name : kind.title + " " + describe(l));
        String role = setting(MEDIA_ROLE);
        p.put("media.role", role != null ? role : kind.role);
        return p;
    }

    /** "44100 Hz 16-bit stereo", "8000 Hz 24-bit (in 32) 3 channels". */
    static String describe(Formats.Layout l) {
        String bits = l.validBits == l.containerBits ? l.validBits + "-bit"
                : l.validBits + "-bit (in " + l.containerBits + ")";
        String ch = l.channels == 1 ? "mono" : l.channels == 2 ? "stereo" : l.channels + " channels";
        return l.rate + " Hz " + bits + " " + ch;
    }

    /**
     * The program's name from the launcher's command line
     * ({@code sun.java.command}: the main class, module/class, jar or, for a
     * source file, the source launcher followed by the file), or null.
     */
    static String programName(String command) {
        if (command == null || command.isBlank()) return null;
        String[] words = command.trim().split("\\s+");
        String main = words[0];
        if (main.contains("com.sun.tools.javac.launcher.") && words.length > 1) main = words[1];
        String base = main.substring(main.lastIndexOf('/') + 1);
        String name;
        if (base.endsWith(".jar") || base.endsWith(".java")) {
            name = base.substring(0, base.lastIndexOf('.'));
        } else {
            name = base.substring(base.lastIndexOf('.') + 1);
            name = name.substring(name.lastIndexOf('$') + 1);
        }
        return name.isEmpty() ? null : name;
    }

    /**
     * A system property's value; null when unset, and (once, with a
     * warning) when it cannot be a property of the server: blank, or with a
     * NUL character.
     */
    private static String setting(String property) {
        String v = System.getProperty(property);
        if (v == null) return null;
        if (v.isBlank() || v.indexOf('\0') >= 0) {
            Log.once("ignored " + property, System.Logger.Level.WARNING,
                    "qor-pulse: ignoring the system property " + property
                            + ": it is blank or holds a NUL character; the default applies");
            return null;
        }
        return v;
    }

    /** The pairs as the native side takes them: UTF-8, each key and each value followed by a zero byte. */
    static byte[] pairs(Map<String, String> properties) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (Map.Entry<String, String> e : properties.entrySet()) {
            out.writeBytes(e.getKey().getBytes(StandardCharsets.UTF_8));
            out.write(0);
            out.writeBytes(e.getValue().getBytes(StandardCharsets.UTF_8));
            out.write(0);
        }
        return out.toByteArray();
    }
}
