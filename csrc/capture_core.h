// What only the capture line has beside its cores (line_core), shared by
// the contract's entries (qor_audio_pulse_PulseTargetDataline) and the
// javax layer's (sampled/qor_audio_pulse_sampled_CaptureStream): its
// connection, which first discards what is staged and keeps the buffer
// metrics it asks for in the record.
#ifndef QOR_CAPTURE_CORE_H
#define QOR_CAPTURE_CORE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include "diagnostics.h"
#include "line_core.h"

// Discards what is staged, then gives the line its stream with these buffer
// metrics (-1 leaves one to the server) and requests the connection to the
// source (null: the server's default), as line_connect does.
void capture_connect(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, jstring jsourceName,
                     const pa_sample_spec* spec, const pa_channel_map* map, jint fragsize, jint maxlength,
                     pa_stream_flags_t flags, pa_proplist* props);

#endif
