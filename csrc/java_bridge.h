// The JNI side shared by the provider and both lines: native handles, JNI
// references, attaching the event thread, the upcall procedure and
// exceptions. The libpulse side of the lines is in pulse_stream.
#ifndef QOR_JAVA_BRIDGE_H
#define QOR_JAVA_BRIDGE_H

#include <jni.h>
#include <pulse/def.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "diagnostics.h"

// ---------------------------------------------------------------------------
// Handles

// The handle is a direct byte buffer over the record: address = record,
// capacity = the record's size. The buffer never owns the memory.
jobject bridge_new_handle(JNIEnv* env, void* record, size_t size);

template <typename T>
inline T* bridge_record(JNIEnv* env, jobject handle) {
    return static_cast<T*>(env->GetDirectBufferAddress(handle));
}

// The bridge fields of a line's record, made in init: its Java object, held
// weakly, and a global reference to that object's class; then the handle
// over the record. Null when one of them could not be made ("Could not find
// class\n" on standard error when the class is missing): the record, never
// handed out, still holds whatever was made, and its free function deletes
// it.
jobject bridge_line_handle(JNIEnv* env, jobject obj, void* record, size_t size, jweak* javaObjRef,
                           jclass* jClassRef);

// A record of one Java object, owned here until its handle is handed to
// Java: every early return of init frees it, with whatever it holds,
// through Free, which copes with a half-built record (and is what release
// calls). release() gives the record up to its handle.
template <typename T, void (*Free)(JNIEnv*, T*)>
struct RecordFree {
    JNIEnv* env;
    void operator()(T* record) const { Free(env, record); }
};

template <typename T, void (*Free)(JNIEnv*, T*)>
using RecordPtr = std::unique_ptr<T, RecordFree<T, Free>>;

// A zeroed record; null when there is no memory for one.
template <typename T, void (*Free)(JNIEnv*, T*)>
RecordPtr<T, Free> bridge_new_record(JNIEnv* env) {
    return RecordPtr<T, Free>(static_cast<T*>(calloc(1, sizeof(T))), RecordFree<T, Free>{env});
}

// ---------------------------------------------------------------------------
// Exceptions

inline constexpr char PULSE_EXCEPTION_CLASS[] = "qor/audio/pulse/PulseException";

// The class of an exception to raise: found by name at the raise, or held
// by a reference of any kind (the weak global one the provider's record
// keeps, the local one its init found).
class ExceptionClass {
public:
    // By name, as FindClass takes it.
    ExceptionClass(const char* name) : name_(name), ref_(nullptr) {}
    static ExceptionClass held(jobject ref) { return ExceptionClass(nullptr, ref); }

private:
    ExceptionClass(const char* name, jobject ref) : name_(name), ref_(ref) {}
    friend void bridge_throw(JNIEnv* env, ExceptionClass cls, const char* msg);
    const char* name_;
    jobject ref_;
};

// ThrowNew with the class. When the class cannot be had nothing more is
// raised: a failed lookup's own pending error reaches the caller.
void bridge_throw(JNIEnv* env, ExceptionClass cls, const char* msg);

// ---------------------------------------------------------------------------
// Scoped owners

// A JNI local reference, deleted when the scope ends; every local reference
// the library makes is held by one. A null one holds nothing. (A thread
// attached for one upcall frees its references when it detaches, but a Java
// thread on which libpulse runs a callback synchronously would keep them
// until its native method returned.)
template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
    LocalRef& operator=(LocalRef&& other) noexcept {
        if (this != &other) {
            if (ref_) env_->DeleteLocalRef(ref_);
            env_ = other.env_;
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // For a reference returned to Java: no longer deleted here.
    T release() { return std::exchange(ref_, nullptr); }

private:
    JNIEnv* env_;
    T ref_;
};

// Modified UTF-8 characters of a Java string, released on every path.
// A null string gives null characters.
class StringChars {
public:
    StringChars(JNIEnv* env, jstring s)
        : env_(env), s_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
    ~StringChars() {
        if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
    }
    StringChars(const StringChars&) = delete;
    StringChars& operator=(const StringChars&) = delete;
    const char* get() const { return chars_; }

private:
    JNIEnv* env_;
    jstring s_;
    const char* chars_;
};

// A JNI environment for the current thread for the length of one upcall.
// GetEnv first: a thread that is attached already (a Java thread inside a
// native call, on which libpulse runs a state callback synchronously) is used
// as it is and left attached; otherwise the thread is attached here and
// detached again when the scope ends. The references made inside the scope
// are LocalRefs, deleted before it ends.
class AttachScope {
public:
    explicit AttachScope(JavaVM* vm);
    ~AttachScope();
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

    // Null when there is no VM, when attaching failed, or when the thread
    // was attached already and holds a pending exception (no JNI call may be
    // made on it then).
    JNIEnv* env() const { return env_; }
    // True when attaching itself failed (the attach message applies).
    bool attachFailed() const { return attachFailed_; }

private:
    JavaVM* vm_;
    JNIEnv* env_ = nullptr;
    bool attachedHere_ = false;
    bool attachFailed_ = false;
};

// The elements of a Java byte array, released unchanged on every path. A
// null array gives no bytes.
class ByteArrayElements {
public:
    ByteArrayElements(JNIEnv* env, jbyteArray a)
        : env_(env), a_(a), bytes_(a ? env->GetByteArrayElements(a, nullptr) : nullptr),
          size_(bytes_ ? static_cast<size_t>(env->GetArrayLength(a)) : 0) {}
    ~ByteArrayElements() {
        if (bytes_) env_->ReleaseByteArrayElements(a_, bytes_, JNI_ABORT);
    }
    ByteArrayElements(const ByteArrayElements&) = delete;
    ByteArrayElements& operator=(const ByteArrayElements&) = delete;
    const char* data() const { return reinterpret_cast<const char*>(bytes_); }
    size_t size() const { return size_; }

private:
    JNIEnv* env_;
    jbyteArray a_;
    jbyte* bytes_;
    size_t size_;
};

// ---------------------------------------------------------------------------
// Upcalls

enum UpcallOutcome { UPCALL_SKIPPED, UPCALL_FAILED, UPCALL_DONE };

// How the procedure names a method the class lacks: "Method not found!" or
// "Method not found: <name>".
enum class MissingMethod { PLAIN, NAMED };

// One upcall in progress: attaching, the receiver as a local reference, the
// class and the method lookup. Steps that fail print their message through
// the upcall's diagnostics; the scope detaches on every path.
class Upcall {
public:
    // The provider's variant: the method is looked up on the class the
    // record caches, and a failed attach is reported. A null vm skips the
    // upcall silently.
    Upcall(JavaVM* vm, jweak objRef, jclass cachedClass, Diagnostics d);
    // The lines' variant: the method is looked up on the receiver's own
    // class; a receiver without one (collected) is reported on classMsg, a
    // failed attach is not.
    Upcall(JavaVM* vm, jweak objRef, Channel classMsg, Diagnostics d);

    // False for skipped (no VM) and for failed attaching.
    bool ready() const { return env_ != nullptr; }
    UpcallOutcome outcome() const { return outcome_; }
    JNIEnv* env() const { return env_; }

    // Looks up the method (never cached); prints the method message and
    // marks the upcall failed when there is none, or when the receiver has
    // been collected (no call is ever made on a cleared reference).
    jmethodID method(const char* name, const char* sig, MissingMethod missing = MissingMethod::PLAIN);

    // Calls the method found by method() on the receiver.
    void call(jmethodID mid);
    void callInt(jmethodID mid, jint arg);
    void callIntStrings(jmethodID mid, jint arg, jstring a, jstring b);
    // Any argument list, as CallVoidMethod takes it.
    void callArgs(jmethodID mid, ...);

private:
    void start(JavaVM* vm);

    AttachScope scope_;
    JNIEnv* env_ = nullptr;
    jweak objRef_;
    LocalRef<jobject> receiver_;
    bool provider_;       // the provider's variant
    jclass cachedClass_;
    Channel classMsg_ = Channel::ERR;
    Diagnostics d_;
    UpcallOutcome outcome_ = UPCALL_SKIPPED;
};

// The whole procedure for a line callback: a void method with no argument,
// or with one int when withArg is true.
UpcallOutcome bridge_line_upcall(JavaVM* vm, jweak objRef, Channel classMsg, Diagnostics d, const char* name,
                                 const char* sig, bool withArg, jint arg);

// ---------------------------------------------------------------------------
// What the lines' stream callbacks and entries hand over to Java

// The state callback's upcall: streamReady, streamFailed or streamTerminated
// for the three states that Java hears of, nothing for the others.
void bridge_stream_state_upcall(JavaVM* vm, jweak objRef, pa_stream_state_t state, Diagnostics d);

// Stores n unsigned values into the first n elements of out as jints, bits
// unchanged; false when out is null or shorter.
bool bridge_store_uints(JNIEnv* env, jintArray out, const uint32_t* values, jsize n);

#endif
