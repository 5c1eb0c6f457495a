#include "qor_audio_pulse_PulseMixerProvider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "java_bridge.h"
#include "proplist_pairs.h"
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

// init's steps, with the client properties in extra (may be null) added to
// the two names: they replace what the names set, and without an
// application name the context takes extra's application.name, if any,
// before the default "OXL".
static jobject provider_init(JNIEnv* env, jobject obj, jstring applicationName, jstring iconName,
                             pa_proplist* extra) {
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

    const char* contextName = appName.get();
    if (extra) {
        pa_proplist_update(props.get(), PA_UPDATE_REPLACE, extra);
        if (!contextName) contextName = pa_proplist_gets(extra, PA_PROP_APPLICATION_NAME);
    }
    pmp->paCtx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(pmp->paMainloop),
                                              contextName ? contextName : "OXL", props.get());
    if (!pmp->paCtx) {
        env->ThrowNew(exceptionClass, "PulseAudio: could not create the context");
        return provider_discard(env, pmp);
    }
    pa_context_set_state_callback(pmp->paCtx, context_state_callback, pmp);
    return handle;
}

QOR_JNI jobject JNICALL Java_qor_audio_pulse_PulseMixerProvider_init(JNIEnv* env, jobject obj,
                                                                     jstring applicationName,
                                                                     jstring iconName) {
    return provider_init(env, obj, applicationName, iconName, nullptr);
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
// qor.audio.pulse.sampled.Connection: the javax.sound.sampled provider's
// connection, on the same record: quiet (no diagnostic output), with client
// properties of its own, a device list kept current by a subscription, and
// the devices' volume and mute. The same upcalls as above for the
// connection; for the devices, one upcall per device with all that a mixer
// and its port need, one per device removed, one for the server's defaults.

// Device kinds of deviceInfo and deviceListEnd.
#define DEVICE_SINK 0
#define DEVICE_SOURCE 1
#define DEVICE_MONITOR 2

static void quiet_context_state_cb(pa_context* context, void* userdata) {
    context_state_report(static_cast<PulseMixerProvider*>(userdata), context, nullptr);
}

// init with the client properties of the pairs (application.name,
// application.id, ...; as proplist_from_java takes them) and no names of
// its own. Bad pairs raise PulseException naming the key; nothing is made.
QOR_JNI jobject JNICALL Java_qor_audio_pulse_sampled_Connection_initWithProperties(JNIEnv* env, jobject obj,
                                                                                   jbyteArray properties) {
    ProplistPtr extra;
    char msg[256];
    if (!proplist_from_java(env, properties, &extra, msg, sizeof msg)) {
        if (msg[0]) bridge_throw_by_name(env, EXCEPTION_CLASS, msg);
        return nullptr;
    }
    return provider_init(env, obj, nullptr, nullptr, extra.get());
}

// Replaces the context's state callback by its quiet twin; called before
// connect.
QOR_JNI void JNICALL Java_qor_audio_pulse_sampled_Connection_quietContext(JNIEnv* env, jobject,
                                                                          jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    pa_context_set_state_callback(pmp->paCtx, quiet_context_state_cb, pmp);
}

// What a device's port needs besides its name: the channels' volumes and
// positions, the mute, and what says what kind of device it is.
struct DeviceTraits {
    const pa_sample_spec* spec;
    const pa_cvolume* volume;
    const pa_channel_map* map;
    int muted;
    const char* formFactor;  // device.form_factor, may be null
    const char* portName;    // the active port's name, may be null
    uint32_t portType;       // the active port's pa_device_port_type, 0 when unknown
};

static void device_upcall(PulseMixerProvider* pmp, int kind, uint32_t index, const char* name,
                          const char* description, const DeviceTraits& t) {
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_LIST);
    if (!up.ready()) return;
    jmethodID mid = up.method("deviceInfo",
                              "(IILjava/lang/String;Ljava/lang/String;II[I[IZLjava/lang/String;Ljava/lang/String;I)V");
    if (!mid) return;
    JNIEnv* env = up.env();
    jstring jname = env->NewStringUTF(name ? name : "");
    jstring jdesc = env->NewStringUTF(description ? description : "");
    jstring jform = t.formFactor ? env->NewStringUTF(t.formFactor) : nullptr;
    jstring jport = t.portName ? env->NewStringUTF(t.portName) : nullptr;
    jintArray jvolumes = env->NewIntArray(t.volume->channels);
    jintArray jmap = env->NewIntArray(t.map->channels);
    if (!jname || !jdesc || (t.formFactor && !jform) || (t.portName && !jport) || !jvolumes || !jmap) return;
    uint32_t positions[PA_CHANNELS_MAX];
    for (unsigned c = 0; c < t.map->channels; c++) positions[c] = static_cast<uint32_t>(t.map->map[c]);
    if (!bridge_store_uints(env, jvolumes, t.volume->values, t.volume->channels) ||
        !bridge_store_uints(env, jmap, positions, t.map->channels))
        return;
    up.callArgs(mid, static_cast<jint>(kind), static_cast<jint>(index), jname, jdesc,
                static_cast<jint>(t.spec->rate), static_cast<jint>(t.spec->channels), jvolumes, jmap,
                static_cast<jboolean>(t.muted ? JNI_TRUE : JNI_FALSE), jform, jport, static_cast<jint>(t.portType));
}

static void device_removed_upcall(PulseMixerProvider* pmp, int side, uint32_t index) {
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, UPCALL_LIST);
    if (!up.ready()) return;
    jmethodID mid = up.method("deviceRemoved", "(II)V");
    if (!mid) return;
    up.callArgs(mid, static_cast<jint>(side), static_cast<jint>(index));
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
    jmethodID mid = up.method("serverDefaults",
                              "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    if (!mid) return;
    JNIEnv* env = up.env();
    // Null names (no default device) reach Java as null.
    jstring sink = i && i->default_sink_name ? env->NewStringUTF(i->default_sink_name) : nullptr;
    jstring source = i && i->default_source_name ? env->NewStringUTF(i->default_source_name) : nullptr;
    jstring server = i && i->server_name ? env->NewStringUTF(i->server_name) : nullptr;
    jstring version = i && i->server_version ? env->NewStringUTF(i->server_version) : nullptr;
    up.callArgs(mid, sink, source, server, version);
}

static void sink_upcall(PulseMixerProvider* pmp, const pa_sink_info* i) {
    const DeviceTraits t = {&i->sample_spec,
                            &i->volume,
                            &i->channel_map,
                            i->mute,
                            pa_proplist_gets(i->proplist, PA_PROP_DEVICE_FORM_FACTOR),
                            i->active_port ? i->active_port->name : nullptr,
                            i->active_port ? i->active_port->type : 0};
    device_upcall(pmp, DEVICE_SINK, i->index, i->name, i->description, t);
}

static void source_upcall(PulseMixerProvider* pmp, const pa_source_info* i) {
    const DeviceTraits t = {&i->sample_spec,
                            &i->volume,
                            &i->channel_map,
                            i->mute,
                            pa_proplist_gets(i->proplist, PA_PROP_DEVICE_FORM_FACTOR),
                            i->active_port ? i->active_port->name : nullptr,
                            i->active_port ? i->active_port->type : 0};
    int kind = i->monitor_of_sink != PA_INVALID_INDEX ? DEVICE_MONITOR : DEVICE_SOURCE;
    device_upcall(pmp, kind, i->index, i->name, i->description, t);
}

static void quiet_sink_list_cb(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i)
        device_list_end_upcall(pmp, DEVICE_SINK);
    else
        sink_upcall(pmp, i);
}

static void quiet_source_list_cb(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i)
        device_list_end_upcall(pmp, DEVICE_SOURCE);
    else
        source_upcall(pmp, i);
}

// The answers to a lookup by index after an event: the device, then an end
// (or only the end, when the device went away in between) that says
// nothing more.
static void changed_sink_cb(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    if (!eol && i) sink_upcall(static_cast<PulseMixerProvider*>(userdata), i);
}

static void changed_source_cb(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    if (!eol && i) source_upcall(static_cast<PulseMixerProvider*>(userdata), i);
}

// On the event thread: a device that came or changed is looked up again, a
// device removed is reported, a change of the server (its defaults) brings
// its information again. Only requests and upcalls that record.
static void quiet_subscribe_cb(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    bool removed = (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    pa_operation* op = nullptr;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (removed)
            device_removed_upcall(pmp, DEVICE_SINK, index);
        else
            op = pa_context_get_sink_info_by_index(c, index, changed_sink_cb, pmp);
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed)
            device_removed_upcall(pmp, DEVICE_SOURCE, index);
        else
            op = pa_context_get_source_info_by_index(c, index, changed_source_cb, pmp);
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        op = pa_context_get_server_info(c, quiet_server_info_cb, pmp);
        break;
    default:
        break;
    }
    if (op) pa_operation_unref(op);
}

// Subscribes to the server's sink, source and server events, then requests
// its defaults, its sinks and its sources; the answers arrive in this
// order: serverDefaults, deviceInfo for each sink, deviceListEnd(0),
// deviceInfo for each source, deviceListEnd(1). From then on each change
// comes as deviceInfo, deviceRemoved(0 for a sink, 1 for a source) or
// serverDefaults. False when the requests could not be made (no
// connection).
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_watchDevices(JNIEnv* env, jobject,
                                                                              jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    if (pa_context_get_state(pmp->paCtx) != PA_CONTEXT_READY) return JNI_FALSE;
    pa_context_set_subscribe_callback(pmp->paCtx, quiet_subscribe_cb, pmp);
    const pa_subscription_mask_t mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    pa_operation* ops[4] = {
        pa_context_subscribe(pmp->paCtx, mask, nullptr, nullptr),
        pa_context_get_server_info(pmp->paCtx, quiet_server_info_cb, pmp),
        pa_context_get_sink_info_list(pmp->paCtx, quiet_sink_list_cb, pmp),
        pa_context_get_source_info_list(pmp->paCtx, quiet_source_list_cb, pmp),
    };
    bool all = true;
    for (pa_operation* op : ops) all = pulse_op_sent(op) && all;
    return all ? JNI_TRUE : JNI_FALSE;
}

// Channel volumes and positions as Java holds them; false when they do not
// make a valid volume of a valid map of the same channels.
static bool volume_from_java(JNIEnv* env, jintArray volumes, jintArray positions, pa_cvolume* cv,
                             pa_channel_map* map) {
    jsize n = volumes ? env->GetArrayLength(volumes) : 0;
    if (n < 1 || n > static_cast<jsize>(PA_CHANNELS_MAX)) return false;
    jint v[PA_CHANNELS_MAX];
    env->GetIntArrayRegion(volumes, 0, n, v);
    cv->channels = static_cast<uint8_t>(n);
    for (jsize c = 0; c < n; c++) cv->values[c] = static_cast<pa_volume_t>(v[c]);
    if (!pa_cvolume_valid(cv)) return false;
    if (!map) return true;
    if (!positions || env->GetArrayLength(positions) != n) return false;
    env->GetIntArrayRegion(positions, 0, n, v);
    map->channels = static_cast<uint8_t>(n);
    for (jsize c = 0; c < n; c++) map->map[c] = static_cast<pa_channel_position_t>(v[c]);
    return pa_channel_map_valid(map) != 0;
}

// Sets a device's channels (a sink for DEVICE_SINK, else a source) to the
// volumes given; false when the request could not be made.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_setDeviceVolume(JNIEnv* env, jobject,
                                                                                 jobject nativePointer, jint kind,
                                                                                 jint index, jintArray volumes) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    pa_cvolume cv;
    if (!volume_from_java(env, volumes, nullptr, &cv, nullptr)) return JNI_FALSE;
    MainloopLock lock(pmp->paMainloop);
    pa_operation* op = kind == DEVICE_SINK
                           ? pa_context_set_sink_volume_by_index(pmp->paCtx, static_cast<uint32_t>(index), &cv,
                                                                 nullptr, nullptr)
                           : pa_context_set_source_volume_by_index(pmp->paCtx, static_cast<uint32_t>(index), &cv,
                                                                   nullptr, nullptr);
    return pulse_op_sent(op) ? JNI_TRUE : JNI_FALSE;
}

// The volumes with the balance set (unless it is NaN) and then scaled so
// that the loudest channel is at loudest (unless it is negative), as the
// desktop's mixer moves locked channels; null for volumes that are not.
QOR_JNI jintArray JNICALL Java_qor_audio_pulse_sampled_Connection_adjustedVolumes(JNIEnv* env, jclass,
                                                                                  jintArray volumes,
                                                                                  jintArray positions, jint loudest,
                                                                                  jfloat balance) {
    pa_cvolume cv;
    pa_channel_map map;
    if (!volume_from_java(env, volumes, positions, &cv, &map)) return nullptr;
    if (!std::isnan(balance) && pa_channel_map_can_balance(&map))
        pa_cvolume_set_balance(&cv, &map, std::max(-1.0f, std::min(1.0f, balance)));
    if (loudest >= 0) pa_cvolume_scale(&cv, std::min(static_cast<pa_volume_t>(loudest), PA_VOLUME_MAX));
    jintArray out = env->NewIntArray(cv.channels);
    if (!out || !bridge_store_uints(env, out, cv.values, cv.channels)) return nullptr;
    return out;
}

// The balance of the volumes (-1 left to 1 right), NaN where the map has no
// left and right to balance or the volumes are not valid.
QOR_JNI jfloat JNICALL Java_qor_audio_pulse_sampled_Connection_balanceOf(JNIEnv* env, jclass, jintArray volumes,
                                                                         jintArray positions) {
    pa_cvolume cv;
    pa_channel_map map;
    if (!volume_from_java(env, volumes, positions, &cv, &map) || !pa_channel_map_can_balance(&map))
        return std::numeric_limits<float>::quiet_NaN();
    return pa_cvolume_get_balance(&cv, &map);
}

QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_setDeviceMute(JNIEnv* env, jobject,
                                                                               jobject nativePointer, jint kind,
                                                                               jint index, jboolean muted) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    pa_operation* op = kind == DEVICE_SINK
                           ? pa_context_set_sink_mute_by_index(pmp->paCtx, static_cast<uint32_t>(index), muted ? 1 : 0,
                                                               nullptr, nullptr)
                           : pa_context_set_source_mute_by_index(pmp->paCtx, static_cast<uint32_t>(index),
                                                                 muted ? 1 : 0, nullptr, nullptr);
    return pulse_op_sent(op) ? JNI_TRUE : JNI_FALSE;
}

// Why the connection is not ready, and where it was made: libpulse's error
// text and the server it tried last (null when it tried none).
QOR_JNI jobjectArray JNICALL Java_qor_audio_pulse_sampled_Connection_connectionReport(JNIEnv* env, jobject,
                                                                                     jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    char reason[256];
    char server[512];
    bool haveServer;
    {
        MainloopLock lock(pmp->paMainloop);
        snprintf(reason, sizeof reason, "%s", pulse_strerror(pa_context_errno(pmp->paCtx)));
        const char* s = pa_context_get_server(pmp->paCtx);
        haveServer = s != nullptr;
        if (s) snprintf(server, sizeof server, "%s", s);
    }
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) return nullptr;
    jobjectArray out = env->NewObjectArray(2, stringClass, nullptr);
    if (!out) return nullptr;
    jstring jreason = env->NewStringUTF(reason);
    if (!jreason) return nullptr;
    env->SetObjectArrayElement(out, 0, jreason);
    if (haveServer) {
        jstring jserver = env->NewStringUTF(server);
        if (!jserver) return nullptr;
        env->SetObjectArrayElement(out, 1, jserver);
    }
    return out;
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
