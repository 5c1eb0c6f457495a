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
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_jni.h"
#include "java_bridge.h"
#include "qor_audio_pulse_PulseMixerProvider.h"
#include "qor_jni/qor_audio_pulse_PulseMixerProvider.h"

namespace {

using fake_jni::attached;
using fake_jni::set_attached;
using fake_jni::CLASS_GLOBAL;
using fake_jni::DirectBuffer;
using fake_jni::FakeJni;
using fake_jni::OBJECT;
using fake_jni::OBJECT_WEAK;

// Gives each test its own fake VM. The attached mark is not a member of fake, so it is cleared on
// both sides of a test: one left set would make the next upcall find its thread attached and skip
// the attach that the test counts.
class FakeJvmTest : public ::testing::Test {
protected:
    FakeJni fake;
    void SetUp() override { set_attached(false); }
    void TearDown() override { set_attached(false); }
};

// ---------------------------------------------------------------------------
// The procedure itself, driven directly

enum class Variant { CONTEXT, LIST, LINE };
// NO_VM passes a null JavaVM. The last two both start with the thread marked attached and differ
// only in an exception already pending.
enum class Thread { NO_VM, DETACHED, ATTACH_FAILS, ATTACHED, ATTACHED_WITH_EXCEPTION };

struct Case {
    const char* name;
    Variant variant;
    Thread thread;
    bool collected;
    const char* missing;  // method the class lacks, or null
    int calls;            // upcalls made: 0 or 1
    // Attaches that succeeded: a refused one counts 0 here, and then there is nothing to detach
    // either.
    int attaches, detaches;
    const char* err;      // expected standard error; null: not compared
    const char* out;      // expected standard output; null: not compared
};

// googletest prints a failing parameter through this; without it, it would dump the bytes of the
// struct.
std::ostream& operator<<(std::ostream& o, const Case& c) {
    return o << c.name;
}

// No line end: several of these in a row run together, and the tests below compare them that way.
const char* const ATTACH_MSG = "Could not attach PA callback thread to JVM!";

// A row's counts follow from where the upcall stops. context_method_missing attaches (1), finds no
// method, makes no call (0) and must still detach (1). On a thread attached before, both counts
// are 0, as it is not the upcall's to detach. When attaching fails, the provider's two variants
// report it and the line's stays silent.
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

// One upcall as the callbacks make it: the provider's on the cached class,
// the lines' through bridge_line_upcall.
UpcallOutcome upcall(const Case& c, JavaVM* vm, Diagnostics d = SPOKEN) {
    // The last 1 is the int that (I)V takes; the fake records the call with it, as "drained 1".
    if (c.variant == Variant::LINE)
        return bridge_line_upcall(vm, OBJECT_WEAK, Channel::ERR, d, "drained", "(I)V", true, 1);
    const char* method = c.variant == Variant::CONTEXT ? "contextReady" : "sinkInfoListEnd";
    Upcall up(vm, OBJECT_WEAK, CLASS_GLOBAL, d);
    // Without a usable environment the lookup is left out as well, and outcome() tells a skipped
    // upcall from a failed one. NAMED puts the method's name in the report, PLAIN gives only
    // "Method not found!".
    if (up.ready())
        up.call(up.method(method, "()V", c.variant == Variant::CONTEXT ? MissingMethod::NAMED : MissingMethod::PLAIN));
    return up.outcome();
}

class UpcallProcedure : public FakeJvmTest, public ::testing::WithParamInterface<Case> {
protected:
    // The case's upcall with the diagnostics given: quiet, the same steps
    // and outcome with nothing written.
    void check(Diagnostics d);
};

TEST_P(UpcallProcedure, Outcome) {
    check(SPOKEN);
}

TEST_P(UpcallProcedure, QuietOutcome) {
    check(QUIET);
}

void UpcallProcedure::check(Diagnostics d) {
    const Case& c = GetParam();
    fake.attachFails = c.thread == Thread::ATTACH_FAILS;
    fake.objectCollected = c.collected;
    if (c.missing) fake.missingMethods.insert(c.missing);
    // An exception can be pending only on an attached thread, so that case sets the mark too.
    if (c.thread == Thread::ATTACHED || c.thread == Thread::ATTACHED_WITH_EXCEPTION) set_attached(true);
    fake.pending = c.thread == Thread::ATTACHED_WITH_EXCEPTION;
    JavaVM* vm = c.thread == Thread::NO_VM ? nullptr : fake.vm();

    // Only the upcall runs under capture. The checks wait until it has ended, because googletest
    // writes failures to standard output, where they would be swallowed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UpcallOutcome outcome = upcall(c, vm, d);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(static_cast<size_t>(c.calls), fake.callsSoFar().size());
    EXPECT_EQ(c.attaches, fake.attaches.load());
    EXPECT_EQ(c.detaches, fake.detaches.load());
    if (!d.speaks()) {
        EXPECT_EQ("", err);
        EXPECT_EQ("", out);
    }
    if (d.speaks() && c.err) {
        EXPECT_EQ(c.err, err);
    }
    if (d.speaks() && c.out) {
        EXPECT_EQ(c.out, out);
    }
    // Every local reference deleted, no JNI use from a thread that is not
    // attached, no class lookup through the weak reference, no thread names
    // or groups.
    EXPECT_EQ(fake.localRefs.load(), fake.localDeletes.load());
    EXPECT_EQ(0, fake.detachedUse.load());
    EXPECT_EQ(0, fake.weakClassLookups.load());
    EXPECT_EQ(0, fake.attachArgs.load());
    // A null VM must be noticed before anything is asked of it.
    if (c.thread == Thread::NO_VM) {
        EXPECT_EQ(0, fake.getEnv.load());
    }
    // JNI permits only a few functions while an exception is pending, so the upcall has to back
    // off before its lookups, not just before the call.
    if (c.thread == Thread::ATTACHED_WITH_EXCEPTION) {
        EXPECT_EQ(0, fake.pendingUse.load()) << "JNI calls with an exception pending";
    }
    // A thread that was attached before stays attached; one attached here is detached.
    EXPECT_EQ(c.thread == Thread::ATTACHED || c.thread == Thread::ATTACHED_WITH_EXCEPTION, attached());

    // A missing method counts as failed, like a refused attach, while having no VM counts as
    // skipped. Rows with a collected receiver or a pending exception match no branch: for them
    // only the counts above are checked, not the outcome.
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

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. The 18 rows run under both tests, 36 in all.
INSTANTIATE_TEST_SUITE_P(Bridge, UpcallProcedure, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A failed attach or lookup leaves nothing behind: the next upcall on the
// same thread attaches afresh and is made.
Case plain(Variant v) {
    // upcall reads only the variant; the other fields are fillers, and the test sets the VM's
    // behaviour on fake itself.
    return {"", v, Thread::DETACHED, false, nullptr, 0, 0, 0, nullptr, nullptr};
}

TEST_F(FakeJvmTest, NextUpcallAfterFailuresWorks) {
    testing::internal::CaptureStderr();
    fake.attachFails = true;
    EXPECT_EQ(UPCALL_FAILED, upcall(plain(Variant::CONTEXT), fake.vm()));
    EXPECT_EQ(UPCALL_FAILED, upcall(plain(Variant::LIST), fake.vm()));
    fake.attachFails = false;
    fake.missingMethods = {"drained"};
    EXPECT_EQ(UPCALL_FAILED, upcall(plain(Variant::LINE), fake.vm()));
    fake.missingMethods.clear();
    EXPECT_EQ(UPCALL_DONE, upcall(plain(Variant::LINE), fake.vm()));
    // Messages without line ends share one line.
    EXPECT_EQ(std::string(ATTACH_MSG) + ATTACH_MSG + "Method not found!", testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>{"drained 1"}, fake.callsSoFar());
    // The two refused attaches are not counted. The line upcall that lacked its method and the one
    // that succeeded attached and detached once each, which makes 2.
    EXPECT_EQ(2, fake.attaches.load());
    EXPECT_EQ(2, fake.detaches.load());
    EXPECT_FALSE(attached());
}

// ---------------------------------------------------------------------------
// The provider's callbacks on a real server's events, with the fake VM

bool waitFor(const std::function<bool()>& done, int seconds = 20) {
    // The steady clock keeps the time limit right when the system's time is changed meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tried before the deadline, so one that already holds succeeds without a
    // sleep.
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
    // Everything the server lists, including sources left out of sourceCalls: the provider's
    // callback attaches for those too.
    int sources = 0, sinks = 0;
    std::vector<std::string> sinkCalls;
    // Set last, on the main loop's thread. The test's thread reads the plain fields only after
    // seeing it true, which makes their values visible there.
    std::atomic<bool> done{false};
};

void listSource(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    Listing* l = static_cast<Listing*>(userdata);
    // At the end of the list i points to no device, so this comes before any use of it. The end
    // sets nothing, as the sink list is still to come.
    if (eol) return;
    l->sources++;
    bool pcm = false;
    for (unsigned k = 0; k < i->n_formats; k++) pcm = pcm || i->formats[k]->encoding == PA_ENCODING_PCM;
    // Only a source that offers PCM and is not a sink's monitor should be reported. A monitor of
    // sink 0 has monitor_of_sink 0, not PA_INVALID_INDEX, so it is counted above but not expected
    // as a call.
    if (pcm && i->monitor_of_sink == PA_INVALID_INDEX)
        l->sourceCalls.push_back("sourceInfo " + std::to_string(i->index) + " " + i->name + " | " + i->description);
}

void listSink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    Listing* l = static_cast<Listing*>(userdata);
    if (eol) {
        // The sink list is requested second, so its end means that both lists are complete.
        l->done = true;
        return;
    }
    l->sinks++;
    l->sinkCalls.push_back("sinkInfo " + std::to_string(i->index) + " " + i->name + " | " + i->description);
}

// What is broken for a run: the record's VM pointer, attaching, or two of the Java methods. The
// server side works in each, so the device lists still arrive.
enum class Mode { NORMAL, NO_VM, ATTACH_FAILS, METHODS_MISSING };

struct Captured {
    std::string out, err;
    Listing listing;
};

// The lines the state callback prints, one per number: {6, 6} gives the same line twice, each with
// its line end.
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
        JNIEnv* env = fake.env();
        // The mark is for this thread, which plays the Java side. The callbacks run on the main
        // loop's own thread and still have to attach, as the tests' counts require.
        set_attached(true);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        jobject h = Java_qor_audio_pulse_PulseMixerProvider_init(env, OBJECT, fake.newString("qor-fake-jvm"), nullptr);
        ASSERT_NE(nullptr, h);
        // The handle is the fake's direct buffer, and its address is the native record, which the
        // test changes and reads directly.
        PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(reinterpret_cast<DirectBuffer*>(h)->address);
        EXPECT_EQ(static_cast<jlong>(sizeof(PulseMixerProvider)), reinterpret_cast<DirectBuffer*>(h)->capacity);
        // The faults are planted after init and before connect: init runs on a working VM, and no
        // context callback sees the change halfway.
        if (mode == Mode::NO_VM) pmp->javaVM = nullptr;
        fake.attachFails = mode == Mode::ATTACH_FAILS;
        // Names match whole, so sinkInfoListEnd is still found while sinkInfo is missing.
        if (mode == Mode::METHODS_MISSING) fake.missingMethods = {"contextReady", "sinkInfo"};

        Java_qor_audio_pulse_PulseMixerProvider_mainLoop(env, OBJECT, h);
        Java_qor_audio_pulse_PulseMixerProvider_connect(env, OBJECT, h);
        bool ready = waitFor([&] {
            // The main loop's thread changes the context's state, so it is read under the loop's
            // lock.
            pa_threaded_mainloop_lock(pmp->paMainloop);
            pa_context_state_t s = pa_context_get_state(pmp->paCtx);
            pa_threaded_mainloop_unlock(pmp->paMainloop);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        Java_qor_audio_pulse_PulseMixerProvider_enumerateCards(env, OBJECT, h);
        // Requested after enumerateCards, so that the server answers the provider's own lists
        // first.
        pa_threaded_mainloop_lock(pmp->paMainloop);
        pa_operation* ops[2] = {pa_context_get_source_info_list(pmp->paCtx, listSource, &r.listing),
                                pa_context_get_sink_info_list(pmp->paCtx, listSink, &r.listing)};
        pa_threaded_mainloop_unlock(pmp->paMainloop);
        // Dropping the reference does not cancel the request; its callback still runs.
        for (pa_operation* op : ops)
            if (op) pa_operation_unref(op);
        bool listed = waitFor([&] { return r.listing.done.load(); });

        Java_qor_audio_pulse_PulseMixerProvider_disconnect(env, OBJECT, h);
        Java_qor_audio_pulse_PulseMixerProvider_mainLoopQuit(env, OBJECT, h);
        Java_qor_audio_pulse_PulseMixerProvider_release(env, OBJECT, h);
        // Read only after release, so that the state lines printed while disconnecting are
        // included.
        r.err = testing::internal::GetCapturedStderr();
        r.out = testing::internal::GetCapturedStdout();
        // Checked only after the teardown: returning earlier would leave the main loop running,
        // with callbacks still able to write to r.listing after the test's Captured is gone.
        ASSERT_TRUE(ready) << "the context did not become ready";
        ASSERT_TRUE(listed) << "the device lists did not arrive";

        EXPECT_TRUE(attached()) << "the Java thread was detached";
        EXPECT_EQ(0, fake.detachedUse.load());
        EXPECT_EQ(0, fake.throws.load());
        EXPECT_EQ(fake.localRefs.load(), fake.localDeletes.load()) << "local references left";
        EXPECT_EQ(fake.weakRefs.load(), fake.weakDeletes.load()) << "weak global references left";
        EXPECT_EQ(fake.globalRefs.load(), fake.globalDeletes.load()) << "global references left";
    }

    void SetUp() override {
        // The base class clears the mark first. A skip here keeps the test's body from running.
        FakeJvmTest::SetUp();
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test server (scripts/run-tests sets PULSE_SERVER)";
    }
};

TEST_F(ProviderCallbacks, EachCallbackAttachesOnceAndDetachesOnce) {
    Captured r;
    run(Mode::NORMAL, r);
    // The order is fixed: cards are enumerated only once the context is ready, and the sources are
    // answered before the sinks.
    std::vector<std::string> expected = {"contextReady"};
    expected.insert(expected.end(), r.listing.sourceCalls.begin(), r.listing.sourceCalls.end());
    expected.push_back("sourceInfoListEnd");
    expected.insert(expected.end(), r.listing.sinkCalls.begin(), r.listing.sinkCalls.end());
    expected.push_back("sinkInfoListEnd");
    EXPECT_EQ(expected, fake.callsSoFar());
    // ready, every source and its end, every sink and its end
    int callbacks = 1 + r.listing.sources + 1 + r.listing.sinks + 1;
    // A source that is filtered out attaches but makes no call. With 3 sources, one of them a
    // monitor, and 2 sinks, there are 1 + 3 + 1 + 2 + 1 = 8 attaches for 7 calls.
    EXPECT_EQ(callbacks, fake.attaches.load());
    EXPECT_EQ(callbacks, fake.detaches.load());
    EXPECT_EQ("", r.err);
    // Only the start and the end of the output are compared; what comes between them is left open.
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
    // Attempts count the refused attaches too. The state callback runs for each state, but only
    // the ready one tries to attach, so the context adds just 1.
    EXPECT_EQ(callbacks, fake.attachAttempts.load());
    // A thread that was never attached must not be detached.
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
    // No sinkInfo calls are expected, yet both list ends are: one missing method must not stop the
    // callbacks after it.
    std::vector<std::string> expected = r.listing.sourceCalls;
    expected.push_back("sourceInfoListEnd");
    expected.push_back("sinkInfoListEnd");
    EXPECT_EQ(expected, fake.callsSoFar());
    int callbacks = 1 + r.listing.sources + 1 + r.listing.sinks + 1;
    // A failed lookup comes after the attach, so these callbacks attach and must detach like the
    // others.
    EXPECT_EQ(callbacks, fake.attaches.load());
    EXPECT_EQ(callbacks, fake.detaches.load());
    std::string err = "Method not found: contextReady";
    // The lookup fails anew for each sink, and this report does not name the method. With 2 sinks
    // the text is "Method not found: contextReady" and then "Method not found!" twice.
    for (int i = 0; i < r.listing.sinks; i++) err += "Method not found!";
    EXPECT_EQ(err, r.err);
}

}  // namespace
