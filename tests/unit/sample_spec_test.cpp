// The format table, both byte orders, the 24-bit containers, and the
// truncations of rate and channel count; with each, the format line that the
// line's core writes for the same numbers.
#include <gtest/gtest.h>

#include <string>

#include "fake_jni.h"
#include "line_core.h"
#include "sample_spec.h"

namespace {

// What a playback line's open writes to standard output for the numbers
// while it maps them (line_spec): the format line once a format is chosen.
std::string formatLine(jint rate, jint valid, jint container, jint channels, jboolean bigEndian) {
    // Runs the mapping through the line's core instead of calling sample_spec_map directly. What
    // line_spec returns is not looked at, since the tests judge the outcome from their own direct
    // call with the same numbers; only the text written to standard output counts here.
    fake_jni::FakeJni fake;
    fake_jni::set_attached(true);
    PulseSourceDataLine line{};
    pa_sample_spec spec;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    line_spec(fake.env(), &line, SPOKEN, SAMPLE_ENCODING_PCM, rate, valid, container, channels, bigEndian, &spec);
    // Reading the text back also ends the capture. GoogleTest allows one capture per stream at a
    // time, so without this the next call's CaptureStderr would abort. The text itself is dropped.
    testing::internal::GetCapturedStderr();
    // The attached state is set through a free function, not through the fake object, so it is put
    // back by hand for the next caller.
    fake_jni::set_attached(false);
    return testing::internal::GetCapturedStdout();
}

// Call it for a real format only: pa_sample_format_to_string returns null for PA_SAMPLE_INVALID,
// which must not be appended to a string. PA_SAMPLE_S16LE gives "PA: playback sample format s16le"
// and a newline.
std::string formatLineOf(pa_sample_format_t f) {
    return std::string("PA: playback sample format ") + pa_sample_format_to_string(f) + "\n";
}

struct Row {
    int valid, container;
    bool bigEndian;
    pa_sample_format_t expected;  // PA_SAMPLE_INVALID: no format
};

// Only 24 valid bits look at the container: 24 gives the packed format, 32 the padded one,
// anything else none. The other widths ignore it, so 8 in 0, 16 in 32 and 32 in 64 still map. Odd
// widths such as 12 or 20 are not rounded up to the next format, and for 8 bits the byte order
// changes nothing.
const Row ROWS[] = {
    {8, 8, false, PA_SAMPLE_U8},          {8, 8, true, PA_SAMPLE_U8},
    {8, 16, false, PA_SAMPLE_U8},         {8, 0, true, PA_SAMPLE_U8},
    {16, 16, false, PA_SAMPLE_S16LE},     {16, 16, true, PA_SAMPLE_S16BE},
    {16, 32, false, PA_SAMPLE_S16LE},     {16, 32, true, PA_SAMPLE_S16BE},
    {24, 24, false, PA_SAMPLE_S24LE},     {24, 24, true, PA_SAMPLE_S24BE},
    {24, 32, false, PA_SAMPLE_S24_32LE},  {24, 32, true, PA_SAMPLE_S24_32BE},
    {24, 16, false, PA_SAMPLE_INVALID},   {24, 48, true, PA_SAMPLE_INVALID},
    {24, 0, false, PA_SAMPLE_INVALID},    {32, 32, false, PA_SAMPLE_S32LE},
    {32, 32, true, PA_SAMPLE_S32BE},      {32, 64, false, PA_SAMPLE_S32LE},
    {12, 16, false, PA_SAMPLE_INVALID},   {20, 24, false, PA_SAMPLE_INVALID},
    {0, 0, false, PA_SAMPLE_INVALID},     {-1, 16, true, PA_SAMPLE_INVALID},
};

class FormatTable : public ::testing::TestWithParam<Row> {};

TEST_P(FormatTable, ChoosesTheFormatOrNone) {
    const Row& r = GetParam();
    pa_sample_spec spec;
    int res = 99;
    jboolean bigEndian = r.bigEndian ? JNI_TRUE : JNI_FALSE;
    SampleSpecOutcome o = sample_spec_map(SAMPLE_ENCODING_PCM, 44100, r.valid, r.container, 2, bigEndian, &spec, &res);
    std::string out = formatLine(44100, r.valid, r.container, 2, bigEndian);
    if (r.expected == PA_SAMPLE_INVALID) {
        EXPECT_EQ(o, SAMPLE_SPEC_NO_FORMAT);
        EXPECT_EQ(out, "");  // the format-name line comes only once a format is chosen
    } else {
        EXPECT_EQ(o, SAMPLE_SPEC_VALID);
        EXPECT_EQ(spec.format, r.expected);
        EXPECT_EQ(spec.rate, 44100u);
        EXPECT_EQ(spec.channels, 2u);
        EXPECT_EQ(out, formatLineOf(r.expected));
    }
}

// Tests are numbered by row from zero, so a failure ending in /12 is the row {24, 16, false}. A
// row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(AllRows, FormatTable, ::testing::ValuesIn(ROWS));

// A comparison with JNI_TRUE, which is 1, would take 7 for little endian and fail here.
TEST(SampleSpec, NonZeroByteOrderFlagMeansBigEndian) {
    pa_sample_spec spec;
    int res;
    EXPECT_EQ(sample_spec_map(SAMPLE_ENCODING_PCM, 8000, 16, 16, 1, static_cast<jboolean>(7), &spec, &res),
              SAMPLE_SPEC_VALID);
    EXPECT_EQ(spec.format, PA_SAMPLE_S16BE);
}

struct Truncation {
    int rate, channels;
    SampleSpecOutcome outcome;
    // What the spec holds after the mapping, for refused numbers too: the mapping has to fill in
    // rate and channels even when the outcome is invalid.
    unsigned rateSeen, channelsSeen;
};

class Truncations : public ::testing::TestWithParam<Truncation> {};

TEST_P(Truncations, RateIsUnsignedAndChannelsAreTheLowEightBits) {
    const Truncation& t = GetParam();
    pa_sample_spec spec;
    // Starts positive so that the check for an invalid outcome below fails if the mapping leaves
    // it unwritten.
    int res = 99;
    SampleSpecOutcome o = sample_spec_map(SAMPLE_ENCODING_PCM, t.rate, 16, 16, t.channels, JNI_FALSE, &spec, &res);
    std::string out = formatLine(t.rate, 16, 16, t.channels, JNI_FALSE);
    EXPECT_EQ(o, t.outcome);
    EXPECT_EQ(out, "PA: playback sample format s16le\n");  // written before the validity check either way
    EXPECT_EQ(spec.rate, t.rateSeen);
    EXPECT_EQ(spec.channels, t.channelsSeen);
    if (o == SAMPLE_SPEC_INVALID) {
        EXPECT_LE(res, 0);
    }
}

// 258 is 0x102, whose low eight bits are 2, so it passes as stereo, while 256 leaves 0 and is
// refused. Channels of -1 become 255, over PulseAudio's limit of 32, which the last case just
// reaches. A rate of -1 becomes 4294967295, far over the highest rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, Truncations,
    ::testing::Values(Truncation{44100, 258, SAMPLE_SPEC_VALID, 44100u, 2u},
                      Truncation{44100, -1, SAMPLE_SPEC_INVALID, 44100u, 255u},
                      Truncation{44100, 0, SAMPLE_SPEC_INVALID, 44100u, 0u},
                      Truncation{44100, 256, SAMPLE_SPEC_INVALID, 44100u, 0u},
                      Truncation{0, 2, SAMPLE_SPEC_INVALID, 0u, 2u},
                      Truncation{-1, 2, SAMPLE_SPEC_INVALID, 0xffffffffu, 2u},
                      Truncation{8000, 32, SAMPLE_SPEC_VALID, 8000u, 32u}));


// The encodings beyond integer PCM, as the javax lines open them: each takes
// its own sizes only; integer PCM maps as the table above.
struct EncodedRow {
    int encoding, valid, container;
    bool bigEndian;
    pa_sample_format_t expected;  // PA_SAMPLE_INVALID: no format
};

// Unlike integer PCM, these encodings do not ignore the container: A-law 8 in 16 has no format,
// though PCM 8 in 16 maps to U8. Byte order matters for float but not for mu-law. Encodings 4 and
// -1 are refused even with sizes that PCM would accept.
const EncodedRow ENCODED_ROWS[] = {
    {SAMPLE_ENCODING_PCM, 8, 8, false, PA_SAMPLE_U8},
    {SAMPLE_ENCODING_PCM, 24, 32, true, PA_SAMPLE_S24_32BE},
    {SAMPLE_ENCODING_FLOAT, 32, 32, false, PA_SAMPLE_FLOAT32LE},
    {SAMPLE_ENCODING_FLOAT, 32, 32, true, PA_SAMPLE_FLOAT32BE},
    {SAMPLE_ENCODING_FLOAT, 64, 64, false, PA_SAMPLE_INVALID},
    {SAMPLE_ENCODING_FLOAT, 32, 64, false, PA_SAMPLE_INVALID},
    {SAMPLE_ENCODING_ULAW, 8, 8, false, PA_SAMPLE_ULAW},
    {SAMPLE_ENCODING_ULAW, 8, 8, true, PA_SAMPLE_ULAW},
    {SAMPLE_ENCODING_ULAW, 16, 16, false, PA_SAMPLE_INVALID},
    {SAMPLE_ENCODING_ALAW, 8, 8, false, PA_SAMPLE_ALAW},
    {SAMPLE_ENCODING_ALAW, 8, 16, false, PA_SAMPLE_INVALID},
    {4, 16, 16, false, PA_SAMPLE_INVALID},
    {-1, 8, 8, false, PA_SAMPLE_INVALID},
};

class EncodedFormatTable : public ::testing::TestWithParam<EncodedRow> {};

// Checks the mapping alone, without the format line.
TEST_P(EncodedFormatTable, ChoosesTheFormatOrNone) {
    const EncodedRow& r = GetParam();
    pa_sample_spec spec;
    int res = 99;
    SampleSpecOutcome o =
        sample_spec_map(r.encoding, 8000, r.valid, r.container, 1, r.bigEndian ? JNI_TRUE : JNI_FALSE, &spec, &res);
    if (r.expected == PA_SAMPLE_INVALID) {
        EXPECT_EQ(o, SAMPLE_SPEC_NO_FORMAT);
    } else {
        EXPECT_EQ(o, SAMPLE_SPEC_VALID);
        EXPECT_EQ(spec.format, r.expected);
        EXPECT_EQ(spec.rate, 8000u);
        EXPECT_EQ(spec.channels, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(AllRows, EncodedFormatTable, ::testing::ValuesIn(ENCODED_ROWS));

}  // namespace
