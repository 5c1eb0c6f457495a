#include "java_bridge.h"

#include <cstdarg>
#include <cstdlib>

jobject bridge_new_handle(JNIEnv* env, void* record, size_t size) {
    return env->NewDirectByteBuffer(record, static_cast<jlong>(size));
}

jobject bridge_line_handle(JNIEnv* env, jobject obj, void* record, size_t size, jweak* javaObjRef,
                           jclass* jClassRef) {
    *javaObjRef = env->NewWeakGlobalRef(obj);
    jobject handle = bridge_new_handle(env, record, size);
    jclass cls = env->GetObjectClass(obj);
    if (!cls) {
        fputs("Could not find class\n", stderr);
    } else {
        *jClassRef = static_cast<jclass>(env->NewGlobalRef(cls));
    }
    if (cls && handle && *javaObjRef && *jClassRef) return handle;
    if (*javaObjRef) env->DeleteWeakGlobalRef(*javaObjRef);
    if (*jClassRef) env->DeleteGlobalRef(*jClassRef);
    *javaObjRef = nullptr;
    *jClassRef = nullptr;
    return nullptr;
}

// A native method can find an exception pending already when libpulse ran an
// upcall synchronously on its own thread (a failing connect reports the
// failed state at once) and the upcall method threw: that exception is what
// the caller gets, and no JNI call may be made over it.
void bridge_throw_by_name(JNIEnv* env, const char* className, const char* msg) {
    if (env->ExceptionCheck()) return;
    jclass cls = env->FindClass(className);
    if (cls) env->ThrowNew(cls, msg);
}

void bridge_throw_weak(JNIEnv* env, jweak classRef, const char* msg) {
    if (env->ExceptionCheck()) return;
    // ThrowNew needs a live class: the weak reference is made strong first.
    jclass cls = static_cast<jclass>(env->NewLocalRef(classRef));
    if (cls) {
        env->ThrowNew(cls, msg);
        env->DeleteLocalRef(cls);
    }
}

// ---------------------------------------------------------------------------

AttachScope::AttachScope(JavaVM* vm) : vm_(vm) {
    if (!vm) return;
    JNIEnv* env = nullptr;
    jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    if (rc == JNI_EDETACHED) {
        env = nullptr;
        if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK || !env) {
            attachFailed_ = true;
            return;
        }
        attachedHere_ = true;
    } else if (rc != JNI_OK || !env) {
        attachFailed_ = true;
        return;
    } else if (env->ExceptionCheck()) {
        // A Java thread with an exception pending (an earlier upcall on it
        // threw): no JNI call may be made before it returns to Java.
        return;
    }
    if (env->PushLocalFrame(8) == JNI_OK) framePushed_ = true;
    env_ = env;
}

AttachScope::~AttachScope() {
    if (framePushed_) env_->PopLocalFrame(nullptr);
    if (attachedHere_) vm_->DetachCurrentThread();
}

// ---------------------------------------------------------------------------

const UpcallMessages UPCALL_CONTEXT = {true, nullptr, true};
const UpcallMessages UPCALL_LIST = {true, nullptr, false};

Upcall::Upcall(JavaVM* vm, jweak objRef, jclass cachedClass, const UpcallMessages& msgs)
    : scope_(vm), env_(scope_.env()), objRef_(objRef), cachedClass_(cachedClass), msgs_(msgs) {
    if (!vm) {
        outcome_ = UPCALL_SKIPPED;
    } else if (scope_.attachFailed()) {
        if (msgs_.cachedClass) fputs("Could not attach PA callback thread to JVM!", stderr);
        outcome_ = UPCALL_FAILED;
    } else if (!env_) {
        outcome_ = UPCALL_SKIPPED;
    } else {
        outcome_ = UPCALL_DONE;
    }
}

jmethodID Upcall::method(const char* name, const char* sig) {
    if (!env_ || outcome_ != UPCALL_DONE) return nullptr;
    // The receiver is held weakly: make it strong, and make no call at all
    // when the object has been collected.
    receiver_ = env_->NewLocalRef(objRef_);
    jclass cls = nullptr;
    if (receiver_) cls = msgs_.cachedClass ? cachedClass_ : env_->GetObjectClass(receiver_);
    if (!cls) {
        if (!msgs_.cachedClass) fputs("Could not find class\n", msgs_.classMsgStream);
        outcome_ = UPCALL_FAILED;
        return nullptr;
    }
    jmethodID mid = env_->GetMethodID(cls, name, sig);
    if (!mid) {
        if (msgs_.namedMethodMsg)
            fprintf(stderr, "Method not found: %s", name);
        else
            fputs("Method not found!", stderr);
        outcome_ = UPCALL_FAILED;
    }
    return mid;
}

void Upcall::call(jmethodID mid) {
    if (mid && receiver_) env_->CallVoidMethod(receiver_, mid);
}

void Upcall::callInt(jmethodID mid, jint arg) {
    if (mid && receiver_) env_->CallVoidMethod(receiver_, mid, arg);
}

void Upcall::callIntStrings(jmethodID mid, jint arg, jstring a, jstring b) {
    if (mid && receiver_) env_->CallVoidMethod(receiver_, mid, arg, a, b);
}

void Upcall::callArgs(jmethodID mid, ...) {
    if (!mid || !receiver_) return;
    va_list args;
    va_start(args, mid);
    env_->CallVoidMethodV(receiver_, mid, args);
    va_end(args);
}

UpcallOutcome bridge_line_upcall(JavaVM* vm, jweak objRef, FILE* classMsgStream,
                                 const char* name, const char* sig, bool withArg, jint arg) {
    const UpcallMessages msgs = {false, classMsgStream, false};
    Upcall up(vm, objRef, nullptr, msgs);
    if (!up.ready()) return up.outcome();
    jmethodID mid = up.method(name, sig);
    if (!mid) return up.outcome();
    if (withArg)
        up.callInt(mid, arg);
    else
        up.call(mid);
    return up.outcome();
}

// ---------------------------------------------------------------------------

static bool line_ops_grow(LineOps* lo) {
    unsigned cap = lo->cap ? lo->cap * 2 : 4;
    void* p = realloc(lo->ops, cap * sizeof(pa_operation*));
    if (!p) return false;
    lo->ops = static_cast<pa_operation**>(p);
    lo->cap = cap;
    return true;
}

void line_ops_keep(LineOps* lo, pa_operation* op) {
    unsigned kept = 0;
    for (unsigned i = 0; i < lo->count; i++) {
        if (pa_operation_get_state(lo->ops[i]) == PA_OPERATION_RUNNING)
            lo->ops[kept++] = lo->ops[i];
        else
            pa_operation_unref(lo->ops[i]);
    }
    lo->count = kept;
    if (lo->count == lo->cap && !line_ops_grow(lo)) {
        // Without room to keep it, it could not be cancelled at teardown and
        // its completion could reach a freed record: give it up now.
        pa_operation_cancel(op);
        pa_operation_unref(op);
        return;
    }
    lo->ops[lo->count++] = op;
}

// Takes over a stream that its line has let go of. A stream released while
// still connecting cannot be disconnected yet ("Bad state"): it is ended
// here as soon as it is ready. No record is involved.
static void orphan_stream_cb(pa_stream* s, void*) {
    if (pa_stream_get_state(s) == PA_STREAM_READY) pa_stream_disconnect(s);
}

void line_stream_retire(pa_stream* s, LineOps* lo) {
    // The state callback goes first: with it gone, nothing of the line's is
    // left on the stream but the operations, cancelled next.
    pa_stream_set_state_callback(s, orphan_stream_cb, nullptr);
    for (unsigned i = 0; i < lo->count; i++) {
        if (pa_operation_get_state(lo->ops[i]) == PA_OPERATION_RUNNING) pa_operation_cancel(lo->ops[i]);
        pa_operation_unref(lo->ops[i]);
    }
    lo->count = 0;
    if (pa_stream_get_state(s) == PA_STREAM_READY && !lo->disconnectRequested) pa_stream_disconnect(s);
    lo->disconnectRequested = 0;
    pa_stream_unref(s);
}

pa_stream* line_stream_new(pa_context* ctx, pa_stream** slot, LineOps* lo, const pa_sample_spec* spec) {
    if (*slot) line_stream_retire(*slot, lo);
    *slot = pa_stream_new(ctx, "Sonavel", spec, nullptr);
    return *slot;
}

void line_ops_free(LineOps* lo) {
    free(lo->ops);
    lo->ops = nullptr;
    lo->count = lo->cap = 0;
}

// ---------------------------------------------------------------------------

void line_state_upcall(pa_stream* s, JavaVM* vm, jweak objRef) {
    const char* method;
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        method = "streamReady";
        break;
    case PA_STREAM_FAILED:
        method = "streamFailed";
        break;
    case PA_STREAM_TERMINATED:
        method = "streamTerminated";
        break;
    default:
        return;
    }
    bridge_line_upcall(vm, objRef, stdout, method, "()V", false, 0);
}

jlong line_byte_position(pa_threaded_mainloop* m, pa_stream* s) {
    jlong pos = 0;
    MainloopLock lock(m);
    pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (ti) pos = ti->read_index;
    return pos;
}

jlong line_usec_position(pa_threaded_mainloop* m, pa_stream* s) {
    pa_usec_t t = 0;
    int rc;
    {
        MainloopLock lock(m);
        rc = pa_stream_get_time(s, &t);
    }
    return rc == 0 ? static_cast<jlong>(t) : 0;
}

bool line_buffer_attr(JNIEnv* env, pa_threaded_mainloop* m, pa_stream* s, jintArray out) {
    if (!out || env->GetArrayLength(out) < 5) return false;
    jint v[5];
    {
        MainloopLock lock(m);
        if (pa_stream_get_state(s) != PA_STREAM_READY) return false;
        const pa_buffer_attr* a = pa_stream_get_buffer_attr(s);
        if (!a) return false;
        const uint32_t fields[5] = {a->maxlength, a->tlength, a->prebuf, a->minreq, a->fragsize};
        for (int k = 0; k < 5; k++) v[k] = static_cast<jint>(fields[k]);
    }
    env->SetIntArrayRegion(out, 0, 5, v);
    return true;
}

jboolean bridge_op_sent(pa_operation* op) {
    if (!op) return JNI_FALSE;
    pa_operation_unref(op);
    return JNI_TRUE;
}

jboolean line_cork_quiet(pa_threaded_mainloop* m, pa_stream* s, bool cork) {
    MainloopLock lock(m);
    return bridge_op_sent(pa_stream_cork(s, cork ? 1 : 0, nullptr, nullptr));
}

jboolean line_flush_quiet(pa_threaded_mainloop* m, pa_stream* s) {
    MainloopLock lock(m);
    return bridge_op_sent(pa_stream_flush(s, nullptr, nullptr));
}

const char* bridge_strerror(int error) {
    const char* text = pa_strerror(error);
    return text ? text : "Unknown error";
}
