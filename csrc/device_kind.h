// The kind of a server device, as the Java side passes and receives it: a
// sink, a source, or a source that monitors a sink. Calls about a device's
// side (volume, mute, removal) take SINK or SOURCE; a monitor is a source.
#ifndef QOR_DEVICE_KIND_H
#define QOR_DEVICE_KIND_H

#include <jni.h>

// The codes are Connection's KIND_ constants, as javac writes them out.
#include "qor_jni/qor_audio_pulse_sampled_Connection.h"

enum class DeviceKind : jint {
    SINK = qor_audio_pulse_sampled_Connection_KIND_SINK,
    SOURCE = qor_audio_pulse_sampled_Connection_KIND_SOURCE,
    MONITOR = qor_audio_pulse_sampled_Connection_KIND_MONITOR,
};

inline jint device_kind_value(DeviceKind k) {
    return static_cast<jint>(k);
}

// A kind as Java sent it; anything but SINK stands for the source side.
inline DeviceKind device_side(jint kind) {
    return kind == static_cast<jint>(DeviceKind::SINK) ? DeviceKind::SINK : DeviceKind::SOURCE;
}

#endif
