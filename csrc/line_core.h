// The cores of a line's operations, one for both directions: the sample
// specification of an open, connecting the stream, requests on it, the
// ring of the javax layer's lines, the buffer metrics, positions, ending
// the stream and freeing the record. The contract's entries
// (qor_audio_pulse_PulseSourceDataline, qor_audio_pulse_PulseTargetDataline)
// and the javax layer's (sampled/qor_audio_pulse_sampled_PlaybackStream,
// sampled/qor_audio_pulse_sampled_CaptureStream) call them with either
// record, and with where their lines go; the direction is the record's.
//
// What a core needs of a record comes through the accessors below: the
// playback record holds the provider's main loop and context itself, the
// capture record reaches them, and the provider's exception class, through
// the provider's record. Both name their stream paStream, their operations
// ops and their bridge fields alike.
#ifndef QOR_LINE_CORE_H
#define QOR_LINE_CORE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include "diagnostics.h"
#include "java_bridge.h"
#include "proplist_pairs.h"
#include "pulse_stream.h"
#include "qor_audio_pulse_PulseSourceDataline.h"
#include "qor_audio_pulse_PulseTargetDataline.h"

// ---------------------------------------------------------------------------
// What the cores need of either record

inline pa_threaded_mainloop* line_mainloop(const PulseSourceDataLine* l) {
    return l->m;
}
inline pa_threaded_mainloop* line_mainloop(const PulseTargetDataLine* l) {
    return l->pmp->paMainloop;
}

inline pa_context* line_context(const PulseSourceDataLine* l) {
    return l->paCtx;
}
inline pa_context* line_context(const PulseTargetDataLine* l) {
    return l->pmp->paCtx;
}

// PulseException as each line raises it: the playback line finds it by
// name at the raise, the capture line through the provider's reference.
inline ExceptionClass line_exception_class(const PulseSourceDataLine*) {
    return ExceptionClass(PULSE_EXCEPTION_CLASS);
}
inline ExceptionClass line_exception_class(const PulseTargetDataLine* l) {
    return ExceptionClass::held(l->pmp->exceptionClassRef);
}

constexpr pa_stream_direction_t line_direction(const PulseSourceDataLine*) {
    return PA_STREAM_PLAYBACK;
}
constexpr pa_stream_direction_t line_direction(const PulseTargetDataLine*) {
    return PA_STREAM_RECORD;
}

// The staging buffer's block.
inline void** line_staging(PulseSourceDataLine* l) {
    return &l->nativeBuf;
}
inline void** line_staging(PulseTargetDataLine* l) {
    return &l->nBuf;
}

// ---------------------------------------------------------------------------
// The cores

// The longest text of a refusal.
#define MAX_ERR_MSG 2048

// init: a record tied to the provider of the handle mpNp (the playback
// record copies its context and main loop, the capture record keeps the
// provider's record and makes its staging buffer), then its bridge fields
// and its handle (bridge_line_handle). The handle, or null: with
// PulseException raised when there was no memory for the record.
template <typename Line>
jobject line_init(JNIEnv* env, jobject obj, jobject mpNp);

// Raises text as PulseException, the line's way, after writing line with a
// line end to standard error when d speaks.
template <typename Line>
void line_refuse(JNIEnv* env, const Line* l, Diagnostics d, const char* line, const char* text);

// Refuses a call on a line without a stream (never opened, or its open was
// refused) with PulseException: libpulse aborts the process on a null
// stream. True when there is one.
template <typename Line>
bool line_require_stream(JNIEnv* env, const Line* l);

// The sample specification of an open, or false with PulseException raised
// after the refusal's line. Once a format is chosen its line ("PA: playback
// sample format %s" or "PA: record sample format %s") goes to standard
// output. encoding is a SampleEncoding.
template <typename Line>
bool line_spec(JNIEnv* env, const Line* l, Diagnostics d, jint encoding, jint sampleRate,
               jint validSampleSizeInBits, jint sampleSizeInBits, jint channels, jboolean bigEndian,
               pa_sample_spec* spec);

// What a buffered open (the javax lines') connects with, before its buffer
// metrics: the sample specification (as line_spec, quiet), a channel map
// for its channels (line_channel_map) and the caller's properties. False
// with the exception raised (the line's exception class for bad
// properties) or an OutOfMemoryError pending.
template <typename Line>
bool line_buffered_format(JNIEnv* env, const Line* l, jint encoding, jint sampleRate, jint validSampleSizeInBits,
                          jint sampleSizeInBits, jint channels, jboolean bigEndian, jbyteArray properties,
                          pa_sample_spec* spec, pa_channel_map* map, ProplistPtr* props);

// What a connection takes beyond the sample specification; null pointers
// leave each to libpulse or the server. The volume is for playback only.
struct LineConnect {
    const pa_channel_map* map;
    const pa_buffer_attr* attr;
    pa_stream_flags_t flags;
    const pa_cvolume* volume;
    pa_proplist* props;
};

// Gives the line its stream and requests the connection to the device
// (null: the server's default); the stream's state reaches Java with the
// lines of d. A refusal raises PulseException after its line: playback's
// with libpulse's text, capture's "PulseAudio: Record connect failed: " and
// libpulse's.
template <typename Line>
void line_connect(JNIEnv* env, Line* l, jstring jdevice, const pa_sample_spec* spec, const LineConnect& how,
                  Diagnostics d);

// A request on the line's stream with the lock taken here; false when there
// is no stream or libpulse refused it.
template <typename Line>
bool line_stream_request(Line* l, LineRequest r, pa_stream_success_cb_t done);

// Requests the stream's disconnection; libpulse's result. The line must
// have a stream.
template <typename Line>
int line_stream_disconnect(Line* l);

// Where the stream stands: line_byte_position and line_usec_position, 0
// without a stream.
template <typename Line>
jlong line_bytes_played(const Line* l);
template <typename Line>
jlong line_usec_played(const Line* l);

// Ties a ring of capacity bytes to the line's ready stream (ring_stream):
// its address, or 0 with PulseException raised.
template <typename Line>
jlong line_ring_open(JNIEnv* env, Line* l, jint capacity);

// Fills out with maxlength, tlength, prebuf, minreq and fragsize as the
// server set them; false when the stream is not ready.
template <typename Line>
jboolean line_store_buffer_attr(JNIEnv* env, const Line* l, jintArray out);

// The record's free function, for release and for an init that fails at
// any step: the stream retired (no callback runs with the record after
// it), the operations and the staging buffer freed, the references deleted.
void line_record_free(JNIEnv* env, PulseSourceDataLine* l);
void line_record_free(JNIEnv* env, PulseTargetDataLine* l);

template <typename Line>
using LinePtr = RecordPtr<Line, static_cast<void (*)(JNIEnv*, Line*)>(line_record_free)>;

#endif
