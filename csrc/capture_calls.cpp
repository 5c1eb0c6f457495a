/*
 * Forwards each capture call straight to libpulse, adding no lock, check or error translation.
 */
#include "capture_calls.h"

int capture_peek(pa_stream* s, const void** data, size_t* nbytes) {
    return pa_stream_peek(s, data, nbytes);
}

int capture_drop(pa_stream* s) {
    return pa_stream_drop(s);
}

size_t capture_readable_size(const pa_stream* s) {
    return pa_stream_readable_size(s);
}
