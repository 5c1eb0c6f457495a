// The provider's cores, shared by the contract's entries
// (qor_audio_pulse_PulseMixerProvider) and the javax layer's
// (sampled/qor_audio_pulse_sampled_Connection): making the record with its
// context and main loop, the context's state callback, ending the
// connection.
#ifndef QOR_PROVIDER_CORE_H
#define QOR_PROVIDER_CORE_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include "diagnostics.h"
#include "qor_audio_pulse_PulseMixerProvider.h"

// init's steps, with the client properties in extra (may be null) added to
// the two names (either may be null); the context's state callback writes
// the lines of d. The handle, or null with an exception pending.
jobject provider_init(JNIEnv* env, jobject obj, jstring applicationName, jstring iconName, pa_proplist* extra,
                      Diagnostics d);


// Ends the connection: the context terminates, and its streams with it.
void provider_disconnect(PulseMixerProvider* pmp);

#endif
