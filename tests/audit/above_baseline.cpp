// A library that breaks the load baseline in every way the audit looks
// for (tests/java/qor/audio/pulse/LibraryAuditTest.java): a symbol of
// glibc 2.34, a sized operator delete, a NEEDED library beyond the allowed
// ones, an export that is not a JNI entry. Never loaded.
#include <pthread.h>
#include <pulse/simple.h>

#include <ctime>

extern "C" __attribute__((visibility("default"))) int qor_probe_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    timespec t{};
    return pthread_cond_clockwait(c, m, CLOCK_MONOTONIC, &t);
}

extern "C" __attribute__((visibility("default"))) void Java_qor_probe_free(pa_simple* s) {
    pa_simple_free(s);
}

struct Probe {
    int n;
};

extern "C" __attribute__((visibility("default"))) void Java_qor_probe_delete(Probe* p) {
    delete p;
}
