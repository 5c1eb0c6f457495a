package qor.audio.pulse.sampled;

import java.lang.annotation.Native;
import java.util.ArrayList;
import java.util.List;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Clip;
import javax.sound.sampled.DataLine;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.TargetDataLine;

/**
 * The formats the lines take and the line descriptions the mixers offer.
 * Samples are PCM: 8-bit unsigned or signed, 16, 24 (packed, or in 4 bytes)
 * and 32-bit signed, 32-bit float, in either byte order; or 8-bit mu-law
 * and A-law; at any rate and with any channel count that the server takes
 * (it converts to and from the device's own format). A rate with a
 * fraction is rounded to the nearest whole one. 8-bit signed samples are
 * the unsigned ones with the sign bit flipped: the lines flip it on the way
 * to and from the server.
 *
 * <p>The offered formats leave the rate open, and some the channel count
 * and frame size too, as the JDK's own lines do; so the offered infos judge
 * a requested format by what opens, not by the wildcards alone: it is
 * supported when it matches an offered format and {@link #complete} finds
 * a format of its description that the lines take.
 */
final class Formats {
    /**
     * Highest rate and channel count the server takes. These and the
     * encodings below reach the library through javac's header of this
     * class, where its build checks them against its own.
     */
    @Native static final int MAX_RATE = 384_000, MAX_CHANNELS = 32;

    /** Sample encodings as the native open takes them. */
    @Native static final int NATIVE_PCM = 0, NATIVE_FLOAT = 1, NATIVE_ULAW = 2, NATIVE_ALAW = 3;

    /** What a line opens with when no format is given. */
    static final AudioFormat DEFAULT_FORMAT = new AudioFormat(44100f, 16, 2, true, false);

    /** Default buffer sizes, as milliseconds of audio. */
    static final int DEFAULT_PLAYBACK_MILLIS = 50, DEFAULT_CAPTURE_MILLIS = 100;

    private static final AudioFormat[] FORMATS = formats();
    static final DataLine.Info PLAYBACK = info(SourceDataLine.class);
    static final DataLine.Info CLIP = info(Clip.class);
    static final DataLine.Info CAPTURE = info(TargetDataLine.class);

    private Formats() {}

    private static DataLine.Info info(Class<?> lineClass) {
        return new OfferedInfo(lineClass);
    }

    /** An offered line, which supports the formats that match its own and that a line opens with. */
    private static final class OfferedInfo extends DataLine.Info {
        OfferedInfo(Class<?> lineClass) {
            super(lineClass, FORMATS.clone(), AudioSystem.NOT_SPECIFIED, AudioSystem.NOT_SPECIFIED);
        }

        @Override
        public boolean isFormatSupported(AudioFormat f) {
            return complete(f) != null && super.isFormatSupported(f);
        }
    }

    /** Each sample layout for mono, stereo and any channel count, at any rate. */
    private static AudioFormat[] formats() {
        int ns = AudioSystem.NOT_SPECIFIED;
        List<AudioFormat> f = new ArrayList<>();
        for (int ch : new int[] {1, 2, ns}) {
            int frame8 = ch == ns ? ns : ch;
            f.add(new AudioFormat(AudioFormat.Encoding.PCM_UNSIGNED, ns, 8, ch, frame8, ns, false));
            f.add(new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, ns, 8, ch, frame8, ns, false));
            f.add(new AudioFormat(AudioFormat.Encoding.ULAW, ns, 8, ch, frame8, ns, false));
            f.add(new AudioFormat(AudioFormat.Encoding.ALAW, ns, 8, ch, frame8, ns, false));
            for (boolean big : new boolean[] {false, true}) {
                for (int[] bitsBytes : new int[][] {{16, 2}, {24, 3}, {24, 4}, {32, 4}}) {
                    int frame = ch == ns ? ns : ch * bitsBytes[1];
                    if (ch == ns && bitsBytes[1] == 4 && bitsBytes[0] == 24) continue; // covered by {24, 3} there
                    f.add(new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, ns, bitsBytes[0], ch, frame, ns, big));
                }
                f.add(new AudioFormat(AudioFormat.Encoding.PCM_FLOAT, ns, 32, ch, ch == ns ? ns : ch * 4, ns, big));
            }
        }
        return f.toArray(new AudioFormat[0]);
    }

    /** A format the lines take, as the native open wants it. */
    static final class Layout {
        final int rate;
        final int validBits;
        final int containerBits;
        final int channels;
        final boolean bigEndian;
        final int frameSize;
        /** The sample encoding for the native open (NATIVE_PCM, ...). */
        final int encoding;
        /** 8-bit signed samples: the server gets them unsigned, with the sign bit flipped. */
        final boolean flipsSign;

        Layout(int rate, int validBits, int containerBits, int channels, boolean bigEndian, int frameSize,
               int encoding, boolean flipsSign) {
            this.rate = rate;
            this.validBits = validBits;
            this.containerBits = containerBits;
            this.channels = channels;
            this.bigEndian = bigEndian;
            this.frameSize = frameSize;
            this.encoding = encoding;
            this.flipsSign = flipsSign;
        }

        long bytesPerSecond() {
            return (long) rate * frameSize;
        }

        /** Bytes of {@code millis} ms of audio, in whole frames, at least one frame. */
        int bytesFor(int millis) {
            long frames = Math.max(1, (long) rate * millis / 1000);
            return (int) Math.min(Integer.MAX_VALUE / frameSize * (long) frameSize, frames * frameSize);
        }

        /** Nanoseconds that {@code bytes} take to play. */
        long nanosFor(long bytes) {
            return bytes * 1_000_000_000L / bytesPerSecond();
        }
    }

    /**
     * Checks a format fully and gives its layout.
     *
     * @throws IllegalArgumentException when it is not fully specified or not one the lines take
     */
    static Layout layout(AudioFormat f) {
        if (f == null) throw new IllegalArgumentException("no audio format");
        int ns = AudioSystem.NOT_SPECIFIED;
        float rateF = f.getSampleRate();
        int channels = f.getChannels();
        int bits = f.getSampleSizeInBits();
        int frame = f.getFrameSize();
        if (rateF == ns || channels == ns || bits == ns || frame == ns)
            throw new IllegalArgumentException("audio format not fully specified: " + f);
        long rate = Float.isFinite(rateF) ? Math.round((double) rateF) : -1;
        if (rate < 1 || rate > MAX_RATE)
            throw new IllegalArgumentException("unsupported sample rate " + rateF + " (1 to " + MAX_RATE + " Hz): " + f);
        if (f.getFrameRate() != ns && f.getFrameRate() != rateF)
            throw new IllegalArgumentException("frame rate differs from the sample rate: " + f);
        if (channels < 1 || channels > MAX_CHANNELS)
            throw new IllegalArgumentException("unsupported channel count " + channels + " (1 to " + MAX_CHANNELS + "): " + f);
        AudioFormat.Encoding enc = f.getEncoding();
        int container = frame % channels == 0 ? frame / channels * 8 : -1;
        boolean ok;
        int encoding = NATIVE_PCM;
        boolean byte8 = bits == 8 && container == 8;
        if (AudioFormat.Encoding.PCM_UNSIGNED.equals(enc)) {
            ok = byte8;
        } else if (AudioFormat.Encoding.PCM_SIGNED.equals(enc)) {
            ok = byte8 || (bits == 16 && container == 16) || (bits == 24 && (container == 24 || container == 32))
                    || (bits == 32 && container == 32);
        } else if (AudioFormat.Encoding.PCM_FLOAT.equals(enc)) {
            ok = bits == 32 && container == 32;
            encoding = NATIVE_FLOAT;
        } else if (AudioFormat.Encoding.ULAW.equals(enc)) {
            ok = byte8;
            encoding = NATIVE_ULAW;
        } else if (AudioFormat.Encoding.ALAW.equals(enc)) {
            ok = byte8;
            encoding = NATIVE_ALAW;
        } else {
            ok = false;
        }
        if (!ok)
            throw new IllegalArgumentException("unsupported audio format (PCM 8-bit, 16, 24 or 32-bit signed, 32-bit "
                    + "float, 8-bit mu-law or A-law): " + f);
        boolean flipsSign = byte8 && AudioFormat.Encoding.PCM_SIGNED.equals(enc);
        // Multi-byte order does not apply to bytes: 8-bit samples pass whatever the flag says.
        return new Layout((int) rate, bits, container, channels, f.isBigEndian(), frame, encoding, flipsSign);
    }

    /** True when the lines take the format as it is, without conversion. */
    static boolean takes(AudioFormat f) {
        try {
            layout(f);
            return true;
        } catch (IllegalArgumentException notTaken) {
            return false;
        }
    }

    /**
     * The format a line opens with for {@code f}, whose NOT_SPECIFIED fields
     * are wildcards: {@code f} itself when it is complete and taken;
     * otherwise {@code f} with its open fields filled in (the frame rate or
     * the default rate; the channels its frame size holds, or stereo; the
     * frame of those); null when no format of its description is taken.
     * What it gives matches {@code f}.
     */
    static AudioFormat complete(AudioFormat f) {
        int ns = AudioSystem.NOT_SPECIFIED;
        if (f == null) return null;
        int bits = f.getSampleSizeInBits();
        // Every offered format names its sample size, of 32 bits at most; a
        // count below one (but NOT_SPECIFIED) describes nothing.
        if (bits < 1 || bits > 32) return null;
        if (f.getChannels() != ns && f.getChannels() < 1 || f.getFrameSize() != ns && f.getFrameSize() < 1) return null;
        float rate = f.getSampleRate() != ns ? f.getSampleRate()
                : f.getFrameRate() != ns ? f.getFrameRate() : DEFAULT_FORMAT.getSampleRate();
        for (int sampleBytes : bits == 24 ? new int[] {3, 4} : new int[] {(bits + 7) / 8}) {
            int frame = f.getFrameSize();
            int channels = f.getChannels();
            if (channels == ns) {
                if (frame == ns) channels = DEFAULT_FORMAT.getChannels();
                else if (frame % sampleBytes == 0) channels = frame / sampleBytes;
                else continue;
            }
            if (frame == ns) frame = channels * sampleBytes;
            AudioFormat c = rate == f.getSampleRate() && channels == f.getChannels() && frame == f.getFrameSize() ? f
                    : new AudioFormat(f.getEncoding(), rate, bits, channels, frame,
                            f.getFrameRate() != ns ? f.getFrameRate() : rate, f.isBigEndian());
            if (takes(c)) return c;
        }
        return null;
    }

    /** The format a line opens with by default: the first requested one that completes, or the default. */
    static AudioFormat defaultFormat(DataLine.Info requested) {
        if (requested != null) {
            for (AudioFormat f : requested.getFormats()) {
                AudioFormat c = complete(f);
                if (c != null) return c;
            }
        }
        return DEFAULT_FORMAT;
    }

    /**
     * Whether the buffer sizes a request allows hold a whole number of
     * frames of each requested format (of the default one when it names
     * none), at least {@code leastFrames}. A negative size leaves that end
     * open, as DataLine.Info has it.
     */
    static boolean buffersFit(DataLine.Info requested, int leastFrames) {
        int max = requested.getMaxBufferSize();
        if (max < 0) return true;
        long least = Math.max(0, requested.getMinBufferSize());
        List<AudioFormat> formats = new ArrayList<>();
        for (AudioFormat f : requested.getFormats()) {
            AudioFormat c = complete(f);
            if (c != null) formats.add(c);
        }
        if (formats.isEmpty()) formats.add(DEFAULT_FORMAT);
        for (AudioFormat f : formats) {
            int frame = f.getFrameSize();
            if (max / frame < Math.max(leastFrames, (least + frame - 1) / frame)) return false;
        }
        return true;
    }

    /** The buffer size a line opens with by default: the requested one, or NOT_SPECIFIED. */
    static int defaultBufferSize(DataLine.Info requested) {
        if (requested == null) return AudioSystem.NOT_SPECIFIED;
        int max = requested.getMaxBufferSize();
        return max > 0 ? max : AudioSystem.NOT_SPECIFIED;
    }

    /** A default buffer size in whole frames of {@code f}, at least one: NOT_SPECIFIED and bad formats as they are. */
    static int wholeFrames(int size, AudioFormat f) {
        int frame = f == null ? 0 : f.getFrameSize();
        if (size <= 0 || frame <= 0) return size;
        return Math.max(frame, size / frame * frame);
    }

    /** The checks of write and read, in the order the javadoc gives their exceptions. */
    static void checkRange(byte[] b, int off, int len, int frameSize) {
        if (len < 0) throw new IllegalArgumentException("negative length: " + len);
        if (len % frameSize != 0)
            throw new IllegalArgumentException("not a whole number of frames: " + len + " bytes, frame size " + frameSize);
        if (b == null) throw new NullPointerException("no byte array");
        if (off < 0) throw new ArrayIndexOutOfBoundsException("negative offset: " + off);
        if (off > b.length - len)
            throw new ArrayIndexOutOfBoundsException("offset " + off + " + length " + len + " past the array's end " + b.length);
    }
}
