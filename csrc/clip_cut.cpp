#include "clip_cut.h"

#include "pulse_stream.h"

bool clip_cut_point(RingStream* rs, uint32_t guardBytes, int64_t out[3]) {
    pa_stream* s = rs->stream;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return false;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (!ti || ti->write_index_corrupt || ti->read_index_corrupt) return false;
    pa_usec_t heard = 0;
    if (pa_stream_get_time(s, &heard) != 0) return false;
    const pa_sample_spec* ss = pa_stream_get_sample_spec(s);
    int64_t frame = static_cast<int64_t>(pa_frame_size(ss));
    // A stream corked, and not playing by the server's last word since,
    // stands still where the server says: a rewrite begins right there,
    // with no guard, over what it had not played when it was corked (the
    // last moments of the voices stopped before, which would otherwise be
    // heard first when it starts again).
    bool still = pa_stream_is_corked(s) == 1 && !ti->playing;
    // Else the read index moves on with the sink's clock from the last
    // update. A sink that takes its audio a block at a time moves it on in
    // jumps, each followed at once by a request for the bytes taken: what
    // the server asks for, less the target length, bounds it from below too
    // (until a rewrite: the server asks again for what it gave up, a
    // moment later). It never goes back while the stream plays.
    int64_t read = ti->read_index;
    if (!still) {
        if (ti->playing) read += static_cast<int64_t>(pa_usec_to_bytes(pa_timeval_age(&ti->timestamp), ss));
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
        size_t asked = pa_stream_writable_size(s);
        if (attr && asked != static_cast<size_t>(-1)) {
            int64_t taken = ti->write_index + static_cast<int64_t>(asked) - static_cast<int64_t>(attr->tlength);
            if (taken > read) read = taken;
        }
        if (rs->readSeen > read) read = rs->readSeen;
    }
    rs->readSeen = read;
    // Never before the frame heard now (a server may report that ahead of
    // its read index): what was heard is not taken back.
    int64_t heardAt = static_cast<int64_t>(pa_usec_to_bytes(heard, ss));
    int64_t at = read + (still ? 0 : guardBytes);
    if (at < heardAt) at = heardAt;
    if (at > ti->write_index) at = ti->write_index;
    at -= ((at % frame) + frame) % frame;
    out[0] = ti->write_index + ring_fill(rs->ring);
    out[1] = at;
    out[2] = heardAt;
    return true;
}

namespace {

// A copy into the ring that begins at offset base of the caller's bytes.
struct OffsetCopy {
    RingCopy copy;
    void* ctx;
    size_t base;
};

bool copy_from_offset(void* ctx, uint8_t* ring, size_t at, size_t n) {
    const OffsetCopy* o = static_cast<const OffsetCopy*>(ctx);
    return o->copy(o->ctx, ring, o->base + at, n);
}

}  // namespace

bool clip_rewrite(RingStream* rs, int64_t head, int64_t at, uint32_t len, RingCopy copy, void* ctx) {
    pa_stream* s = rs->stream;
    LineRing* r = rs->ring;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return false;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    uint32_t fill = ring_fill(r);
    if (!ti || ti->write_index_corrupt || ti->write_index + fill != head || at > ti->write_index) return false;
    size_t asked = pa_stream_writable_size(s);
    if (asked == static_cast<size_t>(-1)) return false;
    // The server's part: what it holds from at on, and what it asks for.
    uint64_t serverPart = static_cast<uint64_t>(ti->write_index - at) + asked;
    uint32_t toServer = serverPart < len ? static_cast<uint32_t>(serverPart) : len;
    toServer -= toServer % r->frameSize;
    ring_take(r, fill, nullptr, nullptr);
    bool ok = true;
    for (uint32_t done = 0; done < toServer;) {
        void* buf = nullptr;
        size_t nbytes = toServer - done;
        if (pa_stream_begin_write(s, &buf, &nbytes) != 0 || !buf) {
            ok = false;
            break;
        }
        uint32_t n = nbytes < toServer - done ? static_cast<uint32_t>(nbytes) : toServer - done;
        n -= n % r->frameSize;
        if (n == 0 || !copy(ctx, static_cast<uint8_t*>(buf), done, n)) {
            pa_stream_cancel_write(s);
            ok = false;
            break;
        }
        // The first piece seeks; the rest follows it.
        if (pa_stream_write(s, buf, n, nullptr, done == 0 ? at : 0,
                            done == 0 ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE) != 0) {
            pa_stream_cancel_write(s);
            ok = false;
            break;
        }
        done += n;
    }
    if (ok && toServer < len) {
        // At most what the ring held: it fits, and the ring and the server
        // together hold no more than before.
        OffsetCopy rest = {copy, ctx, toServer};
        uint32_t n = len - toServer;
        if (n > r->capacity) n = r->capacity;
        ok = ring_put(r, n, copy_from_offset, &rest) == n && n == len - toServer;
    }
    ring_stream_move(rs);
    return ok;
}
