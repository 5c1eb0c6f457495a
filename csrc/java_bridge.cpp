#include "java_bridge.h"

#include <cstdarg>

jobject bridge_new_handle(JNIEnv* env, void* record, size_t size) {
    return env->NewDirectByteBuffer(record, static_cast<jlong>(size));
}

jobject bridge_line_handle(JNIEnv* env, jobject obj, void* record, size_t size, jweak* javaObjRef,
                           jclass* jClassRef) {
    *javaObjRef = env->NewWeakGlobalRef(obj);
    jobject handle = bridge_new_handle(env, record, size);
    LocalRef<jclass> cls(env, env->GetObjectClass(obj));
    if (!cls) {
        SPOKEN.say(Channel::ERR, "Could not find class\n");
        return nullptr;
    }
    *jClassRef = static_cast<jclass>(env->NewGlobalRef(cls.get()));
    return handle && *javaObjRef && *jClassRef ? handle : nullptr;
}

// A native method can find an exception pending already when libpulse ran an
// upcall synchronously on its own thread (a failing connect reports the
// failed state at once) and the upcall method threw: that exception is what
// the caller gets, and no JNI call may be made over it.
void bridge_throw(JNIEnv* env, ExceptionClass cls, const char* msg) {
    if (env->ExceptionCheck()) return;
    // ThrowNew needs a live class: a held reference (weak, perhaps) is made
    // a local one first.
    LocalRef<jclass> c(env, static_cast<jclass>(cls.ref_ ? env->NewLocalRef(cls.ref_) : env->FindClass(cls.name_)));
    if (c) env->ThrowNew(c.get(), msg);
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
    env_ = env;
}

AttachScope::~AttachScope() {
    if (attachedHere_) vm_->DetachCurrentThread();
}

// ---------------------------------------------------------------------------

Upcall::Upcall(JavaVM* vm, jweak objRef, jclass cachedClass, Diagnostics d)
    : scope_(vm), env_(scope_.env()), objRef_(objRef), receiver_(env_, nullptr), provider_(true),
      cachedClass_(cachedClass), d_(d) {
    start(vm);
}

Upcall::Upcall(JavaVM* vm, jweak objRef, Channel classMsg, Diagnostics d)
    : scope_(vm), env_(scope_.env()), objRef_(objRef), receiver_(env_, nullptr), provider_(false),
      cachedClass_(nullptr), classMsg_(classMsg), d_(d) {
    start(vm);
}

void Upcall::start(JavaVM* vm) {
    if (!vm) {
        outcome_ = UPCALL_SKIPPED;
    } else if (scope_.attachFailed()) {
        if (provider_) d_.say(Channel::ERR, "Could not attach PA callback thread to JVM!");
        outcome_ = UPCALL_FAILED;
    } else if (!env_) {
        outcome_ = UPCALL_SKIPPED;
    } else {
        outcome_ = UPCALL_DONE;
    }
}

jmethodID Upcall::method(const char* name, const char* sig, MissingMethod missing) {
    if (!env_ || outcome_ != UPCALL_DONE) return nullptr;
    // The receiver is held weakly: make it strong, and make no call at all
    // when the object has been collected.
    receiver_ = LocalRef<jobject>(env_, env_->NewLocalRef(objRef_));
    LocalRef<jclass> own(env_, receiver_ && !provider_ ? env_->GetObjectClass(receiver_.get()) : nullptr);
    jclass cls = provider_ ? (receiver_ ? cachedClass_ : nullptr) : own.get();
    if (!cls) {
        if (!provider_) d_.say(classMsg_, "Could not find class\n");
        outcome_ = UPCALL_FAILED;
        return nullptr;
    }
    jmethodID mid = env_->GetMethodID(cls, name, sig);
    if (!mid) {
        if (missing == MissingMethod::NAMED)
            d_.say(Channel::ERR, "Method not found: %s", name);
        else
            d_.say(Channel::ERR, "Method not found!");
        outcome_ = UPCALL_FAILED;
    }
    return mid;
}

void Upcall::call(jmethodID mid) {
    if (mid && receiver_) env_->CallVoidMethod(receiver_.get(), mid);
}

void Upcall::callInt(jmethodID mid, jint arg) {
    if (mid && receiver_) env_->CallVoidMethod(receiver_.get(), mid, arg);
}

void Upcall::callIntStrings(jmethodID mid, jint arg, jstring a, jstring b) {
    if (mid && receiver_) env_->CallVoidMethod(receiver_.get(), mid, arg, a, b);
}

void Upcall::callArgs(jmethodID mid, ...) {
    if (!mid || !receiver_) return;
    va_list args;
    va_start(args, mid);
    env_->CallVoidMethodV(receiver_.get(), mid, args);
    va_end(args);
}

UpcallOutcome bridge_line_upcall(JavaVM* vm, jweak objRef, Channel classMsg, Diagnostics d, const char* name,
                                 const char* sig, bool withArg, jint arg) {
    Upcall up(vm, objRef, classMsg, d);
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

void bridge_stream_state_upcall(JavaVM* vm, jweak objRef, pa_stream_state_t state, Diagnostics d) {
    const char* method;
    switch (state) {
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
    bridge_line_upcall(vm, objRef, Channel::OUT, d, method, "()V", false, 0);
}

bool bridge_store_uints(JNIEnv* env, jintArray out, const uint32_t* values, jsize n) {
    if (!out || env->GetArrayLength(out) < n) return false;
    // jint and uint32_t are the signed and unsigned int of one width: the
    // values may be read through either.
    env->SetIntArrayRegion(out, 0, n, reinterpret_cast<const jint*>(values));
    return true;
}
