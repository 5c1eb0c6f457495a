/*
 * Turns a flat run of zero-terminated keys and values into a libpulse property list, or into a
 * sentence saying which pair was refused. The Java entry pins down the bytes, the text layer words
 * the failure, and the parser beneath does the walking and checking. Parsing stops at the first
 * bad pair.
 */
#include "proplist_pairs.h"

#include <cstdio>
#include <cstring>

#include "java_bridge.h"

// For the four bytes a, 0, b, 0 the key ends at 1, the value starts at 2 and ends at 3, and at
// becomes 4, which ends the loop.
PairsOutcome proplist_from_pairs(const char* data, size_t len, ProplistPtr* out, size_t* badAt) {
    out->reset();
    // Built locally and moved to *out only at the end, so an early return frees the partial list.
    ProplistPtr list(pa_proplist_new());
    size_t at = 0;
    while (at < len) {
        const void* keyEnd = memchr(data + at, 0, len - at);
        if (!keyEnd) {
            if (badAt) *badAt = at;
            return PAIRS_MALFORMED;
        }
        size_t valueAt = static_cast<size_t>(static_cast<const char*>(keyEnd) - data) + 1;
        // A key whose zero is the last byte has valueAt equal to len: no value follows, and the
        // search is skipped.
        const void* valueEnd = valueAt < len ? memchr(data + valueAt, 0, len - valueAt) : nullptr;
        if (!valueEnd) {
            if (badAt) *badAt = at;
            return PAIRS_MALFORMED;
        }
        const char* key = data + at;
        // Both terminators are known by now, so libpulse can read key and value as C strings.
        if (!pa_proplist_key_valid(key)) {
            if (badAt) *badAt = at;
            return PAIRS_BAD_KEY;
        }
        // pa_proplist_sets checks the value's UTF-8.
        if (pa_proplist_sets(list.get(), key, data + valueAt) != 0) {
            if (badAt) *badAt = at;
            return PAIRS_BAD_VALUE;
        }
        at = static_cast<size_t>(static_cast<const char*>(valueEnd) - data) + 1;
    }
    *out = std::move(list);
    return PAIRS_OK;
}

bool proplist_from_pairs_text(const char* data, size_t len, ProplistPtr* out, char* msg, size_t msgLen) {
    size_t at = 0;
    PairsOutcome o = proplist_from_pairs(data, len, out, &at);
    if (o == PAIRS_OK) return true;
    // The key is terminated unless the pairs are malformed; then at most
    // what is left is shown.
    int shown = static_cast<int>(strnlen(data + at, len - at) > 64 ? 64 : strnlen(data + at, len - at));
    // The precision bounds what is printed, since an unterminated remainder has no zero to stop
    // at; a 100-byte key shows its first 64.
    switch (o) {
    case PAIRS_MALFORMED:
        snprintf(msg, msgLen, "Properties are not whole key/value pairs, at \"%.*s\"", shown, data + at);
        break;
    case PAIRS_BAD_KEY:
        snprintf(msg, msgLen, "Not a valid property name: \"%.*s\"", shown, data + at);
        break;
    default:
        snprintf(msg, msgLen, "The value of property %.*s is not valid UTF-8", shown, data + at);
        break;
    }
    return false;
}

bool proplist_from_java(JNIEnv* env, jbyteArray pairs, ProplistPtr* out, char* msg, size_t msgLen) {
    out->reset();
    // Cleared first, so an empty msg on false tells a pending exception from bad pairs.
    if (msgLen) msg[0] = 0;
    if (!pairs) return true;
    ByteArrayElements bytes(env, pairs);
    if (!bytes.data() && env->ExceptionCheck()) return false;  // OutOfMemoryError pending
    return proplist_from_pairs_text(bytes.data() ? bytes.data() : "", bytes.size(), out, msg, msgLen);
}
