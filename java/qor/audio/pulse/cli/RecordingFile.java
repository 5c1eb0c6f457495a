package qor.audio.pulse.cli;

import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Locale;
import javax.sound.sampled.AudioFormat;

/**
 * A file that a recording streams into, in the format its extension names:
 * WAV (16-bit little-endian), AU and AIFF (16-bit big-endian), or raw PCM
 * (16-bit little-endian, no header) for .raw and .pcm. The header goes
 * first with the sizes of what has been written so far, and is brought up
 * to date as the data grows ({@link #update}, about once a second) and at
 * the end ({@link #finish}): the file is valid whenever the recording
 * stops, interrupted or not. The sizes fit: the longest recording
 * (3 hours at 44.1 kHz, 16-bit stereo) is under 2 GB.
 */
final class RecordingFile {
    enum Kind {
        WAV(false, 44), AU(true, 24), AIFF(true, 54), RAW(false, 0);

        final boolean bigEndian;
        final int headerBytes;

        Kind(boolean bigEndian, int headerBytes) {
            this.bigEndian = bigEndian;
            this.headerBytes = headerBytes;
        }
    }

    static final String EXTENSIONS = ".wav, .au, .aiff (or .aif), .raw (or .pcm)";

    private final RandomAccessFile file;
    private final Kind kind;
    private final AudioFormat format;
    private long dataBytes; // guarded by this
    private boolean closed; // guarded by this

    /** The format its name's extension names; null for one it cannot write. */
    static Kind kindOf(File f) {
        String n = f.getName().toLowerCase(Locale.ROOT);
        int dot = n.lastIndexOf('.');
        switch (dot < 0 ? "" : n.substring(dot + 1)) {
            case "wav":
            case "wave":
                return Kind.WAV;
            case "au":
            case "snd":
                return Kind.AU;
            case "aif":
            case "aiff":
                return Kind.AIFF;
            case "raw":
            case "pcm":
                return Kind.RAW;
            default:
                return null;
        }
    }

    /** The 16-bit PCM format a recording into such a file takes. */
    static AudioFormat formatFor(Kind kind, float rate, int channels) {
        return new AudioFormat(rate, 16, channels, true, kind.bigEndian);
    }

    /**
     * Creates (or empties) the file and writes its header for no data yet.
     *
     * @throws IOException when it cannot be written, with the reason
     */
    RecordingFile(File f, Kind kind, AudioFormat format) throws IOException {
        this.kind = kind;
        this.format = format;
        try {
            file = new RandomAccessFile(f, "rw");
        } catch (IOException e) {
            throw new IOException("cannot write " + f + ": " + reason(e, f), e);
        }
        try {
            file.setLength(0);
            writeHeader();
        } catch (IOException e) {
            file.close();
            throw e;
        }
    }

    private static String reason(IOException e, File f) {
        String m = e.getMessage();
        // FileNotFoundException says "NAME (REASON)".
        if (m != null && m.startsWith(f.getPath() + " (") && m.endsWith(")"))
            return m.substring(f.getPath().length() + 2, m.length() - 1);
        return m == null ? e.getClass().getSimpleName() : m;
    }

    /** Appends whole frames of the recording. */
    synchronized void write(byte[] b, int off, int len) throws IOException {
        if (closed) throw new IOException("the recording file is closed");
        file.seek(kind.headerBytes + dataBytes);
        file.write(b, off, len);
        dataBytes += len;
    }

    /** Brings the header up to date with the data written. */
    synchronized void update() throws IOException {
        if (!closed) writeHeader();
    }

    synchronized long dataBytes() {
        return dataBytes;
    }

    /** Brings the header up to date and closes the file; again, nothing. */
    synchronized void finish() throws IOException {
        if (closed) return;
        closed = true;
        try {
            writeHeader();
        } finally {
            file.close();
        }
    }

    private void writeHeader() throws IOException {
        if (kind == Kind.RAW) return;
        int ch = format.getChannels();
        int rate = Math.round(format.getSampleRate());
        int frame = format.getFrameSize();
        int data = (int) dataBytes;
        ByteBuffer h = ByteBuffer.allocate(kind.headerBytes);
        switch (kind) {
            case WAV:
                h.order(ByteOrder.LITTLE_ENDIAN);
                h.put(ascii("RIFF")).putInt(36 + data).put(ascii("WAVE"));
                h.put(ascii("fmt ")).putInt(16).putShort((short) 1).putShort((short) ch).putInt(rate)
                        .putInt(rate * frame).putShort((short) frame).putShort((short) 16);
                h.put(ascii("data")).putInt(data);
                break;
            case AU:
                h.put(ascii(".snd")).putInt(24).putInt(data).putInt(3).putInt(rate).putInt(ch); // 3: 16-bit linear
                break;
            default: // AIFF
                h.put(ascii("FORM")).putInt(46 + data).put(ascii("AIFF"));
                h.put(ascii("COMM")).putInt(18).putShort((short) ch).putInt(data / frame).putShort((short) 16);
                putExtended(h, rate);
                h.put(ascii("SSND")).putInt(8 + data).putInt(0).putInt(0);
                break;
        }
        file.seek(0);
        file.write(h.array());
    }

    private static byte[] ascii(String s) {
        return s.getBytes(java.nio.charset.StandardCharsets.US_ASCII);
    }

    /** A positive whole number as AIFF's 80-bit IEEE extended float: exponent, then the mantissa with its leading 1. */
    private static void putExtended(ByteBuffer h, int value) {
        int shift = Long.numberOfLeadingZeros(value);
        h.putShort((short) (16383 + 63 - shift));
        h.putLong((long) value << shift);
    }
}
