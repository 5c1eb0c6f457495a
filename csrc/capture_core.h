// The capture line's cores, shared by the contract's entries
// (qor_audio_pulse_PulseTargetDataline) and the javax layer's
// (sampled/qor_audio_pulse_sampled_CaptureStream): the sample specification
// of an open, connecting the stream, requests on it. Each takes where its
// lines go.
#ifndef QOR_CAPTURE_CORE_H
#define QOR_CAPTURE_CORE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include "diagnostics.h"
#include "pulse_stream.h"
#include "qor_audio_pulse_PulseTargetDataline.h"

// The longest text of a capture refusal.
#define CAPTURE_MAX_ERR_MSG 2048

// Raises errMsg as PulseException, after writing it with a line end to
// standard error when d speaks.
void capture_refuse(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, const char* errMsg);

// The sample specification of an open, or false with PulseException raised.
// encoding is a SampleEncoding.
bool capture_spec(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, jint encoding, jint sampleRate,
                  jint validSampleSizeInBits, jint sampleSizeInBits, jint channels, jboolean bigEndian,
                  pa_sample_spec* spec);

// Discards what is staged, then gives the line its stream with these buffer
// metrics and requests the connection to the source (null: the server's
// default). A refusal raises PulseException: when d speaks the text is
// "PulseAudio: Record connect failed: " and libpulse's, echoed; when quiet,
// libpulse's text alone.
void capture_connect(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, jstring jsourceName,
                     const pa_sample_spec* spec, const pa_channel_map* map, jint fragsize, jint maxlength,
                     pa_stream_flags_t flags, pa_proplist* props);

// A request on the line's stream with the lock taken here; false when there
// is no stream or libpulse refused it.
bool capture_request(PulseTargetDataLine* ptdl, LineRequest r, pa_stream_success_cb_t done);

#endif
