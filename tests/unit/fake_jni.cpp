/*
 * Builds JNI function tables whose entries count what they are asked to do instead of running
 * Java. Each entry gets from the JNIEnv or JavaVM pointer to the owning FakeJni, and the
 * environment entries that use the fake then do their bookkeeping there, mostly through use() and
 * local(). Attachment is the exception: it is kept per thread, outside any FakeJni, and GetEnv,
 * attach and detach work on that flag. Strings, method ids, classes and buffers live in containers
 * of the FakeJni, so the handles handed out are valid only while it exists.
 */
#include "fake_jni.h"

#include <cstdarg>
#include <cstring>
#include <type_traits>

namespace fake_jni {

namespace {

// Only the addresses matter: four separate variables give four handles that compare unequal. The
// contents are never read.
char objectToken, objectWeakToken, classToken, classGlobalToken;

// Every FakeJni used on a thread shares this flag, so a test that sets it has to reset it before
// the next one runs there.
thread_local bool attachedHere = false;

std::string str(jstring s) {
    return s ? *reinterpret_cast<std::string*>(s) : std::string("(null)");
}

// Invocation interface
jint JNICALL fakeGetEnv(JavaVM* vm, void** penv, jint) {
    FakeJni* f = FakeJni::of(vm);
    f->getEnv++;
    if (attachedHere) {
        *penv = f->env();
        return JNI_OK;
    }
    *penv = nullptr;
    return JNI_EDETACHED;
}

jint JNICALL fakeAttach(JavaVM* vm, void** penv, void* args) {
    FakeJni* f = FakeJni::of(vm);
    f->attachAttempts++;
    if (args) f->attachArgs++;
    // A refused attach shows up in attachAttempts but not in attaches, and leaves *penv unwritten.
    if (f->attachFails) return JNI_ERR;
    attachedHere = true;
    f->attaches++;
    *penv = f->env();
    return JNI_OK;
}

jint JNICALL fakeDetach(JavaVM* vm) {
    FakeJni* f = FakeJni::of(vm);
    // Detaching a thread that is not attached is counted as misuse, yet still reports success.
    if (!attachedHere) f->detachedUse++;
    attachedHere = false;
    f->detaches++;
    return JNI_OK;
}

// Environment
jboolean JNICALL fakeExceptionCheck(JNIEnv* e) {
    FakeJni* f = FakeJni::of(e);
    // use() is bypassed because it would also add to pendingUse.
    if (!attachedHere) f->detachedUse++;  // the one call allowed with an exception pending
    return f->pending ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL fakePushLocalFrame(JNIEnv* e, jint) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    f->pushes++;
    return JNI_OK;
}

jobject JNICALL fakePopLocalFrame(JNIEnv* e, jobject) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    f->pops++;
    return nullptr;
}

jobject JNICALL fakeNewLocalRef(JNIEnv* e, jobject ref) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    // A collected object yields null, which local() does not count, so the caller has no local
    // reference to delete.
    if (ref == OBJECT_WEAK) return f->local(f->objectCollected ? nullptr : OBJECT);
    return f->local(ref);
}

void JNICALL fakeDeleteLocalRef(JNIEnv* e, jobject ref) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    if (ref) f->localDeletes++;
}

jclass JNICALL fakeGetObjectClass(JNIEnv* e, jobject obj) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    if (obj == OBJECT_WEAK) f->weakClassLookups++;  // crashes a real JVM once the object is gone
    return static_cast<jclass>(f->local(obj == OBJECT ? CLASS : nullptr));
}

jmethodID JNICALL fakeGetMethodID(JNIEnv* e, jclass, const char* name, const char* sig) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    // The lookup fails with null alone; no exception is raised here, so pending keeps its value.
    if (f->missingMethods.count(name)) return nullptr;
    return f->methodId(name, sig);
}

void JNICALL fakeCallVoidMethodV(JNIEnv* e, jobject obj, jmethodID mid, va_list args) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    // The id points at the "name\nsig" string stored by methodId(), so the name and signature are
    // recovered by splitting at the newline.
    const std::string& id = *reinterpret_cast<std::string*>(mid);
    std::string name = id.substr(0, id.find('\n'));
    std::string sig = id.substr(id.find('\n') + 1);
    std::string call = name;
    if (obj != OBJECT && obj != OBJECT_WEAK) call += " (wrong receiver)";
    // The signature decides which variadic arguments are read, since reading one that was not
    // passed is undefined. For a method f, "(I)V" with 3 records "f 3"; an unknown signature reads
    // nothing and is recorded as text instead.
    if (sig == "(I)V") {
        call += " " + std::to_string(va_arg(args, jint));
    } else if (sig == "(ILjava/lang/String;Ljava/lang/String;)V") {
        jint index = va_arg(args, jint);
        jstring a = va_arg(args, jstring);
        jstring b = va_arg(args, jstring);
        // With index 1, "a" and a null string, this appends " 1 a | (null)".
        call += " " + std::to_string(index) + " " + str(a) + " | " + str(b);
    } else if (sig != "()V") {
        call += " (signature " + sig + ")";
    }
    f->recordCall(call);
}

void JNICALL fakeCallVoidMethod(JNIEnv* e, jobject obj, jmethodID mid, ...) {
    va_list args;
    va_start(args, mid);
    fakeCallVoidMethodV(e, obj, mid, args);
    va_end(args);
}

jstring JNICALL fakeNewStringUTF(JNIEnv* e, const char* utf) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    return static_cast<jstring>(f->local(f->newString(utf)));
}

const char* JNICALL fakeGetStringUTFChars(JNIEnv* e, jstring s, jboolean* isCopy) {
    FakeJni::of(e)->use();
    if (isCopy) *isCopy = JNI_FALSE;
    // The pointer goes straight into the stored string, not a copy, which is why the release entry
    // has nothing to free.
    return reinterpret_cast<std::string*>(s)->c_str();
}

void JNICALL fakeReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}

jclass JNICALL fakeFindClass(JNIEnv* e, const char* name) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    return static_cast<jclass>(f->local(f->findClass(name)));
}

jint JNICALL fakeGetJavaVM(JNIEnv* e, JavaVM** vm) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    *vm = f->vm();
    return JNI_OK;
}

jweak JNICALL fakeNewWeakGlobalRef(JNIEnv* e, jobject obj) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    f->weakRefs++;
    // Only OBJECT has a weak handle of its own; other objects come back as the same address.
    return obj == OBJECT ? OBJECT_WEAK : obj;
}

void JNICALL fakeDeleteWeakGlobalRef(JNIEnv* e, jweak) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    f->weakDeletes++;
}

jobject JNICALL fakeNewGlobalRef(JNIEnv* e, jobject obj) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    f->globalRefs++;
    return obj == CLASS ? CLASS_GLOBAL : obj;
}

void JNICALL fakeDeleteGlobalRef(JNIEnv* e, jobject) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    f->globalDeletes++;
}

jobject JNICALL fakeNewDirectByteBuffer(JNIEnv* e, void* address, jlong capacity) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    // This does not pass through local(), so buffers leave localRefs unchanged.
    return f->newHandle(address, static_cast<size_t>(capacity));
}

void* JNICALL fakeGetDirectBufferAddress(JNIEnv* e, jobject buf) {
    FakeJni::of(e)->use();
    return reinterpret_cast<DirectBuffer*>(buf)->address;
}

jint JNICALL fakeThrowNew(JNIEnv* e, jclass cls, const char* msg) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    // className() locks and releases the mutex before raise() locks it; calling it from inside
    // raise() would deadlock, as the mutex is not recursive.
    f->raise(f->className(cls), msg);
    return JNI_OK;
}

void JNICALL fakeSetByteArrayRegion(JNIEnv* e, jbyteArray arr, jsize start, jsize len, const jbyte* src) {
    FakeJni* f = FakeJni::of(e);
    f->use();
    FakeArray* a = reinterpret_cast<FakeArray*>(arr);
    // Negatives are rejected before the casts, and the sum is taken in size_t so that it cannot
    // overflow jsize. With 4 bytes, start 2 and len 3 give 5 and raise, with nothing copied; start
    // 4 and len 0 pass.
    if (start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > a->bytes.size()) {
        f->raise("java/lang/ArrayIndexOutOfBoundsException", "region");
        return;
    }
    if (len) std::memcpy(a->bytes.data() + start, src, static_cast<size_t>(len));
}

}  // namespace

const jobject OBJECT = reinterpret_cast<jobject>(&objectToken);
const jweak OBJECT_WEAK = reinterpret_cast<jweak>(&objectWeakToken);
const jclass CLASS = reinterpret_cast<jclass>(&classToken);
const jclass CLASS_GLOBAL = reinterpret_cast<jclass>(&classGlobalToken);

bool attached() {
    return attachedHere;
}

void set_attached(bool on) {
    attachedHere = on;
}

// The tables start zeroed, so an entry not assigned here is a null pointer; code that calls a
// further JNI function needs it added. The holders point into this object, so it must stay at one
// address.
FakeJni::FakeJni() {
    vmTable_.GetEnv = fakeGetEnv;
    vmTable_.AttachCurrentThread = fakeAttach;
    vmTable_.DetachCurrentThread = fakeDetach;
    vmHolder_.vm.functions = &vmTable_;
    vmHolder_.owner = this;

    envTable_.ExceptionCheck = fakeExceptionCheck;
    envTable_.PushLocalFrame = fakePushLocalFrame;
    envTable_.PopLocalFrame = fakePopLocalFrame;
    envTable_.NewLocalRef = fakeNewLocalRef;
    envTable_.DeleteLocalRef = fakeDeleteLocalRef;
    envTable_.GetObjectClass = fakeGetObjectClass;
    envTable_.GetMethodID = fakeGetMethodID;
    envTable_.CallVoidMethod = fakeCallVoidMethod;
    envTable_.CallVoidMethodV = fakeCallVoidMethodV;
    envTable_.NewStringUTF = fakeNewStringUTF;
    envTable_.GetStringUTFChars = fakeGetStringUTFChars;
    envTable_.ReleaseStringUTFChars = fakeReleaseStringUTFChars;
    envTable_.FindClass = fakeFindClass;
    envTable_.GetJavaVM = fakeGetJavaVM;
    envTable_.NewWeakGlobalRef = fakeNewWeakGlobalRef;
    envTable_.DeleteWeakGlobalRef = fakeDeleteWeakGlobalRef;
    envTable_.NewGlobalRef = fakeNewGlobalRef;
    envTable_.DeleteGlobalRef = fakeDeleteGlobalRef;
    envTable_.NewDirectByteBuffer = fakeNewDirectByteBuffer;
    envTable_.GetDirectBufferAddress = fakeGetDirectBufferAddress;
    envTable_.ThrowNew = fakeThrowNew;
    envTable_.SetByteArrayRegion = fakeSetByteArrayRegion;
    envHolder_.env.functions = &envTable_;
    envHolder_.owner = this;
}

// of() casts a pointer to the first member back to its holder, which is valid only for
// standard-layout types.
static_assert(std::is_standard_layout<JNIEnv>::value && std::is_standard_layout<JavaVM>::value,
              "the environment and the VM must start their holders");

FakeJni* FakeJni::of(JNIEnv* e) {
    return reinterpret_cast<EnvHolder*>(e)->owner;
}

FakeJni* FakeJni::of(JavaVM* vm) {
    return reinterpret_cast<VmHolder*>(vm)->owner;
}

// Misuse is counted, not stopped: the entry carries on, and one call can add to both counters.
void FakeJni::use() {
    if (!attachedHere) detachedUse++;
    if (pending) pendingUse++;
}

jobject FakeJni::local(jobject ref) {
    if (ref) localRefs++;
    return ref;
}

// A later raise replaces the class and text of an earlier one, while throws keeps the total.
void FakeJni::raise(const std::string& cls, const char* msg) {
    std::lock_guard<std::mutex> l(mutex_);
    thrownClass = cls;
    thrownMsg = msg;
    pending = true;
    throws++;
}

jclass FakeJni::findClass(const char* name) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    // A deque keeps its elements in place when it grows at the end, so earlier jclass pointers
    // stay valid; a vector could move them.
    classNames_.emplace_back(name);
    jclass cls = reinterpret_cast<jclass>(&classNames_.back());
    classes_[name] = cls;
    return cls;
}

// Only classes made by findClass() are known; CLASS, for one, gives "(class)".
std::string FakeJni::className(jclass cls) {
    std::lock_guard<std::mutex> l(mutex_);
    for (const auto& c : classes_)
        if (c.second == cls) return c.first;
    return "(class)";
}

// Each lookup stores a new entry, so asking twice for the same method gives two different ids with
// equal text.
jmethodID FakeJni::methodId(const char* name, const char* sig) {
    std::lock_guard<std::mutex> l(mutex_);
    methodIds_.push_back(std::string(name) + "\n" + sig);
    return reinterpret_cast<jmethodID>(&methodIds_.back());
}

void FakeJni::recordCall(const std::string& call) {
    std::lock_guard<std::mutex> l(mutex_);
    calls_.push_back(call);
}

jstring FakeJni::newString(const char* s) {
    std::lock_guard<std::mutex> l(mutex_);
    strings_.emplace_back(s);
    return reinterpret_cast<jstring>(&strings_.back());
}

// Only the address is stored; the record stays the caller's and must outlive its use through the
// handle.
jobject FakeJni::newHandle(void* record, size_t size) {
    std::lock_guard<std::mutex> l(mutex_);
    buffers_.push_back({record, static_cast<jlong>(size)});
    return reinterpret_cast<jobject>(&buffers_.back());
}

// Returns a copy made under the lock, so the caller can walk it while another thread records
// calls.
std::vector<std::string> FakeJni::callsSoFar() {
    std::lock_guard<std::mutex> l(mutex_);
    return calls_;
}

// Only the exception state is reset. Counters and recorded calls keep adding up across clears.
void FakeJni::clear() {
    std::lock_guard<std::mutex> l(mutex_);
    thrownClass.clear();
    thrownMsg.clear();
    pending = false;
}

}  // namespace fake_jni
