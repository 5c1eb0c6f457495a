// The playback line's cores, shared by the contract's entries
// (qor_audio_pulse_PulseSourceDataline) and the javax layer's
// (sampled/qor_audio_pulse_sampled_PlaybackStream): the sample
// specification of an open, connecting the stream, requests on it, the
// drain's completion. Each takes where its lines go.
#ifndef QOR_PLAYBACK_CORE_H
#define QOR_PLAYBACK_CORE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include "diagnostics.h"
#include "pulse_stream.h"
#include "qor_audio_pulse_PulseSourceDataline.h"

// Stream flags of every playback stream: start corked, keep the timing
// information current and interpolate between its updates (value 11).
inline constexpr pa_stream_flags_t PLAYBACK_FLAGS = static_cast<pa_stream_flags_t>(
    PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

// Calls on a line without a stream (never opened, or its open was refused)
// are refused here: libpulse aborts the process on a null stream.
bool playback_require_stream(JNIEnv* env, const PulseSourceDataLine* psdl);

// The sample specification of an open, or false with PulseException raised
// (after the refusal's line). encoding is a SampleEncoding.
bool playback_spec(JNIEnv* env, Diagnostics d, jint encoding, jint sampleRate, jint validSampleSizeInBits,
                   jint sampleSizeInBits, jint channels, jboolean bigEndian, pa_sample_spec* spec);

// What a connection takes beyond the sample specification; null pointers
// leave each to libpulse or the server.
struct PlaybackConnect {
    const pa_channel_map* map;
    const pa_buffer_attr* attr;
    pa_stream_flags_t flags;
    const pa_cvolume* volume;
    pa_proplist* props;
};

// Gives the line its stream and requests the connection to the sink (null:
// the server's default); the stream's state reaches Java with the lines of
// d. A refusal raises PulseException with libpulse's text, after its line.
void playback_connect(JNIEnv* env, PulseSourceDataLine* psdl, jstring jsinkName, const pa_sample_spec* spec,
                      const PlaybackConnect& how, Diagnostics d);

// A request on the line's stream with the lock taken here; false when there
// is no stream or libpulse refused it.
bool playback_request(PulseSourceDataLine* psdl, LineRequest r, pa_stream_success_cb_t done);

// The drain's completion: its line, then drained(success).
pa_stream_success_cb_t playback_drained_cb(Diagnostics d);

#endif
