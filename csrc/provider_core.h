// The provider's cores, shared by the contract's entries
// (qor_audio_pulse_PulseMixerProvider) and the javax layer's
// (sampled/qor_audio_pulse_sampled_Connection): making the record with its
// context and main loop, the context's state callback, ending the
// connection, freeing the record.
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

// The record's free function, for release and for an init that fails at
// any step: the context and the main loop (stopped already) freed, the
// references deleted. Never on the event thread.
void provider_record_free(JNIEnv* env, PulseMixerProvider* pmp);

// Ends the connection: the context terminates, and its streams with it.
// With settleFirst, a handshake under way is first let finish (for a second
// at most, and not on the event thread): ended in its middle, the context
// can leave descriptors behind in the process.
void provider_disconnect(PulseMixerProvider* pmp, bool settleFirst);

#endif
