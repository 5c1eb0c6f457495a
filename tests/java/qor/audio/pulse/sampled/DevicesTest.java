package qor.audio.pulse.sampled;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.BooleanSupplier;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.BooleanControl;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.FloatControl;
import javax.sound.sampled.Line;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.Mixer;
import javax.sound.sampled.Port;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.testkit.JavaxLines;
import qor.audio.pulse.testkit.TestServer;

/**
 * The live device list, the Port of each device and the default mixer
 * following the server's default, in this JVM against the shared server;
 * devices are loaded and unloaded with pactl, as hot-plug would.
 */
class DevicesTest {
    private static final long WAIT_MS = 5000;

    private static boolean eventually(BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) return false;
            Thread.sleep(20);
        }
        return true;
    }

    private static Mixer.Info listed(String name) {
        for (Mixer.Info i : AudioSystem.getMixerInfo())
            if (JavaxLines.isMixerOf(i, name)) return i;
        return null;
    }

    /** A device loaded for one test by pactl; unloading it is the unplug. */
    private static final class Loaded implements AutoCloseable {
        final String name;
        private String module;

        Loaded(String moduleName, String nameArg, String name, String... args) throws Exception {
            this.name = name;
            String[] cmd = new String[args.length + 3];
            cmd[0] = "load-module";
            cmd[1] = moduleName;
            cmd[2] = nameArg + "=" + name;
            System.arraycopy(args, 0, cmd, 3, args.length);
            module = TestServer.pactl(cmd).trim();
        }

        static Loaded sink(String name, String... args) throws Exception {
            return new Loaded("module-null-sink", "sink_name", name, args);
        }

        void unload() throws java.io.IOException {
            try {
                if (module != null) TestServer.pactl("unload-module", module);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new java.io.IOException("interrupted while unloading " + name, e);
            }
            module = null;
        }

        @Override
        public void close() throws java.io.IOException {
            unload();
        }
    }

    private static String unique(String base) {
        return base + "_" + ProcessHandle.current().pid() + "_" + System.nanoTime() % 100000;
    }

    /**
     * A sink that appears is listed (with its monitor), without anything
     * else asking; once it is gone it is not, and its mixer, still usable
     * as an object, refuses to open lines and its port.
     */
    @Test
    void followsHotPlugAndAGoneDeviceRefusesToOpen() throws Exception {
        String name = unique("plug");
        Mixer mixer;
        Port port;
        try (Loaded sink = Loaded.sink(name)) {
            assertTrue(eventually(() -> listed(name) != null && listed(name + ".monitor") != null), "not listed");
            mixer = AudioSystem.getMixer(listed(name));
            port = (Port) mixer.getLine(Port.Info.LINE_OUT);
            sink.unload();
            assertTrue(eventually(() -> listed(name) == null && listed(name + ".monitor") == null),
                    "still listed after unloading");
        }
        assertTrue(mixer.getMixerInfo().getName().endsWith(" [" + name + "]"), mixer.getMixerInfo().getName());
        SourceDataLine line = (SourceDataLine) mixer.getLine(new DataLine.Info(SourceDataLine.class,
                JavaxLines.CD));
        LineUnavailableException e = assertThrows(LineUnavailableException.class, () -> line.open(JavaxLines.CD));
        assertTrue(e.getMessage().contains(name), e.getMessage());
        assertFalse(line.isOpen());
        assertThrows(LineUnavailableException.class, port::open);
        assertFalse(port.isOpen());
    }

    /**
     * The port type follows what the device says of itself: a null sink or
     * source is a line, a device whose form factor says otherwise is that.
     */
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource(nullValues = "none", value = {
        "module-null-sink, none, LINE_OUT",
        "module-null-sink, speaker, SPEAKER",
        "module-null-sink, headphone, HEADPHONE",
        "module-remap-source, none, LINE_IN",
        "module-remap-source, microphone, MICROPHONE",
    })
    void portTypeFollowsTheDevice(String module, String formFactor, String type) throws Exception {
        boolean sink = module.equals("module-null-sink");
        String name = unique("form");
        java.util.List<String> args = new java.util.ArrayList<>();
        if (!sink) args.add("master=sine");
        if (formFactor != null) args.add((sink ? "sink" : "source") + "_properties=device.form_factor=" + formFactor);
        try (Loaded d = new Loaded(module, sink ? "sink_name" : "source_name", name, args.toArray(new String[0]))) {
            assertTrue(eventually(() -> listed(d.name) != null), "not listed");
            Mixer m = AudioSystem.getMixer(listed(name));
            Port.Info standard = (Port.Info) Port.Info.class.getField(type).get(null);
            Line.Info[] ports = sink ? m.getTargetLineInfo(standard) : m.getSourceLineInfo(standard);
            assertEquals(1, ports.length, "ports of type " + type);
            assertEquals(sink, !((Port.Info) ports[0]).isSource());
            assertTrue(m.isLineSupported(standard));
            assertEquals(1, m.getMaxLines(standard));
            for (String other : new String[] {"SPEAKER", "HEADPHONE", "LINE_OUT", "MICROPHONE", "LINE_IN"})
                if (!other.equals(type))
                    assertFalse(m.isLineSupported((Port.Info) Port.Info.class.getField(other).get(null)), other);
        }
    }

    private static int serverVolume(String kind, String name) throws Exception {
        return serverVolumes(kind, name).get(0);
    }

    /** Each channel's volume on the server. */
    private static java.util.List<Integer> serverVolumes(String kind, String name) throws Exception {
        String out = TestServer.pactl("get-" + kind + "-volume", name);
        // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: 16384 /  25% / ..."
        java.util.regex.Matcher m = java.util.regex.Pattern.compile(":\\s+(\\d+)\\s+/").matcher(out);
        java.util.List<Integer> v = new java.util.ArrayList<>();
        while (m.find()) v.add(Integer.parseInt(m.group(1)));
        assertFalse(v.isEmpty(), out);
        return v;
    }

    private static boolean serverMute(String kind, String name) throws Exception {
        return TestServer.pactl("get-" + kind + "-mute", name).contains("yes");
    }

    /**
     * VOLUME and MUTE of an open port set the device on the server (0.5 is
     * half of PA_VOLUME_NORM, 50 % in the desktop's mixer), and show what
     * another program set; the controls are there only while it is open.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"sink, module-null-sink, sink_name", "source, module-null-source, source_name"})
    void portControlsSetAndFollowTheDevice(String kind, String module, String nameArg) throws Exception {
        String name = unique("vol");
        try (Loaded d = new Loaded(module, nameArg, name)) {
            assertTrue(eventually(() -> listed(d.name) != null), "not listed");
            Mixer m = AudioSystem.getMixer(listed(name));
            Line.Info info = kind.equals("sink") ? m.getTargetLineInfo()[0] : m.getSourceLineInfo()[0];
            Port port = (Port) m.getLine(info);
            assertEquals(0, port.getControls().length, "controls before open");
            port.open();
            try {
                FloatControl volume = (FloatControl) port.getControl(FloatControl.Type.VOLUME);
                BooleanControl mute = (BooleanControl) port.getControl(BooleanControl.Type.MUTE);
                assertEquals(0f, volume.getMinimum());
                assertEquals(1f, volume.getMaximum());
                assertEquals(1f, volume.getValue(), 1e-4, "a new device is at 100 %");

                volume.setValue(0.5f);
                assertEquals(0.5f, volume.getValue(), 1e-4);
                assertTrue(eventually(() -> call(() -> serverVolume(kind, name) == 32768)), "server volume");
                mute.setValue(true);
                assertTrue(mute.getValue());
                assertTrue(eventually(() -> call(() -> serverMute(kind, name))), "server mute");

                TestServer.pactl("set-" + kind + "-volume", name, "16384");
                TestServer.pactl("set-" + kind + "-mute", name, "0");
                assertTrue(eventually(() -> Math.abs(volume.getValue() - 0.25f) < 1e-4 && !mute.getValue()),
                        "the port did not follow: " + volume.getValue() + " " + mute.getValue());
                assertThrows(IllegalArgumentException.class, () -> volume.setValue(1.5f));
                assertEquals(0.25f, volume.getValue(), 1e-4, "a refused value changed the volume");
            } finally {
                port.close();
            }
            assertEquals(0, port.getControls().length, "controls after close");
        }
    }

    interface Check {
        boolean run() throws Exception;
    }

    private static boolean call(Check c) {
        try {
            return c.run();
        } catch (Exception e) {
            throw new AssertionError(e);
        }
    }

    /** The sink index of this JVM's only playback stream, or -1. */
    private static int sinkOfOurStream(String inputs) {
        long pid = ProcessHandle.current().pid();
        for (String entry : inputs.split("(?m)^(?=Sink Input #)")) {
            if (!entry.contains("application.process.id = \"" + pid + "\"")) continue;
            java.util.regex.Matcher m = java.util.regex.Pattern.compile("(?m)^\\s+Sink: (\\d+)$").matcher(entry);
            if (m.find()) return Integer.parseInt(m.group(1));
        }
        return -1;
    }

    private static int sinkIndex(String name) throws Exception {
        for (String l : TestServer.pactl("list", "short", "sinks").split("\n")) {
            String[] f = l.split("\t");
            if (f.length > 1 && f[1].equals(name)) return Integer.parseInt(f[0]);
        }
        throw new AssertionError("no sink " + name);
    }

    /**
     * A line of the default mixer plays on the server's default sink, and
     * moves with it when the default changes.
     */
    @Test
    void defaultMixerLinesFollowTheServersDefault() throws Exception {
        String before = TestServer.pactl("get-default-sink").trim();
        String name = unique("newdefault");
        try (Loaded sink = Loaded.sink(name)) {
            SourceDataLine line = (SourceDataLine) AudioSystem.getMixer(listed("default"))
                    .getLine(new DataLine.Info(SourceDataLine.class, JavaxLines.CD));
            line.open(JavaxLines.CD);
            Thread feeder = new Thread(() -> {
                byte[] silence = new byte[4410 * 4];
                while (line.isOpen()) line.write(silence, 0, silence.length);
            });
            try {
                line.start();
                feeder.start();
                int first = sinkIndex(before);
                assertTrue(eventually(() -> call(() -> sinkOfOurStream(TestServer.pactl("list", "sink-inputs"))
                        == first)), "not on the default sink");
                TestServer.pactl("set-default-sink", sink.name);
                int moved = sinkIndex(sink.name);
                assertTrue(eventually(() -> call(() -> sinkOfOurStream(TestServer.pactl("list", "sink-inputs"))
                        == moved)), "the line did not move with the default");
            } finally {
                TestServer.pactl("set-default-sink", before);
                line.close();
                feeder.join(5000);
            }
        }
        assertNotNull(listed("default"));
    }

    /**
     * Setting VOLUME scales the channels together, keeping their balance;
     * BALANCE (on devices with left and right) moves it and keeps the
     * loudest channel's level; a device above 100 % reads as the maximum
     * and keeps its level until VOLUME is set. Mono devices have no
     * BALANCE.
     */
    @ParameterizedTest(name = "{0} {2} ch")
    @CsvSource({"sink, module-null-sink, 2", "source, module-null-source, 2", "sink, module-null-sink, 1"})
    void portVolumeKeepsTheBalanceAndStereoPortsHaveBalance(String kind, String module, int channels) throws Exception {
        String name = unique("bal");
        try (Loaded d = new Loaded(module, kind + "_name", name, "channels=" + channels)) {
            assertTrue(eventually(() -> listed(d.name) != null), "not listed");
            Mixer m = AudioSystem.getMixer(listed(name));
            Port port = (Port) m.getLine(kind.equals("sink") ? m.getTargetLineInfo()[0] : m.getSourceLineInfo()[0]);
            port.open();
            try {
                FloatControl volume = (FloatControl) port.getControl(FloatControl.Type.VOLUME);
                BooleanControl mute = (BooleanControl) port.getControl(BooleanControl.Type.MUTE);
                if (channels == 1) {
                    assertFalse(port.isControlSupported(FloatControl.Type.BALANCE));
                    assertEquals(2, port.getControls().length);
                    volume.setValue(0.5f);
                    assertTrue(volumesBecome(kind, name, 32768));
                    return;
                }
                FloatControl balance = (FloatControl) port.getControl(FloatControl.Type.BALANCE);
                assertEquals(3, port.getControls().length);
                assertEquals(-1f, balance.getMinimum());
                assertEquals(1f, balance.getMaximum());

                TestServer.pactl("set-" + kind + "-volume", name, "65536", "32768");
                assertTrue(eventually(() -> Math.abs(balance.getValue() + 0.5f) < 1e-3),
                        () -> "balance " + balance.getValue());
                assertEquals(1f, volume.getValue(), 1e-4);
                volume.setValue(0.5f);
                assertEquals(0.5f, volume.getValue(), 1e-4);
                assertEquals(-0.5f, balance.getValue(), 1e-3);
                assertTrue(volumesBecome(kind, name, 32768, 16384),
                        "volume did not keep the balance: " + serverVolumes(kind, name));
                balance.setValue(0.5f);
                assertEquals(0.5f, balance.getValue(), 1e-3);
                assertTrue(volumesBecome(kind, name, 16384, 32768),
                        "balance: " + serverVolumes(kind, name));

                TestServer.pactl("set-" + kind + "-volume", name, "98304", "98304"); // 150 %
                assertTrue(eventually(() -> Math.abs(balance.getValue()) < 1e-3), "balance " + balance.getValue());
                assertEquals(1f, volume.getValue(), 1e-4, "above 100 % reads as the maximum");
                balance.setValue(-0.5f);
                mute.setValue(true);
                mute.setValue(false);
                assertTrue(volumesBecome(kind, name, 98304, 49152),
                        "the level above 100 % was not kept: " + serverVolumes(kind, name));
                volume.setValue(1f);
                assertTrue(volumesBecome(kind, name, 65536, 32768),
                        "volume: " + serverVolumes(kind, name));
            } finally {
                port.close();
            }
        }
    }

    /** True once the device's channels are at these volumes on the server. */
    private static boolean volumesBecome(String kind, String name, Integer... volumes) throws InterruptedException {
        return eventually(() -> call(() -> serverVolumes(kind, name).equals(java.util.List.of(volumes))));
    }

    private static Mixer defaultMixer() {
        return AudioSystem.getMixer(listed("default"));
    }

    /**
     * AudioSystem.getLine(Port.Info.LINE_OUT / LINE_IN) is the default
     * mixer's Port, the default sink's or source's, and it follows the
     * server's default while open.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"sink, module-null-sink, LINE_OUT", "source, module-null-source, LINE_IN"})
    void standardPortsAreTheDefaultDevicesAndFollowTheServersDefault(String kind, String module, String type)
            throws Exception {
        Port.Info standard = (Port.Info) Port.Info.class.getField(type).get(null);
        String before = TestServer.pactl("get-default-" + kind).trim();
        try (Loaded a = new Loaded(module, kind + "_name", unique("defa"));
             Loaded b = new Loaded(module, kind + "_name", unique("defb"))) {
            assertTrue(eventually(() -> listed(a.name) != null && listed(b.name) != null), "not listed");
            Port port = null;
            try {
                TestServer.pactl("set-default-" + kind, a.name);
                assertTrue(eventually(() -> {
                    ServerDevices now = MixerRegistry.devices();
                    return a.name.equals(kind.equals("sink") ? now.defaultSink : now.defaultSource);
                }), "the default did not change");
                port = (Port) AudioSystem.getLine(standard);
                assertSame(defaultMixer().getLine(standard), port, "not the default mixer's port");
                port.open();
                FloatControl volume = (FloatControl) port.getControl(FloatControl.Type.VOLUME);
                volume.setValue(0.5f);
                assertTrue(eventually(() -> call(() -> serverVolume(kind, a.name) == 32768)), "not on the default");
                assertEquals(65536, serverVolume(kind, b.name));

                TestServer.pactl("set-default-" + kind, b.name);
                assertTrue(eventually(() -> Math.abs(volume.getValue() - 1f) < 1e-4), "did not follow the default");
                volume.setValue(0.25f);
                assertTrue(eventually(() -> call(() -> serverVolume(kind, b.name) == 16384)), "not on the new default");
                assertEquals(32768, serverVolume(kind, a.name));
            } finally {
                if (port != null) port.close();
                TestServer.pactl("set-default-" + kind, before);
            }
        }
    }

    /**
     * The sources' mixers come before the monitors', and a monitor that is
     * the default source gives the default mixer no Port: LINE_IN is then
     * the first real source's.
     */
    @Test
    void aMonitorNeverComesBeforeARealSourceForLineIn() throws Exception {
        ServerDevices d = MixerRegistry.devices();
        java.util.Map<String, DeviceKind> kinds = new java.util.HashMap<>();
        for (ServerDevices.Device dev : d.devices) if (!dev.isSink()) kinds.put(dev.name, dev.kind);
        Mixer firstSource = null;
        boolean monitorSeen = false;
        for (Mixer.Info i : AudioSystem.getMixerInfo()) {
            if (!i.getVendor().equals("qor-pulse")) continue;
            String n = i.getName();
            String device = n.endsWith("]") && n.contains(" [")
                    ? n.substring(n.lastIndexOf(" [") + 2, n.length() - 1) : n;
            if (!kinds.containsKey(device)) continue;
            if (kinds.get(device) == DeviceKind.MONITOR) {
                monitorSeen = true;
            } else {
                assertFalse(monitorSeen, "a monitor is listed before the source " + i.getName());
                if (firstSource == null) firstSource = AudioSystem.getMixer(i);
            }
        }
        assertTrue(monitorSeen);
        assertNotNull(firstSource);

        String before = TestServer.pactl("get-default-source").trim();
        try {
            TestServer.pactl("set-default-source", "null1.monitor");
            assertTrue(eventually(() -> call(() -> MixerRegistry.devices().defaultSource.equals("null1.monitor"))));
            assertFalse(defaultMixer().isLineSupported(Port.Info.LINE_IN), "the default monitor's port is offered");
            assertSame(firstSource.getLine(Port.Info.LINE_IN), AudioSystem.getLine(Port.Info.LINE_IN));
        } finally {
            TestServer.pactl("set-default-source", before);
        }
        assertTrue(eventually(() -> call(() -> MixerRegistry.devices().defaultSource.equals(before))));
        assertSame(defaultMixer().getLine(Port.Info.LINE_IN), AudioSystem.getLine(Port.Info.LINE_IN),
                "LINE_IN is not the default source's");
    }

    /**
     * Mixers are named "Description [name]", as the JDK names its own
     * devices' mixers; the mixer of the defaults keeps the name "default".
     */
    @Test
    void mixersAreNamedByDescriptionAndDeviceName() throws Exception {
        String name = unique("named");
        try (Loaded sink = Loaded.sink(name, "sink_properties='device.description=\"Test Speakers\"'")) {
            assertTrue(eventually(() -> listed(sink.name) != null && listed(name + ".monitor") != null), "not listed");
            assertEquals("Test Speakers [" + name + "]", listed(name).getName());
            assertEquals("Monitor of Test Speakers [" + name + ".monitor]", listed(name + ".monitor").getName());
            // By this provider's list: on the module path AudioSystem.getMixer(null)
            // is the JDK's own default mixer.
            assertNotNull(listed("default"));
            assertEquals("default", listed("default").getName());
        }
    }

    /**
     * The JDK's standard properties find a mixer by its name (exactly, as
     * AudioSystem compares them); a device that they name by its bare name
     * has its mixer named so, and is found too.
     */
    @ParameterizedTest(name = "{0} {1} name")
    @CsvSource({
        "javax.sound.sampled.SourceDataLine, mixer's", "javax.sound.sampled.SourceDataLine, bare",
        "javax.sound.sampled.Port, mixer's", "javax.sound.sampled.Port, bare",
        "javax.sound.sampled.Clip, mixer's",
    })
    void theStandardPropertiesFindAMixerByItsName(String property, String how) throws Exception {
        String name = unique("prop");
        boolean bare = how.equals("bare");
        try {
            if (bare) System.setProperty(property, "qor.audio.pulse.PulseMixerProvider#" + name);
            try (Loaded sink = Loaded.sink(name, "sink_properties='device.description=\"Prop Sink\"'")) {
                assertTrue(eventually(() -> listed(sink.name) != null), "not listed");
                Mixer m = AudioSystem.getMixer(listed(name));
                assertEquals(bare ? name : "Prop Sink [" + name + "]", m.getMixerInfo().getName());
                System.setProperty(property, "qor.audio.pulse.PulseMixerProvider#" + m.getMixerInfo().getName());
                if (property.endsWith("Port")) {
                    assertSame(m.getLine(Port.Info.LINE_OUT), AudioSystem.getLine(Port.Info.LINE_OUT));
                } else {
                    Class<? extends Line> c = property.endsWith("Clip") ? javax.sound.sampled.Clip.class
                            : SourceDataLine.class;
                    Line l = AudioSystem.getLine(new DataLine.Info(c, JavaxLines.CD));
                    if (l instanceof javax.sound.sampled.Clip)
                        ((javax.sound.sampled.Clip) l).open(JavaxLines.CD, new byte[4], 0, 4);
                    else
                        ((SourceDataLine) l).open(JavaxLines.CD);
                    try {
                        assertTrue(java.util.Arrays.asList(m.getSourceLines()).contains(l), "another mixer's line");
                    } finally {
                        l.close();
                    }
                }
            }
        } finally {
            System.clearProperty(property);
        }
    }

    private static int[] ints(String list) {
        return list.isEmpty() ? new int[0]
                : java.util.Arrays.stream(list.split(" ")).mapToInt(Integer::parseInt).toArray();
    }

    /**
     * The channel arithmetic behind VOLUME and BALANCE (libpulse's, through
     * the library) on the arrays a device listing gives, and its refusal of
     * arrays that are not a volume of a channel map: positions 1 and 2 are
     * front left and right, 0 mono, 3 front centre.
     */
    @ParameterizedTest(name = "{0} at {1}, loudest {2}, balance {3}")
    @CsvSource(nullValues = "none", value = {
        "65536 32768, 1 2, 32768, NaN, 32768 16384, -0.5",
        "65536 32768, 1 2, -1, 0, 65536 65536, 0",
        "65536 32768, 1 2, -1, 1, 0 65536, 1",
        "98304 98304, 1 2, -1, -0.5, 98304 49152, -0.5",
        "0 0, 1 2, 100, NaN, 100 100, 0",
        "40000 20000 30000, 1 2 3, 20000, NaN, 20000 10000 15000, -0.5",
        "1000, 0, -1, 0.5, 1000, NaN",
        "1000 1000, 1, -1, 0, none, none",
        "-1 1000, 1 2, -1, 0, none, none",
        "1000 1000, 1 99, -1, 0, none, none",
        "'', '', -1, 0, none, none",
    })
    void channelArithmeticOfThePorts(String volumes, String positions, int loudest, float balance, String expected,
                                     Float expectedBalance) {
        int[] v = ints(volumes), p = ints(positions);
        int[] got = Connection.adjustedVolumes(v, p, loudest, balance);
        if (expected == null) {
            assertEquals(null, got);
            assertTrue(Float.isNaN(Connection.balanceOf(v, p)));
            return;
        }
        assertEquals(java.util.Arrays.toString(ints(expected)), java.util.Arrays.toString(got));
        if (expectedBalance.isNaN()) assertTrue(Float.isNaN(Connection.balanceOf(got, p)));
        else assertEquals(expectedBalance, Connection.balanceOf(got, p), 1e-4);
    }
}
