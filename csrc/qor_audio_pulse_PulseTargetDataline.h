// The capture line: one record stream on a source of the provider's server,
// read through a staging buffer that holds at most one fragment.
#ifndef QOR_AUDIO_PULSE_PULSETARGETDATALINE_H
#define QOR_AUDIO_PULSE_PULSETARGETDATALINE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>

#include "pulse_stream.h"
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

#if defined(__LP64__)
// The layout the Java side sees through the handle; qor_record_layout
// writes it out for the Java tests (record-layout.properties).
static_assert(offsetof(PulseTargetDataLine, javaVM) == 0, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, jClassRef) == 8, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, javaObjRef) == 16, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, pmp) == 24, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, buffAttr) == 32, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, buffAttr.maxlength) == 32, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, buffAttr.tlength) == 36, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, buffAttr.prebuf) == 40, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, buffAttr.minreq) == 44, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, buffAttr.fragsize) == 48, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, paStream) == 56, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, nBuf) == 64, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, nBufSize) == 72, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, nBufAvail) == 76, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, nBufPos) == 80, "capture record layout");
static_assert(offsetof(PulseTargetDataLine, ops) == 88, "capture record layout");
static_assert(sizeof(PulseTargetDataLine) == 112, "capture record layout");
// The staging buffer's size until an open asks for another.
#define INITIAL_BUFSIZE 2048

#endif

// The staging buffer's size until an open asks for another.
#define INITIAL_BUFSIZE 2048

#endif
