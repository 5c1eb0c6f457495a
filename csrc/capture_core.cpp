/*
 * Turns the parameters of an open into a sample specification, requests the record connection with
 * it, and passes later requests on to the resulting stream. A connection that fails at once raises
 * an exception here; later state changes reach Java through the state callback, which finds the
 * line in its userdata. The line record carries the stream and buffer metrics between these steps.
 */
#include "capture_core.h"

#include <cstdio>

#include "java_bridge.h"
#include "sample_spec.h"

namespace {

template <const Diagnostics& D>
void rec_stream_cb(pa_stream* s, void* userdata) {
    PulseTargetDataLine* ptdl = static_cast<PulseTargetDataLine*>(userdata);
    // States on the way, such as creating, are dropped by the upcall.
    bridge_stream_state_upcall(ptdl->javaVM, ptdl->javaObjRef, pa_stream_get_state(s), D);
}

}  // namespace

// The text is printed even when an exception is already pending; bridge_throw_weak then leaves
// that earlier one in place.
void capture_refuse(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, const char* errMsg) {
    d.say(Channel::ERR, "%s\n", errMsg);
    bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, errMsg);
}

bool capture_spec(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, jint encoding, jint sampleRate,
                  jint validSampleSizeInBits, jint sampleSizeInBits, jint channels, jboolean bigEndian,
                  pa_sample_spec* spec) {
    // snprintf is given 2048, so a longer text is cut to 2047 characters and its terminator.
    char errMsg[CAPTURE_MAX_ERR_MSG + 1];
    int validResult = 0;
    switch (sample_spec_map_encoded(encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                                    bigEndian, d.speaks() ? "PA: record sample format %s\n" : nullptr, spec,
                                    &validResult)) {
    case SAMPLE_SPEC_NO_FORMAT:
        snprintf(errMsg, CAPTURE_MAX_ERR_MSG,
                 "PulseAudio: record sample format invalid: no sample format for %d valid bits in %d-bit samples",
                 static_cast<int>(validSampleSizeInBits), static_cast<int>(sampleSizeInBits));
        capture_refuse(env, ptdl, d, errMsg);
        return false;
    case SAMPLE_SPEC_INVALID:
        snprintf(errMsg, CAPTURE_MAX_ERR_MSG,
                 "PulseAudio: sample spec invalid: %d Hz, %d channels (the rate must be 1 to %u Hz, the channel "
                 "count 1 to %u)",
                 static_cast<int>(sampleRate), static_cast<int>(channels), PA_RATE_MAX, PA_CHANNELS_MAX);
        capture_refuse(env, ptdl, d, errMsg);
        return false;
    case SAMPLE_SPEC_VALID:
        break;
    }
    return true;
}

void capture_connect(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, jstring jsourceName,
                     const pa_sample_spec* spec, const pa_channel_map* map, jint fragsize, jint maxlength,
                     pa_stream_flags_t flags, pa_proplist* props) {
    // Cleared before the first return, so a failed connect leaves no staged bytes either.
    ptdl->nBufAvail = 0;
    ptdl->nBufPos = 0;
    StringChars sourceName(env, jsourceName);
    // A null jsourceName goes on as null; only a string whose characters could not be fetched
    // stops here, before a stream is made.
    if (jsourceName && !sourceName.get()) return;  // OutOfMemoryError pending
    // The casts keep the bits: -1 becomes 4294967295, which libpulse reads as a request for the
    // server's default.
    ptdl->buffAttr.fragsize = static_cast<uint32_t>(fragsize);
    ptdl->buffAttr.maxlength = static_cast<uint32_t>(maxlength);
    // The remaining three metrics concern playback only.
    ptdl->buffAttr.minreq = static_cast<uint32_t>(-1);
    ptdl->buffAttr.tlength = static_cast<uint32_t>(-1);
    ptdl->buffAttr.prebuf = static_cast<uint32_t>(-1);
    const StreamConnect c = {PA_STREAM_RECORD,
                             sourceName.get(),
                             &ptdl->buffAttr,
                             flags,
                             nullptr,
                             d.speaks() ? rec_stream_cb<SPOKEN> : rec_stream_cb<QUIET>,
                             ptdl,
                             map,
                             props};
    int rc = line_stream_open(ptdl->pmp->paMainloop, ptdl->pmp->paCtx, &ptdl->paStream, &ptdl->ops, spec, c);
    if (rc == 0) return;
    if (!d.speaks()) {
        bridge_throw_weak(env, ptdl->pmp->exceptionClassRef, pulse_strerror(rc));
        return;
    }
    char errMsg[CAPTURE_MAX_ERR_MSG + 1];
    snprintf(errMsg, CAPTURE_MAX_ERR_MSG, "PulseAudio: Record connect failed: %s", pulse_strerror(rc));
    capture_refuse(env, ptdl, d, errMsg);
}

bool capture_request(PulseTargetDataLine* ptdl, LineRequest r, pa_stream_success_cb_t done) {
    // A line without a stream is refused before the main loop is involved.
    if (!ptdl->paStream) return false;
    return line_request(ptdl->pmp->paMainloop, ptdl->paStream, r, done, ptdl, &ptdl->ops);
}
