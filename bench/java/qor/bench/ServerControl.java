package qor.bench;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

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

    /** Sends commands, one a line, and waits until the server has taken them. */
    void send(String... commands) throws IOException {
        try (SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            ch.connect(UnixDomainSocketAddress.of(socket));
            ch.write(ByteBuffer.wrap((String.join("\n", commands) + "\n").getBytes(StandardCharsets.US_ASCII)));
            ch.shutdownOutput();
            // The server answers errors only, and hangs up after the last command.
            ByteBuffer answer = ByteBuffer.allocate(4096);
            StringBuilder text = new StringBuilder();
            while (ch.read(answer) >= 0) {
                answer.flip();
                text.append(StandardCharsets.US_ASCII.decode(answer));
                answer.clear();
            }
            if (!text.toString().isBlank()) {
                System.err.println("bench: the server answered: " + text.toString().trim());
            }
        }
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
