// The provider: one connection context and one threaded main loop per Java
// provider object, and the listing of the server's sources and sinks.
#ifndef QOR_AUDIO_PULSE_PULSEMIXERPROVIDER_H
#define QOR_AUDIO_PULSE_PULSEMIXERPROVIDER_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include <cstddef>

typedef struct pulseMixerProviderNS {
    JavaVM* javaVM;
    jclass jClassRef;             // global reference
    jweak javaObjRef;             // the Java provider object, held weakly
    jweak exceptionClassRef;      // qor/audio/pulse/PulseException
    pa_context* paCtx;
    pa_threaded_mainloop* paMainloop;
} PulseMixerProvider;

#if defined(__LP64__)
// The layout the Java side sees through the handle; qor_record_layout
// writes it out for the Java tests (record-layout.properties).
static_assert(offsetof(PulseMixerProvider, javaVM) == 0, "provider record layout");
static_assert(offsetof(PulseMixerProvider, jClassRef) == 8, "provider record layout");
static_assert(offsetof(PulseMixerProvider, javaObjRef) == 16, "provider record layout");
static_assert(offsetof(PulseMixerProvider, exceptionClassRef) == 24, "provider record layout");
static_assert(offsetof(PulseMixerProvider, paCtx) == 32, "provider record layout");
static_assert(offsetof(PulseMixerProvider, paMainloop) == 40, "provider record layout");
static_assert(sizeof(PulseMixerProvider) == 48, "provider record layout");
#endif

#endif
