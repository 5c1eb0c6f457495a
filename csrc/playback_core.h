// What only the playback line has beside its cores (line_core): the flags
// of every playback stream and the drain's completion, shared by the
// contract's entries (qor_audio_pulse_PulseSourceDataline) and the javax
// layer's (sampled/qor_audio_pulse_sampled_PlaybackStream).
#ifndef QOR_PLAYBACK_CORE_H
#define QOR_PLAYBACK_CORE_H

#include <pulse/pulseaudio.h>

#include "diagnostics.h"
#include "line_core.h"

// Stream flags of every playback stream: start corked, keep the timing
// information current and interpolate between its updates (value 11).
inline constexpr pa_stream_flags_t PLAYBACK_FLAGS = static_cast<pa_stream_flags_t>(
    PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

// The drain's completion: its line, then drained(success).
pa_stream_success_cb_t playback_drained_cb(Diagnostics d);

#endif
