// The three stream calls of the capture data path. They are a unit of their
// own so that the unit tests can link scripted fragments and holes in their
// place, which a real server cannot be made to produce on demand.
#ifndef QOR_CAPTURE_CALLS_H
#define QOR_CAPTURE_CALLS_H

#include <pulse/stream.h>

#include <cstddef>

int capture_peek(pa_stream* s, const void** data, size_t* nbytes);
int capture_drop(pa_stream* s);
size_t capture_readable_size(const pa_stream* s);

#endif
