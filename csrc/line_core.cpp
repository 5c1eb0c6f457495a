/*
 * Implements the shared line operations once as templates over the playback and capture records,
 * with overloads such as line_direction and line_mainloop supplying what differs. line_init makes
 * a record, ties it to its provider and gives Java the handle; line_connect later fills in
 * paStream, and the requests, positions, metrics and ring all work on that stream. A missing
 * stream is either raised as an exception or answered with false or 0, depending on the core.
 * Failures become a pending Java exception, so a caller has to return to Java promptly after one.
 * record_free undoes it all, the stream first because its callbacks hold the bare record pointer.
 */
#include "line_core.h"

#include <cstdio>
#include <cstdlib>

#include "ring_stream.h"
#include "sample_spec.h"

namespace {

constexpr bool playback(pa_stream_direction_t direction) {
    return direction == PA_STREAM_PLAYBACK;
}

// Runs on the main loop's event thread, which has no JNIEnv at hand, so the upcall gets the stored
// JavaVM instead. The diagnostics are a template argument because libpulse's callback signature
// carries just one user pointer, and the record takes it.
template <typename Line, const Diagnostics& D>
void stream_state_cb(pa_stream* s, void* userdata) {
    Line* l = static_cast<Line*>(userdata);
    bridge_stream_state_upcall(l->javaVM, l->javaObjRef, pa_stream_get_state(s), D);
}

// The mapping's two refusals, each direction in its own words: playback
// writes a line of its own, capture writes the exception's text.
template <typename Line>
void refuse_spec(JNIEnv* env, const Line* l, Diagnostics d, SampleSpecOutcome outcome, int validResult,
                 jint sampleRate, jint validSampleSizeInBits, jint sampleSizeInBits, jint channels) {
    bool play = playback(line_direction(l));
    char text[MAX_ERR_MSG + 1];
    char line[MAX_ERR_MSG + 1];
    if (outcome == SAMPLE_SPEC_NO_FORMAT) {
        if (play) {
            snprintf(text, MAX_ERR_MSG, "Playback sample format invalid");
            snprintf(line, MAX_ERR_MSG, "PA: playback sample format invalid");
        } else {
            snprintf(text, MAX_ERR_MSG,
                     "PulseAudio: record sample format invalid: no sample format for %d valid bits in %d-bit samples",
                     static_cast<int>(validSampleSizeInBits), static_cast<int>(sampleSizeInBits));
        }
    } else {
        snprintf(text, MAX_ERR_MSG, "%s: %d Hz, %d channels (the rate must be 1 to %u Hz, the channel count 1 to %u)",
                 play ? "Playback sample specification invalid" : "PulseAudio: sample spec invalid",
                 static_cast<int>(sampleRate), static_cast<int>(channels), PA_RATE_MAX, PA_CHANNELS_MAX);
        // Filled for playback alone; capture leaves this buffer unset, which is why the final call
        // passes text twice for capture and never reads line.
        if (play) snprintf(line, MAX_ERR_MSG, "PA: sample spec invalid res %d", validResult);
    }
    line_refuse(env, l, d, play ? line : text, text);
}

// init's ties of a record to its provider; false when the record cannot
// have what it needs.
bool take_provider(PulseSourceDataLine* l, const PulseMixerProvider* pmp) {
    // Copies the two pointers, so later calls on a playback line no longer read the provider's
    // record; the main loop and context themselves must still outlive the line.
    l->paCtx = pmp->paCtx;
    l->m = pmp->paMainloop;
    return true;
}

// Keeps the provider's record itself: line_mainloop, line_context and line_exception_class follow
// this pointer on every later call, freeing included, so that record must outlive the capture
// line. A failed staging allocation returns false and ends init.
bool take_provider(PulseTargetDataLine* l, PulseMixerProvider* pmp) {
    l->pmp = pmp;
    return staging_reserve(&l->nBuf, &l->nBufSize, INITIAL_BUFSIZE, STAGING_EXACT);
}

}  // namespace

template <typename Line>
jobject line_init(JNIEnv* env, jobject obj, jobject mpNp) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, mpNp);
    JavaVM* vm = nullptr;
    // Comes before the record is made, so there is nothing to free here; this path returns null
    // without raising an exception of its own.
    if (env->GetJavaVM(&vm) < 0) return nullptr;
    LinePtr<Line> l = bridge_new_record<Line, line_record_free>(env);
    // The provider is tied only if the record exists. The branch below may pass a null pointer to
    // line_direction because its overloads choose by pointer type and never read the record.
    if (!l || !take_provider(l.get(), pmp)) {
        // There may be no record to reach the class through.
        if (playback(line_direction(l.get())))
            bridge_throw(env, PULSE_EXCEPTION_CLASS, "Could not allocate the playback line record");
        else
            bridge_throw(env, ExceptionClass::held(pmp->exceptionClassRef),
                         "Could not allocate the capture line record");
        return nullptr;
    }
    l->javaVM = vm;
    jobject handle = bridge_line_handle(env, obj, l.get(), sizeof(Line), &l->javaObjRef, &l->jClassRef);
    // Without a handle the record stays with l, whose deleter line_record_free then runs on
    // return. Releasing it any earlier would leak it when the handle fails.
    if (handle) l.release();  // Java holds it now
    return handle;
}

template <typename Line>
void line_refuse(JNIEnv* env, const Line* l, Diagnostics d, const char* line, const char* text) {
    d.say(Channel::ERR, "%s\n", line);
    bridge_throw(env, line_exception_class(l), text);
}

template <typename Line>
bool line_require_stream(JNIEnv* env, const Line* l) {
    if (l->paStream) return true;
    bridge_throw(env, line_exception_class(l),
                 playback(line_direction(l)) ? "Playback line is not open" : "Capture line is not open");
    return false;
}

template <typename Line>
bool line_spec(JNIEnv* env, const Line* l, Diagnostics d, jint encoding, jint sampleRate,
               jint validSampleSizeInBits, jint sampleSizeInBits, jint channels, jboolean bigEndian,
               pa_sample_spec* spec) {
    int validResult = 0;
    SampleSpecOutcome outcome = sample_spec_map(encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits,
                                                channels, bigEndian, spec, &validResult);
    // A chosen format is reported even if the specification is then refused: a known encoding at 0
    // Hz prints its format line first and the refusal after. With no format chosen, spec->format
    // has nothing to print.
    if (outcome != SAMPLE_SPEC_NO_FORMAT)
        d.say(Channel::OUT, "PA: %s sample format %s\n", playback(line_direction(l)) ? "playback" : "record",
              pa_sample_format_to_string(spec->format));
    if (outcome == SAMPLE_SPEC_VALID) return true;
    refuse_spec(env, l, d, outcome, validResult, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels);
    return false;
}

template <typename Line>
bool line_buffered_format(JNIEnv* env, const Line* l, jint encoding, jint sampleRate, jint validSampleSizeInBits,
                          jint sampleSizeInBits, jint channels, jboolean bigEndian, jbyteArray properties,
                          pa_sample_spec* spec, pa_channel_map* map, ProplistPtr* props) {
    // Must succeed first, since the channel map below is built from the spec->channels it fills
    // in. QUIET silences the printed lines, not the exception.
    if (!line_spec(env, l, QUIET, encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels, bigEndian,
                   spec))
        return false;
    line_channel_map(map, spec->channels);
    char msg[256];
    if (proplist_from_java(env, properties, props, msg, sizeof msg)) return true;
    // An empty message means an exception is already pending, so none is raised over it. The
    // buffer is not initialised here, so proplist_from_java has to write it whenever it fails.
    if (msg[0]) bridge_throw(env, line_exception_class(l), msg);
    return false;
}

template <typename Line>
void line_connect(JNIEnv* env, Line* l, jstring jdevice, const pa_sample_spec* spec, const LineConnect& how,
                  Diagnostics d) {
    StringChars device(env, jdevice);
    // A null jdevice is valid and reaches the connection as a null name; null characters for a
    // non-null string mean the conversion failed.
    if (jdevice && !device.get()) return;  // OutOfMemoryError pending
    // The record goes along as the callback's user data, so it must stay at this address until the
    // stream is retired.
    const StreamConnect c = {line_direction(l),
                             device.get(),
                             how.attr,
                             how.flags,
                             how.volume,
                             d.speaks() ? stream_state_cb<Line, SPOKEN> : stream_state_cb<Line, QUIET>,
                             l,
                             how.map,
                             how.props};
    // Takes the addresses of paStream and ops because opening the stream fills in the record's own
    // fields.
    int rc = line_stream_open(line_mainloop(l), line_context(l), &l->paStream, &l->ops, spec, c);
    if (rc == 0) return;
    const char* text = pulse_strerror(rc);
    if (playback(line_direction(l))) {
        char line[MAX_ERR_MSG + 1];
        snprintf(line, MAX_ERR_MSG, "PA: playback connect: %s", text);
        line_refuse(env, l, d, line, text);
        return;
    }
    char msg[MAX_ERR_MSG + 1];
    snprintf(msg, MAX_ERR_MSG, "PulseAudio: Record connect failed: %s", text);
    line_refuse(env, l, d, msg, msg);
}

template <typename Line>
bool line_stream_request(Line* l, LineRequest r, pa_stream_success_cb_t done) {
    if (!l->paStream) return false;
    // The record is also the user data that done receives, so done must cast it back to this same
    // Line type.
    return line_request(line_mainloop(l), l->paStream, r, done, l, &l->ops);
}

template <typename Line>
int line_stream_disconnect(Line* l) {
    // Held across both the request and the mark, so no event thread callback can run between them
    // and see a disconnection under way with disconnectRequested still unset. A refused request
    // leaves the mark alone.
    MainloopLock lock(line_mainloop(l));
    int rc = pa_stream_disconnect(l->paStream);
    if (rc == 0) l->ops.disconnectRequested = 1;
    return rc;
}

template <typename Line>
jlong line_bytes_played(const Line* l) {
    // Takes no JNIEnv and so cannot raise: a line without a stream simply reads as 0, unlike in
    // line_ring_open.
    return l->paStream ? line_byte_position(line_mainloop(l), l->paStream) : 0;
}

template <typename Line>
jlong line_usec_played(const Line* l) {
    return l->paStream ? line_usec_position(line_mainloop(l), l->paStream) : 0;
}

template <typename Line>
jlong line_ring_open(JNIEnv* env, Line* l, jint capacity) {
    if (!line_require_stream(env, l)) return 0;
    // The sign is tested before the cast: a capacity of -1 would otherwise become 4294967295
    // bytes. Zero and negative values end in the same exception as a failed attach.
    RingStream* rs = capacity > 0 ? ring_stream_attach(line_mainloop(l), l->paStream, line_direction(l),
                                                       static_cast<uint32_t>(capacity))
                                  : nullptr;
    if (!rs) {
        bridge_throw(env, PULSE_EXCEPTION_CLASS,
                     playback(line_direction(l)) ? "Could not make the playback ring"
                                                 : "Could not make the capture ring");
        return 0;
    }
    return ring_address(rs);
}

template <typename Line>
jboolean line_store_buffer_attr(JNIEnv* env, const Line* l, jintArray out) {
    uint32_t attr[LINE_BUFFER_ATTR_FIELDS];
    // The null test comes first so that libpulse is never asked about a missing stream. attr is
    // read only after line_buffer_attr has succeeded.
    if (!l->paStream || !line_buffer_attr(line_mainloop(l), l->paStream, attr)) return JNI_FALSE;
    return bridge_store_uints(env, out, attr, LINE_BUFFER_ATTR_FIELDS) ? JNI_TRUE : JNI_FALSE;
}

namespace {

// Also serves records whose init stopped halfway, hence the tests on each field. The main loop is
// looked up only when there is a stream.
template <typename Line>
void record_free(JNIEnv* env, Line* l) {
    if (l->paStream) {
        // The event thread runs callbacks with this lock held, so none is in progress while the
        // stream is retired. The block ends the lock before the memory goes.
        MainloopLock lock(line_mainloop(l));
        line_stream_retire(l->paStream, &l->ops);
        l->paStream = nullptr;
    }
    line_ops_free(&l->ops);
    void** staging = line_staging(l);
    free(*staging);
    *staging = nullptr;
    // The reference to the Java line is weak, so the record does not keep that object alive; the
    // class reference is a strong one, and each kind needs its own delete call.
    if (l->javaObjRef) env->DeleteWeakGlobalRef(l->javaObjRef);
    if (l->jClassRef) env->DeleteGlobalRef(l->jClassRef);
    free(l);
}

}  // namespace

// The two overloads are what LinePtr's static_cast selects between by record type, giving each
// record pointer its deleter.
void line_record_free(JNIEnv* env, PulseSourceDataLine* l) {
    record_free(env, l);
}

void line_record_free(JNIEnv* env, PulseTargetDataLine* l) {
    record_free(env, l);
}

// The cores for the two records.
#define QOR_LINE_CORES(Line)                                                                                       \
    template jobject line_init<Line>(JNIEnv*, jobject, jobject);                                                  \
    template void line_refuse(JNIEnv*, const Line*, Diagnostics, const char*, const char*);                       \
    template bool line_require_stream(JNIEnv*, const Line*);                                                      \
    template bool line_spec(JNIEnv*, const Line*, Diagnostics, jint, jint, jint, jint, jint, jboolean,            \
                            pa_sample_spec*);                                                                      \
    template bool line_buffered_format(JNIEnv*, const Line*, jint, jint, jint, jint, jint, jboolean, jbyteArray,  \
                                       pa_sample_spec*, pa_channel_map*, ProplistPtr*);                            \
    template void line_connect(JNIEnv*, Line*, jstring, const pa_sample_spec*, const LineConnect&, Diagnostics);  \
    template bool line_stream_request(Line*, LineRequest, pa_stream_success_cb_t);                                \
    template int line_stream_disconnect(Line*);                                                                   \
    template jlong line_bytes_played(const Line*);                                                                \
    template jlong line_usec_played(const Line*);                                                                 \
    template jlong line_ring_open(JNIEnv*, Line*, jint);                                                          \
    template jboolean line_store_buffer_attr(JNIEnv*, const Line*, jintArray);
// The template bodies are visible only in this unit, so other units link to these instantiations.
// A new core has to be added to the macro, or its callers fail to link.
QOR_LINE_CORES(PulseSourceDataLine)
QOR_LINE_CORES(PulseTargetDataLine)
