#include "qor_audio_pulse_PulseTargetDataline.h"

#include <cstdio>
#include <cstring>

#include "capture_calls.h"
#include "capture_core.h"
#include "java_bridge.h"
#include "line_core.h"
#include "qor_jni/qor_audio_pulse_PulseTargetDataLine.h"
#include "sample_spec.h"

namespace {

// Runs when the server has answered a flush. It has no JNIEnv of its own, so the upcall goes
// through the stored JavaVM, and success reaches Java's flushed(int) unchanged.
void flush_ptdl_cb(pa_stream*, int success, void* userdata) {
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(userdata);
    bridge_line_upcall(ptdl->javaVM, ptdl->javaObjRef, Channel::ERR, SPOKEN, "flushed", "(I)V", true, success);
}

}  // namespace

extern "C" jobject JNICALL Java_qor_audio_pulse_PulseTargetDataLine_init(JNIEnv* env, jobject obj, jobject mpNp) {
    return line_init<PulseTargetDataLine>(env, obj, mpNp);
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_open(JNIEnv* env, jobject, jobject np,
                                                                      jstring jsourceName, jint sampleRate,
                                                                      jint validSampleSizeInBits,
                                                                      jint sampleSizeInBits, jint channels,
                                                                      jboolean bigEndian, jint paBufFragSize,
                                                                      jint bufferSize) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    pa_sample_spec spec;
    if (!line_spec(env, ptdl, SPOKEN, SAMPLE_ENCODING_PCM, sampleRate, validSampleSizeInBits, sampleSizeInBits,
                   channels, bigEndian, &spec))
        return;
    if (bufferSize > 0 &&
        !staging_reserve(&ptdl->nBuf, &ptdl->nBufSize, static_cast<size_t>(bufferSize), STAGING_EXACT)) {
        char errMsg[MAX_ERR_MSG + 1];
        snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: could not allocate a staging buffer of %d bytes",
                 static_cast<int>(bufferSize));
        line_refuse(env, ptdl, SPOKEN, errMsg, errMsg);
        return;
    }
    capture_connect(env, ptdl, SPOKEN, jsourceName, &spec, nullptr, paBufFragSize, -1, PA_STREAM_ADJUST_LATENCY,
                    nullptr);
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_close(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return;
    int rc = line_stream_disconnect(ptdl);
    if (rc != 0) SPOKEN.say(Channel::ERR, "PulseAudio: disconnect: %s\n", pulse_strerror(rc));
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_release(JNIEnv* env, jobject, jobject np) {
    line_record_free(env, bridge_record<PulseTargetDataLine>(env, np));
}

// ---------------------------------------------------------------------------
// Data path

namespace {

enum TakeOutcome {
    TAKE_DATA,         // staged, then dropped
    TAKE_HOLE,         // dropped, nothing staged
    TAKE_EMPTY,        // the stream held nothing
    TAKE_ERROR,        // the peek failed: nothing changed
    TAKE_NOMEM,        // the staging buffer could not grow: the fragment is dropped unread
};

// Returned by value, so that the caller can drop the main loop's lock before it logs or throws.
struct Taken {
    TakeOutcome outcome;
    size_t peeked;     // the size the peek reported
    int error;         // TAKE_ERROR: libpulse's error
};

// The next fragment out of the stream, with the main loop's lock held: a
// data fragment is copied into the staging buffer, which grows to hold it,
// and dropped. The peeked size alone decides the growth, so that a hole
// larger than the buffer grows it too; holes are dropped and stage
// nothing. A fragment the buffer cannot grow for is dropped all the same
// (the caller reports it): a peeked fragment pins a block of the server's
// shared memory, and libpulse's teardown of a dead connection waits for it
// on the event thread, the lock held, until the line reads again, which
// may be never. To be called only when nothing is staged.
Taken capture_take(PulseTargetDataLine* ptdl) {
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
            capture_drop(ptdl->paStream);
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
jint deliver_staged(JNIEnv* env, PulseTargetDataLine* ptdl, jbyteArray buf, jint offset, jint len) {
    jint n = len < ptdl->nBufAvail ? len : ptdl->nBufAvail;
    // Also reached with n 0 after a hole or an empty peek; the array bounds are still checked, so
    // a bad offset raises even then.
    env->SetByteArrayRegion(buf, offset, n, static_cast<const jbyte*>(ptdl->nBuf) + ptdl->nBufPos);
    if (env->ExceptionCheck()) return 0;
    ptdl->nBufAvail -= n;
    ptdl->nBufPos += static_cast<uint32_t>(n);
    return n;
}

// What both reads refuse first: a line without a stream (libpulse aborts on
// a null stream) and a missing array.
bool read_allowed(JNIEnv* env, const PulseTargetDataLine* ptdl, jbyteArray buf) {
    if (!ptdl->paStream) {
        bridge_throw(env, "java/io/IOException", "Capture line is not open");
        return false;
    }
    if (!buf) {
        bridge_throw(env, "java/lang/NullPointerException", "read: no byte array");
        return false;
    }
    return true;
}

const char* const NOMEM_TEXT = "Could not grow the capture staging buffer";

}  // namespace

extern "C" jint JNICALL Java_qor_audio_pulse_PulseTargetDataLine_read(JNIEnv* env, jobject, jobject np, jbyteArray buf,
                                                                      jint offset, jint len) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!read_allowed(env, ptdl, buf)) return 0;
    if (len < 0) {
        // Refused before anything moves: the staging counters never go back.
        bridge_throw(env, "java/lang/ArrayIndexOutOfBoundsException", "read: negative length");
        return 0;
    }
    if (ptdl->nBufAvail <= 0) {
        Taken t;
        {
            MainloopLock lock(line_mainloop(ptdl));
            t = capture_take(ptdl);
        }
        if (t.outcome == TAKE_ERROR) {
            char errMsg[MAX_ERR_MSG + 1];
            snprintf(errMsg, MAX_ERR_MSG, "PulseAudio: Stream peek failed: %s", pulse_strerror(t.error));
            SPOKEN.say(Channel::ERR, "%s\n", errMsg);
            bridge_throw(env, "java/io/IOException", pulse_strerror(t.error));
            return 0;
        }
        if (t.outcome == TAKE_NOMEM) {
            char errMsg[MAX_ERR_MSG + 1];
            snprintf(errMsg, MAX_ERR_MSG, "%s: %zu bytes of audio dropped", NOMEM_TEXT, t.peeked);
            bridge_throw(env, "java/io/IOException", errMsg);
            return 0;
        }
        SPOKEN.say(Channel::OUT, "PA: peeked %zd bytes\n", static_cast<ssize_t>(t.peeked));
    }
    return deliver_staged(env, ptdl, buf, offset, len);
}

extern "C" jint JNICALL Java_qor_audio_pulse_PulseTargetDataLine_available(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (ptdl->nBufAvail > 0) return ptdl->nBufAvail;
    if (!ptdl->paStream) return 0;
    size_t n;
    {
        MainloopLock lock(line_mainloop(ptdl));
        n = capture_readable_size(ptdl->paStream);
    }
    return static_cast<jint>(static_cast<uint32_t>(n));
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseTargetDataLine_flushBegin(JNIEnv* env, jobject, jobject np) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    line_stream_request(ptdl, LINE_FLUSH, flush_ptdl_cb);
}

extern "C" jlong JNICALL Java_qor_audio_pulse_PulseTargetDataLine_bytePosition(JNIEnv* env, jobject, jobject np) {
    return line_bytes_played(bridge_record<PulseTargetDataLine>(env, np));
}

extern "C" jlong JNICALL Java_qor_audio_pulse_PulseTargetDataLine_usecPosition(JNIEnv* env, jobject, jobject np) {
    return line_usec_played(bridge_record<PulseTargetDataLine>(env, np));
}
