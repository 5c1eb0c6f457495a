// Property lists from the key/value pairs that the Java side sends: UTF-8
// bytes, each key and each value followed by one zero byte. Only
// proplist_from_java knows of Java: it takes the bytes from a Java array.
#ifndef QOR_PROPLIST_PAIRS_H
#define QOR_PROPLIST_PAIRS_H

#include <jni.h>
#include <pulse/proplist.h>

#include <cstddef>
#include <memory>

struct ProplistFree {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistFree>;

enum PairsOutcome {
    PAIRS_OK,
    PAIRS_MALFORMED,  // not whole key/value pairs, each ending in a zero byte
    PAIRS_BAD_KEY,    // a key libpulse does not take
    PAIRS_BAD_VALUE,  // a value that is not valid UTF-8
};

// Fills *out with a new list of the pairs (none for zero bytes); a key
// given twice keeps its last value. On anything but PAIRS_OK *out is null
// and *badAt, when not null, is the offset of the offending key (or of the
// unterminated remainder).
PairsOutcome proplist_from_pairs(const char* data, size_t len, ProplistPtr* out, size_t* badAt);

// The same, with what went wrong as a sentence in msg (naming the key):
// true on success.
bool proplist_from_pairs_text(const char* data, size_t len, ProplistPtr* out, char* msg, size_t msgLen);

// The pairs of a Java byte array; a null array gives a null list. False
// with the sentence in msg for bad pairs, false with msg empty when the
// bytes could not be had (an OutOfMemoryError is pending).
bool proplist_from_java(JNIEnv* env, jbyteArray pairs, ProplistPtr* out, char* msg, size_t msgLen);

#endif
