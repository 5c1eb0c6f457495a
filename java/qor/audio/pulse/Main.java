package qor.audio.pulse;

/** A first look at the library from the command line: {@code devices}, {@code tone [SINK]}. */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws Exception {
        String cmd = args.length > 0 ? args[0] : "devices";
        switch (cmd) {
            case "devices":
                System.exit(devices());
                break;
            case "tone":
                System.exit(ToneDemo.run(args.length > 1 ? args[1] : null));
                break;
            default:
                System.err.println("usage: devices | tone [SINK]");
                System.exit(2);
        }
    }

    static int devices() throws InterruptedException {
        try (PulseMixerProvider p = new PulseMixerProvider()) {
            p.start("qor-pulse demo", "audio-card");
            if (!p.awaitReady(5000)) {
                System.out.println("No sound server reachable.");
                return 1;
            }
            PulseMixerProvider.Devices d = p.devices(5000);
            StringBuilder out = new StringBuilder();
            out.append("Capture devices (sources):\n");
            for (PulseMixerProvider.Device dev : d.sources)
                out.append(String.format("  %-24s %s%n", dev.name, dev.description));
            out.append("Playback devices (sinks):\n");
            for (PulseMixerProvider.Device dev : d.sinks)
                out.append(String.format("  %-24s %s%n", dev.name, dev.description));
            System.out.print(out);
            return 0;
        }
    }
}
