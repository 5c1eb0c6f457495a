// The mapping from a line's Java audio format to a libpulse sample
// specification, shared by the playback and the capture line.
#ifndef QOR_SAMPLE_SPEC_H
#define QOR_SAMPLE_SPEC_H

#include <jni.h>
#include <pulse/sample.h>

#include "qor_jni/qor_audio_pulse_sampled_Formats.h"

enum SampleSpecOutcome {
    SAMPLE_SPEC_NO_FORMAT,  // no sample format for the sizes and byte order
    SAMPLE_SPEC_INVALID,    // a format, but pa_sample_spec_valid refused the whole
    SAMPLE_SPEC_VALID,
};

// The sample encodings the lines open natively, as the Java side numbers
// them (Formats' NATIVE_ constants, from javac's header). Integer PCM takes 8 valid bits
// (unsigned) or 16, 24 or 32 (signed); the others take one container size
// each: 32-bit float, and 8-bit mu-law and A-law.
enum SampleEncoding {
    SAMPLE_ENCODING_PCM = qor_audio_pulse_sampled_Formats_NATIVE_PCM,
    SAMPLE_ENCODING_FLOAT = qor_audio_pulse_sampled_Formats_NATIVE_FLOAT,
    SAMPLE_ENCODING_ULAW = qor_audio_pulse_sampled_Formats_NATIVE_ULAW,
    SAMPLE_ENCODING_ALAW = qor_audio_pulse_sampled_Formats_NATIVE_ALAW,
};

// The limits the Java side checks a format against are the library's.
static_assert(qor_audio_pulse_sampled_Formats_MAX_RATE == PA_RATE_MAX, "Formats.MAX_RATE is libpulse's");
static_assert(qor_audio_pulse_sampled_Formats_MAX_CHANNELS == PA_CHANNELS_MAX, "Formats.MAX_CHANNELS is libpulse's");

// Fills *spec from an encoding and the five format numbers; an unknown
// encoding is no format. On SAMPLE_SPEC_INVALID the format is the one
// chosen and *validResult holds what pa_sample_spec_valid returned. The
// rate is taken as an unsigned 32-bit number and the channel count by its
// low 8 bits. Writes nothing: the line's core says what was chosen.
SampleSpecOutcome sample_spec_map(jint encoding, jint sampleRate, jint validSampleSizeInBits, jint sampleSizeInBits,
                                  jint channels, jboolean bigEndian, pa_sample_spec* spec, int* validResult);

#endif
