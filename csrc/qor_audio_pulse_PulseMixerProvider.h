// The provider: one connection context and one threaded main loop per Java
// provider object, and the listing of the server's sources and sinks.
#ifndef QOR_AUDIO_PULSE_PULSEMIXERPROVIDER_H
#define QOR_AUDIO_PULSE_PULSEMIXERPROVIDER_H

#include <jni.h>
#include <pulse/pulseaudio.h>

typedef struct pulseMixerProviderNS {
    JavaVM* javaVM;
    jclass jClassRef;             // global reference
    jweak javaObjRef;             // the Java provider object, held weakly
    jweak exceptionClassRef;      // qor/audio/pulse/PulseException
    pa_context* paCtx;
    pa_threaded_mainloop* paMainloop;
} PulseMixerProvider;

#endif
