/*
 * Plays audio from Java on a PulseAudio sink. open fixes the sample format, reserves a staging
 * buffer and connects the stream; write then copies Java bytes through that buffer into libpulse.
 * Cork, flush and drain only send a request, and their outcome arrives later through a callback.
 * The entries share one PulseSourceDataLine record, and direct stream calls here are made under
 * the main loop's lock. close disconnects the stream, and release frees the record, which must not
 * be used afterwards.
 */
#include "qor_audio_pulse_PulseSourceDataline.h"

#include "java_bridge.h"
#include "line_core.h"
#include "playback_core.h"
#include "qor_audio_pulse_PulseMixerProvider.h"
#include "qor_jni/qor_audio_pulse_PulseSourceDataLine.h"
#include "sample_spec.h"

namespace {

// Serves both directions of cork, so the int passed to Java is libpulse's success flag for the
// request and not the corked state.
void cork_cb(pa_stream*, int success, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    bridge_line_upcall(psdl->javaVM, psdl->javaObjRef, Channel::ERR, SPOKEN, "corkStatusChanged", "(I)V", true,
                       success);
}

void flush_cb(pa_stream*, int success, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    SPOKEN.say(Channel::OUT, "PA: flush callback\n");
    bridge_line_upcall(psdl->javaVM, psdl->javaObjRef, Channel::OUT, SPOKEN, "flushed", "(I)V", true, success);
}

size_t writable_size(const PulseSourceDataLine* psdl) {
    MainloopLock lock(psdl->m);
    return pa_stream_writable_size(psdl->paStream);
}

}  // namespace

// The record borrows its context and main loop from the provider behind mpNp, which must therefore
// outlive the line.
extern "C" jobject JNICALL Java_qor_audio_pulse_PulseSourceDataLine_init(JNIEnv* env, jobject obj, jobject mpNp) {
    return line_init<PulseSourceDataLine>(env, obj, mpNp);
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_open(JNIEnv* env, jobject, jobject np,
                                                                      jstring jsinkName, jint sampleRate,
                                                                      jint validSampleSizeInBits,
                                                                      jint sampleSizeInBits, jint channels,
                                                                      jboolean bigEndian) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    pa_sample_spec spec;
    if (!line_spec(env, psdl, SPOKEN, SAMPLE_ENCODING_PCM, sampleRate, validSampleSizeInBits, sampleSizeInBits,
                   channels, bigEndian, &spec))
        return;
    // Reserved before the connection, so a failed allocation leaves no new stream behind. A later
    // write of 10000 bytes outgrows these 4096 and makes the buffer grow.
    if (!staging_reserve(&psdl->nativeBuf, &psdl->nativeBufLen, INITIAL_NATIVE_BUFSIZE, STAGING_EXACT)) {
        bridge_throw(env, PULSE_EXCEPTION_CLASS, "Could not allocate the playback staging buffer");
        return;
    }
    const LineConnect how = {nullptr, nullptr, PLAYBACK_FLAGS, nullptr, nullptr};
    line_connect(env, psdl, jsinkName, &spec, how, SPOKEN);
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_close(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    // Without a stream there is nothing to disconnect, and close returns quietly.
    if (!psdl->paStream) return;
    int rc = line_stream_disconnect(psdl);
    if (rc != 0)
        SPOKEN.say(Channel::ERR, "PA: play stream disconnect: %s\n", pulse_strerror(rc));
    else
        SPOKEN.say(Channel::OUT, "PA: play stream disconnect\n");
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_release(JNIEnv* env, jobject, jobject np) {
    line_record_free(env, bridge_record<PulseSourceDataLine>(env, np));
}

// ---------------------------------------------------------------------------
// Data and control

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_write(JNIEnv* env, jobject, jobject np,
                                                                       jbyteArray jdata, jint offset, jint len) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!line_require_stream(env, psdl)) return;
    SPOKEN.say(Channel::OUT, "PA: write %d bytes...\n", static_cast<int>(len));
    if (!jdata) {
        bridge_throw(env, "java/lang/NullPointerException", "write: no byte array");
        return;
    }
    // A negative length grows nothing; the copy below refuses it.
    if (!staging_reserve(&psdl->nativeBuf, &psdl->nativeBufLen, len > 0 ? static_cast<size_t>(len) : 0,
                         STAGING_GROW)) {
        bridge_throw(env, PULSE_EXCEPTION_CLASS, "Could not grow the playback staging buffer");
        return;  // the old buffer stays, with its size
    }
    // The JVM checks offset and len against the array and raises an exception if they do not fit.
    // The copy runs before the lock is taken, so one write must finish before the next refills the
    // buffer.
    env->GetByteArrayRegion(jdata, offset, len, static_cast<jbyte*>(psdl->nativeBuf));
    // Must precede the cast of len below: -1 would turn into the largest size_t.
    if (env->ExceptionCheck()) return;
    int rc;
    {
        MainloopLock lock(psdl->m);
        // With no free callback libpulse copies the data before it returns, so the next write may
        // reuse the buffer. Offset 0 with PA_SEEK_RELATIVE appends at the current write position.
        // The call takes all len bytes or fails.
        rc = pa_stream_write(psdl->paStream, psdl->nativeBuf, static_cast<size_t>(len), nullptr, 0,
                             PA_SEEK_RELATIVE);
    }
    if (rc != 0) {
        const char* text = pulse_strerror(rc);
        SPOKEN.say(Channel::ERR, "PA: write res %d %s\n", rc, text);
        bridge_throw(env, PULSE_EXCEPTION_CLASS, text);
        return;
    }
    SPOKEN.say(Channel::OUT, "PA: write %d bytes\n", static_cast<int>(len));
}

extern "C" jint JNICALL Java_qor_audio_pulse_PulseSourceDataLine_available(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return 0;
    SPOKEN.say(Channel::OUT, "PA: avail...\n");
    // libpulse reports failure as the largest size_t; cut to 32 bits that is 0xFFFFFFFF, so Java
    // receives -1. An ordinary 4096 stays 4096.
    jint avail = static_cast<jint>(static_cast<uint32_t>(writable_size(psdl)));
    SPOKEN.say(Channel::OUT, "PA: avail %d bytes\n", static_cast<int>(avail));
    return avail;
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_cork(JNIEnv* env, jobject, jobject np, jboolean cork) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!line_require_stream(env, psdl)) return;
    int wanted = cork ? 1 : 0;
    int current;
    bool sent = false;
    {
        MainloopLock lock(psdl->m);
        // The state is read and the request sent under one lock, so the loop's thread cannot
        // change the state in between.
        current = pa_stream_is_corked(psdl->paStream);
        if (current != wanted)
            sent = line_request_locked(psdl->paStream, wanted ? LINE_CORK : LINE_UNCORK, cork_cb, psdl, &psdl->ops);
    }
    // Corking a corked stream gives 1 and 1: no request goes out, so this call brings no
    // corkStatusChanged upcall.
    if (current == wanted)
        SPOKEN.say(Channel::ERR, "Stream already in corked state %d!\n", current);
    else if (!sent)
        SPOKEN.say(Channel::ERR, "Cork pa_operation == NULL !\n");
}

namespace {

// trigger, flushBegin and drainBegin: the request, then the log line whether
// or not libpulse took it.
void logged_request(JNIEnv* env, jobject np, LineRequest r, pa_stream_success_cb_t done, const char* line) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!line_require_stream(env, psdl)) return;
    line_stream_request(psdl, r, done);
    // The text goes in as an argument, so a percent sign in it would not be read as a format.
    SPOKEN.say(Channel::OUT, "%s", line);
}

}  // namespace

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_trigger(JNIEnv* env, jobject, jobject np) {
    // No callback is given, so Java gets no word of the outcome.
    logged_request(env, np, LINE_TRIGGER, nullptr, "PA: trigger\n");
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_flushBegin(JNIEnv* env, jobject, jobject np) {
    logged_request(env, np, LINE_FLUSH, flush_cb, "PA: flush\n");
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_drainBegin(JNIEnv* env, jobject, jobject np) {
    // Returns without waiting for the queued audio to play out.
    logged_request(env, np, LINE_DRAIN, playback_drained_cb(SPOKEN), "PA: drain\n");
}

// No test for a stream is made here or in usecPosition; a line that is not open is left to the
// shared helpers, which the capture line uses too.
extern "C" jlong JNICALL Java_qor_audio_pulse_PulseSourceDataLine_bytePosition(JNIEnv* env, jobject, jobject np) {
    return line_bytes_played(bridge_record<PulseSourceDataLine>(env, np));
}

extern "C" jlong JNICALL Java_qor_audio_pulse_PulseSourceDataLine_usecPosition(JNIEnv* env, jobject, jobject np) {
    return line_usec_played(bridge_record<PulseSourceDataLine>(env, np));
}

