// The event thread's half of a line's ring (line_ring): the tie between the
// ring and the line's stream, and the moves between them that the server's
// requests, its fragments and the ring's kicks cause. The Java side's half
// is the unit of sampled.Ring.
#ifndef QOR_RING_STREAM_H
#define QOR_RING_STREAM_H

#include <jni.h>
#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>

#include "line_ring.h"

struct KickHub;

// The ring and what ties it to the stream: the event thread moves bytes
// between them on the server's requests (playback) or fragments (capture),
// and whenever the ring's kick wakes it. The kicks of all the rings of one
// main loop go through one descriptor (a KickHub), so that the event
// thread polls one descriptor for them however many lines are open, and
// one wake-up serves every ring kicked meanwhile.
struct RingStream {
    pa_threaded_mainloop* m;
    pa_stream* stream;  // a reference of the ring's own
    pa_stream_direction_t direction;
    KickHub* hub;
    RingStream* nextKicked;  // the hub's list of kicked rings (the hub's lock)
    bool listed;             // on that list
    LineRing* ring;
    // Capture: what the ring had no room for of the last fragment, put into
    // it before the next fragment is peeked. A peeked fragment pins a block
    // of the server's shared memory, and libpulse's teardown of a dead
    // connection waits, on the event thread, for every pinned block to be
    // let go: a fragment left peeked for a reader that comes later would
    // freeze the event thread, its lock held, for good. So no fragment
    // stays peeked past one move; its rest waits here.
    uint8_t* spill;
    uint32_t spillCapacity;
    uint32_t spillAt;    // the first byte not yet in the ring
    uint32_t spillLeft;  // bytes from spillAt on
    // At most one cork and one flush request of the stream wait for the
    // server; what comes meanwhile is folded into one that follows.
    pa_operation* corkOp;  // the cork request waiting, or null
    int corkSent;          // what it asked: 1 corked, 0 running
    int corkWanted;        // what the latest call asked
    pa_operation* flushOp;
    bool flushAgain;       // a flush came while flushOp waited
    int64_t readSeen;      // playback: the furthest the server's read index was seen (clip_cut_point)
    // Playback: the server cannot play the stream (not started yet, or run
    // dry since): it waits for its prebuffer. What comes short of it, with
    // no more behind it, dryTimer starts (ring_stream.cpp).
    bool dry;
    pa_time_event* dryTimer;
    bool dryArmed;
    uint64_t dryHeadSeen;  // the ring's head when dryTimer was set
    bool dryTriggered;     // the timer's last look triggered the stream, and it has not started since
    bool sentDry;          // audio went to the server since the stream was last seen to start
    pa_operation* lineDrain;  // the line's own drain request, while it waits (ring_stream_note_drain)
    // Playback: the target length the stream was opened with, for a line
    // that has its sink to itself, and the one it takes while more of its
    // main loop's lines play on the same sink (ring_stream.cpp, "a crowded
    // sink"); crowded says which is in force. sink is the stream's sink as
    // last seen, nextPlayer links the main loop's playback rings (its lock).
    uint32_t aloneLength;
    uint32_t crowdLength;
    bool crowded;
    uint32_t sink;
    RingStream* nextPlayer;
};

// Makes the ring of a ready stream, capacity bytes of the stream's frames,
// and ties it to the stream, taking the lock. Null when it cannot be had
// (no capacity, no memory or descriptor).
RingStream* ring_stream_attach(pa_threaded_mainloop* m, pa_stream* s, pa_stream_direction_t direction,
                               uint32_t capacity);

// Unties and frees it, taking the lock: no callback of the stream or the
// main loop reaches the ring after this. Its users must have left it
// (ring_close, then waited for them).
void ring_stream_detach(RingStream* rs);

// Corks or uncorks the stream, with the lock held; while an earlier cork
// request waits for the server, only the latest wish is sent, once it is
// answered. Control calls in a storm thus leave at most one request each
// at the server, which would otherwise work through all of them (seconds
// on a loaded machine) before it answers anything else of this client.
// False when libpulse refused the request.
bool ring_stream_cork_locked(RingStream* rs, bool cork);

// Asks the server to drop what it holds of the stream, with the lock held;
// folded like the cork: a flush that comes while one waits is sent once
// that one is answered.
bool ring_stream_flush_locked(RingStream* rs);

// Moves what can move between the ring and the stream, with the lock held
// (the event thread's callbacks, or a caller that flushes): on playback
// what the server asks for, the rest staying in the ring.
void ring_stream_move(RingStream* rs);

// Playback, with the lock held: everything the ring holds to the server,
// asked for or not (a drain waits for all of it).
void ring_stream_move_all(RingStream* rs);

// Playback, with the lock held: the line asked the server to drain the
// stream (op, a reference of the caller's that the ring takes one of its
// own to). While it waits, the dry timer sends no drain of its own: the
// server answers only the latest drain of a stream.
void ring_stream_note_drain(RingStream* rs, pa_operation* op);

// Capture, with the lock held: what the ring holds is discarded for the
// reader, and so is what has already reached this side of the stream
// (fragment by fragment, holes included), which the server's flush leaves.
void ring_stream_discard_captured(RingStream* rs);

// The Java side keeps a ring by its address while the ring lives, in place
// of a handle to look up on every call.
inline RingStream* ring_of(jlong ring) {
    return reinterpret_cast<RingStream*>(static_cast<intptr_t>(ring));
}

inline jlong ring_address(RingStream* rs) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(rs));
}

#endif
