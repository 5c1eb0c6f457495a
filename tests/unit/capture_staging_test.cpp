// The capture line's read path against fragments and holes chosen here: the
// stream calls go through the line's seam to a scripted queue, and the JNI
// entry points run on a small JNI environment that records the bytes stored
// into the Java array and the exception raised. The main loop is real (never
// started) so that taking and releasing its lock is the real thing; the
// stream pointer is a token that nothing dereferences.
#include <gtest/gtest.h>
#include <jni.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "qor_audio_pulse_PulseTargetDataline.h"

extern "C" {
jint Java_qor_audio_pulse_PulseTargetDataLine_read(JNIEnv*, jobject, jobject, jbyteArray, jint, jint);
jint Java_qor_audio_pulse_PulseTargetDataLine_available(JNIEnv*, jobject, jobject);
void Java_qor_audio_pulse_PulseTargetDataLine_flushBegin(JNIEnv*, jobject, jobject);
jlong Java_qor_audio_pulse_PulseTargetDataLine_bytePosition(JNIEnv*, jobject, jobject);
jlong Java_qor_audio_pulse_PulseTargetDataLine_usecPosition(JNIEnv*, jobject, jobject);
void Java_qor_audio_pulse_PulseTargetDataLine_close(JNIEnv*, jobject, jobject);
}

namespace {

// ---------------------------------------------------------------------------
// The scripted stream

struct Fragment {
    std::vector<uint8_t> bytes;  // data; empty for a hole
    size_t holeSize = 0;
};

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

struct FakeStream {
    std::deque<Fragment> queue;  // front: what the next peek sees
    int peekError = 0;           // returned by the next peek when not 0
    size_t readable = 0;         // what readableSize reports
    int peeks = 0, drops = 0, sizeQueries = 0;
    pa_stream* seen = nullptr;   // the stream the line handed over
};

FakeStream* g_stream = nullptr;

int fake_peek(pa_stream* s, const void** out, size_t* nbytes) {
    g_stream->peeks++;
    g_stream->seen = s;
    if (g_stream->peekError) {
        int e = g_stream->peekError;
        g_stream->peekError = 0;
        return e;
    }
    if (g_stream->queue.empty()) {
        *out = nullptr;
        *nbytes = 0;
        return 0;
    }
    const Fragment& f = g_stream->queue.front();
    if (f.bytes.empty()) {
        *out = nullptr;
        *nbytes = f.holeSize;
    } else {
        *out = f.bytes.data();
        *nbytes = f.bytes.size();
    }
    return 0;
}

int fake_drop(pa_stream* s) {
    g_stream->drops++;
    g_stream->seen = s;
    if (!g_stream->queue.empty()) g_stream->queue.pop_front();
    return 0;
}

size_t fake_readable_size(const pa_stream*) {
    g_stream->sizeQueries++;
    return g_stream->readable;
}

const CaptureStreamCalls FAKE_CALLS = {fake_peek, fake_drop, fake_readable_size};

alignas(8) char streamToken;
pa_stream* const FAKE_STREAM = reinterpret_cast<pa_stream*>(&streamToken);

// ---------------------------------------------------------------------------
// The JNI environment: direct buffers are the record itself, byte arrays are
// FakeArray objects, classes are their names.

struct FakeArray {
    std::vector<jbyte> bytes;
    explicit FakeArray(size_t n) : bytes(n, static_cast<jbyte>(0x5a)) {}
};

struct FakeJni;

// The JNIEnv* handed out points at `env`, from which the fakes find their
// FakeJni again.
struct EnvHolder {
    JNIEnv_ env;
    FakeJni* owner;
};

struct FakeJni {
    EnvHolder holder;
    JNINativeInterface_ fns;
    std::set<std::string> classes;
    std::string thrownClass, thrownMsg;
    bool pending = false;
    int throws = 0;

    FakeJni() {
        std::memset(&fns, 0, sizeof fns);
        fns.FindClass = [](JNIEnv* e, const char* name) -> jclass {
            FakeJni* j = self(e);
            return reinterpret_cast<jclass>(const_cast<std::string*>(&*j->classes.insert(name).first));
        };
        fns.ThrowNew = [](JNIEnv* e, jclass cls, const char* msg) -> jint {
            FakeJni* j = self(e);
            j->thrownClass = *reinterpret_cast<std::string*>(cls);
            j->thrownMsg = msg;
            j->pending = true;
            j->throws++;
            return 0;
        };
        fns.ExceptionCheck = [](JNIEnv* e) -> jboolean { return self(e)->pending ? JNI_TRUE : JNI_FALSE; };
        fns.GetDirectBufferAddress = [](JNIEnv*, jobject buf) -> void* { return buf; };
        fns.SetByteArrayRegion = [](JNIEnv* e, jbyteArray arr, jsize start, jsize len, const jbyte* src) {
            FakeArray* a = reinterpret_cast<FakeArray*>(arr);
            if (start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > a->bytes.size()) {
                FakeJni* j = self(e);
                j->thrownClass = "java/lang/ArrayIndexOutOfBoundsException";
                j->thrownMsg = "region";
                j->pending = true;
                j->throws++;
                return;
            }
            if (len) std::memcpy(a->bytes.data() + start, src, static_cast<size_t>(len));
        };
        holder.env.functions = &fns;
        holder.owner = this;
    }
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    static FakeJni* self(JNIEnv* e) { return reinterpret_cast<EnvHolder*>(e)->owner; }
    JNIEnv* get() { return &holder.env; }
    // What Java would see when the native method returns; cleared for the next call.
    void clear() {
        thrownClass.clear();
        thrownMsg.clear();
        pending = false;
    }
};

static_assert(std::is_standard_layout<EnvHolder>::value, "the environment must start the holder");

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
        saved = ptdl_stream_calls;
        ptdl_stream_calls = &FAKE_CALLS;
        g_stream = &stream;
    }

    void TearDown() override {
        ptdl_stream_calls = saved;
        g_stream = nullptr;
        free(ptdl.nBuf);
        pa_threaded_mainloop_free(mainloop);
    }

    jobject handle() { return reinterpret_cast<jobject>(&ptdl); }

    jint read(FakeArray& a, jint offset, jint len) {
        jni.clear();
        return Java_qor_audio_pulse_PulseTargetDataLine_read(jni.get(), nullptr, handle(),
                                                             reinterpret_cast<jbyteArray>(&a), offset, len);
    }

    jint available() {
        jni.clear();
        return Java_qor_audio_pulse_PulseTargetDataLine_available(jni.get(), nullptr, handle());
    }

    void startCapture() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    void endCapture() {
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }

    pa_threaded_mainloop* mainloop = nullptr;
    PulseMixerProvider pmp;
    PulseTargetDataLine ptdl;
    const CaptureStreamCalls* saved = nullptr;
    FakeStream stream;
    FakeJni jni;
    std::string out, err;
};

TEST_F(CaptureStaging, FragmentLargerThanTheBufferGrowsItAndIsServedBeforeTheNextPeek) {
    Fragment a = data(3000, 1), b = data(500, 2);
    stream.queue = {a, b};
    FakeArray arr(4096);

    startCapture();
    ASSERT_EQ(read(arr, 0, 1000), 1000);
    // Grown to the fragment, which was copied whole and dropped at once.
    EXPECT_EQ(ptdl.nBufSize, 3000);
    EXPECT_TRUE(std::memcmp(ptdl.nBuf, a.bytes.data(), 3000) == 0);
    EXPECT_EQ(ptdl.nBufPos, 1000u);
    EXPECT_EQ(ptdl.nBufAvail, 2000);
    EXPECT_EQ(stream.drops, 1);
    EXPECT_EQ(read(arr, 1000, 1000), 1000);
    EXPECT_EQ(read(arr, 2000, 1000), 1000);
    EXPECT_EQ(stream.peeks, 1) << "the staged fragment is served before the stream is asked again";
    EXPECT_EQ(ptdl.nBufAvail, 0);
    EXPECT_EQ(ptdl.nBufPos, 3000u);
    EXPECT_TRUE(sameBytes(arr.bytes.data(), a.bytes.data(), 3000));

    // The fourth read takes the next fragment; the buffer does not shrink.
    EXPECT_EQ(read(arr, 0, 1000), 500);
    endCapture();
    EXPECT_EQ(stream.peeks, 2);
    EXPECT_EQ(stream.drops, 2);
    EXPECT_EQ(stream.seen, FAKE_STREAM);
    EXPECT_EQ(ptdl.nBufSize, 3000);
    EXPECT_TRUE(sameBytes(arr.bytes.data(), b.bytes.data(), 500));
    EXPECT_EQ(jni.throws, 0);
    EXPECT_EQ(out, "PA: peeked 3000 bytes\nPA: peeked 500 bytes\n");
    EXPECT_EQ(err, "");
}

// What a read with nothing staged does with the stream's next item; in every
// case the data fragment queued afterwards is the next thing delivered.
struct NextItem {
    const char* name;
    bool isHole;       // a hole of `size` bytes; otherwise the stream is empty
    size_t size;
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
    std::string firstOut = testing::internal::GetCapturedStdout();
    std::string firstErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(jni.throws, 0);
    EXPECT_EQ(stream.peeks, 1);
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
    {"Hole512", true, 512, 1, 2048, "PA: peeked 512 bytes\n"},
    {"HoleLargerThanBuffer", true, 4096, 1, 4096, "PA: peeked 4096 bytes\n"},
    {"EmptyStream", false, 0, 0, 2048, "PA: peeked 0 bytes\n"},
};

INSTANTIATE_TEST_SUITE_P(Items, CaptureStagingNextItem, ::testing::ValuesIn(NEXT_ITEMS),
                         [](const ::testing::TestParamInfo<NextItem>& i) { return std::string(i.param.name); });

TEST_F(CaptureStaging, ZeroLengthReadStagesTheFragmentAndTheNextReadServesIt) {
    Fragment a = data(800, 3);
    stream.queue = {a, data(600, 4)};
    FakeArray arr(4096);

    startCapture();
    EXPECT_EQ(read(arr, 0, 0), 0);
    EXPECT_EQ(stream.peeks, 1);
    EXPECT_EQ(stream.drops, 1);
    EXPECT_EQ(ptdl.nBufAvail, 800);
    EXPECT_EQ(ptdl.nBufPos, 0u);
    EXPECT_EQ(read(arr, 0, 4096), 800);
    endCapture();
    EXPECT_EQ(stream.peeks, 1);
    EXPECT_TRUE(sameBytes(arr.bytes.data(), a.bytes.data(), 800));
    EXPECT_EQ(out, "PA: peeked 800 bytes\n");
}

TEST_F(CaptureStaging, ReadReturnsOnlyTheRestOfTheStagedFragment) {
    Fragment a = data(1500, 5), b = data(1500, 6);
    stream.queue = {a, b};
    FakeArray arr(8192);

    startCapture();
    EXPECT_EQ(read(arr, 0, 500), 500);
    EXPECT_EQ(read(arr, 500, 4096), 1000) << "the rest of one fragment, not joined with the next";
    EXPECT_EQ(stream.peeks, 1);
    EXPECT_TRUE(sameBytes(arr.bytes.data(), a.bytes.data(), 1500));
    EXPECT_EQ(arr.bytes[1500], 0x5a);
    EXPECT_EQ(read(arr, 1500, 4096), 1500);
    endCapture();
    EXPECT_TRUE(sameBytes(arr.bytes.data() + 1500, b.bytes.data(), 1500));
    EXPECT_EQ(stream.peeks, 2);
}

TEST_F(CaptureStaging, NegativeLengthNeverMovesTheCountersBack) {
    stream.queue = {data(1000, 7)};
    FakeArray arr(4096);
    startCapture();
    ASSERT_EQ(read(arr, 0, 0), 0);
    ASSERT_EQ(ptdl.nBufAvail, 1000);
    EXPECT_EQ(read(arr, 0, -5), 0);
    EXPECT_EQ(ptdl.nBufAvail, 1000);
    EXPECT_EQ(ptdl.nBufPos, 0u);
    EXPECT_EQ(read(arr, 0, 4096), 1000);
    endCapture();
    EXPECT_EQ(ptdl.nBufAvail, 0);
    EXPECT_EQ(ptdl.nBufPos, 1000u);
}

TEST_F(CaptureStaging, RegionOutsideTheArrayKeepsTheBytesStaged) {
    Fragment a = data(1000, 8);
    stream.queue = {a};
    FakeArray small(100), big(4096);
    startCapture();
    EXPECT_EQ(read(small, 50, 200), 0);
    EXPECT_EQ(jni.thrownClass, "java/lang/ArrayIndexOutOfBoundsException");
    EXPECT_EQ(ptdl.nBufAvail, 1000) << "bytes the caller never got must not be lost";
    EXPECT_EQ(ptdl.nBufPos, 0u);
    EXPECT_EQ(read(big, 0, 4096), 1000);
    endCapture();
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
    testing::internal::CaptureStdout();
    EXPECT_EQ(read(arr, 0, 4096), 3000);
    testing::internal::GetCapturedStdout();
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
    {"LowThirtyTwoBits", 0, (static_cast<size_t>(1) << 32) + 16, 16, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CaptureStagingAvailable, ::testing::ValuesIn(AVAILABLE_CASES),
                         [](const ::testing::TestParamInfo<AvailableCase>& i) { return std::string(i.param.name); });

// A line that holds no stream (never opened, or its open was rejected): no
// call may reach libpulse, whose stream functions abort on a null stream.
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
    Java_qor_audio_pulse_PulseTargetDataLine_flushBegin(jni.get(), nullptr, handle());
    EXPECT_EQ(Java_qor_audio_pulse_PulseTargetDataLine_bytePosition(jni.get(), nullptr, handle()), 0);
    EXPECT_EQ(Java_qor_audio_pulse_PulseTargetDataLine_usecPosition(jni.get(), nullptr, handle()), 0);
    Java_qor_audio_pulse_PulseTargetDataLine_close(jni.get(), nullptr, handle());
    endCapture();
    EXPECT_FALSE(jni.pending);
    EXPECT_EQ(stream.peeks, 0);
    EXPECT_EQ(stream.sizeQueries, 0);
    EXPECT_EQ(arr.bytes[0], 0x5a);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(lockIsFree(mainloop));
}

}  // namespace
