// The capture line: one record stream on a source of the provider's server,
// read through a staging buffer that holds at most one fragment.
#ifndef QOR_AUDIO_PULSE_PULSETARGETDATALINE_H
#define QOR_AUDIO_PULSE_PULSETARGETDATALINE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>

#include "java_bridge.h"
#include "qor_audio_pulse_PulseMixerProvider.h"

typedef struct pulseTargetDataLineNS {
    JavaVM* javaVM;
    jclass jClassRef;          // global reference
    jweak javaObjRef;          // the Java line object, held weakly
    PulseMixerProvider* pmp;   // context, main loop and exception class come through it
    pa_buffer_attr buffAttr;
    pa_stream* paStream;
    void* nBuf;                // staging buffer
    jint nBufSize;             // its capacity
    jint nBufAvail;            // staged bytes not yet delivered
    uint32_t nBufPos;          // offset of the first of them
    LineOps ops;               // flush operations still running
} PulseTargetDataLine;

// The stream calls of the data path, replaceable so that the staging rules
// can be exercised with fragments and holes that a real server cannot be
// made to produce on demand.
struct CaptureStreamCalls {
    int (*peek)(pa_stream* s, const void** data, size_t* nbytes);
    int (*drop)(pa_stream* s);
    size_t (*readableSize)(const pa_stream* s);
};

extern const CaptureStreamCalls* ptdl_stream_calls;

// Result of ptdl_stage when the staging buffer could not grow: the fragment
// stays in the stream.
#define PTDL_STAGE_NOMEM 1

// Takes the next fragment out of the stream into the staging buffer (when
// nothing is staged) under the main-loop lock and writes the peek line.
// Returns 0, PTDL_STAGE_NOMEM, or the peek's negative libpulse error (then
// nothing changed). *peeked is the size the peek reported.
int ptdl_stage(PulseTargetDataLine* ptdl, size_t* peeked);

// Bytes that the line can deliver now: the staged ones first, otherwise
// what the stream holds (-1 on its error).
jint ptdl_available(PulseTargetDataLine* ptdl);

#endif
