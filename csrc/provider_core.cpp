#include "provider_core.h"

#include <cstdlib>
#include <cstring>

#include "java_bridge.h"
#include "proplist_pairs.h"
#include "pulse_stream.h"

namespace {

// Tells Java that the context became ready or failed. A state Java does not
// hear of gets its line a second time.
void context_state_report(PulseMixerProvider* pmp, pa_context* context, Diagnostics d) {
    // For a disconnect that waits for the handshake to end.
    pa_threaded_mainloop_signal(pmp->paMainloop, 0);
    pa_context_state_t state = pa_context_get_state(context);
    d.say(Channel::OUT, "PA: context state callback %d\n", static_cast<int>(state));
    if (state != PA_CONTEXT_READY && state != PA_CONTEXT_FAILED) {
        d.say(Channel::OUT, "PA: context state callback %d\n", static_cast<int>(state));
        return;
    }
    bool ready = state == PA_CONTEXT_READY;
    Upcall up(pmp->javaVM, pmp->javaObjRef, pmp->jClassRef, d);
    if (up.outcome() == UPCALL_FAILED) return;
    d.say(Channel::OUT, "%s", ready ? "PA: Context ready\n" : "PA: Context failed\n");
    if (!up.ready()) return;
    jmethodID mid = up.method(ready ? "contextReady" : "contextFailed", "()V", MissingMethod::NAMED);
    up.call(mid);
}

template <const Diagnostics& D>
void context_state_cb(pa_context* context, void* userdata) {
    context_state_report(static_cast<PulseMixerProvider*>(userdata), context, D);
}

void set_context_state_cb(PulseMixerProvider* pmp, Diagnostics d) {
    pa_context_set_state_callback(pmp->paCtx, d.speaks() ? context_state_cb<SPOKEN> : context_state_cb<QUIET>, pmp);
}

}  // namespace

void provider_record_free(JNIEnv* env, PulseMixerProvider* pmp) {
    if (pmp->paCtx) pa_context_unref(pmp->paCtx);
    if (pmp->paMainloop) pa_threaded_mainloop_free(pmp->paMainloop);
    if (pmp->javaObjRef) env->DeleteWeakGlobalRef(pmp->javaObjRef);
    if (pmp->jClassRef) env->DeleteGlobalRef(pmp->jClassRef);
    if (pmp->exceptionClassRef) env->DeleteWeakGlobalRef(pmp->exceptionClassRef);
    free(pmp);
}

// The client properties in extra replace what the two names set, and
// without an application name the context takes extra's application.name,
// if any, before the default "OXL".
jobject provider_init(JNIEnv* env, jobject obj, jstring applicationName, jstring iconName, pa_proplist* extra,
                      Diagnostics d) {
    LocalRef<jclass> exceptionLookup(env, env->FindClass(PULSE_EXCEPTION_CLASS));
    if (!exceptionLookup) {
        d.say(Channel::ERR, "Could not find exception class qor/audio/pulse/PulseException\n");
        return nullptr;
    }
    const ExceptionClass exceptionClass = ExceptionClass::held(exceptionLookup.get());
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) < 0) {
        bridge_throw(env, exceptionClass, "Could not get Java VM");
        return nullptr;
    }
    RecordPtr<PulseMixerProvider, provider_record_free> pmp =
        bridge_new_record<PulseMixerProvider, provider_record_free>(env);
    if (!pmp) {
        bridge_throw(env, exceptionClass, "Could not allocate the provider record");
        return nullptr;
    }
    pmp->exceptionClassRef = env->NewWeakGlobalRef(exceptionLookup.get());
    pmp->javaVM = vm;
    pmp->javaObjRef = env->NewWeakGlobalRef(obj);
    jobject handle = bridge_new_handle(env, pmp.get(), sizeof(PulseMixerProvider));
    LocalRef<jclass> cls(env, env->GetObjectClass(obj));
    if (!cls) {
        bridge_throw(env, exceptionClass, "Could not get object class");
        return nullptr;
    }
    pmp->jClassRef = static_cast<jclass>(env->NewGlobalRef(cls.get()));
    // Out of memory in the JVM: an OutOfMemoryError is pending already.
    if (!handle || !pmp->javaObjRef || !pmp->exceptionClassRef || !pmp->jClassRef) return nullptr;

    pmp->paMainloop = pa_threaded_mainloop_new();
    ProplistPtr props(pmp->paMainloop ? pa_proplist_new() : nullptr);
    if (!props) {
        bridge_throw(env, exceptionClass, "PulseAudio: could not create the main loop");
        return nullptr;
    }

    StringChars appName(env, applicationName);
    StringChars icon(env, iconName);
    // OutOfMemoryError pending from GetStringUTFChars
    if ((applicationName && !appName.get()) || (iconName && !icon.get())) return nullptr;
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
        bridge_throw(env, exceptionClass, "PulseAudio: could not create the context");
        return nullptr;
    }
    set_context_state_cb(pmp.get(), d);
    pmp.release();  // Java holds it now, through the handle
    return handle;
}

namespace {

bool handshaking(pa_context* ctx) {
    pa_context_state_t s = pa_context_get_state(ctx);
    return s == PA_CONTEXT_CONNECTING || s == PA_CONTEXT_AUTHORIZING || s == PA_CONTEXT_SETTING_NAME;
}

struct SettleWait {
    pa_threaded_mainloop* m;
    bool expired;
};

void settle_expired_cb(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    SettleWait* w = static_cast<SettleWait*>(userdata);
    w->expired = true;
    pa_threaded_mainloop_signal(w->m, 0);
}

}  // namespace

// A context ended in the middle of its handshake can leave descriptors the
// server has already sent (the eventfds and the shared memory of the fast
// channel) open in this process for good, with nothing left to close them:
// the handshake is let finish first, for at most SETTLE_USEC. The state
// callback and the timer both signal the loop; the timer, on the waiter's
// stack, is freed under the lock before the wait returns, so it never fires
// after. On the event thread nothing is waited for.
void provider_disconnect(PulseMixerProvider* pmp, bool settleFirst) {
    static const pa_usec_t SETTLE_USEC = 1000 * PA_USEC_PER_MSEC;
    MainloopLock lock(pmp->paMainloop);
    if (settleFirst && !pa_threaded_mainloop_in_thread(pmp->paMainloop) && handshaking(pmp->paCtx)) {
        SettleWait w = {pmp->paMainloop, false};
        pa_time_event* timer = pa_context_rttime_new(pmp->paCtx, pa_rtclock_now() + SETTLE_USEC, settle_expired_cb, &w);
        if (timer) {
            while (!w.expired && handshaking(pmp->paCtx)) pa_threaded_mainloop_wait(pmp->paMainloop);
            pa_threaded_mainloop_get_api(pmp->paMainloop)->time_free(timer);
        }
    }
    pa_context_disconnect(pmp->paCtx);
}

