// The entries of qor.audio.pulse.sampled.Ring: a line's data path through
// its ring (line_ring, tied to the stream by pulse_stream). They take the
// ring's address, which the Java side keeps while the ring lives, in place
// of a handle to look up on every call, and take no lock of libpulse's.
#ifndef QOR_AUDIO_PULSE_SAMPLED_RING_H
#define QOR_AUDIO_PULSE_SAMPLED_RING_H

#include <jni.h>

#include <cstdint>

#include "pulse_stream.h"

inline RingStream* ring_of(jlong ring) {
    return reinterpret_cast<RingStream*>(static_cast<intptr_t>(ring));
}

inline jlong ring_address(RingStream* rs) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(rs));
}

#endif
