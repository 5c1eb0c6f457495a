// The playback line: one playback stream on a sink of the provider's server.
#ifndef QOR_AUDIO_PULSE_PULSESOURCEDATALINE_H
#define QOR_AUDIO_PULSE_PULSESOURCEDATALINE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include <cstddef>

#include "pulse_stream.h"

typedef struct pulseSourceDataLineNS {
    JavaVM* javaVM;
    jclass jClassRef;        // global reference
    jweak javaObjRef;        // the Java line object, held weakly
    pa_context* paCtx;       // the provider's, borrowed
    pa_threaded_mainloop* m; // the provider's, borrowed; its lock guards the stream
    pa_stream* paStream;
    void* nativeBuf;         // staging buffer of write
    jint nativeBufLen;
    LineOps ops;             // completion operations still running
} PulseSourceDataLine;

#if defined(__LP64__)
// The layout the Java side sees through the handle; qor_record_layout
// writes it out for the Java tests (record-layout.properties).
static_assert(offsetof(PulseSourceDataLine, javaVM) == 0, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, jClassRef) == 8, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, javaObjRef) == 16, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, paCtx) == 24, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, m) == 32, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, paStream) == 40, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, nativeBuf) == 48, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, nativeBufLen) == 56, "playback record layout");
static_assert(offsetof(PulseSourceDataLine, ops) == 64, "playback record layout");
static_assert(sizeof(PulseSourceDataLine) == 88, "playback record layout");
#endif

#define INITIAL_NATIVE_BUFSIZE 4096

#endif
