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

// Fills *spec from the five format numbers. Once a format is chosen, and
// before the rate is set, formatLine (a printf format with one %s for the
// format's name) is written to standard output and flushed; a null
// formatLine writes nothing. On SAMPLE_SPEC_INVALID, *validResult holds what
// pa_sample_spec_valid returned.
// 8-bit samples are unsigned, wider ones signed; the rate is taken as an
// unsigned 32-bit number and the channel count by its low 8 bits.
SampleSpecOutcome sample_spec_map(jint sampleRate, jint validSampleSizeInBits, jint sampleSizeInBits,
                                  jint channels, jboolean bigEndian, const char* formatLine,
                                  pa_sample_spec* spec, int* validResult);

// The sample encodings the javax.sound.sampled lines open natively. Integer
// PCM goes through sample_spec_map; the others take one container size each:
// 32-bit float, and 8-bit mu-law and A-law.
enum SampleEncoding {
    SAMPLE_ENCODING_PCM = 0,
    SAMPLE_ENCODING_FLOAT = 1,
    SAMPLE_ENCODING_ULAW = 2,
    SAMPLE_ENCODING_ALAW = 3,
};

// sample_spec_map for an encoding: PCM maps as sample_spec_map does, the
// others by their own sizes (an unknown encoding is no format).
SampleSpecOutcome sample_spec_map_encoded(jint encoding, jint sampleRate, jint validSampleSizeInBits,
                                          jint sampleSizeInBits, jint channels, jboolean bigEndian,
                                          const char* formatLine, pa_sample_spec* spec, int* validResult);

#endif
