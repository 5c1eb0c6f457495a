// The line cores' refusals, for both directions and both verbosities: the
// contract's entries write each refusal's line, the javax layer's entries
// write nothing, and both raise the same exception with the same text. The
// records are real, tied to a real context that is never connected (so a
// stream connection is refused with libpulse's "Bad state") and a real main
// loop that is never started; the JNI environment is the fake one, which
// records the exception raised.
#include <gtest/gtest.h>
#include <jni.h>
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "fake_jni.h"
#include "line_core.h"
#include "sample_spec.h"

namespace {

using fake_jni::FakeJni;

enum class Direction { PLAYBACK, CAPTURE };

// A provider's context and main loop, as the lines borrow them, and one
// line record of each direction on them, freed by the cores' free function.
class LineCores : public ::testing::Test {
protected:
    FakeJni fake;
    PulseMixerProvider pmp{};
    PulseSourceDataLine* psdl = nullptr;
    PulseTargetDataLine* ptdl = nullptr;
    std::string out, err;

    void SetUp() override {
        fake_jni::set_attached(true);
        pmp.paMainloop = pa_threaded_mainloop_new();
        ASSERT_NE(nullptr, pmp.paMainloop);
        pmp.paCtx = pa_context_new(pa_threaded_mainloop_get_api(pmp.paMainloop), "line-core-test");
        ASSERT_NE(nullptr, pmp.paCtx);
        pmp.exceptionClassRef = fake.findClass(PULSE_EXCEPTION_CLASS);
        psdl = static_cast<PulseSourceDataLine*>(calloc(1, sizeof(PulseSourceDataLine)));
        psdl->paCtx = pmp.paCtx;
        psdl->m = pmp.paMainloop;
        ptdl = static_cast<PulseTargetDataLine*>(calloc(1, sizeof(PulseTargetDataLine)));
        ptdl->pmp = &pmp;
    }

    void TearDown() override {
        line_record_free(fake.env(), psdl);
        line_record_free(fake.env(), ptdl);
        pa_context_unref(pmp.paCtx);
        pa_threaded_mainloop_free(pmp.paMainloop);
        fake_jni::set_attached(false);
    }

    void begin() {
        fake.clear();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }

    void end() {
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }
};

// ---------------------------------------------------------------------------
// The sample specification

struct SpecCase {
    const char* name;
    Direction direction;
    int rate, valid, container, channels;
    const char* out;   // what the contract's entry writes to standard output
    const char* text;  // the exception's text ("" none); a final '*' makes it a prefix
    bool lineIsText;   // its line on standard error is the text; else errLine
    const char* errLine;
};

std::ostream& operator<<(std::ostream& o, const SpecCase& c) {
    return o << c.name;
}

const SpecCase SPEC_CASES[] = {
    {"playback_valid", Direction::PLAYBACK, 44100, 16, 16, 2, "PA: playback sample format s16le\n", "", false, ""},
    {"playback_no_format", Direction::PLAYBACK, 44100, 20, 24, 2, "", "Playback sample format invalid", false,
     "PA: playback sample format invalid\n"},
    {"playback_no_channels", Direction::PLAYBACK, 44100, 16, 16, 0, "PA: playback sample format s16le\n",
     "Playback sample specification invalid: 44100 Hz, 0 channels (the rate must be 1 to *", false,
     "PA: sample spec invalid res 0\n"},
    {"capture_valid", Direction::CAPTURE, 48000, 24, 32, 1, "PA: record sample format s24-32le\n", "", false, ""},
    {"capture_no_format", Direction::CAPTURE, 44100, 24, 16, 2, "",
     "PulseAudio: record sample format invalid: no sample format for 24 valid bits in 16-bit samples", true, ""},
    {"capture_rate_0", Direction::CAPTURE, 0, 16, 16, 2, "PA: record sample format s16le\n",
     "PulseAudio: sample spec invalid: 0 Hz, 2 channels (the rate must be 1 to *", true, ""},
};

class SpecRefusals : public LineCores, public ::testing::WithParamInterface<SpecCase> {
protected:
    bool spec(Diagnostics d) {
        const SpecCase& c = GetParam();
        pa_sample_spec s;
        begin();
        bool ok = c.direction == Direction::PLAYBACK
                      ? line_spec(fake.env(), psdl, d, SAMPLE_ENCODING_PCM, c.rate, c.valid, c.container, c.channels,
                                  JNI_FALSE, &s)
                      : line_spec(fake.env(), ptdl, d, SAMPLE_ENCODING_PCM, c.rate, c.valid, c.container, c.channels,
                                  JNI_FALSE, &s);
        end();
        return ok;
    }

    void expectText(const std::string& got) {
        std::string text = GetParam().text;
        if (!text.empty() && text.back() == '*') {
            text.pop_back();
            EXPECT_EQ(text, got.substr(0, text.size()));
            EXPECT_GT(got.size(), text.size());
        } else {
            EXPECT_EQ(text, got);
        }
    }
};

TEST_P(SpecRefusals, SpokenWritesTheLinesQuietNothingAndBothRaiseTheSameText) {
    const SpecCase& c = GetParam();
    bool refused = c.text[0] != '\0';
    std::string texts[2];
    int k = 0;
    for (Diagnostics d : {SPOKEN, QUIET}) {
        EXPECT_EQ(!refused, spec(d)) << (d.speaks() ? "spoken" : "quiet");
        EXPECT_EQ(refused ? PULSE_EXCEPTION_CLASS : "", fake.thrownClass);
        texts[k++] = refused ? fake.thrownMsg : "";
        if (d.speaks()) {
            EXPECT_EQ(c.out, out);
            EXPECT_EQ(c.lineIsText ? (refused ? fake.thrownMsg + "\n" : "") : c.errLine, err);
        } else {
            EXPECT_EQ("", out);
            EXPECT_EQ("", err);
        }
    }
    expectText(texts[0]);
    EXPECT_EQ(texts[0], texts[1]) << "the text depends on the verbosity";
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecRefusals, ::testing::ValuesIn(SPEC_CASES),
                         [](const ::testing::TestParamInfo<SpecCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The stream connection, refused by a context that is not connected

struct ConnectCase {
    const char* name;
    Direction direction;
    const char* errLine;  // the contract's line on standard error
    const char* text;     // the exception's text, either way
};

std::ostream& operator<<(std::ostream& o, const ConnectCase& c) {
    return o << c.name;
}

const ConnectCase CONNECT_CASES[] = {
    {"playback", Direction::PLAYBACK, "PA: playback connect: Bad state\n", "Bad state"},
    {"capture", Direction::CAPTURE, "PulseAudio: Record connect failed: Bad state\n",
     "PulseAudio: Record connect failed: Bad state"},
};

class ConnectRefusals : public LineCores, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectRefusals, SpokenWritesTheLineQuietNothingAndBothRaiseTheSameText) {
    const ConnectCase& c = GetParam();
    pa_sample_spec spec = {PA_SAMPLE_S16LE, 44100, 2};
    for (Diagnostics d : {SPOKEN, QUIET}) {
        begin();
        if (c.direction == Direction::PLAYBACK) {
            const LineConnect how = {nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr};
            line_connect(fake.env(), psdl, nullptr, &spec, how, d);
        } else {
            const LineConnect how = {nullptr, &ptdl->buffAttr, PA_STREAM_NOFLAGS, nullptr, nullptr};
            line_connect(fake.env(), ptdl, nullptr, &spec, how, d);
        }
        end();
        const char* verbosity = d.speaks() ? "spoken" : "quiet";
        EXPECT_EQ(PULSE_EXCEPTION_CLASS, fake.thrownClass) << verbosity;
        EXPECT_EQ(c.text, fake.thrownMsg) << verbosity;
        EXPECT_EQ(d.speaks() ? c.errLine : "", err) << verbosity;
        EXPECT_EQ("", out) << verbosity;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectRefusals, ::testing::ValuesIn(CONNECT_CASES),
                         [](const ::testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

}  // namespace
