// The upcall procedure against a fake virtual machine: the cases a real JVM
// cannot be made to produce (no VM in the record, attaching that fails, a
// receiver already collected, a thread that is attached already or has an
// exception pending), and the provider's callbacks running on a real
// server's events with such a VM behind them.
#include <gtest/gtest.h>

#include <jni.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "java_bridge.h"
#include "qor_audio_pulse_PulseMixerProvider.h"

extern "C" {
jobject JNICALL Java_qor_audio_pulse_PulseMixerProvider_init(JNIEnv*, jobject, jstring, jstring);
void JNICALL Java_qor_audio_pulse_PulseMixerProvider_connect(JNIEnv*, jobject, jobject);
void JNICALL Java_qor_audio_pulse_PulseMixerProvider_mainLoop(JNIEnv*, jobject, jobject);
void JNICALL Java_qor_audio_pulse_PulseMixerProvider_disconnect(JNIEnv*, jobject, jobject);
void JNICALL Java_qor_audio_pulse_PulseMixerProvider_mainLoopQuit(JNIEnv*, jobject, jobject);
void JNICALL Java_qor_audio_pulse_PulseMixerProvider_enumerateCards(JNIEnv*, jobject, jobject);
void JNICALL Java_qor_audio_pulse_PulseMixerProvider_release(JNIEnv*, jobject, jobject);
}

namespace {

// ---------------------------------------------------------------------------
// The fake virtual machine

// Distinct addresses that stand for Java objects and references.
char objectToken, objectWeakToken, classToken, classGlobalToken, exceptionClassToken, exceptionWeakToken;
jobject const OBJECT = reinterpret_cast<jobject>(&objectToken);
jweak const OBJECT_WEAK = reinterpret_cast<jweak>(&objectWeakToken);
jclass const CLASS = reinterpret_cast<jclass>(&classToken);
jclass const CLASS_GLOBAL = reinterpret_cast<jclass>(&classGlobalToken);
jclass const EXCEPTION_CLASS = reinterpret_cast<jclass>(&exceptionClassToken);
jweak const EXCEPTION_WEAK = reinterpret_cast<jweak>(&exceptionWeakToken);

thread_local bool attached = false;

struct DirectBuffer {
    void* address;
    jlong capacity;
};

struct FakeJvm {
    // What the VM does.
    bool attachFails = false;
    bool exceptionPending = false;  // on a thread that is attached already
    bool objectCollected = false;   // the weak reference to the object is cleared
    std::set<std::string> missingMethods;

    // What happened. Counters are touched from the event thread too.
    std::atomic<int> getEnv{0}, attachAttempts{0}, attaches{0}, detaches{0}, attachArgs{0};
    std::atomic<int> pushes{0}, pops{0}, detachedUse{0}, weakClassLookups{0};
    std::atomic<int> weakRefs{0}, weakDeletes{0}, globalRefs{0}, globalDeletes{0}, throws{0};

    std::mutex mutex;
    std::vector<std::string> calls;       // upcalls: "name" or "name arg ..."
    std::deque<std::string> strings;      // the jstrings handed out
    std::deque<std::string> methodIds;    // "name\nsig" per jmethodID
    std::deque<DirectBuffer> buffers;

    JNINativeInterface_ envTable{};
    JNIInvokeInterface_ vmTable{};
    JNIEnv env{};
    JavaVM vm{};

    FakeJvm();

    jstring newString(const char* s) {
        std::lock_guard<std::mutex> l(mutex);
        strings.emplace_back(s);
        return reinterpret_cast<jstring>(&strings.back());
    }
    std::vector<std::string> callsSoFar() {
        std::lock_guard<std::mutex> l(mutex);
        return calls;
    }
};

FakeJvm* jvm = nullptr;  // the JNI functions reach their VM through this

void use() {
    if (!attached) jvm->detachedUse++;
}

std::string str(jstring s) {
    return s ? *reinterpret_cast<std::string*>(s) : std::string("(null)");
}

// Invocation interface
jint JNICALL fakeGetEnv(JavaVM*, void** penv, jint) {
    jvm->getEnv++;
    if (attached) {
        *penv = &jvm->env;
        return JNI_OK;
    }
    *penv = nullptr;
    return JNI_EDETACHED;
}

jint JNICALL fakeAttach(JavaVM*, void** penv, void* args) {
    jvm->attachAttempts++;
    if (args) jvm->attachArgs++;
    if (jvm->attachFails) return JNI_ERR;
    attached = true;
    jvm->attaches++;
    *penv = &jvm->env;
    return JNI_OK;
}

jint JNICALL fakeDetach(JavaVM*) {
    if (!attached) jvm->detachedUse++;
    attached = false;
    jvm->detaches++;
    return JNI_OK;
}

// Environment
jboolean JNICALL fakeExceptionCheck(JNIEnv*) {
    use();
    return jvm->exceptionPending ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL fakePushLocalFrame(JNIEnv*, jint) {
    use();
    jvm->pushes++;
    return JNI_OK;
}

jobject JNICALL fakePopLocalFrame(JNIEnv*, jobject) {
    use();
    jvm->pops++;
    return nullptr;
}

jobject JNICALL fakeNewLocalRef(JNIEnv*, jobject ref) {
    use();
    if (ref == OBJECT_WEAK) return jvm->objectCollected ? nullptr : OBJECT;
    if (ref == EXCEPTION_WEAK) return EXCEPTION_CLASS;
    return ref;
}

void JNICALL fakeDeleteLocalRef(JNIEnv*, jobject) {}

jclass JNICALL fakeGetObjectClass(JNIEnv*, jobject obj) {
    use();
    if (obj == OBJECT_WEAK) jvm->weakClassLookups++;  // crashes a real JVM once the object is gone
    return obj == OBJECT ? CLASS : nullptr;
}

jmethodID JNICALL fakeGetMethodID(JNIEnv*, jclass, const char* name, const char* sig) {
    use();
    if (jvm->missingMethods.count(name)) return nullptr;
    std::lock_guard<std::mutex> l(jvm->mutex);
    jvm->methodIds.push_back(std::string(name) + "\n" + sig);
    return reinterpret_cast<jmethodID>(&jvm->methodIds.back());
}

void JNICALL fakeCallVoidMethodV(JNIEnv*, jobject obj, jmethodID mid, va_list args) {
    use();
    const std::string& id = *reinterpret_cast<std::string*>(mid);
    std::string name = id.substr(0, id.find('\n'));
    std::string sig = id.substr(id.find('\n') + 1);
    std::string call = name;
    if (obj != OBJECT && obj != OBJECT_WEAK) call += " (wrong receiver)";
    if (sig == "(I)V") {
        call += " " + std::to_string(va_arg(args, jint));
    } else if (sig == "(ILjava/lang/String;Ljava/lang/String;)V") {
        jint index = va_arg(args, jint);
        jstring a = va_arg(args, jstring);
        jstring b = va_arg(args, jstring);
        call += " " + std::to_string(index) + " " + str(a) + " | " + str(b);
    } else if (sig != "()V") {
        call += " (signature " + sig + ")";
    }
    std::lock_guard<std::mutex> l(jvm->mutex);
    jvm->calls.push_back(call);
}

void JNICALL fakeCallVoidMethod(JNIEnv* env, jobject obj, jmethodID mid, ...) {
    va_list args;
    va_start(args, mid);
    fakeCallVoidMethodV(env, obj, mid, args);
    va_end(args);
}

jstring JNICALL fakeNewStringUTF(JNIEnv*, const char* utf) {
    use();
    return jvm->newString(utf);
}

const char* JNICALL fakeGetStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy) {
    use();
    if (isCopy) *isCopy = JNI_FALSE;
    return reinterpret_cast<std::string*>(s)->c_str();
}

void JNICALL fakeReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}

jclass JNICALL fakeFindClass(JNIEnv*, const char* name) {
    use();
    return std::strcmp(name, "qor/audio/pulse/PulseException") == 0 ? EXCEPTION_CLASS : nullptr;
}

jint JNICALL fakeGetJavaVM(JNIEnv*, JavaVM** vm) {
    use();
    *vm = &jvm->vm;
    return JNI_OK;
}

jweak JNICALL fakeNewWeakGlobalRef(JNIEnv*, jobject obj) {
    use();
    jvm->weakRefs++;
    if (obj == OBJECT) return OBJECT_WEAK;
    if (obj == EXCEPTION_CLASS) return EXCEPTION_WEAK;
    return obj;
}

void JNICALL fakeDeleteWeakGlobalRef(JNIEnv*, jweak) {
    use();
    jvm->weakDeletes++;
}

jobject JNICALL fakeNewGlobalRef(JNIEnv*, jobject obj) {
    use();
    jvm->globalRefs++;
    return obj == CLASS ? CLASS_GLOBAL : obj;
}

void JNICALL fakeDeleteGlobalRef(JNIEnv*, jobject) {
    use();
    jvm->globalDeletes++;
}

jobject JNICALL fakeNewDirectByteBuffer(JNIEnv*, void* address, jlong capacity) {
    use();
    std::lock_guard<std::mutex> l(jvm->mutex);
    jvm->buffers.push_back({address, capacity});
    return reinterpret_cast<jobject>(&jvm->buffers.back());
}

void* JNICALL fakeGetDirectBufferAddress(JNIEnv*, jobject buf) {
    use();
    return reinterpret_cast<DirectBuffer*>(buf)->address;
}

jint JNICALL fakeThrowNew(JNIEnv*, jclass, const char*) {
    use();
    jvm->throws++;
    return JNI_OK;
}

FakeJvm::FakeJvm() {
    vmTable.GetEnv = fakeGetEnv;
    vmTable.AttachCurrentThread = fakeAttach;
    vmTable.DetachCurrentThread = fakeDetach;
    vm.functions = &vmTable;

    envTable.ExceptionCheck = fakeExceptionCheck;
    envTable.PushLocalFrame = fakePushLocalFrame;
    envTable.PopLocalFrame = fakePopLocalFrame;
    envTable.NewLocalRef = fakeNewLocalRef;
    envTable.DeleteLocalRef = fakeDeleteLocalRef;
    envTable.GetObjectClass = fakeGetObjectClass;
    envTable.GetMethodID = fakeGetMethodID;
    envTable.CallVoidMethod = fakeCallVoidMethod;
    envTable.CallVoidMethodV = fakeCallVoidMethodV;
    envTable.NewStringUTF = fakeNewStringUTF;
    envTable.GetStringUTFChars = fakeGetStringUTFChars;
    envTable.ReleaseStringUTFChars = fakeReleaseStringUTFChars;
    envTable.FindClass = fakeFindClass;
    envTable.GetJavaVM = fakeGetJavaVM;
    envTable.NewWeakGlobalRef = fakeNewWeakGlobalRef;
    envTable.DeleteWeakGlobalRef = fakeDeleteWeakGlobalRef;
    envTable.NewGlobalRef = fakeNewGlobalRef;
    envTable.DeleteGlobalRef = fakeDeleteGlobalRef;
    envTable.NewDirectByteBuffer = fakeNewDirectByteBuffer;
    envTable.GetDirectBufferAddress = fakeGetDirectBufferAddress;
    envTable.ThrowNew = fakeThrowNew;
    env.functions = &envTable;
}

class FakeJvmTest : public ::testing::Test {
protected:
    FakeJvm fake;
    void SetUp() override {
        jvm = &fake;
        attached = false;
    }
    void TearDown() override {
        attached = false;
        jvm = nullptr;
    }
};

// ---------------------------------------------------------------------------
// The procedure itself, driven directly

enum class Variant { CONTEXT, LIST, LINE };
enum class Thread { NO_VM, DETACHED, ATTACH_FAILS, ATTACHED, ATTACHED_WITH_EXCEPTION };

struct Case {
    const char* name;
    Variant variant;
    Thread thread;
    bool collected;
    const char* missing;  // method the class lacks, or null
    int calls;            // upcalls made: 0 or 1
    int attaches, detaches;
    const char* err;      // expected standard error; null: not compared
    const char* out;      // expected standard output; null: not compared
};

std::ostream& operator<<(std::ostream& o, const Case& c) {
    return o << c.name;
}

const char* const ATTACH_MSG = "Could not attach PA callback thread to JVM!";

const Case CASES[] = {
    {"context_no_vm", Variant::CONTEXT, Thread::NO_VM, false, nullptr, 0, 0, 0, "", ""},
    {"list_no_vm", Variant::LIST, Thread::NO_VM, false, nullptr, 0, 0, 0, "", ""},
    {"line_no_vm", Variant::LINE, Thread::NO_VM, false, nullptr, 0, 0, 0, "", ""},
    {"context_attach_fails", Variant::CONTEXT, Thread::ATTACH_FAILS, false, nullptr, 0, 0, 0, ATTACH_MSG, ""},
    {"list_attach_fails", Variant::LIST, Thread::ATTACH_FAILS, false, nullptr, 0, 0, 0, ATTACH_MSG, ""},
    {"line_attach_fails", Variant::LINE, Thread::ATTACH_FAILS, false, nullptr, 0, 0, 0, "", ""},
    {"context_attaches_and_detaches", Variant::CONTEXT, Thread::DETACHED, false, nullptr, 1, 1, 1, "", ""},
    {"list_attaches_and_detaches", Variant::LIST, Thread::DETACHED, false, nullptr, 1, 1, 1, "", ""},
    {"line_attaches_and_detaches", Variant::LINE, Thread::DETACHED, false, nullptr, 1, 1, 1, "", ""},
    {"context_on_attached_thread", Variant::CONTEXT, Thread::ATTACHED, false, nullptr, 1, 0, 0, "", ""},
    {"line_on_attached_thread", Variant::LINE, Thread::ATTACHED, false, nullptr, 1, 0, 0, "", ""},
    {"context_exception_pending", Variant::CONTEXT, Thread::ATTACHED_WITH_EXCEPTION, false, nullptr, 0, 0, 0, "", ""},
    {"line_exception_pending", Variant::LINE, Thread::ATTACHED_WITH_EXCEPTION, false, nullptr, 0, 0, 0, "", ""},
    {"context_object_collected", Variant::CONTEXT, Thread::DETACHED, true, nullptr, 0, 1, 1, nullptr, nullptr},
    {"line_object_collected", Variant::LINE, Thread::DETACHED, true, nullptr, 0, 1, 1, nullptr, nullptr},
    {"context_method_missing", Variant::CONTEXT, Thread::DETACHED, false, "contextReady", 0, 1, 1,
     "Method not found: contextReady", ""},
    {"list_method_missing", Variant::LIST, Thread::DETACHED, false, "sinkInfoListEnd", 0, 1, 1, "Method not found!", ""},
    {"line_method_missing", Variant::LINE, Thread::DETACHED, false, "drained", 0, 1, 1, "Method not found!", ""},
};

class UpcallProcedure : public FakeJvmTest, public ::testing::WithParamInterface<Case> {};

// One upcall as the callbacks make it: the provider's on the cached class,
// the lines' through bridge_line_upcall.
UpcallOutcome upcall(const Case& c, JavaVM* vm) {
    if (c.variant == Variant::LINE)
        return bridge_line_upcall(vm, OBJECT_WEAK, stderr, "drained", "(I)V", true, 1);
    const char* method = c.variant == Variant::CONTEXT ? "contextReady" : "sinkInfoListEnd";
    Upcall up(vm, OBJECT_WEAK, CLASS_GLOBAL, c.variant == Variant::CONTEXT ? UPCALL_CONTEXT : UPCALL_LIST);
    if (up.ready()) up.call(up.method(method, "()V"));
    return up.outcome();
}

TEST_P(UpcallProcedure, Outcome) {
    const Case& c = GetParam();
    fake.attachFails = c.thread == Thread::ATTACH_FAILS;
    fake.objectCollected = c.collected;
    if (c.missing) fake.missingMethods.insert(c.missing);
    if (c.thread == Thread::ATTACHED || c.thread == Thread::ATTACHED_WITH_EXCEPTION) attached = true;
    fake.exceptionPending = c.thread == Thread::ATTACHED_WITH_EXCEPTION;
    JavaVM* vm = c.thread == Thread::NO_VM ? nullptr : &fake.vm;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UpcallOutcome outcome = upcall(c, vm);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(static_cast<size_t>(c.calls), fake.callsSoFar().size());
    EXPECT_EQ(c.attaches, fake.attaches.load());
    EXPECT_EQ(c.detaches, fake.detaches.load());
    if (c.err) {
        EXPECT_EQ(c.err, err);
    }
    if (c.out) {
        EXPECT_EQ(c.out, out);
    }
    // Local frames balanced, no JNI use from a thread that is not attached,
    // no class lookup through the weak reference, no thread names or groups.
    EXPECT_EQ(fake.pushes.load(), fake.pops.load());
    EXPECT_EQ(0, fake.detachedUse.load());
    EXPECT_EQ(0, fake.weakClassLookups.load());
    EXPECT_EQ(0, fake.attachArgs.load());
    if (c.thread == Thread::NO_VM) {
        EXPECT_EQ(0, fake.getEnv.load());
    }
    if (c.thread == Thread::ATTACHED_WITH_EXCEPTION) {
        EXPECT_EQ(0, fake.pushes.load()) << "JNI calls with an exception pending";
    }
    // A thread that was attached before stays attached; one attached here is detached.
    EXPECT_EQ(c.thread == Thread::ATTACHED || c.thread == Thread::ATTACHED_WITH_EXCEPTION, attached);

    if (c.calls) {
        EXPECT_EQ(UPCALL_DONE, outcome);
        std::string expected = c.variant == Variant::LINE ? "drained 1"
                               : c.variant == Variant::CONTEXT ? "contextReady" : "sinkInfoListEnd";
        EXPECT_EQ(std::vector<std::string>{expected}, fake.callsSoFar());
    } else if (c.thread == Thread::NO_VM) {
        EXPECT_EQ(UPCALL_SKIPPED, outcome);
    } else if (c.thread == Thread::ATTACH_FAILS || c.missing) {
        EXPECT_EQ(UPCALL_FAILED, outcome);
    }
}

INSTANTIATE_TEST_SUITE_P(Bridge, UpcallProcedure, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A failed attach or lookup leaves nothing behind: the next upcall on the
// same thread attaches afresh and is made.
Case plain(Variant v) {
    return {"", v, Thread::DETACHED, false, nullptr, 0, 0, 0, nullptr, nullptr};
}

TEST_F(FakeJvmTest, NextUpcallAfterFailuresWorks) {
    testing::internal::CaptureStderr();
    fake.attachFails = true;
    EXPECT_EQ(UPCALL_FAILED, upcall(plain(Variant::CONTEXT), &fake.vm));
    EXPECT_EQ(UPCALL_FAILED, upcall(plain(Variant::LIST), &fake.vm));
    fake.attachFails = false;
    fake.missingMethods = {"drained"};
    EXPECT_EQ(UPCALL_FAILED, upcall(plain(Variant::LINE), &fake.vm));
    fake.missingMethods.clear();
    EXPECT_EQ(UPCALL_DONE, upcall(plain(Variant::LINE), &fake.vm));
    // Messages without line ends share one line.
    EXPECT_EQ(std::string(ATTACH_MSG) + ATTACH_MSG + "Method not found!", testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>{"drained 1"}, fake.callsSoFar());
    EXPECT_EQ(2, fake.attaches.load());
    EXPECT_EQ(2, fake.detaches.load());
    EXPECT_FALSE(attached);
}

// ---------------------------------------------------------------------------
// The provider's callbacks on a real server's events, with the fake VM

bool waitFor(const std::function<bool()>& done, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The server's devices, listed on the provider's own context after the
// provider's lists: when they are complete, so are the provider's.
struct Listing {
    std::vector<std::string> sourceCalls;  // what sourceInfo should report
    int sources = 0, sinks = 0;
    std::vector<std::string> sinkCalls;
    std::atomic<bool> done{false};
};

void listSource(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    Listing* l = static_cast<Listing*>(userdata);
    if (eol) return;
    l->sources++;
    bool pcm = false;
    for (unsigned k = 0; k < i->n_formats; k++) pcm = pcm || i->formats[k]->encoding == PA_ENCODING_PCM;
    if (pcm && i->monitor_of_sink == PA_INVALID_INDEX)
        l->sourceCalls.push_back("sourceInfo " + std::to_string(i->index) + " " + i->name + " | " + i->description);
}

void listSink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    Listing* l = static_cast<Listing*>(userdata);
    if (eol) {
        l->done = true;
        return;
    }
    l->sinks++;
    l->sinkCalls.push_back("sinkInfo " + std::to_string(i->index) + " " + i->name + " | " + i->description);
}

enum class Mode { NORMAL, NO_VM, ATTACH_FAILS, METHODS_MISSING };

struct Captured {
    std::string out, err;
    Listing listing;
};

std::string stateLines(std::initializer_list<int> states) {
    std::string s;
    for (int n : states) s += "PA: context state callback " + std::to_string(n) + "\n";
    return s;
}

class ProviderCallbacks : public FakeJvmTest {
protected:
    // init, mainLoop, connect, wait until ready, enumerateCards, wait for
    // the lists, disconnect, mainLoopQuit, release: all through the exported
    // functions, the test's thread acting as the Java thread.
    void run(Mode mode, Captured& r) {
        JNIEnv* env = &fake.env;
        attached = true;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        jobject h = Java_qor_audio_pulse_PulseMixerProvider_init(env, OBJECT, fake.newString("qor-fake-jvm"), nullptr);
        ASSERT_NE(nullptr, h);
        PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(reinterpret_cast<DirectBuffer*>(h)->address);
        EXPECT_EQ(static_cast<jlong>(sizeof(PulseMixerProvider)), reinterpret_cast<DirectBuffer*>(h)->capacity);
        if (mode == Mode::NO_VM) pmp->javaVM = nullptr;
        fake.attachFails = mode == Mode::ATTACH_FAILS;
        if (mode == Mode::METHODS_MISSING) fake.missingMethods = {"contextReady", "sinkInfo"};

        Java_qor_audio_pulse_PulseMixerProvider_mainLoop(env, OBJECT, h);
        Java_qor_audio_pulse_PulseMixerProvider_connect(env, OBJECT, h);
        bool ready = waitFor([&] {
            pa_threaded_mainloop_lock(pmp->paMainloop);
            pa_context_state_t s = pa_context_get_state(pmp->paCtx);
            pa_threaded_mainloop_unlock(pmp->paMainloop);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        Java_qor_audio_pulse_PulseMixerProvider_enumerateCards(env, OBJECT, h);
        pa_threaded_mainloop_lock(pmp->paMainloop);
        pa_operation* ops[2] = {pa_context_get_source_info_list(pmp->paCtx, listSource, &r.listing),
                                pa_context_get_sink_info_list(pmp->paCtx, listSink, &r.listing)};
        pa_threaded_mainloop_unlock(pmp->paMainloop);
        for (pa_operation* op : ops)
            if (op) pa_operation_unref(op);
        bool listed = waitFor([&] { return r.listing.done.load(); });

        Java_qor_audio_pulse_PulseMixerProvider_disconnect(env, OBJECT, h);
        Java_qor_audio_pulse_PulseMixerProvider_mainLoopQuit(env, OBJECT, h);
        Java_qor_audio_pulse_PulseMixerProvider_release(env, OBJECT, h);
        r.err = testing::internal::GetCapturedStderr();
        r.out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ready) << "the context did not become ready";
        ASSERT_TRUE(listed) << "the device lists did not arrive";

        EXPECT_TRUE(attached) << "the Java thread was detached";
        EXPECT_EQ(0, fake.detachedUse.load());
        EXPECT_EQ(0, fake.throws.load());
        EXPECT_EQ(fake.pushes.load(), fake.pops.load());
        EXPECT_EQ(fake.weakRefs.load(), fake.weakDeletes.load()) << "weak global references left";
        EXPECT_EQ(fake.globalRefs.load(), fake.globalDeletes.load()) << "global references left";
    }

    void SetUp() override {
        FakeJvmTest::SetUp();
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test server (scripts/run-tests sets PULSE_SERVER)";
    }
};

TEST_F(ProviderCallbacks, EachCallbackAttachesOnceAndDetachesOnce) {
    Captured r;
    run(Mode::NORMAL, r);
    std::vector<std::string> expected = {"contextReady"};
    expected.insert(expected.end(), r.listing.sourceCalls.begin(), r.listing.sourceCalls.end());
    expected.push_back("sourceInfoListEnd");
    expected.insert(expected.end(), r.listing.sinkCalls.begin(), r.listing.sinkCalls.end());
    expected.push_back("sinkInfoListEnd");
    EXPECT_EQ(expected, fake.callsSoFar());
    // ready, every source and its end, every sink and its end
    int callbacks = 1 + r.listing.sources + 1 + r.listing.sinks + 1;
    EXPECT_EQ(callbacks, fake.attaches.load());
    EXPECT_EQ(callbacks, fake.detaches.load());
    EXPECT_EQ("", r.err);
    std::string connected = stateLines({1, 1, 2, 2, 3, 3, 4}) + "PA: Context ready\n";
    EXPECT_EQ(connected, r.out.substr(0, connected.size()));
    EXPECT_EQ(stateLines({6, 6}), r.out.substr(r.out.size() - stateLines({6, 6}).size()));
}

TEST_F(ProviderCallbacks, RecordWithoutVmPrintsStateLinesOnly) {
    Captured r;
    run(Mode::NO_VM, r);
    EXPECT_EQ(std::vector<std::string>{}, fake.callsSoFar());
    EXPECT_EQ(0, fake.getEnv.load());
    EXPECT_EQ("", r.err);
    // The list callbacks print nothing without a VM; the ready line still comes.
    EXPECT_EQ(stateLines({1, 1, 2, 2, 3, 3, 4}) + "PA: Context ready\n" + stateLines({6, 6}), r.out);
}

TEST_F(ProviderCallbacks, AttachFailingInEveryCallback) {
    Captured r;
    run(Mode::ATTACH_FAILS, r);
    int callbacks = 1 + r.listing.sources + 1 + r.listing.sinks + 1;
    EXPECT_EQ(std::vector<std::string>{}, fake.callsSoFar());
    EXPECT_EQ(callbacks, fake.attachAttempts.load());
    EXPECT_EQ(0, fake.detaches.load());
    std::string err;
    for (int i = 0; i < callbacks; i++) err += ATTACH_MSG;
    EXPECT_EQ(err, r.err);
    // No ready line, no device lines.
    EXPECT_EQ(stateLines({1, 1, 2, 2, 3, 3, 4, 6, 6}), r.out);
}

TEST_F(ProviderCallbacks, MissingMethodsAreReportedAndTheOthersStillCalled) {
    Captured r;
    run(Mode::METHODS_MISSING, r);
    std::vector<std::string> expected = r.listing.sourceCalls;
    expected.push_back("sourceInfoListEnd");
    expected.push_back("sinkInfoListEnd");
    EXPECT_EQ(expected, fake.callsSoFar());
    int callbacks = 1 + r.listing.sources + 1 + r.listing.sinks + 1;
    EXPECT_EQ(callbacks, fake.attaches.load());
    EXPECT_EQ(callbacks, fake.detaches.load());
    std::string err = "Method not found: contextReady";
    for (int i = 0; i < r.listing.sinks; i++) err += "Method not found!";
    EXPECT_EQ(err, r.err);
}

}  // namespace
