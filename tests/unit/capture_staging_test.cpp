// The capture line's read against fragments and holes chosen here: the
// stream calls are the scripted ones of capture_calls_fake, and the JNI
// entry points run on the fake environment (fake_jni), which records the
// bytes stored into the Java array and the exception raised. The main loop
// is real (never started) so that taking and releasing its lock is the real
// thing; the stream pointer is a token that nothing dereferences.
//
// read (PulseTargetDataLine) takes one whole fragment into the staging buffer
// when nothing is staged and serves reads from there. The javax layer reads
// through the line's ring instead (line_ring_test).
#include <gtest/gtest.h>
#include <jni.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capture_calls_fake.h"
#include "fake_jni.h"
#include "qor_audio_pulse_PulseTargetDataline.h"
#include "qor_jni/qor_audio_pulse_PulseTargetDataLine.h"

namespace {

// ---------------------------------------------------------------------------
// The scripted stream's items

Fragment data(size_t n, unsigned seed) {
    Fragment f;
    f.bytes.resize(n);
    for (size_t i = 0; i < n; i++) f.bytes[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xff);
    return f;
}

Fragment hole(size_t n) {
    Fragment f;
    f.holeSize = n;
    return f;
}

alignas(8) char streamToken;
pa_stream* const FAKE_STREAM = reinterpret_cast<pa_stream*>(&streamToken);

using fake_jni::FakeArray;

// True when another thread can take the main loop's lock within 5 s.
bool lockIsFree(pa_threaded_mainloop* m) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    std::thread([m, done] {
        pa_threaded_mainloop_lock(m);
        pa_threaded_mainloop_unlock(m);
        done->set_value();
    }).detach();
    return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

bool sameBytes(const jbyte* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// ---------------------------------------------------------------------------

class CaptureStaging : public ::testing::Test {
protected:
    void SetUp() override {
        mainloop = pa_threaded_mainloop_new();
        ASSERT_NE(mainloop, nullptr);
        std::memset(&pmp, 0, sizeof pmp);
        pmp.paMainloop = mainloop;
        std::memset(&ptdl, 0, sizeof ptdl);
        ptdl.pmp = &pmp;
        ptdl.paStream = FAKE_STREAM;
        ptdl.nBuf = malloc(2048);
        ptdl.nBufSize = 2048;
        fake_capture_install(FAKE_STREAM, &stream);
    }

    void TearDown() override {
        if (capturing) endCapture();  // a failed ASSERT left it open
        fake_capture_install(FAKE_STREAM, nullptr);
        free(ptdl.nBuf);
        pa_threaded_mainloop_free(mainloop);
    }

    jobject handle() {
        if (!handle_) handle_ = jni.newHandle(&ptdl, sizeof ptdl);
        return handle_;
    }

    jint read(FakeArray& a, jint offset, jint len) {
        jni.clear();
        return Java_qor_audio_pulse_PulseTargetDataLine_read(jni.env(), nullptr, handle(), a.get(), offset, len);
    }

    jint available() {
        jni.clear();
        return Java_qor_audio_pulse_PulseTargetDataLine_available(jni.env(), nullptr, handle());
    }

    void startCapture() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        capturing = true;
    }
    void endCapture() {
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        capturing = false;
    }

    pa_threaded_mainloop* mainloop = nullptr;
    PulseMixerProvider pmp;
    PulseTargetDataLine ptdl;
    FakeStream stream;
    fake_jni::FakeJni jni;
    jobject handle_ = nullptr;
    std::string out, err;
    bool capturing = false;
};

// ---------------------------------------------------------------------------
// Sequences of reads over a scripted stream, with what each read leaves

// The line after one read, counters of the stream included.
struct After {
    jint result;
    jint avail;    // nBufAvail
    uint32_t pos;  // nBufPos
    jint size;     // nBufSize
    int peeks, drops;
};

struct Step {
    jint len;
    After after;
};

struct Scenario {
    const char* name;
    std::vector<int> items;  // data fragments of n bytes; -n: a hole of n bytes
    std::vector<Step> steps;
    const char* lines;       // what the reads write to standard output
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const Scenario SCENARIOS[] = {
    // Grown to the whole fragment, served before the stream is asked again;
    // the buffer does not shrink.
    {"FragmentLargerThanTheBuffer",
     {3000, 500},
     {{1000, {1000, 2000, 1000, 3000, 1, 1}},
      {1000, {1000, 1000, 2000, 3000, 1, 1}},
      {1000, {1000, 0, 3000, 3000, 1, 1}},
      {1000, {500, 0, 500, 3000, 2, 2}}},
     "PA: peeked 3000 bytes\nPA: peeked 500 bytes\n"},
    // A read longer than what is staged gets only the staged rest of the
    // grown buffer; the stream is not asked.
    {"RestLargerThanTheBuffer",
     {5000},
     {{1000, {1000, 4000, 1000, 5000, 1, 1}},
      {8192, {4000, 0, 5000, 5000, 1, 1}}},
     "PA: peeked 5000 bytes\n"},
    // One read returns bytes of one fragment and skips a hole as a read of
    // nothing.
    {"FragmentsAndAHole",
     {300, -200, 400, 500},
     {{1000, {300, 0, 300, 2048, 1, 1}},
      {1000, {0, 0, 300, 2048, 2, 2}},
      {1000, {400, 0, 400, 2048, 3, 3}},
      {1000, {500, 0, 500, 2048, 4, 4}}},
     "PA: peeked 300 bytes\nPA: peeked 200 bytes\nPA: peeked 400 bytes\nPA: peeked 500 bytes\n"},
    // A read of len 0 still takes the fragment and stages it.
    {"ZeroLengthRead",
     {800, 600},
     {{0, {0, 800, 0, 2048, 1, 1}},
      {4096, {800, 0, 800, 2048, 1, 1}},
      {4096, {600, 0, 600, 2048, 2, 2}}},
     "PA: peeked 800 bytes\nPA: peeked 600 bytes\n"},
    // Only the rest of the staged fragment is returned, not joined with the
    // next.
    {"RestOfTheStagedFragment",
     {1500, 1500},
     {{500, {500, 1000, 500, 2048, 1, 1}},
      {4096, {1000, 0, 1500, 2048, 1, 1}},
      {4096, {1500, 0, 1500, 2048, 2, 2}}},
     "PA: peeked 1500 bytes\nPA: peeked 1500 bytes\n"},
};

class CaptureReadSequence : public CaptureStaging, public ::testing::WithParamInterface<Scenario> {};

// Every read stores exactly its count of bytes at its offset, those bytes
// continue what the stream's data fragments hold (holes skipped), and the
// staged bytes continue them further.
TEST_P(CaptureReadSequence, DeliversTheStreamInOrder) {
    const Scenario& s = GetParam();
    std::vector<uint8_t> content;
    for (size_t i = 0; i < s.items.size(); i++) {
        int n = s.items[i];
        if (n < 0) {
            stream.queue.push_back(hole(static_cast<size_t>(-n)));
        } else {
            Fragment f = data(static_cast<size_t>(n), static_cast<unsigned>(i + 1));
            content.insert(content.end(), f.bytes.begin(), f.bytes.end());
            stream.queue.push_back(f);
        }
    }
    const jint OFFSET = 16;
    size_t delivered = 0;
    startCapture();
    for (size_t k = 0; k < s.steps.size(); k++) {
        const Step& step = s.steps[k];
        const After& x = step.after;
        SCOPED_TRACE("read " + std::to_string(k + 1) + " of " + std::to_string(step.len));
        FakeArray arr(static_cast<size_t>(OFFSET + step.len + 16));
        jint r = read(arr, OFFSET, step.len);
        ASSERT_EQ(r, x.result);
        EXPECT_EQ(jni.throws, 0);
        ASSERT_LE(delivered + static_cast<size_t>(r), content.size());
        EXPECT_TRUE(sameBytes(arr.bytes.data() + OFFSET, content.data() + delivered, static_cast<size_t>(r)));
        for (size_t i = 0; i < arr.bytes.size(); i++) {
            if (i < static_cast<size_t>(OFFSET) || i >= static_cast<size_t>(OFFSET + r)) {
                ASSERT_EQ(arr.bytes[i], 0x5a) << "byte " << i << " outside the read was written";
            }
        }
        delivered += static_cast<size_t>(r);
        EXPECT_EQ(ptdl.nBufAvail, x.avail);
        EXPECT_EQ(ptdl.nBufPos, x.pos);
        EXPECT_EQ(ptdl.nBufSize, x.size);
        EXPECT_EQ(stream.peeks, x.peeks);
        EXPECT_EQ(stream.drops, x.drops);
        ASSERT_LE(ptdl.nBufPos + static_cast<uint32_t>(ptdl.nBufAvail), static_cast<uint32_t>(ptdl.nBufSize));
        ASSERT_LE(delivered + static_cast<size_t>(ptdl.nBufAvail), content.size());
        EXPECT_TRUE(std::memcmp(static_cast<const uint8_t*>(ptdl.nBuf) + ptdl.nBufPos, content.data() + delivered,
                                static_cast<size_t>(ptdl.nBufAvail)) == 0)
            << "the staged bytes are the next ones of the stream";
    }
    endCapture();
    if (stream.peeks) {
        EXPECT_EQ(stream.seen, FAKE_STREAM);
    }
    EXPECT_EQ(out, s.lines);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(lockIsFree(mainloop));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CaptureReadSequence, ::testing::ValuesIn(SCENARIOS),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

// What a read with nothing staged does with the stream's next item; in every
// case the data fragment queued afterwards is the next thing delivered.
struct NextItem {
    const char* name;
    bool isHole;       // a hole of `size` bytes; otherwise the stream is empty
    size_t size;
    int peeks;
    int drops;         // the hole is dropped, an empty stream drops nothing
    jint bufSize;      // the size alone decides growth, holes included
    const char* line;  // the peek line
};

void PrintTo(const NextItem& c, std::ostream* os) { *os << c.name; }

class CaptureStagingNextItem : public CaptureStaging, public ::testing::WithParamInterface<NextItem> {};

TEST_P(CaptureStagingNextItem, StagesNothingAndDeliversNothing) {
    const NextItem& c = GetParam();
    if (c.isHole) stream.queue.push_back(hole(c.size));
    FakeArray arr(4096);

    startCapture();
    jint first = read(arr, 0, 1000);
    endCapture();
    const std::string firstOut = out, firstErr = err;
    EXPECT_EQ(first, 0);
    EXPECT_EQ(jni.throws, 0);
    EXPECT_EQ(stream.peeks, c.peeks);
    EXPECT_EQ(stream.drops, c.drops);
    EXPECT_EQ(ptdl.nBufAvail, 0);
    EXPECT_EQ(ptdl.nBufSize, c.bufSize);
    EXPECT_EQ(firstOut, c.line);
    EXPECT_EQ(firstErr, "");
    EXPECT_EQ(arr.bytes[0], 0x5a) << "nothing was stored into the array";

    Fragment next = data(100, 9);
    stream.queue.push_back(next);
    startCapture();
    EXPECT_EQ(read(arr, 0, 1000), 100);
    endCapture();
    EXPECT_TRUE(sameBytes(arr.bytes.data(), next.bytes.data(), 100));
    EXPECT_EQ(out, "PA: peeked 100 bytes\n");
}

const NextItem NEXT_ITEMS[] = {
    {"Hole512", true, 512, 1, 1, 2048, "PA: peeked 512 bytes\n"},
    {"HoleLargerThanBuffer", true, 4096, 1, 1, 4096, "PA: peeked 4096 bytes\n"},
    {"EmptyStream", false, 0, 1, 0, 2048, "PA: peeked 0 bytes\n"},
};

INSTANTIATE_TEST_SUITE_P(Items, CaptureStagingNextItem, ::testing::ValuesIn(NEXT_ITEMS),
                         [](const ::testing::TestParamInfo<NextItem>& i) { return std::string(i.param.name); });

TEST_F(CaptureStaging, NegativeLengthNeverMovesTheCountersBack) {
    stream.queue = {data(1000, 7)};
    FakeArray arr(4096);
    startCapture();
    ASSERT_EQ(read(arr, 0, 0), 0);  // stages the fragment
    ASSERT_EQ(ptdl.nBufAvail, 1000);
    EXPECT_EQ(read(arr, 0, -5), 0);
    EXPECT_EQ(jni.thrownClass, "java/lang/ArrayIndexOutOfBoundsException");
    EXPECT_EQ(ptdl.nBufAvail, 1000);
    EXPECT_EQ(ptdl.nBufPos, 0u);
    EXPECT_EQ(read(arr, 0, 4096), 1000);
    endCapture();
    EXPECT_EQ(ptdl.nBufAvail, 0);
    EXPECT_EQ(ptdl.nBufPos, 1000u);
}

// Bytes the caller never got must not be lost: they stay staged.
TEST_F(CaptureStaging, RegionOutsideTheArrayLosesNoBytes) {
    Fragment a = data(1000, 8);
    stream.queue = {a};
    FakeArray small(100), big(4096);
    startCapture();
    EXPECT_EQ(read(small, 50, 200), 0);
    EXPECT_EQ(jni.thrownClass, "java/lang/ArrayIndexOutOfBoundsException");
    EXPECT_EQ(ptdl.nBufAvail, 1000);
    EXPECT_EQ(ptdl.nBufPos, 0u);
    EXPECT_EQ(stream.drops, 1);
    EXPECT_EQ(read(big, 0, 4096), 1000);
    endCapture();
    EXPECT_EQ(jni.throws, 1);
    EXPECT_EQ(stream.peeks, 1);
    EXPECT_TRUE(sameBytes(big.bytes.data(), a.bytes.data(), 1000));
}

struct PeekError {
    const char* name;
    int error;         // PA_ERR_*
    const char* text;  // libpulse's text for it
};

void PrintTo(const PeekError& c, std::ostream* os) { *os << c.name; }

class CaptureStagingPeekError : public CaptureStaging, public ::testing::WithParamInterface<PeekError> {};

// The IOException carries libpulse's text alone; standard error gets it
// prefixed.
TEST_P(CaptureStagingPeekError, RaisesIOExceptionWithTheBareTextAndChangesNothing) {
    const PeekError& c = GetParam();
    // A fragment was served up to its end earlier: nothing staged, position 700.
    ptdl.nBufPos = 700;
    ptdl.nBufAvail = 0;
    void* block = ptdl.nBuf;
    stream.queue = {data(3000, 8)};
    stream.peekError = -c.error;
    FakeArray arr(4096);

    startCapture();
    jint r = read(arr, 0, 1000);
    endCapture();
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(jni.pending);
    EXPECT_EQ(jni.thrownClass, "java/io/IOException");
    EXPECT_EQ(jni.thrownMsg, c.text);
    EXPECT_EQ(err, std::string("PulseAudio: Stream peek failed: ") + c.text + "\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(stream.drops, 0);
    EXPECT_EQ(ptdl.nBuf, block);
    EXPECT_EQ(ptdl.nBufSize, 2048);
    EXPECT_EQ(ptdl.nBufPos, 700u);
    EXPECT_EQ(ptdl.nBufAvail, 0);
    EXPECT_EQ(arr.bytes[0], 0x5a);
    EXPECT_TRUE(lockIsFree(mainloop)) << "the lock was left held";

    // The fragment that was not taken is the next one delivered.
    startCapture();
    EXPECT_EQ(read(arr, 0, 4096), 3000);
    endCapture();
}

const PeekError PEEK_ERRORS[] = {
    {"BadState", PA_ERR_BADSTATE, "Bad state"},
    {"ConnectionTerminated", PA_ERR_CONNECTIONTERMINATED, "Connection terminated"},
    {"NoData", PA_ERR_NODATA, "No data"},
};

INSTANTIATE_TEST_SUITE_P(Errors, CaptureStagingPeekError, ::testing::ValuesIn(PEEK_ERRORS),
                         [](const ::testing::TestParamInfo<PeekError>& i) { return std::string(i.param.name); });

struct AvailableCase {
    const char* name;
    jint staged;
    size_t readable;
    jint expected;
    int sizeQueries;  // the stream is asked only when nothing is staged
};

void PrintTo(const AvailableCase& c, std::ostream* os) { *os << c.name; }

class CaptureStagingAvailable : public CaptureStaging, public ::testing::WithParamInterface<AvailableCase> {};

TEST_P(CaptureStagingAvailable, StagedBytesFirstThenTheStream) {
    const AvailableCase& c = GetParam();
    ptdl.nBufAvail = c.staged;
    ptdl.nBufPos = c.staged ? 2048 - static_cast<uint32_t>(c.staged) : 0;
    stream.readable = c.readable;
    EXPECT_EQ(available(), c.expected);
    EXPECT_EQ(stream.sizeQueries, c.sizeQueries);
    EXPECT_EQ(ptdl.nBufAvail, c.staged);
    EXPECT_FALSE(jni.pending);
    EXPECT_TRUE(lockIsFree(mainloop));
}

const AvailableCase AVAILABLE_CASES[] = {
    {"StagedWhateverTheStreamHolds", 500, 9999, 500, 0},
    {"NothingStaged", 0, 4410, 4410, 1},
    {"NothingAnywhere", 0, 0, 0, 1},
    {"StreamError", 0, static_cast<size_t>(-1), -1, 1},
    // Where size_t has 32 bits, this is plainly 16.
    {"LowThirtyTwoBits", 0, static_cast<size_t>(UINT64_C(0x100000010)), 16, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CaptureStagingAvailable, ::testing::ValuesIn(AVAILABLE_CASES),
                         [](const ::testing::TestParamInfo<AvailableCase>& i) { return std::string(i.param.name); });

// A line that holds no stream (never opened, or its open was rejected): no
// call may reach libpulse, whose stream functions abort on a null stream.
// A fragment the staging buffer cannot grow for (larger than any buffer
// may be) is dropped, never left peeked (that would pin the server's
// shared memory until the next read), and the read says how much was lost;
// the next read takes the next fragment.
TEST_F(CaptureStaging, FragmentTooLargeToStageIsDroppedAndReported) {
    Fragment huge = data(16, 1);
    huge.claimedSize = static_cast<size_t>(INT32_MAX) + 1;
    stream.queue = {huge, data(100, 2)};
    FakeArray arr(4096);

    startCapture();
    EXPECT_EQ(read(arr, 0, 1000), 0);
    EXPECT_TRUE(jni.pending);
    EXPECT_EQ(jni.thrownClass, "java/io/IOException");
    EXPECT_NE(jni.thrownMsg.find("2147483648 bytes of audio dropped"), std::string::npos) << jni.thrownMsg;
    EXPECT_FALSE(stream.peeked);
    jni.clear();
    EXPECT_EQ(read(arr, 0, 1000), 100);
    endCapture();
    std::vector<uint8_t> got(arr.bytes.begin(), arr.bytes.begin() + 100);
    EXPECT_EQ(got, data(100, 2).bytes);
    EXPECT_TRUE(lockIsFree(mainloop));
}

TEST_F(CaptureStaging, LineWithoutStreamNeverReachesTheStream) {
    ptdl.paStream = nullptr;
    stream.queue = {data(100, 1)};
    FakeArray arr(4096);

    startCapture();
    EXPECT_EQ(read(arr, 0, 1000), 0);
    EXPECT_TRUE(jni.pending);
    EXPECT_EQ(jni.thrownClass, "java/io/IOException");
    EXPECT_EQ(available(), 0);
    jni.clear();
    Java_qor_audio_pulse_PulseTargetDataLine_flushBegin(jni.env(), nullptr, handle());
    EXPECT_EQ(Java_qor_audio_pulse_PulseTargetDataLine_bytePosition(jni.env(), nullptr, handle()), 0);
    EXPECT_EQ(Java_qor_audio_pulse_PulseTargetDataLine_usecPosition(jni.env(), nullptr, handle()), 0);
    Java_qor_audio_pulse_PulseTargetDataLine_close(jni.env(), nullptr, handle());
    endCapture();
    EXPECT_FALSE(jni.pending);
    EXPECT_EQ(stream.peeks, 0);
    EXPECT_EQ(stream.sizeQueries, 0);
    EXPECT_EQ(arr.bytes[0], 0x5a);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(lockIsFree(mainloop));
}

}  // namespace
