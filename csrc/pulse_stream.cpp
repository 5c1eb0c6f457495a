#include "pulse_stream.h"

#include <cstdlib>
#include <cstring>

#include "capture_calls.h"

static bool line_ops_grow(LineOps* lo) {
    unsigned cap = lo->cap ? lo->cap * 2 : 4;
    void* p = realloc(lo->ops, cap * sizeof(pa_operation*));
    if (!p) return false;
    lo->ops = static_cast<pa_operation**>(p);
    lo->cap = cap;
    return true;
}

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

// Takes over a stream that its line has let go of. A stream released while
// still connecting cannot be disconnected yet ("Bad state"): it is ended
// here as soon as it is ready. No record is involved.
static void orphan_stream_cb(pa_stream* s, void*) {
    if (pa_stream_get_state(s) == PA_STREAM_READY) pa_stream_disconnect(s);
}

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

// ---------------------------------------------------------------------------

static bool copy_to_block(void* ctx, uint8_t* ring, size_t at, size_t n) {
    memcpy(static_cast<uint8_t*>(ctx) + at, ring, n);
    return true;
}

static bool copy_from_fragment(void* ctx, uint8_t* ring, size_t at, size_t n) {
    memcpy(ring, static_cast<const uint8_t*>(ctx) + at, n);
    return true;
}

static uint32_t clamp_u32(size_t n, uint32_t most) {
    return n > most ? most : static_cast<uint32_t>(n);
}

// Playback: everything in the ring to the server, a memory block of
// libpulse's at a time; then the limit is what the server takes beyond it.
// The limit goes down before the tail moves on, so that the writer never
// sees room the server has not asked for. A write lowers the server's
// request by its length, so one look at the request does for the whole
// move (each libpulse call checks the process id, a system call).
static void ring_play(RingStream* rs) {
    LineRing* r = rs->ring;
    pa_stream* s = rs->stream;
    size_t w = pa_stream_get_state(s) == PA_STREAM_READY ? pa_stream_writable_size(s) : static_cast<size_t>(-1);
    if (w == static_cast<size_t>(-1)) {
        r->limit.store(0);
        return;
    }
    uint32_t fill = ring_fill(r);
    while (fill > 0) {
        void* buf = nullptr;
        size_t nbytes = fill;
        if (pa_stream_begin_write(s, &buf, &nbytes) != 0 || !buf) break;
        uint32_t n = clamp_u32(nbytes, fill);
        n -= n % r->frameSize;
        if (n == 0) {
            pa_stream_cancel_write(s);
            break;
        }
        w = w > n ? w - n : 0;
        r->limit.store(clamp_u32(w, r->capacity));
        ring_take(r, n, copy_to_block, buf);
        if (pa_stream_write(s, buf, n, nullptr, 0, PA_SEEK_RELATIVE) != 0) break;
        fill -= n;
    }
    r->limit.store(clamp_u32(w, r->capacity));
    ring_notify(r, RING_PRODUCER);
}

// Capture: fragments into the ring while it has room, holes dropped; a
// fragment that does not fit stays peeked, the rest of it taken once the
// reader has made room (it kicks when the ring stalled).
static void ring_capture(RingStream* rs) {
    LineRing* r = rs->ring;
    pa_stream* s = rs->stream;
    for (;;) {
        uint32_t room = ring_room(r);
        if (room == 0) {
            r->stalled.store(true);
            break;
        }
        const void* data = nullptr;
        size_t nbytes = 0;
        if (capture_peek(s, &data, &nbytes) != 0 || nbytes == 0) break;
        if (!data) {
            capture_drop(s);
            rs->peekedUsed = 0;
            continue;
        }
        size_t left = nbytes > rs->peekedUsed ? nbytes - rs->peekedUsed : 0;
        uint32_t n = clamp_u32(left, room);
        ring_put(r, n, copy_from_fragment, const_cast<uint8_t*>(static_cast<const uint8_t*>(data) + rs->peekedUsed));
        if (n < left) {
            rs->peekedUsed += n;
            r->stalled.store(true);
            break;
        }
        capture_drop(s);
        rs->peekedUsed = 0;
    }
    ring_notify(r, RING_CONSUMER);
}

void ring_stream_move(RingStream* rs) {
    if (rs->direction == PA_STREAM_PLAYBACK)
        ring_play(rs);
    else
        ring_capture(rs);
}

static void ring_request_cb(pa_stream*, size_t, void* userdata) {
    ring_stream_move(static_cast<RingStream*>(userdata));
}

static void ring_kick_cb(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* userdata) {
    RingStream* rs = static_cast<RingStream*>(userdata);
    ring_kicked(rs->ring);
    if (rs->direction == PA_STREAM_RECORD) rs->ring->stalled.store(false);
    ring_stream_move(rs);
}

RingStream* ring_stream_attach(pa_threaded_mainloop* m, pa_stream* s, pa_stream_direction_t direction,
                               uint32_t capacity, uint32_t frameSize) {
    RingStream* rs = static_cast<RingStream*>(calloc(1, sizeof(RingStream)));
    if (!rs) return nullptr;
    rs->ring = ring_new(capacity, frameSize, true);
    if (!rs->ring) {
        free(rs);
        return nullptr;
    }
    rs->m = m;
    rs->direction = direction;
    rs->ring->owner = rs;
    MainloopLock lock(m);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m);
    rs->kick = api->io_new(api, rs->ring->kickFd, PA_IO_EVENT_INPUT, ring_kick_cb, rs);
    if (!rs->kick) {
        ring_free(rs->ring);
        free(rs);
        return nullptr;
    }
    rs->stream = pa_stream_ref(s);
    if (direction == PA_STREAM_PLAYBACK)
        pa_stream_set_write_callback(s, ring_request_cb, rs);
    else
        pa_stream_set_read_callback(s, ring_request_cb, rs);
    ring_stream_move(rs);
    return rs;
}

void ring_stream_detach(RingStream* rs) {
    if (!rs) return;
    {
        MainloopLock lock(rs->m);
        if (rs->direction == PA_STREAM_PLAYBACK)
            pa_stream_set_write_callback(rs->stream, nullptr, nullptr);
        else
            pa_stream_set_read_callback(rs->stream, nullptr, nullptr);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(rs->m);
        api->io_free(rs->kick);
        pa_stream_unref(rs->stream);
    }
    ring_free(rs->ring);
    free(rs);
}

// ---------------------------------------------------------------------------

bool ring_stream_cut_point(RingStream* rs, uint32_t guardBytes, int64_t out[3]) {
    pa_stream* s = rs->stream;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return false;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (!ti || ti->write_index_corrupt || ti->read_index_corrupt) return false;
    pa_usec_t heard = 0;
    if (pa_stream_get_time(s, &heard) != 0) return false;
    const pa_sample_spec* ss = pa_stream_get_sample_spec(s);
    int64_t frame = static_cast<int64_t>(pa_frame_size(ss));
    // The read index moves on with the sink's clock from the last update.
    // A sink that takes its audio a block at a time moves it on in jumps,
    // each followed at once by a request for the bytes taken: what the
    // server asks for, less the target length, bounds it from below too
    // (until a rewrite: the server asks again for what it gave up, a
    // moment later). It never goes back.
    int64_t read = ti->read_index;
    if (ti->playing) read += static_cast<int64_t>(pa_usec_to_bytes(pa_timeval_age(&ti->timestamp), ss));
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
    size_t asked = pa_stream_writable_size(s);
    if (attr && asked != static_cast<size_t>(-1)) {
        int64_t taken = ti->write_index + static_cast<int64_t>(asked) - static_cast<int64_t>(attr->tlength);
        if (taken > read) read = taken;
    }
    if (rs->readSeen > read) read = rs->readSeen;
    rs->readSeen = read;
    // Never before the frame heard now (a server may report that ahead of
    // its read index): a position frozen at the cut does not go back.
    int64_t heardAt = static_cast<int64_t>(pa_usec_to_bytes(heard, ss));
    int64_t at = read + guardBytes;
    if (at < heardAt) at = heardAt;
    if (at > ti->write_index) at = ti->write_index;
    at -= ((at % frame) + frame) % frame;
    out[0] = ti->write_index + ring_fill(rs->ring);
    out[1] = at;
    out[2] = heardAt;
    return true;
}

bool ring_stream_rewrite(RingStream* rs, int64_t head, int64_t at, uint32_t len, RingCopy copy, void* ctx) {
    pa_stream* s = rs->stream;
    LineRing* r = rs->ring;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return false;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    uint32_t fill = ring_fill(r);
    if (!ti || ti->write_index_corrupt || ti->write_index + fill != head || at > ti->write_index) return false;
    ring_take(r, fill, nullptr, nullptr);
    bool ok = true;
    for (uint32_t done = 0; done < len;) {
        void* buf = nullptr;
        size_t nbytes = len - done;
        if (pa_stream_begin_write(s, &buf, &nbytes) != 0 || !buf) {
            ok = false;
            break;
        }
        uint32_t n = clamp_u32(nbytes, len - done);
        n -= n % r->frameSize;
        if (n == 0 || !copy(ctx, static_cast<uint8_t*>(buf), done, n)) {
            pa_stream_cancel_write(s);
            ok = false;
            break;
        }
        // The first piece seeks; the rest follows it.
        if (pa_stream_write(s, buf, n, nullptr, done == 0 ? at : 0, done == 0 ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE) != 0) {
            ok = false;
            break;
        }
        done += n;
    }
    ring_stream_move(rs);
    return ok;
}
