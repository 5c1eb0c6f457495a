#include "qor_audio_pulse_PulseMixerProvider.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "java_bridge.h"
#include "pulse_stream.h"

static const char* const EXCEPTION_CLASS = "qor/audio/pulse/PulseException";

// What the state callback writes; the quiet connection writes nothing.
struct ContextLines {
    const char* state;   // every state, with its number
    const char* ready;   // once attached for contextReady
    const char* failed;  // once attached for contextFailed
};

static const ContextLines CONTEXT_LINES = {"PA: context state callback %d\n", "PA: Context ready\n",
                                           "PA: Context failed\n"};

// Tells Java that the context became ready or failed; lines null writes
// nothing. A state Java does not hear of gets its line a second time.
static void context_state_report(PulseMixerProvider* pmp, pa_context* context, const ContextLines* lines) {
    pa_context_state_t state = pa_context_get_state(context);
    if (lines) {
        fprintf(stdout, lines->state, static_cast<int>(state));
        fflush(stdout);
    }
    if (state != PA_CONTEXT_READY && state != PA_CONTEXT_FAILED) {
        if (lines) {
            fprintf(stdout, lines->state, static_cast<int>(state));
            fflush(stdout);
        }
        return;
    }
    bool ready = state == PA_CONTEXT_READY;
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_CONTEXT);
    if (up.outcome() == UPCALL_FAILED) return;
    if (lines) fputs(ready ? lines->ready : lines->failed, stdout);
    if (!up.ready()) return;
    jmethodID mid = up.method(ready ? "contextReady" : "contextFailed", "()V");
    up.call(mid);
}

static void context_state_callback(pa_context* context, void* userdata) {
    context_state_report(static_cast<PulseMixerProvider*>(userdata), context, &CONTEXT_LINES);
}

// Releases whatever a failing init had made, at whichever step it failed;
// the handle was never given out. Returns the null that init returns.
static jobject provider_discard(JNIEnv* env, PulseMixerProvider* pmp) {
    if (pmp->paCtx) pa_context_unref(pmp->paCtx);
    if (pmp->paMainloop) pa_threaded_mainloop_free(pmp->paMainloop);
    if (pmp->javaObjRef) env->DeleteWeakGlobalRef(pmp->javaObjRef);
    if (pmp->jClassRef) env->DeleteGlobalRef(pmp->jClassRef);
    if (pmp->exceptionClassRef) env->DeleteWeakGlobalRef(pmp->exceptionClassRef);
    free(pmp);
    return nullptr;
}

QOR_JNI jobject JNICALL Java_qor_audio_pulse_PulseMixerProvider_init(JNIEnv* env, jobject obj,
                                                                     jstring applicationName,
                                                                     jstring iconName) {
    jclass exceptionClass = env->FindClass(EXCEPTION_CLASS);
    if (!exceptionClass) {
        fputs("Could not find exception class qor/audio/pulse/PulseException\n", stderr);
        fflush(stderr);
        return nullptr;
    }
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) < 0) {
        env->ThrowNew(exceptionClass, "Could not get Java VM");
        return nullptr;
    }
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(calloc(1, sizeof(PulseMixerProvider)));
    if (!pmp) {
        env->ThrowNew(exceptionClass, "Could not allocate the provider record");
        return nullptr;
    }
    pmp->exceptionClassRef = env->NewWeakGlobalRef(exceptionClass);
    pmp->javaVM = vm;
    pmp->javaObjRef = env->NewWeakGlobalRef(obj);
    jobject handle = bridge_new_handle(env, pmp, sizeof(PulseMixerProvider));
    jclass cls = env->GetObjectClass(obj);
    if (!cls) {
        env->ThrowNew(exceptionClass, "Could not get object class");
        return provider_discard(env, pmp);
    }
    pmp->jClassRef = static_cast<jclass>(env->NewGlobalRef(cls));
    // Out of memory in the JVM: an OutOfMemoryError is pending already.
    if (!handle || !pmp->javaObjRef || !pmp->exceptionClassRef || !pmp->jClassRef) return provider_discard(env, pmp);

    pmp->paMainloop = pa_threaded_mainloop_new();
    std::unique_ptr<pa_proplist, void (*)(pa_proplist*)> props(pmp->paMainloop ? pa_proplist_new() : nullptr,
                                                                pa_proplist_free);
    if (!props) {
        env->ThrowNew(exceptionClass, "PulseAudio: could not create the main loop");
        return provider_discard(env, pmp);
    }

    StringChars appName(env, applicationName);
    StringChars icon(env, iconName);
    // OutOfMemoryError pending from GetStringUTFChars
    if ((applicationName && !appName.get()) || (iconName && !icon.get())) return provider_discard(env, pmp);
    // The stored values include their terminating zero byte.
    if (appName.get())
        pa_proplist_set(props.get(), PA_PROP_APPLICATION_NAME, appName.get(), strlen(appName.get()) + 1);
    if (icon.get()) pa_proplist_set(props.get(), PA_PROP_APPLICATION_ICON_NAME, icon.get(), strlen(icon.get()) + 1);

    pmp->paCtx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(pmp->paMainloop),
                                              appName.get() ? appName.get() : "OXL", props.get());
    if (!pmp->paCtx) {
        env->ThrowNew(exceptionClass, "PulseAudio: could not create the context");
        return provider_discard(env, pmp);
    }
    pa_context_set_state_callback(pmp->paCtx, context_state_callback, pmp);
    return handle;
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseMixerProvider_connect(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    int rc;
    {
        MainloopLock lock(pmp->paMainloop);
        rc = pa_context_connect(pmp->paCtx, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    }
    if (rc != 0) bridge_throw_weak(env, pmp->exceptionClassRef, "PulseAudio: Context connect failed\n");
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseMixerProvider_mainLoop(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    if (pa_threaded_mainloop_start(pmp->paMainloop) != 0)
        bridge_throw_weak(env, pmp->exceptionClassRef, "PulseAudio: Threaded mainloop start failed\n");
}

// Ends the connection: the context terminates, and its streams with it.
static void provider_disconnect(PulseMixerProvider* pmp) {
    MainloopLock lock(pmp->paMainloop);
    pa_context_disconnect(pmp->paCtx);
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseMixerProvider_disconnect(JNIEnv* env, jobject, jobject nativePointer) {
    provider_disconnect(bridge_record<PulseMixerProvider>(env, nativePointer));
}

// The loop cannot be stopped, nor freed, from its own thread: libpulse
// would abort the process. Such a call (from inside an upcall) is refused.
static bool refuse_on_event_thread(JNIEnv* env, PulseMixerProvider* pmp, const char* what) {
    if (!pa_threaded_mainloop_in_thread(pmp->paMainloop)) return false;
    char msg[128];
    snprintf(msg, sizeof msg, "%s cannot be called on the event thread", what);
    bridge_throw_weak(env, pmp->exceptionClassRef, msg);
    return true;
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseMixerProvider_mainLoopQuit(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    if (refuse_on_event_thread(env, pmp, "mainLoopQuit")) return;
    pa_threaded_mainloop_stop(pmp->paMainloop);
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseMixerProvider_release(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    if (refuse_on_event_thread(env, pmp, "release")) return;
    pa_context_unref(pmp->paCtx);
    pa_threaded_mainloop_free(pmp->paMainloop);
    env->DeleteWeakGlobalRef(pmp->javaObjRef);
    env->DeleteGlobalRef(pmp->jClassRef);
    env->DeleteWeakGlobalRef(pmp->exceptionClassRef);
    free(pmp);
}

// ---------------------------------------------------------------------------
// Device enumeration

static void print_formats(pa_format_info* const* formats, uint8_t n, bool* pcmSupported) {
    for (unsigned k = 0; k < n; k++) {
        const pa_format_info* f = formats[k];
        bool pcm = f->encoding == PA_ENCODING_PCM;
        if (pcm) *pcmSupported = true;
        fprintf(stdout, "PA: fmt info: encoding %d\n", static_cast<int>(f->encoding));
        fprintf(stdout, "PA: fmt info is Any PCM format %d\n", pcm ? 1 : 0);
        fprintf(stdout, "PA: fmt info: prop empty ?  %d\n", pa_proplist_isempty(f->plist));
        char* text = pa_proplist_to_string(f->plist);
        fprintf(stdout, "PA: fmt info: props:  %s\n", text);
        pa_xfree(text);
        void* state = nullptr;
        const char* key;
        while ((key = pa_proplist_iterate(f->plist, &state)) != nullptr)
            fprintf(stdout, "PA: fmt info: prop:  %s\n", key);
    }
}

// What differs between the source and the sink list.
struct ListSide {
    const char* entryMethod;
    const char* endMethod;
    bool pcmOnly;  // report only entries that list a PCM format and monitor no sink
};

static void list_entry(PulseMixerProvider* pmp, const ListSide& side, int eol, uint32_t index,
                       const char* name, const char* description, pa_format_info* const* formats,
                       uint8_t nFormats, void (*printEntry)(const void*), const void* info,
                       bool isMonitor) {
    // One call of a list callback, for either side.
    {
        Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_LIST);
        if (up.outcome() == UPCALL_FAILED) return;
        if (up.ready()) {
            if (eol) {
                jmethodID mid = up.method(side.endMethod, "()V");
                if (!mid) return;
                up.call(mid);
            } else {
                printEntry(info);
                jmethodID mid = up.method(side.entryMethod, "(ILjava/lang/String;Ljava/lang/String;)V");
                if (!mid) return;
                JNIEnv* env = up.env();
                jstring jname = env->NewStringUTF(name ? name : "");
                jstring jdesc = env->NewStringUTF(description ? description : "");
                bool pcmSupported = false;
                print_formats(formats, nFormats, &pcmSupported);
                if ((!side.pcmOnly || (pcmSupported && !isMonitor)) && jname && jdesc)
                    up.callIntStrings(mid, static_cast<jint>(index), jname, jdesc);
            }
        }
    }
    fflush(stdout);
}

static void print_source(const void* p) {
    const pa_source_info* i = static_cast<const pa_source_info*>(p);
    fprintf(stdout, "PA: source driver: %s, name:  %s, descr: %s, card idx: %d,monitor of sink %d\n",
            i->driver, i->name, i->description, static_cast<int>(i->card), static_cast<int>(i->monitor_of_sink));
}

static void print_sink(const void* p) {
    const pa_sink_info* i = static_cast<const pa_sink_info*>(p);
    fprintf(stdout, "PA: sink driver: %s, name:  %s, descr: %s, card idx: %d\n", i->driver, i->name,
            i->description, static_cast<int>(i->card));
}

static void source_info_list_cb(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    static const ListSide side = {"sourceInfo", "sourceInfoListEnd", true};
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i) {
        list_entry(pmp, side, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false);
        return;
    }
    list_entry(pmp, side, 0, i->index, i->name, i->description, i->formats, i->n_formats, print_source, i,
               i->monitor_of_sink != PA_INVALID_INDEX);
}

static void sink_info_list_cb(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    static const ListSide side = {"sinkInfo", "sinkInfoListEnd", false};
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i) {
        list_entry(pmp, side, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false);
        return;
    }
    list_entry(pmp, side, 0, i->index, i->name, i->description, i->formats, i->n_formats, print_sink, i, false);
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseMixerProvider_enumerateCards(JNIEnv* env, jobject,
                                                                            jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    pa_operation* op = pa_context_get_source_info_list(pmp->paCtx, source_info_list_cb, pmp);
    if (op) pa_operation_unref(op);
    op = pa_context_get_sink_info_list(pmp->paCtx, sink_info_list_cb, pmp);
    if (op) pa_operation_unref(op);
}

// ---------------------------------------------------------------------------
// qor.audio.pulse.sampled.Connection: the quiet connection and device
// listing of the javax.sound.sampled provider, on the same record. The same
// upcalls as above for the connection, one upcall per device with what a
// mixer needs to describe it, and no diagnostic output.

// Device kinds of deviceInfo and deviceListEnd.
#define DEVICE_SINK 0
#define DEVICE_SOURCE 1
#define DEVICE_MONITOR 2

static void quiet_context_state_cb(pa_context* context, void* userdata) {
    context_state_report(static_cast<PulseMixerProvider*>(userdata), context, nullptr);
}

// Replaces the context's state callback by its quiet twin; called before
// connect.
QOR_JNI void JNICALL Java_qor_audio_pulse_sampled_Connection_quietContext(JNIEnv* env, jobject,
                                                                          jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    pa_context_set_state_callback(pmp->paCtx, quiet_context_state_cb, pmp);
}

static void device_upcall(PulseMixerProvider* pmp, int kind, uint32_t index, const char* name,
                          const char* description, const pa_sample_spec* spec) {
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_LIST);
    if (!up.ready()) return;
    jmethodID mid = up.method("deviceInfo", "(IILjava/lang/String;Ljava/lang/String;II)V");
    if (!mid) return;
    JNIEnv* env = up.env();
    jstring jname = env->NewStringUTF(name ? name : "");
    jstring jdesc = env->NewStringUTF(description ? description : "");
    if (!jname || !jdesc) return;
    up.callArgs(mid, static_cast<jint>(kind), static_cast<jint>(index), jname, jdesc,
                static_cast<jint>(spec->rate), static_cast<jint>(spec->channels));
}

static void device_list_end_upcall(PulseMixerProvider* pmp, int kind) {
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_LIST);
    if (!up.ready()) return;
    up.callInt(up.method("deviceListEnd", "(I)V"), static_cast<jint>(kind));
}

static void quiet_server_info_cb(pa_context*, const pa_server_info* i, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_LIST);
    if (!up.ready()) return;
    jmethodID mid = up.method("serverDefaults", "(Ljava/lang/String;Ljava/lang/String;)V");
    if (!mid) return;
    JNIEnv* env = up.env();
    // Null names (no default device) reach Java as null.
    jstring sink = i && i->default_sink_name ? env->NewStringUTF(i->default_sink_name) : nullptr;
    jstring source = i && i->default_source_name ? env->NewStringUTF(i->default_source_name) : nullptr;
    up.callArgs(mid, sink, source);
}

static void quiet_sink_list_cb(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i) {
        device_list_end_upcall(pmp, DEVICE_SINK);
        return;
    }
    device_upcall(pmp, DEVICE_SINK, i->index, i->name, i->description, &i->sample_spec);
}

static void quiet_source_list_cb(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i) {
        device_list_end_upcall(pmp, DEVICE_SOURCE);
        return;
    }
    int kind = i->monitor_of_sink != PA_INVALID_INDEX ? DEVICE_MONITOR : DEVICE_SOURCE;
    device_upcall(pmp, kind, i->index, i->name, i->description, &i->sample_spec);
}

// Requests the server's default device names, then its sinks, then its
// sources; the answers arrive in this order: serverDefaults, deviceInfo for
// each sink, deviceListEnd(0), deviceInfo for each source, deviceListEnd(1).
// False when the requests could not be made (no connection).
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_listDevices(JNIEnv* env, jobject,
                                                                             jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    if (pa_context_get_state(pmp->paCtx) != PA_CONTEXT_READY) return JNI_FALSE;
    pa_operation* ops[3] = {
        pa_context_get_server_info(pmp->paCtx, quiet_server_info_cb, pmp),
        pa_context_get_sink_info_list(pmp->paCtx, quiet_sink_list_cb, pmp),
        pa_context_get_source_info_list(pmp->paCtx, quiet_source_list_cb, pmp),
    };
    bool all = true;
    for (pa_operation* op : ops) {
        if (op)
            pa_operation_unref(op);
        else
            all = false;
    }
    return all ? JNI_TRUE : JNI_FALSE;
}

static void pong_cb(pa_context*, const pa_server_info*, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_LIST);
    if (!up.ready()) return;
    up.call(up.method("pong", "()V"));
}

// Asks the server for its name and versions only to hear that it answers:
// pong() follows when it does. A server that has stopped (SIGSTOP, a hang)
// keeps the socket open and the context ready, and only an unanswered
// request shows it. False when the request could not be made.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_ping(JNIEnv* env, jobject, jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    if (pa_context_get_state(pmp->paCtx) != PA_CONTEXT_READY) return JNI_FALSE;
    return pulse_op_sent(pa_context_get_server_info(pmp->paCtx, pong_cb, pmp)) ? JNI_TRUE : JNI_FALSE;
}

// Ends the connection as disconnect does, for a connection given up on
// (failed, or its server stopped answering): every stream on it terminates
// at once, so that whoever waits for one hears of it.
QOR_JNI void JNICALL Java_qor_audio_pulse_sampled_Connection_hangUp(JNIEnv* env, jobject, jobject nativePointer) {
    provider_disconnect(bridge_record<PulseMixerProvider>(env, nativePointer));
}
