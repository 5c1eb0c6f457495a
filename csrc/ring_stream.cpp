#include "ring_stream.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "capture_calls.h"
#include "kick_hub.h"
#include "pulse_stream.h"

namespace {

bool copy_to_block(void* ctx, uint8_t* ring, size_t at, size_t n) {
    memcpy(static_cast<uint8_t*>(ctx) + at, ring, n);
    return true;
}

bool copy_from_fragment(void* ctx, uint8_t* ring, size_t at, size_t n) {
    memcpy(ring, static_cast<const uint8_t*>(ctx) + at, n);
    return true;
}

uint32_t clamp_u32(size_t n, uint32_t most) {
    return n > most ? most : static_cast<uint32_t>(n);
}

void ring_arm_dry(RingStream* rs);
void ring_arm_dry_in(RingStream* rs, pa_usec_t wait);
pa_usec_t ring_dry_second_look(RingStream* rs);

// Playback: what the server asks for from the ring (everything with all),
// a memory block of libpulse's at a time; the limit is then what the
// server takes beyond that. The limit goes down before the tail moves on,
// so that the writer never sees room the server has not asked for. A write
// lowers the server's request by its length, so one look at the request
// does for the whole move (each libpulse call checks the process id, a
// system call). Audio that reaches a stream waiting for its prebuffer sets
// the dry timer (ring_dry_cb).
void ring_play(RingStream* rs, bool all) {
    LineRing* r = rs->ring;
    pa_stream* s = rs->stream;
    size_t w = pa_stream_get_state(s) == PA_STREAM_READY ? pa_stream_writable_size(s) : static_cast<size_t>(-1);
    if (w == static_cast<size_t>(-1)) {
        r->limit.store(0);
        return;
    }
    auto limit = [r](size_t asked) { return clamp_u32(asked, r->capacity); };
    uint32_t fill = ring_fill(r);
    if (!all && fill > w) fill = static_cast<uint32_t>(w);
    bool moved = false;
    // A server that moved its read index on past what was written while
    // the stream ran dry (PipeWire's pulse server does; it then asks for
    // more than the target length) would drop what comes next as already
    // past: the first block goes where the server reads now.
    uint32_t target = rs->crowded ? rs->crowdLength : rs->aloneLength;
    pa_seek_mode_t seek = rs->dry && target > 0 && w > target ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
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
        r->limit.store(limit(w));
        ring_take(r, n, copy_to_block, buf);
        if (pa_stream_write(s, buf, n, nullptr, 0, seek) != 0) {
            pa_stream_cancel_write(s);  // no block of libpulse's held past this call
            break;
        }
        seek = PA_SEEK_RELATIVE;
        moved = true;
        fill -= n;
    }
    r->limit.store(limit(w));
    ring_notify(r, RING_PRODUCER);
    if (moved && rs->dry) {
        rs->sentDry = true;
        if (!rs->dryArmed) ring_arm_dry(rs);
    }
}

// A stream that waits for its prebuffer, with audio that stays short of it:
// the writer that stopped there would never be heard. A writer that is only
// late puts more within the wait, and it is left to the prebuffer; once the
// ring has taken nothing for a whole wait (half the line's buffer), the
// stream is started with what it holds. So a short sound written to a
// started line that ran dry plays between half a buffer and a buffer after
// its write; lines whose writers are late together are not started on a
// sliver each, which would run them dry again at once.
// A server may take the trigger and still wait (PipeWire's pulse server
// does, and it also keeps the last part of a stream that ran dry, less
// than it takes at a time, until more comes): when the stream has not
// started a short while after the trigger, with still nothing more
// written, it is drained, which such a server plays out. Not while the
// line's own drain waits: the server would answer only the latest.
void ring_dry_cb(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    RingStream* rs = static_cast<RingStream*>(userdata);
    rs->dryArmed = false;
    pa_stream* s = rs->stream;
    bool triggered = rs->dryTriggered;
    rs->dryTriggered = false;
    if (!rs->dry || pa_stream_get_state(s) != PA_STREAM_READY || pa_stream_is_corked(s) == 1) return;
    if (rs->ring->head.load() != rs->dryHeadSeen) {
        ring_arm_dry(rs);
        return;
    }
    // A writer asleep in the ring, or bytes the server has not taken yet:
    // more is on its way, and the event thread is what is late.
    LineRing* r = rs->ring;
    if (r->need[RING_PRODUCER].load() != 0 || ring_fill(r) > 0) return;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
    size_t asked = pa_stream_writable_size(s);
    // It holds audio when it asks for less than its target length, or when
    // audio went to it since it last started (a server may ask for more
    // than the target length after a drain).
    bool holds = rs->sentDry || (attr && asked != static_cast<size_t>(-1) && asked < attr->tlength);
    if (!holds) return;  // nothing to play: the next audio sets the timer again
    if (triggered) {
        if (rs->lineDrain && pa_operation_get_state(rs->lineDrain) == PA_OPERATION_RUNNING) return;
        pa_operation* op = pa_stream_drain(s, nullptr, nullptr);
        if (op) pa_operation_unref(op);
        return;
    }
    pa_operation* op = pa_stream_trigger(s, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    // The second look: a tenth of the line's buffer, at least 10 ms.
    ring_arm_dry_in(rs, ring_dry_second_look(rs));
    rs->dryTriggered = true;
}

pa_usec_t ring_dry_second_look(RingStream* rs) {
    pa_usec_t tenth = pa_bytes_to_usec(rs->ring->capacity / 10, pa_stream_get_sample_spec(rs->stream));
    return tenth > 10 * PA_USEC_PER_MSEC ? tenth : 10 * PA_USEC_PER_MSEC;
}

void ring_arm_dry(RingStream* rs) {
    ring_arm_dry_in(rs, pa_bytes_to_usec(rs->ring->capacity / 2, pa_stream_get_sample_spec(rs->stream)));
}

void ring_arm_dry_in(RingStream* rs, pa_usec_t wait) {
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, wait);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(rs->m);
    if (rs->dryTimer)
        api->time_restart(rs->dryTimer, &tv);
    else
        rs->dryTimer = api->time_new(api, &tv, ring_dry_cb, rs);
    rs->dryArmed = rs->dryTimer != nullptr;
    rs->dryHeadSeen = rs->ring->head.load();
}

// Capture: keeps the rest of a fragment that the ring has no room for, in
// a block that only grows (a reader that falls behind once makes it as
// large as the fragments, and it stays so). Without memory the rest is
// lost, as an overrun loses it.
void ring_spill(RingStream* rs, const uint8_t* rest, size_t n) {
    if (n > rs->spillCapacity) {
        uint32_t want = clamp_u32(n, UINT32_MAX);
        uint8_t* grown = static_cast<uint8_t*>(realloc(rs->spill, want));
        if (!grown) return;
        rs->spill = grown;
        rs->spillCapacity = want;
    }
    uint32_t kept = clamp_u32(n, rs->spillCapacity);
    memcpy(rs->spill, rest, kept);
    rs->spillAt = 0;
    rs->spillLeft = kept;
}

// Capture: what waits in the spill, then fragments, into the ring while it
// has room, holes dropped. A fragment is dropped in the move that peeked
// it: what of it does not fit waits in the spill, and the ring is marked
// stalled, so that the reader kicks once it has made room. What the server
// sends meanwhile stays in libpulse's queue (not peeked: nothing pinned)
// up to the stream's maximum length.
void ring_capture(RingStream* rs) {
    LineRing* r = rs->ring;
    pa_stream* s = rs->stream;
    for (;;) {
        if (rs->spillLeft > 0) {
            // The reader frees room meanwhile: the room is read once.
            uint32_t room = ring_room(r);
            uint32_t n = rs->spillLeft < room ? rs->spillLeft : room;
            ring_put(r, n, copy_from_fragment, rs->spill + rs->spillAt);
            rs->spillAt += n;
            rs->spillLeft -= n;
            if (rs->spillLeft > 0) {
                r->stalled.store(true);
                break;
            }
        }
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
            continue;
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        uint32_t n = clamp_u32(nbytes, room);
        ring_put(r, n, copy_from_fragment, const_cast<uint8_t*>(bytes));
        bool rest = n < nbytes;
        if (rest) ring_spill(rs, bytes + n, nbytes - n);
        capture_drop(s);
        if (rest) {
            r->stalled.store(true);
            break;
        }
    }
    ring_notify(r, RING_CONSUMER);
}

}  // namespace

void ring_stream_move(RingStream* rs) {
    if (rs->direction == PA_STREAM_PLAYBACK)
        ring_play(rs, false);
    else
        ring_capture(rs);
}

void ring_stream_move_all(RingStream* rs) {
    ring_play(rs, true);
}

namespace {

void ring_request_cb(pa_stream*, size_t, void* userdata) {
    ring_stream_move(static_cast<RingStream*>(userdata));
}

// A server that keeps the last part of what ran dry (see ring_dry_cb) is
// drained a second look after the underrun, unless more comes meanwhile;
// one that holds nothing is left alone.
void ring_underflow_cb(pa_stream*, void* userdata) {
    RingStream* rs = static_cast<RingStream*>(userdata);
    rs->dry = true;
    if (rs->dryArmed) return;
    ring_arm_dry_in(rs, ring_dry_second_look(rs));
    rs->dryTriggered = true;
}

void ring_started_cb(pa_stream*, void* userdata) {
    RingStream* rs = static_cast<RingStream*>(userdata);
    rs->dry = false;
    rs->dryTriggered = false;
    rs->sentDry = false;
    if (rs->dryArmed) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(rs->m);
        api->time_restart(rs->dryTimer, nullptr);
        rs->dryArmed = false;
    }
}

}  // namespace

namespace {

// A crowded sink. A line that has its sink to itself is heard about its
// buffer after its write: the stream holds half the buffer and a request
// more, and the server sets the sink's latency to that less two requests,
// the rest. Many lines on one sink want the opposite: what carries a line
// over a server that is late with its requests (it falls behind as
// underruns bring messages of their own) is what the server holds and the
// sink has not played, and a sink of lower latency wakes the server more
// often. So once more than SINK_ALONE_MOST of the main loop's lines play on
// a sink, each of them holds its whole buffer (and the sink three quarters
// of it); when they are that few again, they go back. A change of target
// length drops nothing: what the server holds beyond a shorter one plays
// out before it asks again. The latency of the sink is the least of what
// its streams ask: lines of other programs on the same sink are not
// counted, as this client cannot see them cheaply.
constexpr unsigned SINK_ALONE_MOST = 4;

void players_balance(KickHub* h) {
    for (RingStream* p = h->players; p; p = p->nextPlayer)
        if (pa_stream_get_state(p->stream) == PA_STREAM_READY) p->sink = pa_stream_get_device_index(p->stream);
    for (RingStream* p = h->players; p; p = p->nextPlayer) {
        if (p->sink == PA_INVALID_INDEX || p->crowdLength <= p->aloneLength) continue;
        unsigned n = 0;
        for (RingStream* q = h->players; q; q = q->nextPlayer)
            if (q->sink == p->sink) n++;
        bool crowd = n > SINK_ALONE_MOST;
        if (crowd == p->crowded || pa_stream_get_state(p->stream) != PA_STREAM_READY) continue;
        const pa_buffer_attr* now = pa_stream_get_buffer_attr(p->stream);
        if (!now) continue;
        pa_buffer_attr a = *now;
        a.tlength = crowd ? p->crowdLength : p->aloneLength;
        pa_operation* op = pa_stream_set_buffer_attr(p->stream, &a, nullptr, nullptr);
        if (!op) continue;
        pa_operation_unref(op);
        p->crowded = crowd;
        p->ring->target.store(a.tlength < p->ring->capacity ? a.tlength : p->ring->capacity);
    }
}

// A ready playback stream joins the main loop's players: its target length
// alone is what it was granted, in a crowd its ring's capacity (the line's
// buffer). With the lock held.
void players_join(RingStream* rs) {
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(rs->stream);
    rs->aloneLength = attr ? attr->tlength : rs->ring->capacity;
    rs->crowdLength = rs->ring->capacity;
    rs->ring->target.store(rs->aloneLength < rs->crowdLength ? rs->aloneLength : rs->crowdLength);
    rs->sink = PA_INVALID_INDEX;
    rs->nextPlayer = rs->hub->players;
    rs->hub->players = rs;
    players_balance(rs->hub);
}

void players_leave(RingStream* rs) {
    KickHub* h = rs->hub;
    for (RingStream** p = &h->players; *p; p = &(*p)->nextPlayer)
        if (*p == rs) {
            *p = rs->nextPlayer;
            break;
        }
    players_balance(h);
}

bool ring_send_cork(RingStream* rs);
bool ring_send_flush(RingStream* rs);

void ring_cork_done(pa_stream*, int, void* userdata) {
    RingStream* rs = static_cast<RingStream*>(userdata);
    pa_operation_unref(rs->corkOp);
    rs->corkOp = nullptr;
    if (rs->corkWanted != rs->corkSent) ring_send_cork(rs);
}

bool ring_send_cork(RingStream* rs) {
    pa_operation* op = pa_stream_cork(rs->stream, rs->corkWanted, ring_cork_done, rs);
    if (!op) return false;
    rs->corkOp = op;
    rs->corkSent = rs->corkWanted;
    return true;
}

void ring_flush_done(pa_stream*, int, void* userdata) {
    RingStream* rs = static_cast<RingStream*>(userdata);
    pa_operation_unref(rs->flushOp);
    rs->flushOp = nullptr;
    if (rs->flushAgain) ring_send_flush(rs);
}

bool ring_send_flush(RingStream* rs) {
    rs->flushAgain = false;
    pa_operation* op = pa_stream_flush(rs->stream, ring_flush_done, rs);
    if (!op) return false;
    rs->flushOp = op;
    return true;
}

// An operation that ended without its callback (the stream failed or
// ended, and libpulse cancelled it) waits no more.
void ring_forget_ended(pa_operation** op) {
    if (*op && pa_operation_get_state(*op) != PA_OPERATION_RUNNING) {
        pa_operation_unref(*op);
        *op = nullptr;
    }
}

// Teardown: the waiting requests' callbacks carry the ring.
void ring_cancel(pa_operation** op) {
    if (!*op) return;
    pa_operation_cancel(*op);
    pa_operation_unref(*op);
    *op = nullptr;
}

}  // namespace

bool ring_stream_cork_locked(RingStream* rs, bool cork) {
    ring_forget_ended(&rs->corkOp);
    rs->corkWanted = cork ? 1 : 0;
    return rs->corkOp ? true : ring_send_cork(rs);
}

bool ring_stream_flush_locked(RingStream* rs) {
    ring_forget_ended(&rs->flushOp);
    if (!rs->flushOp) return ring_send_flush(rs);
    rs->flushAgain = true;
    return true;
}

namespace {

// A ring stream's memory: its ring, its spill and itself. Owns one from
// its allocation until it is tied to its stream, and frees it after the
// detach.
struct RingStreamFree {
    void operator()(RingStream* rs) const {
        ring_free(rs->ring);
        free(rs->spill);
        free(rs);
    }
};

}  // namespace

RingStream* ring_stream_attach(pa_threaded_mainloop* m, pa_stream* s, pa_stream_direction_t direction,
                               uint32_t capacity) {
    if (capacity == 0) return nullptr;
    size_t frameSize;
    {
        MainloopLock lock(m);
        frameSize = pa_frame_size(pa_stream_get_sample_spec(s));
    }
    std::unique_ptr<RingStream, RingStreamFree> rs(static_cast<RingStream*>(calloc(1, sizeof(RingStream))));
    if (!rs) return nullptr;
    rs->ring = ring_new(capacity, static_cast<uint32_t>(frameSize));
    if (!rs->ring) return nullptr;
    rs->m = m;
    rs->direction = direction;
    MainloopLock lock(m);
    rs->hub = hub_join(m);
    if (!rs->hub) return nullptr;
    RingStream* tied = rs.release();
    tied->ring->kick = hub_push;
    tied->ring->kickCtx = tied;
    tied->stream = pa_stream_ref(s);
    if (direction == PA_STREAM_PLAYBACK) {
        tied->dry = true;  // opened corked, nothing written: it waits for its prebuffer
        pa_stream_set_write_callback(s, ring_request_cb, tied);
        pa_stream_set_underflow_callback(s, ring_underflow_cb, tied);
        pa_stream_set_started_callback(s, ring_started_cb, tied);
        players_join(tied);
    } else {
        pa_stream_set_read_callback(s, ring_request_cb, tied);
    }
    ring_stream_move(tied);
    return tied;
}

void ring_stream_note_drain(RingStream* rs, pa_operation* op) {
    if (rs->lineDrain) pa_operation_unref(rs->lineDrain);
    rs->lineDrain = op ? pa_operation_ref(op) : nullptr;
}

void ring_stream_detach(RingStream* rs) {
    if (!rs) return;
    {
        MainloopLock lock(rs->m);
        if (rs->direction == PA_STREAM_PLAYBACK) {
            pa_stream_set_write_callback(rs->stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(rs->stream, nullptr, nullptr);
            pa_stream_set_started_callback(rs->stream, nullptr, nullptr);
            if (rs->dryTimer) pa_threaded_mainloop_get_api(rs->m)->time_free(rs->dryTimer);
            if (rs->lineDrain) pa_operation_unref(rs->lineDrain);
            players_leave(rs);
        } else {
            pa_stream_set_read_callback(rs->stream, nullptr, nullptr);
        }
        ring_cancel(&rs->corkOp);
        ring_cancel(&rs->flushOp);
        hub_leave(rs);
        pa_stream_unref(rs->stream);
    }
    RingStreamFree()(rs);
}

void ring_stream_discard_captured(RingStream* rs) {
    // The event thread fills the ring only with the lock: head stands still.
    rs->ring->discardTo.store(rs->ring->head.load());
    rs->spillLeft = 0;
    const void* data = nullptr;
    size_t n = 0;
    while (capture_peek(rs->stream, &data, &n) == 0 && n > 0) capture_drop(rs->stream);
}
