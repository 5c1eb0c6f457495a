// The playback line: one playback stream on a sink of the provider's server.
#ifndef QOR_AUDIO_PULSE_PULSESOURCEDATALINE_H
#define QOR_AUDIO_PULSE_PULSESOURCEDATALINE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include "java_bridge.h"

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

#define INITIAL_NATIVE_BUFSIZE 4096

#endif
