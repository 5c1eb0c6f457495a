/*
 * Answers the capture line's stream calls from a test's script when the stream is the installed
 * one, and passes calls on other streams to libpulse. A peek shows the front fragment without
 * removing it; the drop that follows takes it off. Only a pointer to the script is kept, so it
 * must outlive its installation.
 */
#include "capture_calls_fake.h"

#include "capture_calls.h"

namespace {
pa_stream* scriptedStream = nullptr;
FakeStream* script = nullptr;

FakeStream* scriptFor(const pa_stream* s) {
    return script && s == scriptedStream ? script : nullptr;
}
}  // namespace

void fake_capture_install(pa_stream* s, FakeStream* fake) {
    scriptedStream = fake ? s : nullptr;
    script = fake;
}

int capture_peek(pa_stream* s, const void** out, size_t* nbytes) {
    FakeStream* f = scriptFor(s);
    if (!f) return pa_stream_peek(s, out, nbytes);
    f->peeks++;
    f->seen = s;
    // The error is returned once and leaves the queue alone, so the next peek sees the same
    // fragment.
    if (f->peekError) {
        int e = f->peekError;
        f->peekError = 0;
        return e;
    }
    if (f->queue.empty()) {
        *out = nullptr;
        *nbytes = 0;
        return 0;
    }
    const Fragment& frag = f->queue.front();
    f->peeked = true;
    if (frag.bytes.empty()) {
        *out = nullptr;
        *nbytes = frag.holeSize;
    } else {
        *out = frag.bytes.data();
        *nbytes = frag.claimedSize ? frag.claimedSize : frag.bytes.size();
    }
    return 0;
}

int capture_drop(pa_stream* s) {
    FakeStream* f = scriptFor(s);
    if (!f) return pa_stream_drop(s);
    f->drops++;
    f->seen = s;
    f->peeked = false;
    if (!f->queue.empty()) f->queue.pop_front();
    return 0;
}

size_t capture_readable_size(const pa_stream* s) {
    FakeStream* f = scriptFor(s);
    if (!f) return pa_stream_readable_size(s);
    f->sizeQueries++;
    return f->readable;
}
