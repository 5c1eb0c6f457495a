// The mapping from a line's Java audio format to a libpulse sample
// specification, shared by the playback and the capture line.
#ifndef QOR_SAMPLE_SPEC_H
#define QOR_SAMPLE_SPEC_H

#include <jni.h>
#include <pulse/sample.h>

enum SampleSpecOutcome {
    SAMPLE_SPEC_NO_FORMAT,  // no sample format for the sizes and byte order
    SAMPLE_SPEC_INVALID,    // a format, but pa_sample_spec_valid refused the whole
    SAMPLE_SPEC_VALID,
};

// The sample encodings the lines open natively, as the Java side numbers
// them (Formats' NATIVE_ constants). Integer PCM takes 8 valid bits
// (unsigned) or 16, 24 or 32 (signed); the others take one container size
// each: 32-bit float, and 8-bit mu-law and A-law.
enum SampleEncoding {
    SAMPLE_ENCODING_PCM = 0,
    SAMPLE_ENCODING_FLOAT = 1,
    SAMPLE_ENCODING_ULAW = 2,
    SAMPLE_ENCODING_ALAW = 3,
};

// Fills *spec from an encoding and the five format numbers; an unknown
// encoding is no format. On SAMPLE_SPEC_INVALID the format is the one
// chosen and *validResult holds what pa_sample_spec_valid returned. The
// rate is taken as an unsigned 32-bit number and the channel count by its
// low 8 bits. Writes nothing: the line's core says what was chosen.
SampleSpecOutcome sample_spec_map(jint encoding, jint sampleRate, jint validSampleSizeInBits, jint sampleSizeInBits,
                                  jint channels, jboolean bigEndian, pa_sample_spec* spec, int* validResult);

#endif
