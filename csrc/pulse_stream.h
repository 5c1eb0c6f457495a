// The libpulse side of a line's stream, the same for playback and capture:
// the main loop's lock, opening a stream, requests on it and the operations
// kept for its teardown, positions, buffer metrics and the staging buffer.
// Nothing here knows of Java.
#ifndef QOR_PULSE_STREAM_H
#define QOR_PULSE_STREAM_H

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>

#include "line_ring.h"

// Holds the main loop's lock for one scope: every path out releases it.
// On the event thread itself (a native method called from inside an upcall)
// the loop holds the lock already, and taking it again would abort the
// process: there the scope takes nothing.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* m)
        : m_(pa_threaded_mainloop_in_thread(m) ? nullptr : m) {
        if (m_) pa_threaded_mainloop_lock(m_);
    }
    ~MainloopLock() {
        if (m_) pa_threaded_mainloop_unlock(m_);
    }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_;
};

// ---------------------------------------------------------------------------
// Teardown

// The cork, flush and drain operations of a line whose completion callbacks
// carry the line's record. They are kept until they finish so that teardown
// can cancel those still running: libpulse cancels them by itself only when
// the stream reaches its failed or terminated state, which can come long
// after the record is gone.
struct LineOps {
    pa_operation** ops;
    unsigned count;
    unsigned cap;
    int disconnectRequested;  // pa_stream_disconnect accepted for the current stream
};

// Keeps an operation that has a completion callback. Operations that have
// finished are released on the way. Must be called with the lock held.
void line_ops_keep(LineOps* lo, pa_operation* op);

// Ends the line's use of its stream, with the main loop's lock held: no
// state callback and no completion callback will run with the record after
// this returns, and a stream that is connecting or connected is ended as
// soon as the server allows it, so that nothing stays behind on the server.
// Drops the line's reference to the stream.
void line_stream_retire(pa_stream* s, LineOps* lo);

// Gives the line a new stream in *slot, with the main loop's lock held:
// named "Sonavel" without properties, otherwise named and described by
// them (media.name, media.role, ...). A null map is libpulse's default for
// the channel count. A stream the line held before (opened again without
// release) is let go of first, the way release does it. Null when libpulse
// made none.
pa_stream* line_stream_new(pa_context* ctx, pa_stream** slot, LineOps* lo, const pa_sample_spec* spec,
                           const pa_channel_map* map, pa_proplist* props);

// Frees what line_ops_keep allocated; operations must have been retired.
void line_ops_free(LineOps* lo);

// ---------------------------------------------------------------------------
// Opening

// How a line connects its stream. The two directions differ in the
// direction and the state callback; the volume is for playback only.
struct StreamConnect {
    pa_stream_direction_t direction;  // PA_STREAM_PLAYBACK or PA_STREAM_RECORD
    const char* device;               // null: the server's default
    const pa_buffer_attr* attr;       // null: the server chooses
    pa_stream_flags_t flags;
    const pa_cvolume* volume;         // null: the server's volume
    pa_stream_notify_cb_t stateCb;
    void* userdata;                   // of the state callback: the line's record
    const pa_channel_map* map;        // null: libpulse's default for the channel count
    pa_proplist* props;               // null: the stream "Sonavel"; else it holds media.name
};

// libpulse's default channel map for the count, extended with auxiliary
// channels where it has none (beyond six channels): a map for any count the
// sample specification allows.
void line_channel_map(pa_channel_map* map, uint8_t channels);

// Takes the main loop's lock, gives the line a new stream (line_stream_new),
// registers its state callback and requests the connection. Returns 0, or
// libpulse's error for pulse_strerror when no stream was made or the request
// was refused; a refused stream stays in *slot until the line lets go of it.
int line_stream_open(pa_threaded_mainloop* m, pa_context* ctx, pa_stream** slot, LineOps* lo,
                     const pa_sample_spec* spec, const StreamConnect& c);

// ---------------------------------------------------------------------------
// Requests

enum LineRequest { LINE_CORK, LINE_UNCORK, LINE_TRIGGER, LINE_FLUSH, LINE_DRAIN };

// Makes the request with the lock held. An operation with a completion
// callback is kept in lo (teardown cancels it); one without is released at
// once. False when libpulse refused the request (no completion follows).
bool line_request_locked(pa_stream* s, LineRequest r, pa_stream_success_cb_t done, void* userdata, LineOps* lo);

// The same, taking the lock here.
bool line_request(pa_threaded_mainloop* m, pa_stream* s, LineRequest r, pa_stream_success_cb_t done,
                  void* userdata, LineOps* lo);

// Releases an operation whose completion nobody waits for; true when the
// request was made at all (there is an operation).
bool pulse_op_sent(pa_operation* op);

// ---------------------------------------------------------------------------
// Positions and metrics

// The stream's read index from its latest timing information (0 when there
// is none yet), after requesting a fresh update for later calls.
int64_t line_byte_position(pa_threaded_mainloop* m, pa_stream* s);

// The stream's time in microseconds, 0 when libpulse cannot tell it.
int64_t line_usec_position(pa_threaded_mainloop* m, pa_stream* s);

#define LINE_BUFFER_ATTR_FIELDS 5

// The stream's buffer metrics as the server set them: maxlength, tlength,
// prebuf, minreq and fragsize. False when there are none (not ready).
bool line_buffer_attr(pa_threaded_mainloop* m, pa_stream* s, uint32_t out[LINE_BUFFER_ATTR_FIELDS]);

// ---------------------------------------------------------------------------
// Staging buffer: a heap block and its size in bytes, as a record holds them

enum StagingFit {
    STAGING_GROW,   // only when need is larger than the block; never shrinks
    STAGING_EXACT,  // replaced by a block of exactly need bytes
};

// Makes *buf a block of at least (GROW) or exactly (EXACT) need bytes. The
// contents are not kept. False when the block cannot be had (need beyond
// 32 bits, or no memory): then the old block and its size stay as they were.
bool staging_reserve(void** buf, int32_t* size, size_t need, StagingFit fit);

// ---------------------------------------------------------------------------
// A line's ring on its stream (line_ring): the javax layer's data path

// The ring and what ties it to the stream: the event thread moves bytes
// between them on the server's requests (playback) or fragments (capture),
// and whenever the ring's kick wakes it.
struct RingStream {
    pa_threaded_mainloop* m;
    pa_stream* stream;  // a reference of the ring's own
    pa_stream_direction_t direction;
    pa_io_event* kick;
    LineRing* ring;
    size_t peekedUsed;  // capture: bytes of the fragment peeked last already in the ring
    int64_t readSeen;   // playback: the furthest the server's read index was seen (ring_stream_cut_point)
};

// Makes the ring of a ready stream, capacity bytes of frameSize-byte
// frames, and ties it to the stream, taking the lock. Null when it cannot
// be had (no memory or descriptor).
RingStream* ring_stream_attach(pa_threaded_mainloop* m, pa_stream* s, pa_stream_direction_t direction,
                               uint32_t capacity, uint32_t frameSize);

// Unties and frees it, taking the lock: no callback of the stream or the
// main loop reaches the ring after this. Its users must have left it
// (ring_close, then waited for them).
void ring_stream_detach(RingStream* rs);

// Moves what can move between the ring and the stream, with the lock held
// (the event thread's callbacks, or a caller that flushes or drains).
void ring_stream_move(RingStream* rs);

// Where a playback stream stands, as the server's byte indices, with the
// lock held: out[0] the end of what was written (the ring's bytes
// included), out[1] where a rewrite of the not yet played part may begin
// (guardBytes past the read index now, at most the server's write index),
// out[2] the frame being heard now. False when the timing information
// cannot tell (none yet, or the write index unknown since a flush).
bool ring_stream_cut_point(RingStream* rs, uint32_t guardBytes, int64_t out[3]);

// Replaces what was written from byte index at on (at most head, which
// must still be the end of what was written) by len bytes that copy
// fills: the ring's bytes are dropped, the server's from at on are
// overwritten (a write with PA_SEEK_ABSOLUTE; the server asks again for
// those it gives up). With the lock held; false when the stream is not
// ready, head no longer matches, or libpulse refused the write.
bool ring_stream_rewrite(RingStream* rs, int64_t head, int64_t at, uint32_t len, RingCopy copy, void* ctx);

// pa_strerror that never gives null.
const char* pulse_strerror(int error);

#endif
