/*
 * Turns a line's encoding, sample sizes and byte order into a libpulse sample format, then has
 * libpulse judge format, rate and channels together. Only PCM goes on to the choice by size, and a
 * combination without a format ends the mapping before the rate is set.
 */
#include "sample_spec.h"

#include <cstdint>

namespace {

pa_sample_format_t choose_format(jint validBits, jint containerBits, bool bigEndian) {
    switch (validBits) {
    case 8:
        return PA_SAMPLE_U8;
    case 16:
        return bigEndian ? PA_SAMPLE_S16BE : PA_SAMPLE_S16LE;
    case 24:
        // The container decides here, as 24 bits packed in 3 bytes and 24 bits in a 4-byte word
        // are separate formats: 24 in 32, little-endian, gives S24_32LE.
        if (containerBits == 24) return bigEndian ? PA_SAMPLE_S24BE : PA_SAMPLE_S24LE;
        if (containerBits == 32) return bigEndian ? PA_SAMPLE_S24_32BE : PA_SAMPLE_S24_32LE;
        return PA_SAMPLE_INVALID;
    case 32:
        return bigEndian ? PA_SAMPLE_S32BE : PA_SAMPLE_S32LE;
    default:
        return PA_SAMPLE_INVALID;
    }
}

pa_sample_format_t choose_encoded_format(jint encoding, jint validBits, jint containerBits, bool bigEndian) {
    switch (encoding) {
    case SAMPLE_ENCODING_PCM:
        return choose_format(validBits, containerBits, bigEndian);
    case SAMPLE_ENCODING_FLOAT:
        if (validBits != 32 || containerBits != 32) return PA_SAMPLE_INVALID;
        return bigEndian ? PA_SAMPLE_FLOAT32BE : PA_SAMPLE_FLOAT32LE;
    case SAMPLE_ENCODING_ULAW:
        return validBits == 8 && containerBits == 8 ? PA_SAMPLE_ULAW : PA_SAMPLE_INVALID;
    case SAMPLE_ENCODING_ALAW:
        return validBits == 8 && containerBits == 8 ? PA_SAMPLE_ALAW : PA_SAMPLE_INVALID;
    default:
        return PA_SAMPLE_INVALID;
    }
}

}  // namespace

SampleSpecOutcome sample_spec_map(jint encoding, jint sampleRate, jint validSampleSizeInBits, jint sampleSizeInBits,
                                  jint channels, jboolean bigEndian, pa_sample_spec* spec, int* validResult) {
    pa_sample_spec_init(spec);
    // A count of 256 becomes 0 here, which pa_sample_spec_valid refuses.
    spec->channels = static_cast<uint8_t>(static_cast<uint32_t>(channels) & 0xffu);
    spec->format = choose_encoded_format(encoding, validSampleSizeInBits, sampleSizeInBits, bigEndian != JNI_FALSE);
    if (spec->format == PA_SAMPLE_INVALID) return SAMPLE_SPEC_NO_FORMAT;
    // A negative rate wraps to a huge one (-1 becomes 4294967295), beyond PA_RATE_MAX, so the
    // check below refuses it.
    spec->rate = static_cast<uint32_t>(sampleRate);
    int valid = pa_sample_spec_valid(spec);
    if (valid > 0) return SAMPLE_SPEC_VALID;
    *validResult = valid;
    return SAMPLE_SPEC_INVALID;
}
