/*
 * Opens a playback stream on a line record and sends requests to it. A format is first mapped to a
 * sample spec, the spec then goes into the connection, and later requests run on the stream kept
 * in the record. State changes and drain results come back through libpulse callbacks that recover
 * the record from userdata and call up into Java. Refused formats and connections raise
 * PulseException, whereas a refused request only returns false.
 */
#include "playback_core.h"

#include <cstdio>

#include "java_bridge.h"
#include "sample_spec.h"

namespace {

// A libpulse callback is a plain function pointer with one userdata, which the line record takes
// up, so the diagnostics are bound as a template argument instead. The record must outlive the
// callback.
template <const Diagnostics& D>
void play_stream_cb(pa_stream* s, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    bridge_stream_state_upcall(psdl->javaVM, psdl->javaObjRef, pa_stream_get_state(s), D);
}

// success is libpulse's flag, handed to Java unchanged as the int argument of drained.
template <const Diagnostics& D>
void drain_cb(pa_stream*, int success, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    D.say(Channel::OUT, "PA: drained1 %d\n", success);
    bridge_line_upcall(psdl->javaVM, psdl->javaObjRef, Channel::ERR, D, "drained", "(I)V", true, success);
}

}  // namespace

bool playback_require_stream(JNIEnv* env, const PulseSourceDataLine* psdl) {
    if (psdl->paStream) return true;
    bridge_throw_by_name(env, PULSE_EXCEPTION_CLASS, "Playback line is not open");
    return false;
}

bool playback_spec(JNIEnv* env, Diagnostics d, jint encoding, jint sampleRate, jint validSampleSizeInBits,
                   jint sampleSizeInBits, jint channels, jboolean bigEndian, pa_sample_spec* spec) {
    int validResult = 0;
    // The format line is passed only when d speaks; null stands for no line.
    switch (sample_spec_map_encoded(encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                                    bigEndian, d.speaks() ? "PA: playback sample format %s\n" : nullptr, spec,
                                    &validResult)) {
    case SAMPLE_SPEC_NO_FORMAT:
        d.say(Channel::ERR, "PA: playback sample format invalid\n");
        bridge_throw_by_name(env, PULSE_EXCEPTION_CLASS, "Playback sample format invalid");
        return false;
    case SAMPLE_SPEC_INVALID: {
        d.say(Channel::ERR, "PA: sample spec invalid res %d\n", validResult);
        char msg[256];
        // The message quotes the caller's own rate and channels beside libpulse's limits, so a
        // request for 0 channels reads "0 channels" next to the range allowed.
        snprintf(msg, sizeof msg,
                 "Playback sample specification invalid: %d Hz, %d channels (the rate must be 1 to %u Hz, "
                 "the channel count 1 to %u)",
                 static_cast<int>(sampleRate), static_cast<int>(channels), PA_RATE_MAX, PA_CHANNELS_MAX);
        bridge_throw_by_name(env, PULSE_EXCEPTION_CLASS, msg);
        return false;
    }
    case SAMPLE_SPEC_VALID:
        break;
    }
    return true;
}

void playback_connect(JNIEnv* env, PulseSourceDataLine* psdl, jstring jsinkName, const pa_sample_spec* spec,
                      const PlaybackConnect& how, Diagnostics d) {
    StringChars sinkName(env, jsinkName);
    // get() is null for a null name too, so jsinkName tells the default sink from a failed
    // conversion.
    if (jsinkName && !sinkName.get()) return;  // OutOfMemoryError pending
    const StreamConnect c = {PA_STREAM_PLAYBACK,
                             sinkName.get(),
                             how.attr,
                             how.flags,
                             how.volume,
                             d.speaks() ? play_stream_cb<SPOKEN> : play_stream_cb<QUIET>,
                             psdl,
                             how.map,
                             how.props};
    // Any stream already in the slot is retired first, its pending operations cancelled. Zero
    // means only that the connection was requested: success or failure arrives later through the
    // state callback.
    int rc = line_stream_open(psdl->m, psdl->paCtx, &psdl->paStream, &psdl->ops, spec, c);
    if (rc == 0) return;
    const char* text = pulse_strerror(rc);
    d.say(Channel::ERR, "PA: playback connect: %s\n", text);
    bridge_throw_by_name(env, PULSE_EXCEPTION_CLASS, text);
}

bool playback_request(PulseSourceDataLine* psdl, LineRequest r, pa_stream_success_cb_t done) {
    if (!psdl->paStream) return false;
    // psdl is the userdata, so done must expect a PulseSourceDataLine. With a done callback the
    // operation is kept in psdl->ops, where retiring the stream can cancel it; with null it is
    // released at once. True means sent, not completed.
    return line_request(psdl->m, psdl->paStream, r, done, psdl, &psdl->ops);
}

pa_stream_success_cb_t playback_drained_cb(Diagnostics d) {
    return d.speaks() ? drain_cb<SPOKEN> : drain_cb<QUIET>;
}
