// The entries of qor.audio.pulse.sampled.Connection: the javax.sound.sampled
// provider's connection, on the provider's record: quiet (no diagnostic
// output), with client properties of its own, a device list kept current by
// a subscription, and the devices' volume and mute. The same upcalls as the
// provider's for the connection; for the devices, one upcall per device with
// all that a mixer and its port need, one per device removed, one for the
// server's defaults.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "device_kind.h"
#include "java_bridge.h"
#include "proplist_pairs.h"
#include "provider_core.h"
#include "pulse_stream.h"
#include "qor_audio_pulse_PulseMixerProvider.h"
#include "qor_jni/qor_audio_pulse_sampled_Connection.h"

// init with the client properties of the pairs (application.name,
// application.id, ...; as proplist_from_java takes them) and no names of
// its own. Bad pairs raise PulseException naming the key; nothing is made.
extern "C" jobject JNICALL Java_qor_audio_pulse_sampled_Connection_initWithProperties(JNIEnv* env, jobject obj,
                                                                                      jbyteArray properties) {
    ProplistPtr extra;
    char msg[256];
    if (!proplist_from_java(env, properties, &extra, msg, sizeof msg)) {
        if (msg[0]) bridge_throw(env, PULSE_EXCEPTION_CLASS, msg);
        return nullptr;
    }
    return provider_init(env, obj, nullptr, nullptr, extra.get(), QUIET);
}

// What a device's port needs besides its name: the channels' volumes and
// positions, the mute, and what says what kind of device it is.
namespace {

struct DeviceTraits {
    const pa_sample_spec* spec;
    const pa_cvolume* volume;
    const pa_channel_map* map;
    int muted;
    const char* formFactor;  // device.form_factor, may be null
    const char* portName;    // the active port's name, may be null
    uint32_t portType;       // the active port's pa_device_port_type, 0 when unknown
};

void device_upcall(PulseMixerProvider* pmp, DeviceKind kind, uint32_t index, const char* name,
                          const char* description, const DeviceTraits& t) {
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, QUIET);
    if (!up.ready()) return;
    jmethodID mid = up.method("deviceInfo",
                              "(IILjava/lang/String;Ljava/lang/String;II[I[IZLjava/lang/String;Ljava/lang/String;I)V");
    if (!mid) return;
    JNIEnv* env = up.env();
    LocalRef<jstring> jname(env, env->NewStringUTF(name ? name : ""));
    LocalRef<jstring> jdesc(env, env->NewStringUTF(description ? description : ""));
    LocalRef<jstring> jform(env, t.formFactor ? env->NewStringUTF(t.formFactor) : nullptr);
    LocalRef<jstring> jport(env, t.portName ? env->NewStringUTF(t.portName) : nullptr);
    LocalRef<jintArray> jvolumes(env, env->NewIntArray(t.volume->channels));
    LocalRef<jintArray> jmap(env, env->NewIntArray(t.map->channels));
    if (!jname || !jdesc || (t.formFactor && !jform) || (t.portName && !jport) || !jvolumes || !jmap) return;
    uint32_t positions[PA_CHANNELS_MAX];
    for (unsigned c = 0; c < t.map->channels; c++) positions[c] = static_cast<uint32_t>(t.map->map[c]);
    if (!bridge_store_uints(env, jvolumes.get(), t.volume->values, t.volume->channels) ||
        !bridge_store_uints(env, jmap.get(), positions, t.map->channels))
        return;
    up.callArgs(mid, device_kind_value(kind), static_cast<jint>(index), jname.get(), jdesc.get(),
                static_cast<jint>(t.spec->rate), static_cast<jint>(t.spec->channels), jvolumes.get(), jmap.get(),
                static_cast<jboolean>(t.muted ? JNI_TRUE : JNI_FALSE), jform.get(), jport.get(),
                static_cast<jint>(t.portType));
}

void device_removed_upcall(PulseMixerProvider* pmp, DeviceKind side, uint32_t index) {
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, QUIET);
    if (!up.ready()) return;
    jmethodID mid = up.method("deviceRemoved", "(II)V");
    if (!mid) return;
    up.callArgs(mid, device_kind_value(side), static_cast<jint>(index));
}

void device_list_end_upcall(PulseMixerProvider* pmp, DeviceKind kind) {
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, QUIET);
    if (!up.ready()) return;
    up.callInt(up.method("deviceListEnd", "(I)V"), device_kind_value(kind));
}

void quiet_server_info_cb(pa_context*, const pa_server_info* i, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, QUIET);
    if (!up.ready()) return;
    jmethodID mid = up.method("serverDefaults",
                              "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    if (!mid) return;
    JNIEnv* env = up.env();
    // Null names (no default device) reach Java as null.
    LocalRef<jstring> sink(env, i && i->default_sink_name ? env->NewStringUTF(i->default_sink_name) : nullptr);
    LocalRef<jstring> source(env, i && i->default_source_name ? env->NewStringUTF(i->default_source_name) : nullptr);
    LocalRef<jstring> server(env, i && i->server_name ? env->NewStringUTF(i->server_name) : nullptr);
    LocalRef<jstring> version(env, i && i->server_version ? env->NewStringUTF(i->server_version) : nullptr);
    up.callArgs(mid, sink.get(), source.get(), server.get(), version.get());
}

void sink_upcall(PulseMixerProvider* pmp, const pa_sink_info* i) {
    const DeviceTraits t = {&i->sample_spec,
                            &i->volume,
                            &i->channel_map,
                            i->mute,
                            pa_proplist_gets(i->proplist, PA_PROP_DEVICE_FORM_FACTOR),
                            i->active_port ? i->active_port->name : nullptr,
                            i->active_port ? i->active_port->type : 0};
    device_upcall(pmp, DeviceKind::SINK, i->index, i->name, i->description, t);
}

void source_upcall(PulseMixerProvider* pmp, const pa_source_info* i) {
    const DeviceTraits t = {&i->sample_spec,
                            &i->volume,
                            &i->channel_map,
                            i->mute,
                            pa_proplist_gets(i->proplist, PA_PROP_DEVICE_FORM_FACTOR),
                            i->active_port ? i->active_port->name : nullptr,
                            i->active_port ? i->active_port->type : 0};
    DeviceKind kind = i->monitor_of_sink != PA_INVALID_INDEX ? DeviceKind::MONITOR : DeviceKind::SOURCE;
    device_upcall(pmp, kind, i->index, i->name, i->description, t);
}

void quiet_sink_list_cb(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i)
        device_list_end_upcall(pmp, DeviceKind::SINK);
    else
        sink_upcall(pmp, i);
}

void quiet_source_list_cb(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    if (eol || !i)
        device_list_end_upcall(pmp, DeviceKind::SOURCE);
    else
        source_upcall(pmp, i);
}

// The answers to a lookup by index after an event: the device, then an end
// (or only the end, when the device went away in between) that says
// nothing more.
void changed_sink_cb(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    if (!eol && i) sink_upcall(static_cast<PulseMixerProvider*>(userdata), i);
}

void changed_source_cb(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    if (!eol && i) source_upcall(static_cast<PulseMixerProvider*>(userdata), i);
}

// On the event thread: a device that came or changed is looked up again, a
// device removed is reported, a change of the server (its defaults) brings
// its information again. Only requests and upcalls that record.
void quiet_subscribe_cb(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* userdata) {
    PulseMixerProvider* pmp = static_cast<PulseMixerProvider*>(userdata);
    unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    bool removed = (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    pa_operation* op = nullptr;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (removed)
            device_removed_upcall(pmp, DeviceKind::SINK, index);
        else
            op = pa_context_get_sink_info_by_index(c, index, changed_sink_cb, pmp);
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed)
            device_removed_upcall(pmp, DeviceKind::SOURCE, index);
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

}  // namespace

// Subscribes to the server's sink, source and server events, then requests
// its defaults, its sinks and its sources; the answers arrive in this
// order: serverDefaults, deviceInfo for each sink, deviceListEnd(0),
// deviceInfo for each source, deviceListEnd(1). From then on each change
// comes as deviceInfo, deviceRemoved(0 for a sink, 1 for a source) or
// serverDefaults. False when the requests could not be made (no
// connection).
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_watchDevices(JNIEnv* env, jobject,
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

namespace {

// Channel volumes and positions as Java holds them; false when they do not
// make a valid volume of a valid map of the same channels.
bool volume_from_java(JNIEnv* env, jintArray volumes, jintArray positions, pa_cvolume* cv, pa_channel_map* map) {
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

}  // namespace

// Sets a device's channels (a sink for DeviceKind::SINK, else a source) to
// the volumes given; false when the request could not be made.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_setDeviceVolume(JNIEnv* env, jobject,
                                                                                    jobject nativePointer, jint kind,
                                                                                    jint index, jintArray volumes) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    pa_cvolume cv;
    if (!volume_from_java(env, volumes, nullptr, &cv, nullptr)) return JNI_FALSE;
    MainloopLock lock(pmp->paMainloop);
    pa_operation* op = device_side(kind) == DeviceKind::SINK
                           ? pa_context_set_sink_volume_by_index(pmp->paCtx, static_cast<uint32_t>(index), &cv,
                                                                 nullptr, nullptr)
                           : pa_context_set_source_volume_by_index(pmp->paCtx, static_cast<uint32_t>(index), &cv,
                                                                   nullptr, nullptr);
    return pulse_op_sent(op) ? JNI_TRUE : JNI_FALSE;
}

// The volumes with the balance set (unless it is NaN) and then scaled so
// that the loudest channel is at loudest (unless it is negative), as the
// desktop's mixer moves locked channels; null for volumes that are not.
extern "C" jintArray JNICALL Java_qor_audio_pulse_sampled_Connection_adjustedVolumes(JNIEnv* env, jclass,
                                                                                     jintArray volumes,
                                                                                     jintArray positions,
                                                                                     jint loudest, jfloat balance) {
    pa_cvolume cv;
    pa_channel_map map;
    if (!volume_from_java(env, volumes, positions, &cv, &map)) return nullptr;
    if (!std::isnan(balance) && pa_channel_map_can_balance(&map))
        pa_cvolume_set_balance(&cv, &map, std::max(-1.0f, std::min(1.0f, balance)));
    if (loudest >= 0) pa_cvolume_scale(&cv, std::min(static_cast<pa_volume_t>(loudest), PA_VOLUME_MAX));
    LocalRef<jintArray> out(env, env->NewIntArray(cv.channels));
    if (!out || !bridge_store_uints(env, out.get(), cv.values, cv.channels)) return nullptr;
    return out.release();
}

// The balance of the volumes (-1 left to 1 right), NaN where the map has no
// left and right to balance or the volumes are not valid.
extern "C" jfloat JNICALL Java_qor_audio_pulse_sampled_Connection_balanceOf(JNIEnv* env, jclass, jintArray volumes,
                                                                            jintArray positions) {
    pa_cvolume cv;
    pa_channel_map map;
    if (!volume_from_java(env, volumes, positions, &cv, &map) || !pa_channel_map_can_balance(&map))
        return std::numeric_limits<float>::quiet_NaN();
    return pa_cvolume_get_balance(&cv, &map);
}

extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_setDeviceMute(JNIEnv* env, jobject,
                                                                                  jobject nativePointer, jint kind,
                                                                                  jint index, jboolean muted) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    pa_operation* op = device_side(kind) == DeviceKind::SINK
                           ? pa_context_set_sink_mute_by_index(pmp->paCtx, static_cast<uint32_t>(index), muted ? 1 : 0,
                                                               nullptr, nullptr)
                           : pa_context_set_source_mute_by_index(pmp->paCtx, static_cast<uint32_t>(index),
                                                                 muted ? 1 : 0, nullptr, nullptr);
    return pulse_op_sent(op) ? JNI_TRUE : JNI_FALSE;
}

// Why the connection is not ready, and where it was made: libpulse's error
// text and the server it tried last (null when it tried none).
extern "C" jobjectArray JNICALL Java_qor_audio_pulse_sampled_Connection_connectionReport(JNIEnv* env, jobject,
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
    LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (!stringClass) return nullptr;
    LocalRef<jobjectArray> out(env, env->NewObjectArray(2, stringClass.get(), nullptr));
    if (!out) return nullptr;
    LocalRef<jstring> jreason(env, env->NewStringUTF(reason));
    if (!jreason) return nullptr;
    env->SetObjectArrayElement(out.get(), 0, jreason.get());
    if (haveServer) {
        LocalRef<jstring> jserver(env, env->NewStringUTF(server));
        if (!jserver) return nullptr;
        env->SetObjectArrayElement(out.get(), 1, jserver.get());
    }
    return out.release();
}

namespace {

// What the connection's keeper reads, without any lock, to judge whether
// the server still answers: the answers to its questions, and the beats of
// a timer on the event thread. The beats show that the client itself runs:
// while the JVM is stopped, or the event thread waits for the JVM in an
// upcall, they stand still, and an answer that cannot be heard is not held
// against the server. Freed with the main loop (the timer's destroy
// callback), which is also the last moment an answer can come.
struct Liveness {
    std::atomic<uint64_t> answers{0};
    std::atomic<uint64_t> beats{0};
    pa_time_event* beat = nullptr;
};

constexpr pa_usec_t LIVENESS_BEAT_USEC = 100 * PA_USEC_PER_MSEC;

void liveness_beat_cb(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    static_cast<Liveness*>(userdata)->beats.fetch_add(1, std::memory_order_relaxed);
    struct timeval next;
    api->time_restart(e, pa_timeval_add(pa_gettimeofday(&next), LIVENESS_BEAT_USEC));
}

void liveness_free_cb(pa_mainloop_api*, pa_time_event*, void* userdata) {
    delete static_cast<Liveness*>(userdata);
}

Liveness* liveness_of(jlong address) {
    return reinterpret_cast<Liveness*>(static_cast<intptr_t>(address));
}

// A null info is libpulse giving up on the request (its own timeout, or
// the context going away): no answer from the server.
void pong_cb(pa_context*, const pa_server_info* i, void* userdata) {
    if (i) static_cast<Liveness*>(userdata)->answers.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Starts the beat on the connection's main loop; the address of what the
// keeper reads, or 0 when the timer could not be had.
extern "C" jlong JNICALL Java_qor_audio_pulse_sampled_Connection_watchLiveness(JNIEnv* env, jobject,
                                                                               jobject nativePointer) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    std::unique_ptr<Liveness> lv(new (std::nothrow) Liveness);
    if (!lv) return 0;
    MainloopLock lock(pmp->paMainloop);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pmp->paMainloop);
    struct timeval first;
    lv->beat = api->time_new(api, pa_timeval_add(pa_gettimeofday(&first), LIVENESS_BEAT_USEC), liveness_beat_cb,
                             lv.get());
    if (!lv->beat) return 0;
    // The timer owns it from here: its destroy callback frees it.
    api->time_set_destroy(lv->beat, liveness_free_cb);
    return static_cast<jlong>(reinterpret_cast<intptr_t>(lv.release()));
}

// The answers counted so far (which 0) or the beats (which 1).
extern "C" jlong JNICALL Java_qor_audio_pulse_sampled_Connection_liveness(JNIEnv*, jclass, jlong address,
                                                                          jint which) {
    Liveness* lv = liveness_of(address);
    return static_cast<jlong>((which == 0 ? lv->answers : lv->beats).load(std::memory_order_relaxed));
}

// Asks the server for its name and versions only to hear that it answers:
// the count of answers goes up when it does. A server that has stopped
// (SIGSTOP, a hang) keeps the socket open and the context ready, and only
// an unanswered request shows it. False when the request could not be
// made.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_Connection_ping(JNIEnv* env, jobject, jobject nativePointer,
                                                                         jlong liveness) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, nativePointer);
    MainloopLock lock(pmp->paMainloop);
    if (pa_context_get_state(pmp->paCtx) != PA_CONTEXT_READY) return JNI_FALSE;
    return pulse_op_sent(pa_context_get_server_info(pmp->paCtx, pong_cb, liveness_of(liveness))) ? JNI_TRUE
                                                                                                 : JNI_FALSE;
}

// Ends the connection as disconnect does, for a connection given up on
// (failed, or its server stopped answering): every stream on it terminates
// at once, so that whoever waits for one hears of it.
extern "C" void JNICALL Java_qor_audio_pulse_sampled_Connection_hangUp(JNIEnv* env, jobject, jobject nativePointer) {
    provider_disconnect(bridge_record<PulseMixerProvider>(env, nativePointer), false);
}
