package qor.bench;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The server's command-line socket (module-cli-protocol-unix), used to turn
 * the server's debug log on for the underrun count: the server logs each
 * stream's underrun as "... underrun of 'STREAM'" at debug level only.
 */
final class ServerControl {
    private final Path socket;

    ServerControl(Path socket) {
        this.socket = socket;
    }

    /** Sends commands, one a line, and waits until the server has taken them; prints any answer. */
    void send(String... commands) throws IOException {
        String text = query(commands);
        if (!text.isBlank()) {
            System.err.println("bench: the server answered: " + text.trim());
        }
    }

    /** Sends commands, one a line, and returns what the server answered. */
    String query(String... commands) throws IOException {
        try (SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            ch.connect(UnixDomainSocketAddress.of(socket));
            ch.write(ByteBuffer.wrap((String.join("\n", commands) + "\n").getBytes(StandardCharsets.US_ASCII)));
            ch.shutdownOutput();
            // Commands that change something answer errors only; the server
            // hangs up after the last command.
            ByteBuffer answer = ByteBuffer.allocate(1 << 16);
            StringBuilder text = new StringBuilder();
            while (ch.read(answer) >= 0) {
                answer.flip();
                text.append(StandardCharsets.UTF_8.decode(answer));
                answer.clear();
            }
            return text.toString();
        }
    }

    /**
     * This process's sink inputs (or source outputs) by index, with the
     * device each is on, from the server's listing.
     */
    Map<Integer, String> ownStreams(boolean playback) throws IOException {
        String pid = "\"" + ProcessHandle.current().pid() + "\"";
        String place = playback ? "sink:" : "source:";
        Map<Integer, String> out = new LinkedHashMap<>();
        int index = -1;
        String device = "";
        for (String raw : query(playback ? "list-sink-inputs" : "list-source-outputs").split("\n")) {
            String line = raw.trim();
            if (line.startsWith("index:")) {
                index = Integer.parseInt(line.substring(6).trim());
                device = "";
            } else if (line.startsWith(place) && line.endsWith(">")) {
                device = line.substring(line.indexOf('<') + 1, line.length() - 1);
            } else if (line.startsWith("application.process.id = ") && line.endsWith(pid) && index >= 0) {
                out.put(index, device);
            }
        }
        return out;
    }

    /** Moves a sink input (or source output) to a device. */
    void move(boolean playback, int index, String device) throws IOException {
        send((playback ? "move-sink-input " : "move-source-output ") + index + " " + device);
    }

    void startDebugLog(Path file) throws IOException {
        send("set-log-target file:" + file, "set-log-level 4");
    }

    /** Back to the level the private server runs at (notice). */
    void stopDebugLog() throws IOException {
        send("set-log-level 2");
    }

    static int countUnderruns(Path log) throws IOException {
        if (!Files.exists(log)) {
            return 0;
        }
        int n = 0;
        for (String line : Files.readAllLines(log, StandardCharsets.UTF_8)) {
            if (line.contains(" underrun of '")) {
                n++;
            }
        }
        return n;
    }
}
