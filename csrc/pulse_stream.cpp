#include "pulse_stream.h"

#include <cstdlib>

namespace {

bool line_ops_grow(LineOps* lo) {
    unsigned cap = lo->cap ? lo->cap * 2 : 4;
    void* p = realloc(lo->ops, cap * sizeof(pa_operation*));
    if (!p) return false;
    lo->ops = static_cast<pa_operation**>(p);
    lo->cap = cap;
    return true;
}

}  // namespace

void line_ops_keep(LineOps* lo, pa_operation* op) {
    unsigned kept = 0;
    for (unsigned i = 0; i < lo->count; i++) {
        if (pa_operation_get_state(lo->ops[i]) == PA_OPERATION_RUNNING)
            lo->ops[kept++] = lo->ops[i];
        else
            pa_operation_unref(lo->ops[i]);
    }
    lo->count = kept;
    if (lo->count == lo->cap && !line_ops_grow(lo)) {
        // Without room to keep it, it could not be cancelled at teardown and
        // its completion could reach a freed record: give it up now.
        pa_operation_cancel(op);
        pa_operation_unref(op);
        return;
    }
    lo->ops[lo->count++] = op;
}

namespace {

// Takes over a stream that its line has let go of. A stream released while
// still connecting cannot be disconnected yet ("Bad state"): it is ended
// here as soon as it is ready. No record is involved.
void orphan_stream_cb(pa_stream* s, void*) {
    if (pa_stream_get_state(s) == PA_STREAM_READY) pa_stream_disconnect(s);
}

}  // namespace

void line_stream_retire(pa_stream* s, LineOps* lo) {
    // The state callback goes first: with it gone, nothing of the line's is
    // left on the stream but the operations, cancelled next.
    pa_stream_set_state_callback(s, orphan_stream_cb, nullptr);
    for (unsigned i = 0; i < lo->count; i++) {
        if (pa_operation_get_state(lo->ops[i]) == PA_OPERATION_RUNNING) pa_operation_cancel(lo->ops[i]);
        pa_operation_unref(lo->ops[i]);
    }
    lo->count = 0;
    if (pa_stream_get_state(s) == PA_STREAM_READY && !lo->disconnectRequested) pa_stream_disconnect(s);
    lo->disconnectRequested = 0;
    pa_stream_unref(s);
}

pa_stream* line_stream_new(pa_context* ctx, pa_stream** slot, LineOps* lo, const pa_sample_spec* spec,
                           const pa_channel_map* map, pa_proplist* props) {
    if (*slot) line_stream_retire(*slot, lo);
    // With properties the name is their media.name (libpulse refuses a
    // stream that has neither).
    *slot = props ? pa_stream_new_with_proplist(ctx, nullptr, spec, map, props)
                  : pa_stream_new(ctx, "Sonavel", spec, map);
    return *slot;
}

void line_ops_free(LineOps* lo) {
    free(lo->ops);
    lo->ops = nullptr;
    lo->count = lo->cap = 0;
}

// ---------------------------------------------------------------------------

void line_channel_map(pa_channel_map* map, uint8_t channels) {
    pa_channel_map_init_extend(map, channels, PA_CHANNEL_MAP_DEFAULT);
}

int line_stream_open(pa_threaded_mainloop* m, pa_context* ctx, pa_stream** slot, LineOps* lo,
                     const pa_sample_spec* spec, const StreamConnect& c) {
    MainloopLock lock(m);
    pa_stream* s = line_stream_new(ctx, slot, lo, spec, c.map, c.props);
    if (!s) {
        int error = pa_context_errno(ctx);
        return error ? -error : -PA_ERR_UNKNOWN;
    }
    pa_stream_set_state_callback(s, c.stateCb, c.userdata);
    if (c.direction == PA_STREAM_PLAYBACK)
        return pa_stream_connect_playback(s, c.device, c.attr, c.flags, c.volume, nullptr);
    return pa_stream_connect_record(s, c.device, c.attr, c.flags);
}

// ---------------------------------------------------------------------------

bool line_request_locked(pa_stream* s, LineRequest r, pa_stream_success_cb_t done, void* userdata, LineOps* lo) {
    pa_operation* op = nullptr;
    switch (r) {
    case LINE_CORK:
        op = pa_stream_cork(s, 1, done, userdata);
        break;
    case LINE_UNCORK:
        op = pa_stream_cork(s, 0, done, userdata);
        break;
    case LINE_TRIGGER:
        op = pa_stream_trigger(s, done, userdata);
        break;
    case LINE_FLUSH:
        op = pa_stream_flush(s, done, userdata);
        break;
    case LINE_DRAIN:
        op = pa_stream_drain(s, done, userdata);
        break;
    }
    if (!op) return false;
    if (done)
        line_ops_keep(lo, op);
    else
        pa_operation_unref(op);
    return true;
}

bool line_request(pa_threaded_mainloop* m, pa_stream* s, LineRequest r, pa_stream_success_cb_t done,
                  void* userdata, LineOps* lo) {
    MainloopLock lock(m);
    return line_request_locked(s, r, done, userdata, lo);
}

bool pulse_op_sent(pa_operation* op) {
    if (!op) return false;
    pa_operation_unref(op);
    return true;
}

// ---------------------------------------------------------------------------

int64_t line_byte_position(pa_threaded_mainloop* m, pa_stream* s) {
    int64_t pos = 0;
    MainloopLock lock(m);
    pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (ti) pos = ti->read_index;
    return pos;
}

int64_t line_usec_position(pa_threaded_mainloop* m, pa_stream* s) {
    pa_usec_t t = 0;
    int rc;
    {
        MainloopLock lock(m);
        rc = pa_stream_get_time(s, &t);
    }
    return rc == 0 ? static_cast<int64_t>(t) : 0;
}

bool line_buffer_attr(pa_threaded_mainloop* m, pa_stream* s, uint32_t out[LINE_BUFFER_ATTR_FIELDS]) {
    MainloopLock lock(m);
    if (pa_stream_get_state(s) != PA_STREAM_READY) return false;
    const pa_buffer_attr* a = pa_stream_get_buffer_attr(s);
    if (!a) return false;
    out[0] = a->maxlength;
    out[1] = a->tlength;
    out[2] = a->prebuf;
    out[3] = a->minreq;
    out[4] = a->fragsize;
    return true;
}

// ---------------------------------------------------------------------------

bool staging_reserve(void** buf, int32_t* size, size_t need, StagingFit fit) {
    if (fit == STAGING_GROW && need <= static_cast<size_t>(*size)) return true;
    if (need > static_cast<size_t>(INT32_MAX)) return false;
    void* block = malloc(need);
    if (!block) return false;
    free(*buf);
    *buf = block;
    *size = static_cast<int32_t>(need);
    return true;
}

const char* pulse_strerror(int error) {
    const char* text = pa_strerror(error);
    return text ? text : "Unknown error";
}
