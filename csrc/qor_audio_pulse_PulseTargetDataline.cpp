#include "qor_audio_pulse_PulseTargetDataline.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sample_spec.h"

#define INITIAL_BUFSIZE 2048
#define MAX_ERR_MSG 2048

static const CaptureStreamCalls LIBPULSE_CALLS = {pa_stream_peek, pa_stream_drop, pa_stream_readable_size};
const CaptureStreamCalls* ptdl_stream_calls = &LIBPULSE_CALLS;

static void rec_stream_cb(pa_stream* s, void* userdata) {
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(userdata);
    line_state_upcall(s, ptdl->javaVM, ptdl->javaObjRef);
}

static void flush_ptdl_cb(pa_stream*, int success, void* userdata) {
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(userdata);
    bridge_line_upcall(ptdl->javaVM, ptdl->javaObjRef, stderr, "flushed", "(I)V", true, success);
}

// Writes errMsg with a line end to standard error and raises it.
static void report(JNIEnv* env, PulseTargetDataLine* ptdl, const char* errMsg) {
    fprintf(stderr, "%s\n", errMsg);
    fflush(stderr);
    bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, errMsg);
}

QOR_JNI jobject JNICALL Java_qor_audio_pulse_PulseTargetDataLine_init(JNIEnv* env, jobject obj, jobject mpNp) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, mpNp);
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) < 0) return nullptr;
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(calloc(1, sizeof(PulseTargetDataLine)));
    void* buf = malloc(INITIAL_BUFSIZE);
    if (!ptdl || !buf) {
        free(ptdl);
        free(buf);
        bridge_throw_weak(env, pmp->exceptionClassRef, "Could not allocate the capture line record");
        return nullptr;
    }
    ptdl->pmp = pmp;
    ptdl->nBufSize = INITIAL_BUFSIZE;
    ptdl->nBuf = buf;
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
    char errMsg[MAX_ERR_MSG + 1];
    pa_sample_spec spec;
    int validResult = 0;
    switch (sample_spec_map(sampleRate, validSampleSizeInBits, sampleSizeInBits, channels, bigEndian,
                            "PA: record sample format %s\n", &spec, &validResult)) {
    case SAMPLE_SPEC_NO_FORMAT:
        snprintf(errMsg, MAX_ERR_MSG,
                 "PulseAudio: record sample format invalid: no sample format for %d valid bits in %d-bit samples",
                 static_cast<int>(validSampleSizeInBits), static_cast<int>(sampleSizeInBits));
        report(env, ptdl, errMsg);
        return;
    case SAMPLE_SPEC_INVALID:
        snprintf(errMsg, MAX_ERR_MSG,
                 "PulseAudio: sample spec invalid: %d Hz, %d channels (the rate must be 1 to %u Hz, the channel "
                 "count 1 to %u)",
                 static_cast<int>(sampleRate), static_cast<int>(channels), PA_RATE_MAX, PA_CHANNELS_MAX);
        report(env, ptdl, errMsg);
        return;
    case SAMPLE_SPEC_VALID:
        break;
    }

    if (bufferSize > 0) {
        void* buf = malloc(static_cast<size_t>(bufferSize));
        if (!buf) {
            snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: could not allocate a staging buffer of %d bytes",
                     static_cast<int>(bufferSize));
            report(env, ptdl, errMsg);
            return;
        }
        free(ptdl->nBuf);
        ptdl->nBuf = buf;
        ptdl->nBufSize = bufferSize;
    }
    ptdl->nBufAvail = 0;
    ptdl->nBufPos = 0;

    StringChars sourceName(env, jsourceName);
    if (jsourceName && !sourceName.get()) return;  // OutOfMemoryError pending
    MainloopLock lock(ptdl->pmp->paMainloop);
    if (!line_stream_new(ptdl->pmp->paCtx, &ptdl->paStream, &ptdl->ops, &spec)) {
        snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: Record connect failed: %s",
                 bridge_strerror(pa_context_errno(ptdl->pmp->paCtx)));
        report(env, ptdl, errMsg);
        return;
    }
    pa_stream_set_state_callback(ptdl->paStream, rec_stream_cb, ptdl);
    ptdl->buffAttr.fragsize = static_cast<uint32_t>(paBufFragSize);
    ptdl->buffAttr.maxlength = static_cast<uint32_t>(-1);
    ptdl->buffAttr.minreq = static_cast<uint32_t>(-1);
    ptdl->buffAttr.tlength = static_cast<uint32_t>(-1);
    ptdl->buffAttr.prebuf = static_cast<uint32_t>(-1);
    int rc = pa_stream_connect_record(ptdl->paStream, sourceName.get(), &ptdl->buffAttr, PA_STREAM_ADJUST_LATENCY);
    if (rc != 0) {
        snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: Record connect failed: %s", bridge_strerror(rc));
        report(env, ptdl, errMsg);
    }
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
        fprintf(stderr, "PulseAudio: disconnect: %s\n", bridge_strerror(rc));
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

int ptdl_stage(PulseTargetDataLine* ptdl, size_t* peeked) {
    const void* data = nullptr;
    size_t n = 0;
    {
        MainloopLock lock(ptdl->pmp->paMainloop);
        int rc = ptdl_stream_calls->peek(ptdl->paStream, &data, &n);
        if (rc != 0) return rc < 0 ? rc : -rc;
        if (n > static_cast<size_t>(ptdl->nBufSize)) {
            // The size alone decides: a hole larger than the buffer grows it too.
            void* grown = n <= static_cast<size_t>(INT_MAX) ? malloc(n) : nullptr;
            if (!grown) return PTDL_STAGE_NOMEM;  // the fragment stays in the stream
            free(ptdl->nBuf);
            ptdl->nBuf = grown;
            ptdl->nBufPos = 0;
            ptdl->nBufSize = static_cast<jint>(n);
        }
        if (data && n) {
            ptdl->nBufPos = 0;
            memcpy(ptdl->nBuf, data, n);
            ptdl->nBufAvail = static_cast<jint>(n);
        }
        if (n) ptdl_stream_calls->drop(ptdl->paStream);
    }
    *peeked = n;
    fprintf(stdout, "PA: peeked %zd bytes\n", static_cast<ssize_t>(n));
    fflush(stdout);
    return 0;
}

jint ptdl_available(PulseTargetDataLine* ptdl) {
    if (ptdl->nBufAvail > 0) return ptdl->nBufAvail;
    size_t n;
    {
        MainloopLock lock(ptdl->pmp->paMainloop);
        n = ptdl_stream_calls->readableSize(ptdl->paStream);
    }
    return static_cast<jint>(static_cast<uint32_t>(n));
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
        size_t peeked = 0;
        int rc = ptdl_stage(ptdl, &peeked);
        if (rc < 0) {
            char errMsg[MAX_ERR_MSG + 1];
            snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: Stream peek failed: %s", bridge_strerror(rc));
            fprintf(stderr, "%s\n", errMsg);
            fflush(stderr);
            bridge_throw_by_name(env, "java/io/IOException", bridge_strerror(rc));
            return 0;
        }
        if (rc == PTDL_STAGE_NOMEM) {
            bridge_throw_by_name(env, "java/io/IOException", "Could not grow the capture staging buffer");
            return 0;
        }
    }
    jint toRead = len < ptdl->nBufAvail ? len : ptdl->nBufAvail;
    env->SetByteArrayRegion(buf, offset, toRead, static_cast<const jbyte*>(ptdl->nBuf) + ptdl->nBufPos);
    // A region outside the array raised: the bytes stay staged for the next read.
    if (env->ExceptionCheck()) return 0;
    ptdl->nBufAvail -= toRead;
    ptdl->nBufPos += static_cast<uint32_t>(toRead);
    return toRead;
}

QOR_JNI jint JNICALL Java_qor_audio_pulse_PulseTargetDataLine_available(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (ptdl->nBufAvail > 0) return ptdl->nBufAvail;
    if (!ptdl->paStream) return 0;
    return ptdl_available(ptdl);
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_flushBegin(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return;
    MainloopLock lock(ptdl->pmp->paMainloop);
    pa_operation* op = pa_stream_flush(ptdl->paStream, flush_ptdl_cb, ptdl);
    if (op) line_ops_keep(&ptdl->ops, op);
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
// Buffered, quiet entries for the javax.sound.sampled capture line. They
// print nothing and allocate nothing in the data path (the staging buffer
// grows only for a fragment larger than any before it).

// Opens a record stream with the fragment size and maximum length of the
// caller's (-1 leaves one to the server), the latency following fragsize,
// corked when asked (capture starts with an uncork). A null source name is
// the server's default.
QOR_JNI void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_openBuffered(
    JNIEnv* env, jobject, jobject np, jstring jsourceName, jint sampleRate, jint validSampleSizeInBits,
    jint sampleSizeInBits, jint channels, jboolean bigEndian, jint fragsize, jint maxlength, jboolean corked) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    pa_sample_spec spec;
    int validResult = 0;
    switch (sample_spec_map(sampleRate, validSampleSizeInBits, sampleSizeInBits, channels, bigEndian, nullptr,
                            &spec, &validResult)) {
    case SAMPLE_SPEC_NO_FORMAT:
        bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, "Capture sample format invalid");
        return;
    case SAMPLE_SPEC_INVALID:
        bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, "Capture sample specification invalid");
        return;
    case SAMPLE_SPEC_VALID:
        break;
    }
    ptdl->nBufAvail = 0;
    ptdl->nBufPos = 0;
    StringChars sourceName(env, jsourceName);
    if (jsourceName && !sourceName.get()) return;  // OutOfMemoryError pending
    MainloopLock lock(ptdl->pmp->paMainloop);
    if (!line_stream_new(ptdl->pmp->paCtx, &ptdl->paStream, &ptdl->ops, &spec)) {
        bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, bridge_strerror(pa_context_errno(ptdl->pmp->paCtx)));
        return;
    }
    pa_stream_set_state_callback(ptdl->paStream, rec_stream_cb, ptdl);
    ptdl->buffAttr.fragsize = static_cast<uint32_t>(fragsize);
    ptdl->buffAttr.maxlength = static_cast<uint32_t>(maxlength);
    ptdl->buffAttr.minreq = static_cast<uint32_t>(-1);
    ptdl->buffAttr.tlength = static_cast<uint32_t>(-1);
    ptdl->buffAttr.prebuf = static_cast<uint32_t>(-1);
    unsigned flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
    if (corked) flags |= PA_STREAM_START_CORKED;
    int rc = pa_stream_connect_record(ptdl->paStream, sourceName.get(), &ptdl->buffAttr,
                                      static_cast<pa_stream_flags_t>(flags));
    if (rc != 0) bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, bridge_strerror(rc));
}

// Copies up to len captured bytes into buf: the staged ones first, then
// fragment after fragment straight out of the stream, until len bytes are
// there or the stream holds no more; the rest of a fragment that does not
// fit is staged. Holes are skipped. Never waits; returns the count.
QOR_JNI jint JNICALL Java_qor_audio_pulse_PulseTargetDataLine_readQuiet(JNIEnv* env, jobject, jobject np,
                                                                        jbyteArray buf, jint offset, jint len) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!read_allowed(env, ptdl, buf)) return 0;
    if (len <= 0) return 0;
    jint done = 0;
    if (ptdl->nBufAvail > 0) {
        jint n = len < ptdl->nBufAvail ? len : ptdl->nBufAvail;
        env->SetByteArrayRegion(buf, offset, n, static_cast<const jbyte*>(ptdl->nBuf) + ptdl->nBufPos);
        if (env->ExceptionCheck()) return 0;
        ptdl->nBufAvail -= n;
        ptdl->nBufPos += static_cast<uint32_t>(n);
        done = n;
    }
    if (done == len) return done;

    MainloopLock lock(ptdl->pmp->paMainloop);
    while (done < len) {
        const void* data = nullptr;
        size_t n = 0;
        int rc = ptdl_stream_calls->peek(ptdl->paStream, &data, &n);
        if (rc != 0) {
            // What was copied already is delivered; the error shows at the next call.
            if (done == 0) bridge_throw_by_name(env, "java/io/IOException", bridge_strerror(rc < 0 ? rc : -rc));
            break;
        }
        if (n == 0) break;  // nothing more captured yet
        if (!data) {        // a hole: skipped
            ptdl_stream_calls->drop(ptdl->paStream);
            continue;
        }
        size_t want = static_cast<size_t>(len - done);
        size_t direct = n < want ? n : want;
        size_t rest = n - direct;
        if (rest > static_cast<size_t>(ptdl->nBufSize)) {
            // Grown before anything is copied, so that a failure leaves the
            // fragment in the stream untouched.
            void* grown = rest <= static_cast<size_t>(INT_MAX) ? malloc(rest) : nullptr;
            if (!grown) {
                if (done == 0)
                    bridge_throw_by_name(env, "java/io/IOException", "Could not grow the capture staging buffer");
                break;
            }
            free(ptdl->nBuf);
            ptdl->nBuf = grown;
            ptdl->nBufSize = static_cast<jint>(rest);
        }
        env->SetByteArrayRegion(buf, offset + done, static_cast<jsize>(direct), static_cast<const jbyte*>(data));
        if (env->ExceptionCheck()) break;  // the fragment stays in the stream
        if (rest) {
            memcpy(ptdl->nBuf, static_cast<const char*>(data) + direct, rest);
            ptdl->nBufPos = 0;
            ptdl->nBufAvail = static_cast<jint>(rest);
        }
        ptdl_stream_calls->drop(ptdl->paStream);
        done += static_cast<jint>(direct);
    }
    return done;
}

QOR_JNI jboolean JNICALL Java_qor_audio_pulse_PulseTargetDataLine_corkQuiet(JNIEnv* env, jobject, jobject np,
                                                                            jboolean cork) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return JNI_FALSE;
    return line_cork_quiet(ptdl->pmp->paMainloop, ptdl->paStream, cork);
}

// Discards what the server and the client hold for the stream, and the
// staged bytes with it.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_PulseTargetDataLine_flushQuiet(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    ptdl->nBufAvail = 0;
    ptdl->nBufPos = 0;
    if (!ptdl->paStream) return JNI_FALSE;
    return line_flush_quiet(ptdl->pmp->paMainloop, ptdl->paStream);
}

// Fills out with maxlength, tlength, prebuf, minreq and fragsize as the
// server set them; false when the stream is not ready.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_PulseTargetDataLine_bufferAttr(JNIEnv* env, jobject, jobject np,
                                                                             jintArray out) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return JNI_FALSE;
    return line_buffer_attr(env, ptdl->pmp->paMainloop, ptdl->paStream, out) ? JNI_TRUE : JNI_FALSE;
}
