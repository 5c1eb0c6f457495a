#include "qor_audio_pulse_PulseTargetDataline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture_calls.h"
#include "java_bridge.h"
#include "proplist_pairs.h"
#include "qor_audio_pulse_sampled_Ring.h"
#include "sample_spec.h"

#define INITIAL_BUFSIZE 2048
#define MAX_ERR_MSG 2048

// What open writes beyond its exceptions: the format-name line on standard
// output, and each of its refusals echoed to standard error. openBuffered
// writes nothing (no lines).
struct OpenLines {
    const char* format;
};

static const OpenLines OPEN_LINES = {"PA: record sample format %s\n"};

static void rec_stream_cb(pa_stream* s, void* userdata) {
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(userdata);
    bridge_stream_state_upcall(ptdl->javaVM, ptdl->javaObjRef, pa_stream_get_state(s));
}

static void flush_ptdl_cb(pa_stream*, int success, void* userdata) {
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(userdata);
    bridge_line_upcall(ptdl->javaVM, ptdl->javaObjRef, stderr, "flushed", "(I)V", true, success);
}

// Raises errMsg, after writing it with a line end to standard error when
// there are lines.
static void report(JNIEnv* env, PulseTargetDataLine* ptdl, const OpenLines* lines, const char* errMsg) {
    if (lines) {
        fprintf(stderr, "%s\n", errMsg);
        fflush(stderr);
    }
    bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, errMsg);
}

// The sample specification of an open, or false with PulseException raised.
static bool capture_spec(JNIEnv* env, PulseTargetDataLine* ptdl, const OpenLines* lines, jint encoding,
                         jint sampleRate, jint validSampleSizeInBits, jint sampleSizeInBits, jint channels,
                         jboolean bigEndian, pa_sample_spec* spec) {
    char errMsg[MAX_ERR_MSG + 1];
    int validResult = 0;
    switch (sample_spec_map_encoded(encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                                    bigEndian, lines ? lines->format : nullptr, spec, &validResult)) {
    case SAMPLE_SPEC_NO_FORMAT:
        snprintf(errMsg, MAX_ERR_MSG,
                 "PulseAudio: record sample format invalid: no sample format for %d valid bits in %d-bit samples",
                 static_cast<int>(validSampleSizeInBits), static_cast<int>(sampleSizeInBits));
        report(env, ptdl, lines, errMsg);
        return false;
    case SAMPLE_SPEC_INVALID:
        snprintf(errMsg, MAX_ERR_MSG,
                 "PulseAudio: sample spec invalid: %d Hz, %d channels (the rate must be 1 to %u Hz, the channel "
                 "count 1 to %u)",
                 static_cast<int>(sampleRate), static_cast<int>(channels), PA_RATE_MAX, PA_CHANNELS_MAX);
        report(env, ptdl, lines, errMsg);
        return false;
    case SAMPLE_SPEC_VALID:
        break;
    }
    return true;
}

// Discards what is staged, then gives the line its stream with these buffer
// metrics and requests the connection to the source (null: the server's
// default). A refusal raises PulseException: with lines the text is
// "PulseAudio: Record connect failed: " and libpulse's, echoed; without,
// libpulse's text alone.
static void capture_connect(JNIEnv* env, PulseTargetDataLine* ptdl, const OpenLines* lines, jstring jsourceName,
                            const pa_sample_spec* spec, const pa_channel_map* map, jint fragsize, jint maxlength,
                            pa_stream_flags_t flags, pa_proplist* props) {
    ptdl->nBufAvail = 0;
    ptdl->nBufPos = 0;
    StringChars sourceName(env, jsourceName);
    if (jsourceName && !sourceName.get()) return;  // OutOfMemoryError pending
    ptdl->buffAttr.fragsize = static_cast<uint32_t>(fragsize);
    ptdl->buffAttr.maxlength = static_cast<uint32_t>(maxlength);
    ptdl->buffAttr.minreq = static_cast<uint32_t>(-1);
    ptdl->buffAttr.tlength = static_cast<uint32_t>(-1);
    ptdl->buffAttr.prebuf = static_cast<uint32_t>(-1);
    const StreamConnect c = {PA_STREAM_RECORD, sourceName.get(), &ptdl->buffAttr, flags, nullptr, rec_stream_cb, ptdl,
                             map, props};
    int rc = line_stream_open(ptdl->pmp->paMainloop, ptdl->pmp->paCtx, &ptdl->paStream, &ptdl->ops, spec, c);
    if (rc == 0) return;
    if (!lines) {
        bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, pulse_strerror(rc));
        return;
    }
    char errMsg[MAX_ERR_MSG + 1];
    snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: Record connect failed: %s", pulse_strerror(rc));
    report(env, ptdl, lines, errMsg);
}

// A request on the line's stream with the lock taken here; false when there
// is no stream or libpulse refused it.
static bool capture_request(PulseTargetDataLine* ptdl, LineRequest r, pa_stream_success_cb_t done) {
    if (!ptdl->paStream) return false;
    return line_request(ptdl->pmp->paMainloop, ptdl->paStream, r, done, ptdl, &ptdl->ops);
}

QOR_JNI jobject JNICALL Java_qor_audio_pulse_PulseTargetDataLine_init(JNIEnv* env, jobject obj, jobject mpNp) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, mpNp);
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) < 0) return nullptr;
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(calloc(1, sizeof(PulseTargetDataLine)));
    if (!ptdl || !staging_reserve(&ptdl->nBuf, &ptdl->nBufSize, INITIAL_BUFSIZE, STAGING_EXACT)) {
        free(ptdl);
        bridge_throw_weak(env, pmp->exceptionClassRef, "Could not allocate the capture line record");
        return nullptr;
    }
    ptdl->pmp = pmp;
    ptdl->javaVM = vm;
    jobject handle = bridge_line_handle(env, obj, ptdl, sizeof(PulseTargetDataLine), &ptdl->javaObjRef,
                                        &ptdl->jClassRef);
    if (!handle) {  // never handed to Java: nothing can reach it
        free(ptdl->nBuf);
        free(ptdl);
    }
    return handle;
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_open(JNIEnv* env, jobject, jobject np,
                                                                   jstring jsourceName, jint sampleRate,
                                                                   jint validSampleSizeInBits,
                                                                   jint sampleSizeInBits, jint channels,
                                                                   jboolean bigEndian, jint paBufFragSize,
                                                                   jint bufferSize) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    pa_sample_spec spec;
    if (!capture_spec(env, ptdl, &OPEN_LINES, SAMPLE_ENCODING_PCM, sampleRate, validSampleSizeInBits,
                      sampleSizeInBits, channels,
                      bigEndian, &spec))
        return;
    if (bufferSize > 0 &&
        !staging_reserve(&ptdl->nBuf, &ptdl->nBufSize, static_cast<size_t>(bufferSize), STAGING_EXACT)) {
        char errMsg[MAX_ERR_MSG + 1];
        snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: could not allocate a staging buffer of %d bytes",
                 static_cast<int>(bufferSize));
        report(env, ptdl, &OPEN_LINES, errMsg);
        return;
    }
    capture_connect(env, ptdl, &OPEN_LINES, jsourceName, &spec, nullptr, paBufFragSize, -1, PA_STREAM_ADJUST_LATENCY,
                    nullptr);
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_close(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return;
    int rc;
    {
        MainloopLock lock(ptdl->pmp->paMainloop);
        rc = pa_stream_disconnect(ptdl->paStream);
        if (rc == 0) ptdl->ops.disconnectRequested = 1;
    }
    if (rc != 0) {
        fprintf(stderr, "PulseAudio: disconnect: %s\n", pulse_strerror(rc));
        fflush(stderr);
    }
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_release(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (ptdl->paStream) {
        MainloopLock lock(ptdl->pmp->paMainloop);
        line_stream_retire(ptdl->paStream, &ptdl->ops);
        ptdl->paStream = nullptr;
    }
    line_ops_free(&ptdl->ops);
    free(ptdl->nBuf);
    ptdl->nBuf = nullptr;
    ptdl->nBufSize = 0;
    env->DeleteWeakGlobalRef(ptdl->javaObjRef);
    env->DeleteGlobalRef(ptdl->jClassRef);
    free(ptdl);
}

// ---------------------------------------------------------------------------
// Data path

enum TakeOutcome {
    TAKE_DATA,         // staged, then dropped
    TAKE_HOLE,         // dropped, nothing staged
    TAKE_EMPTY,        // the stream held nothing
    TAKE_ERROR,        // the peek failed: nothing changed
    TAKE_NOMEM,        // the staging buffer could not grow: the fragment stays in the stream
};

struct Taken {
    TakeOutcome outcome;
    size_t peeked;     // the size the peek reported
    int error;         // TAKE_ERROR: libpulse's error
};

// The next fragment out of the stream, with the main loop's lock held: a
// data fragment is copied into the staging buffer, which grows to hold it,
// and dropped. The peeked size alone decides the growth, so that a hole
// larger than the buffer grows it too; holes are dropped and stage
// nothing. To be called only when nothing is staged.
static Taken capture_take(PulseTargetDataLine* ptdl) {
    Taken t = {TAKE_EMPTY, 0, 0};
    const void* data = nullptr;
    int rc = capture_peek(ptdl->paStream, &data, &t.peeked);
    if (rc != 0) {
        t.outcome = TAKE_ERROR;
        t.error = rc < 0 ? rc : -rc;
        return t;
    }
    size_t n = t.peeked;
    if (n == 0) return t;
    if (n > static_cast<size_t>(ptdl->nBufSize)) {
        if (!staging_reserve(&ptdl->nBuf, &ptdl->nBufSize, n, STAGING_GROW)) {
            t.outcome = TAKE_NOMEM;
            return t;
        }
        ptdl->nBufPos = 0;
    }
    if (data) {
        memcpy(ptdl->nBuf, data, n);
        ptdl->nBufPos = 0;
        ptdl->nBufAvail = static_cast<jint>(n);
    }
    capture_drop(ptdl->paStream);
    t.outcome = data ? TAKE_DATA : TAKE_HOLE;
    return t;
}

// Copies up to len staged bytes into buf at offset and moves the staging
// counters past them. 0 when the copy raised: the bytes stay staged.
static jint deliver_staged(JNIEnv* env, PulseTargetDataLine* ptdl, jbyteArray buf, jint offset, jint len) {
    jint n = len < ptdl->nBufAvail ? len : ptdl->nBufAvail;
    env->SetByteArrayRegion(buf, offset, n, static_cast<const jbyte*>(ptdl->nBuf) + ptdl->nBufPos);
    if (env->ExceptionCheck()) return 0;
    ptdl->nBufAvail -= n;
    ptdl->nBufPos += static_cast<uint32_t>(n);
    return n;
}

// What both reads refuse first: a line without a stream (libpulse aborts on
// a null stream) and a missing array.
static bool read_allowed(JNIEnv* env, const PulseTargetDataLine* ptdl, jbyteArray buf) {
    if (!ptdl->paStream) {
        bridge_throw_by_name(env, "java/io/IOException", "Capture line is not open");
        return false;
    }
    if (!buf) {
        bridge_throw_by_name(env, "java/lang/NullPointerException", "read: no byte array");
        return false;
    }
    return true;
}

static const char* const NOMEM_TEXT = "Could not grow the capture staging buffer";

QOR_JNI jint JNICALL Java_qor_audio_pulse_PulseTargetDataLine_read(JNIEnv* env, jobject, jobject np, jbyteArray buf,
                                                                   jint offset, jint len) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!read_allowed(env, ptdl, buf)) return 0;
    if (len < 0) {
        // Refused before anything moves: the staging counters never go back.
        bridge_throw_by_name(env, "java/lang/ArrayIndexOutOfBoundsException", "read: negative length");
        return 0;
    }
    if (ptdl->nBufAvail <= 0) {
        Taken t;
        {
            MainloopLock lock(ptdl->pmp->paMainloop);
            t = capture_take(ptdl);
        }
        if (t.outcome == TAKE_ERROR) {
            char errMsg[MAX_ERR_MSG + 1];
            snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: Stream peek failed: %s", pulse_strerror(t.error));
            fprintf(stderr, "%s\n", errMsg);
            fflush(stderr);
            bridge_throw_by_name(env, "java/io/IOException", pulse_strerror(t.error));
            return 0;
        }
        if (t.outcome == TAKE_NOMEM) {
            bridge_throw_by_name(env, "java/io/IOException", NOMEM_TEXT);
            return 0;
        }
        fprintf(stdout, "PA: peeked %zd bytes\n", static_cast<ssize_t>(t.peeked));
        fflush(stdout);
    }
    return deliver_staged(env, ptdl, buf, offset, len);
}

QOR_JNI jint JNICALL Java_qor_audio_pulse_PulseTargetDataLine_available(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (ptdl->nBufAvail > 0) return ptdl->nBufAvail;
    if (!ptdl->paStream) return 0;
    size_t n;
    {
        MainloopLock lock(ptdl->pmp->paMainloop);
        n = capture_readable_size(ptdl->paStream);
    }
    return static_cast<jint>(static_cast<uint32_t>(n));
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_flushBegin(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    capture_request(ptdl, LINE_FLUSH, flush_ptdl_cb);
}

QOR_JNI jlong JNICALL Java_qor_audio_pulse_PulseTargetDataLine_bytePosition(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return 0;
    return line_byte_position(ptdl->pmp->paMainloop, ptdl->paStream);
}

QOR_JNI jlong JNICALL Java_qor_audio_pulse_PulseTargetDataLine_usecPosition(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return 0;
    return line_usec_position(ptdl->pmp->paMainloop, ptdl->paStream);
}

// ---------------------------------------------------------------------------
// qor.audio.pulse.sampled.CaptureStream: the buffered, quiet entries of the
// javax.sound.sampled capture line, on the same record. They print nothing
// and allocate nothing in the data path (the staging buffer grows only for
// a fragment larger than any before it); failures raise the texts of the
// entries above.

// Opens a record stream with the fragment size and maximum length of the
// caller's (-1 leaves one to the server), the latency following fragsize,
// corked when asked (capture starts with an uncork). A null source name is
// the server's default. properties name and describe the stream, as
// playback's openBuffered takes them.
QOR_JNI void JNICALL Java_qor_audio_pulse_sampled_CaptureStream_openBuffered(
    JNIEnv* env, jobject, jobject np, jstring jsourceName, jint sampleRate, jint validSampleSizeInBits,
    jint sampleSizeInBits, jint channels, jboolean bigEndian, jint encoding, jint fragsize, jint maxlength,
    jboolean corked, jbyteArray properties) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    pa_sample_spec spec;
    if (!capture_spec(env, ptdl, nullptr, encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                      bigEndian, &spec))
        return;
    pa_channel_map map;
    line_channel_map(&map, spec.channels);
    ProplistPtr props;
    char msg[256];
    if (!proplist_from_java(env, properties, &props, msg, sizeof msg)) {
        if (msg[0]) bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, msg);
        return;
    }
    unsigned flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
    if (corked) flags |= PA_STREAM_START_CORKED;
    capture_connect(env, ptdl, nullptr, jsourceName, &spec, &map, fragsize, maxlength,
                    static_cast<pa_stream_flags_t>(flags), props.get());
}

QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_CaptureStream_corkQuiet(JNIEnv* env, jobject, jobject np,
                                                                             jboolean cork) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    return capture_request(ptdl, cork ? LINE_CORK : LINE_UNCORK, nullptr) ? JNI_TRUE : JNI_FALSE;
}

// Ties a ring of capacity bytes to the line's ready stream, which the event
// thread fills as fragments arrive (sampled.Ring reads it); its address, or
// 0 with PulseException raised.
QOR_JNI jlong JNICALL Java_qor_audio_pulse_sampled_CaptureStream_ringOpen(JNIEnv* env, jobject, jobject np,
                                                                         jint capacity) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    RingStream* rs = nullptr;
    if (ptdl->paStream && capacity > 0) {
        size_t frame;
        {
            MainloopLock lock(ptdl->pmp->paMainloop);
            frame = pa_frame_size(pa_stream_get_sample_spec(ptdl->paStream));
        }
        rs = ring_stream_attach(ptdl->pmp->paMainloop, ptdl->paStream, PA_STREAM_RECORD,
                                static_cast<uint32_t>(capacity), static_cast<uint32_t>(frame));
    }
    if (!rs) {
        bridge_throw_by_name(env, "qor/audio/pulse/PulseException", "Could not make the capture ring");
        return 0;
    }
    return ring_address(rs);
}

// Discards what the ring, the client and the server hold for the stream.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_CaptureStream_ringFlush(JNIEnv* env, jobject, jobject np,
                                                                             jlong ring) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return JNI_FALSE;
    RingStream* rs = ring_of(ring);
    MainloopLock lock(ptdl->pmp->paMainloop);
    // The event thread fills the ring only with the lock: head stands still.
    rs->ring->discardTo.store(rs->ring->head.load());
    rs->peekedUsed = 0;
    // The server's flush leaves what has already reached this side: that is
    // dropped here, fragment by fragment, holes included.
    const void* data = nullptr;
    size_t n = 0;
    while (capture_peek(ptdl->paStream, &data, &n) == 0 && n > 0) capture_drop(ptdl->paStream);
    return line_request_locked(ptdl->paStream, LINE_FLUSH, nullptr, ptdl, &ptdl->ops) ? JNI_TRUE : JNI_FALSE;
}

// Fills out with maxlength, tlength, prebuf, minreq and fragsize as the
// server set them; false when the stream is not ready.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_CaptureStream_bufferAttr(JNIEnv* env, jobject, jobject np,
                                                                              jintArray out) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    uint32_t attr[LINE_BUFFER_ATTR_FIELDS];
    if (!ptdl->paStream || !line_buffer_attr(ptdl->pmp->paMainloop, ptdl->paStream, attr)) return JNI_FALSE;
    return bridge_store_uints(env, out, attr, LINE_BUFFER_ATTR_FIELDS) ? JNI_TRUE : JNI_FALSE;
}
