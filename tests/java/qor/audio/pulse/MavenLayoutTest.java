package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.InputStream;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.HexFormat;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import javax.xml.parsers.DocumentBuilderFactory;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import qor.audio.pulse.testkit.TestServer;

/**
 * What a build tool fetches, read back from the Maven layout the build
 * writes (build/maven): the pom's coordinates lead to the jars that are
 * there, each with its checksum; the jar is the one a user runs, with every
 * architecture's library in the folder its os.arch name gives, and its
 * manifest and module say what the pom says.
 */
class MavenLayoutTest {
    private static final String POM_NS = "http://maven.apache.org/POM/4.0.0";
    private static String group, artifact, version;
    private static Path dir;

    @BeforeAll
    static void readPom() throws Exception {
        Path repo = TestServer.build().resolve("maven");
        Path pom;
        try (var files = Files.walk(repo)) {
            pom = files.filter(f -> f.toString().endsWith(".pom")).findFirst().orElseThrow();
        }
        DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
        f.setNamespaceAware(true);
        Document d = f.newDocumentBuilder().parse(pom.toFile()); // throws unless well-formed
        Element project = d.getDocumentElement();
        assertEquals("project", project.getLocalName());
        assertEquals(POM_NS, project.getNamespaceURI());
        assertEquals("4.0.0", child(project, "modelVersion"));
        group = child(project, "groupId");
        artifact = child(project, "artifactId");
        version = child(project, "version");
        dir = repo.resolve(group.replace('.', '/')).resolve(artifact).resolve(version);
        assertEquals(dir.resolve(artifact + "-" + version + ".pom"), pom);
        assertEquals("jar", child(project, "packaging"));
        assertTrue(child(project, "description").contains("javax.sound.sampled"));
        Element license = (Element) project.getElementsByTagNameNS(POM_NS, "license").item(0);
        assertNotNull(license, "the pom names no license");
        assertEquals("Apache-2.0", child(license, "name"));
        String text = Files.readString(TestServer.root().resolve("LICENSE"));
        assertTrue(text.contains("Apache License") && text.contains("Version 2.0, January 2004"));
    }

    private static String child(Element parent, String name) {
        for (var n = parent.getFirstChild(); n != null; n = n.getNextSibling())
            if (n instanceof Element && name.equals(n.getLocalName())) return n.getTextContent().trim();
        throw new AssertionError("no " + name + " in " + parent.getLocalName());
    }

    private static Path file(String classifier) {
        return dir.resolve(artifact + "-" + version + (classifier.isEmpty() ? "" : "-" + classifier) + ".jar");
    }

    @Test
    void everyFileHasItsChecksum() throws Exception {
        for (String name : new String[] {artifact + "-" + version + ".pom", file("").getFileName().toString(),
                file("sources").getFileName().toString(), file("javadoc").getFileName().toString()}) {
            Path f = dir.resolve(name);
            assertTrue(Files.isRegularFile(f), f + " missing");
            String sha1 = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-1").digest(Files.readAllBytes(f)));
            assertEquals(sha1, Files.readString(dir.resolve(name + ".sha1")).trim(), name);
        }
    }

    @Test
    void theJarIsTheOneUsersRunAndSaysWhatThePomSays() throws Exception {
        assertArrayEquals(Files.readAllBytes(TestServer.build().resolve("qor-pulse.jar")), Files.readAllBytes(file("")));
        try (JarFile j = new JarFile(file("").toFile())) {
            Attributes a = j.getManifest().getMainAttributes();
            assertEquals("ALL-UNNAMED", a.getValue("Enable-Native-Access"));
            assertEquals("qor.audio.pulse.cli.Main", a.getValue("Main-Class"));
            assertEquals(artifact, a.getValue("Implementation-Title"));
            assertEquals(version, a.getValue("Implementation-Version"));
            assertNotNull(a.getValue("Implementation-Vendor"));
        }
        ModuleDescriptor m = ModuleFinder.of(file("")).find("qor.audio.pulse").orElseThrow().descriptor();
        assertEquals(version, m.version().orElseThrow().toString());
        // What the javadoc documents, a program on the module path may use.
        assertTrue(m.exports().stream().anyMatch(e -> e.source().equals("qor.audio.pulse") && !e.isQualified()),
                "the module exports " + m.exports());
    }

    /**
     * Each folder holds a shared object for its own machine (ELF class and
     * e_machine), and its SHA-256 beside it, by which a JVM finds the copy
     * of its version without reading the library.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"x86_64, 64, 62", "aarch64, 64, 183", "arm, 32, 40"})
    void carriesEveryArchitecture(String folder, int bits, int machine) throws Exception {
        try (ZipFile z = new ZipFile(file("").toFile())) {
            ZipEntry e = z.getEntry("native/linux-" + folder + "/libqorpulse.so");
            assertNotNull(e, "no library for " + folder);
            byte[] lib;
            try (InputStream in = z.getInputStream(e)) {
                lib = in.readAllBytes();
            }
            ZipEntry digest = z.getEntry("native/linux-" + folder + "/libqorpulse.so.sha256");
            assertNotNull(digest, "no digest beside the library for " + folder);
            try (InputStream in = z.getInputStream(digest)) {
                assertEquals(HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(lib)),
                        new String(in.readAllBytes(), java.nio.charset.StandardCharsets.US_ASCII));
            }
            byte[] h = java.util.Arrays.copyOf(lib, 20);
            assertArrayEquals(new byte[] {0x7f, 'E', 'L', 'F'}, java.util.Arrays.copyOf(h, 4));
            assertEquals(bits == 64 ? 2 : 1, h[4], "ELF class");
            assertEquals(3, h[16], "a shared object"); // e_type ET_DYN, little-endian
            assertEquals(machine, (h[18] & 0xff) | (h[19] & 0xff) << 8, "e_machine");
        }
    }

    @Test
    void javadocAndSourcesHoldTheProvider() throws Exception {
        try (ZipFile z = new ZipFile(file("javadoc").toFile())) {
            for (String page : new String[] {"index.html", "qor/audio/pulse/PulseMixerProvider.html",
                    "qor/audio/pulse/PulseSourceDataLine.html", "qor/audio/pulse/PulseTargetDataLine.html",
                    "qor/audio/pulse/NativeLibrary.html"})
                assertNotNull(z.getEntry(page), page + " not in the javadoc jar");
            String provider = new String(z.getInputStream(z.getEntry("qor/audio/pulse/PulseMixerProvider.html"))
                    .readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
            assertTrue(provider.contains("getMixerInfo"), "the provider's page has no getMixerInfo");
            // The user's guide is the package's page.
            String guide = new String(z.getInputStream(z.getEntry("qor/audio/pulse/package-summary.html"))
                    .readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
            for (String topic : new String[] {"--add-modules qor.audio.pulse", "javax.sound.sampled.SourceDataLine=",
                    "qor.audio.pulse.media.role", "qor.pulse.graceMillis", "qor.audio.pulse.sampled",
                    "--enable-native-access=qor.audio.pulse", "glibc"})
                assertTrue(guide.contains(topic), "the user's guide says nothing of " + topic);
        }
        try (ZipFile z = new ZipFile(file("sources").toFile())) {
            for (String src : new String[] {"module-info.java", "qor/audio/pulse/PulseMixerProvider.java",
                    "qor/audio/pulse/cli/Main.java", "META-INF/services/javax.sound.sampled.spi.MixerProvider"})
                assertNotNull(z.getEntry(src), src + " not in the sources jar");
        }
    }
}
