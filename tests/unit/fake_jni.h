// One fake Java VM and JNI environment for the unit tests: the cases a real
// JVM cannot be made to produce (no VM, attaching that fails, a receiver
// already collected, an exception pending on an attached thread), and the
// entries' effects on Java made visible (the upcalls made, the bytes stored
// into an array, the exception raised, the references left).
//
// Objects and references are distinct addresses: OBJECT and its weak
// reference, its class and that class's global reference. Byte arrays are
// FakeArray objects, handles DirectBuffer records, strings std::strings,
// and a class found by name is its name.
#ifndef QOR_FAKE_JNI_H
#define QOR_FAKE_JNI_H

#include <jni.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fake_jni {

extern const jobject OBJECT;
extern const jweak OBJECT_WEAK;
extern const jclass CLASS;
extern const jclass CLASS_GLOBAL;

// Whether the current thread is attached to the fake VM. (Functions, not
// the thread_local itself: UBSan misreads a thread_local of another unit.)
bool attached();
void set_attached(bool on);

struct DirectBuffer {
    void* address;
    jlong capacity;
};

struct FakeArray {
    std::vector<jbyte> bytes;
    explicit FakeArray(size_t n) : bytes(n, static_cast<jbyte>(0x5a)) {}
    jbyteArray get() { return reinterpret_cast<jbyteArray>(this); }
};

class FakeJni {
public:
    FakeJni();
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    JNIEnv* env() { return &envHolder_.env; }
    JavaVM* vm() { return &vmHolder_.vm; }

    // What the VM does.
    bool attachFails = false;
    bool pending = false;          // an exception is pending (set by every raise)
    bool objectCollected = false;  // the weak reference to OBJECT is cleared
    std::set<std::string> missingMethods;

    // What happened. Counters are touched from the event thread too.
    std::atomic<int> getEnv{0}, attachAttempts{0}, attaches{0}, detaches{0}, attachArgs{0};
    std::atomic<int> pushes{0}, pops{0}, detachedUse{0}, weakClassLookups{0};
    // Local references made (NewLocalRef, GetObjectClass, FindClass,
    // NewStringUTF) and deleted; JNI calls other than ExceptionCheck made
    // while an exception was pending.
    std::atomic<int> localRefs{0}, localDeletes{0}, pendingUse{0};
    std::atomic<int> weakRefs{0}, weakDeletes{0}, globalRefs{0}, globalDeletes{0}, throws{0};
    std::string thrownClass, thrownMsg;  // of the latest raise

    jstring newString(const char* s);
    // A handle over a record, as NewDirectByteBuffer makes it.
    jobject newHandle(void* record, size_t size);
    // The upcalls so far: "name", or "name" and its arguments.
    std::vector<std::string> callsSoFar();
    // What Java would see when the native method returns; cleared for the next call.
    void clear();

    // The fake behind an environment or VM that it handed out.
    static FakeJni* of(JNIEnv* e);
    static FakeJni* of(JavaVM* vm);

    // Bookkeeping of the JNI functions (fake_jni.cpp).
    void use();
    jobject local(jobject ref);
    void raise(const std::string& cls, const char* msg);
    std::string className(jclass cls);
    jclass findClass(const char* name);
    jmethodID methodId(const char* name, const char* sig);
    void recordCall(const std::string& call);

private:
    struct EnvHolder {
        JNIEnv env;
        FakeJni* owner;
    };
    struct VmHolder {
        JavaVM vm;
        FakeJni* owner;
    };

    JNINativeInterface_ envTable_{};
    JNIInvokeInterface_ vmTable_{};
    EnvHolder envHolder_{};
    VmHolder vmHolder_{};

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::deque<std::string> strings_;
    std::deque<std::string> methodIds_;  // "name\nsig" per jmethodID
    std::deque<DirectBuffer> buffers_;
    std::deque<std::string> classNames_;
    std::map<std::string, jclass> classes_;
};

}  // namespace fake_jni

#endif
