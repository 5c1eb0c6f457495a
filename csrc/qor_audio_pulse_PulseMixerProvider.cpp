/*
 * Connects a Java provider object to the PulseAudio server and lists the server's sources and
 * sinks. The entries turn the handle back into one PulseMixerProvider record and share its context
 * and threaded main loop. connect begins the connection, mainLoop starts the thread that carries
 * it out, and enumerateCards sends two requests whose replies reach Java later, as upcalls from
 * that thread. mainLoopQuit and release must come from another thread, and the handle must not be
 * used after release.
 */
#include "qor_audio_pulse_PulseMixerProvider.h"

#include <cstdio>

#include "diagnostics.h"
#include "java_bridge.h"
#include "provider_core.h"
#include "pulse_stream.h"
#include "qor_jni/qor_audio_pulse_PulseMixerProvider.h"

extern "C" jobject JNICALL Java_qor_audio_pulse_PulseMixerProvider_init(JNIEnv* env, jobject obj,
                                                                        jstring applicationName,
                                                                        jstring iconName) {
    return provider_init(env, obj, applicationName, iconName, nullptr, SPOKEN);
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseMixerProvider_connect(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    int rc;
    {
        MainloopLock lock(pmp->paMainloop);
        // Zero means only that the attempt has begun: libpulse connects asynchronously, so the
        // context is not yet ready for requests. The inner scope returns the lock before an
        // exception is raised.
        rc = pa_context_connect(pmp->paCtx, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    }
    if (rc != 0)
        bridge_throw(env, ExceptionClass::held(pmp->exceptionClassRef), "PulseAudio: Context connect failed\n");
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseMixerProvider_mainLoop(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    // Until this thread runs, a connection begun by connect makes no progress. The lock that
    // connect takes works before the start too.
    if (pa_threaded_mainloop_start(pmp->paMainloop) != 0)
        bridge_throw(env, ExceptionClass::held(pmp->exceptionClassRef), "PulseAudio: Threaded mainloop start failed\n");
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseMixerProvider_disconnect(JNIEnv* env, jobject,
                                                                           jobject nativePointer) {
    provider_disconnect(bridge_record<PulseMixerProvider>(env, nativePointer), true);
}

namespace {

// The loop cannot be stopped, nor freed, from its own thread: libpulse
// would abort the process. Such a call (from inside an upcall) is refused.
bool refuse_on_event_thread(JNIEnv* env, PulseMixerProvider* pmp, const char* what) {
    if (!pa_threaded_mainloop_in_thread(pmp->paMainloop)) return false;
    char msg[128];
    snprintf(msg, sizeof msg, "%s cannot be called on the event thread", what);
    bridge_throw(env, ExceptionClass::held(pmp->exceptionClassRef), msg);
    // The exception is now pending, so the caller must return without touching the loop.
    return true;
}

}  // namespace

extern "C" void JNICALL Java_qor_audio_pulse_PulseMixerProvider_mainLoopQuit(JNIEnv* env, jobject,
                                                                             jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    if (refuse_on_event_thread(env, pmp, "mainLoopQuit")) return;
    // This waits for the loop's thread to end, so the lock must not be held here: a callback
    // waiting for it could never finish.
    pa_threaded_mainloop_stop(pmp->paMainloop);
}

extern "C" void JNICALL Java_qor_audio_pulse_PulseMixerProvider_release(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    if (refuse_on_event_thread(env, pmp, "release")) return;
    provider_record_free(env, pmp);
}

// ---------------------------------------------------------------------------
// Device enumeration

namespace {

void print_formats(pa_format_info* const* formats, uint8_t n, bool* pcmSupported) {
    for (unsigned k = 0; k < n; k++) {
        const pa_format_info* f = formats[k];
        bool pcm = f->encoding == PA_ENCODING_PCM;
        // Set but never cleared here, so one PCM entry anywhere in the list is enough; an empty
        // list leaves the caller's false.
        if (pcm) *pcmSupported = true;
        SPOKEN.say(Channel::OUT, "PA: fmt info: encoding %d\n", static_cast<int>(f->encoding));
        SPOKEN.say(Channel::OUT, "PA: fmt info is Any PCM format %d\n", pcm ? 1 : 0);
        SPOKEN.say(Channel::OUT, "PA: fmt info: prop empty ?  %d\n", pa_proplist_isempty(f->plist));
        // libpulse allocates this text for the caller, who returns it through pa_xfree.
        char* text = pa_proplist_to_string(f->plist);
        SPOKEN.say(Channel::OUT, "PA: fmt info: props:  %s\n", text);
        pa_xfree(text);
        void* state = nullptr;
        const char* key;
        while ((key = pa_proplist_iterate(f->plist, &state)) != nullptr)
            SPOKEN.say(Channel::OUT, "PA: fmt info: prop:  %s\n", key);
    }
}

// What differs between the source and the sink list.
struct ListSide {
    const char* entryMethod;
    const char* endMethod;
    bool pcmOnly;  // report only entries that list a PCM format and monitor no sink
};

void list_entry(PulseMixerProvider* pmp, const ListSide& side, int eol, uint32_t index,
                       const char* name, const char* description, pa_format_info* const* formats,
                       uint8_t nFormats, void (*printEntry)(const void*), const void* info,
                       bool isMonitor) {
    // One call of a list callback, for either side. Each line is flushed
    // as it is written.
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, SPOKEN);
    if (!up.ready()) return;
    // The end call brings a null info and a null printEntry, so it must be handled before
    // printEntry is used.
    if (eol) {
        up.call(up.method(side.endMethod, "()V"));
        return;
    }
    printEntry(info);
    jmethodID mid = up.method(side.entryMethod, "(ILjava/lang/String;Ljava/lang/String;)V");
    if (!mid) return;
    JNIEnv* env = up.env();
    // A null name or description reaches Java as an empty string. If a string cannot be created,
    // the test below leaves the entry out.
    LocalRef<jstring> jname(env, env->NewStringUTF(name ? name : ""));
    LocalRef<jstring> jdesc(env, env->NewStringUTF(description ? description : ""));
    bool pcmSupported = false;
    print_formats(formats, nFormats, &pcmSupported);
    // A sink passes whatever its formats, since its pcmOnly is false. A source that lists PCM but
    // has monitor_of_sink 3 arrives with isMonitor true, so it is logged and not reported.
    if ((!side.pcmOnly || (pcmSupported && !isMonitor)) && jname && jdesc)
        up.callIntStrings(mid, static_cast<jint>(index), jname.get(), jdesc.get());
}

void print_source(const void* p) {
    const pa_source_info* i = static_cast<const pa_source_info*>(p);
    SPOKEN.say(Channel::OUT, "PA: source driver: %s, name:  %s, descr: %s, card idx: %d,monitor of sink %d\n",
               i->driver, i->name, i->description, static_cast<int>(i->card), static_cast<int>(i->monitor_of_sink));
}

void print_sink(const void* p) {
    const pa_sink_info* i = static_cast<const pa_sink_info*>(p);
    SPOKEN.say(Channel::OUT, "PA: sink driver: %s, name:  %s, descr: %s, card idx: %d\n", i->driver, i->name,
               i->description, static_cast<int>(i->card));
}

void source_info_list_cb(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    static const ListSide side = {"sourceInfo", "sourceInfoListEnd", true};
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    // libpulse calls once per source with eol 0, then once with a nonzero eol and no info. A
    // negative eol, its sign of an error, also ends the list for Java.
    if (eol || !i) {
        list_entry(pmp, side, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false);
        return;
    }
    // Index 0 is a real sink, so the test is against PA_INVALID_INDEX: a source monitoring sink 0
    // counts as a monitor.
    list_entry(pmp, side, 0, i->index, i->name, i->description, i->formats, i->n_formats, print_source, i,
               i->monitor_of_sink != PA_INVALID_INDEX);
}

void sink_info_list_cb(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    static const ListSide side = {"sinkInfo", "sinkInfoListEnd", false};
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i) {
        list_entry(pmp, side, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false);
        return;
    }
    list_entry(pmp, side, 0, i->index, i->name, i->description, i->formats, i->n_formats, print_sink, i, false);
}

}  // namespace

extern "C" void JNICALL Java_qor_audio_pulse_PulseMixerProvider_enumerateCards(JNIEnv* env, jobject,
                                                                               jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    // Holding the lock keeps the loop's thread from running either callback until both requests
    // are out. They carry pmp as a bare pointer, so the record must outlive the replies.
    MainloopLock lock(pmp->paMainloop);
    pa_operation* op = pa_context_get_source_info_list(pmp->paCtx, source_info_list_cb, pmp);
    // Dropping the reference does not cancel the request; its callback still runs. A null op means
    // that nothing was sent.
    if (op) pa_operation_unref(op);
    op = pa_context_get_sink_info_list(pmp->paCtx, sink_info_list_cb, pmp);
    if (op) pa_operation_unref(op);
}

