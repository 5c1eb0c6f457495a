// A line's ring: the bytes between a Java thread and the main loop's event
// thread, one producer and one consumer, handed over through atomics so
// that neither side takes the other's lock to move audio.
//
// Playback: the Java writer produces, the event thread consumes into the
// stream (when the writer kicks it, and on every request of the server).
// Capture: the event thread produces from the stream's fragments, the Java
// reader consumes. The side that cannot go on sleeps on the ring's own
// wake-up, never on the main loop's lock, and the other side wakes it only
// once what it waits for is there.
//
// Nothing here knows of libpulse or Java: the stream side is in
// ring_stream, the Java side in the unit of sampled.Ring.
#ifndef QOR_LINE_RING_H
#define QOR_LINE_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>

struct LineRing {
    uint8_t* data;
    uint32_t capacity;   // bytes, whole frames
    uint32_t frameSize;
    // Totals since the ring was made: fill is head - tail.
    std::atomic<uint64_t> head;
    std::atomic<uint64_t> tail;
    // The most the producer may fill it to. Playback: what the server takes
    // now, as the event thread last saw it, so that the ring and the server
    // together never hold more than the line's buffer. Capture: capacity.
    std::atomic<uint32_t> limit;
    // Playback: the most the server holds of the stream (its target length,
    // which may be less than the capacity); capacity until the event thread
    // sets it.
    std::atomic<uint32_t> target;
    // Capture: bytes before this total were flushed; the reader skips them.
    std::atomic<uint64_t> discardTo;
    // The bytes a sleeping side waits for, 0 when it does not sleep: room
    // for the producer, fill for the consumer.
    std::atomic<uint32_t> need[2];
    std::atomic<uint32_t> interrupts;  // bumped by ring_interrupt
    std::atomic<bool> closed;          // no more waits: the line is going
    std::atomic<bool> kickPending;     // the event thread has been kicked and not yet run
    std::atomic<bool> stalled;         // capture: the event thread left fragments for lack of room
    // Wakes the event thread for this ring (ring_stream sets it); null:
    // nobody to wake.
    void (*kick)(void* ctx);
    void* kickCtx;
    // The sleepers' futex word: bumped by every wake-up, so that a sleeper
    // that read it before it looked at the ring sleeps only while nothing
    // has changed since. No lock: a wait takes none (sampled/package-info.java).
    std::atomic<uint32_t> wakeups;
};

// A ring of capacity bytes (rounded down to whole frames, at least one);
// null without memory.
LineRing* ring_new(uint32_t capacity, uint32_t frameSize);

// Frees it; nobody may use it any more (ring_close first, and the users gone).
void ring_free(LineRing* r);

uint32_t ring_fill(const LineRing* r);

// The bytes the producer may put now: whole frames.
uint32_t ring_room(const LineRing* r);

// Copies between the ring and the caller: dst/src is the ring's memory, at
// is the offset in the caller's bytes. False stops the transfer (a pending
// Java exception) before the ring's indices move.
typedef bool (*RingCopy)(void* ctx, uint8_t* ring, size_t at, size_t n);

// Producer: puts n bytes (at most ring_room) through copy; returns the
// bytes put (n, or 0 when copy refused).
uint32_t ring_put(LineRing* r, uint32_t n, RingCopy copy, void* ctx);

// Consumer: takes n bytes (at most ring_fill) through copy; returns the
// bytes taken. A null copy drops them.
uint32_t ring_take(LineRing* r, uint32_t n, RingCopy copy, void* ctx);

// The consumer's view after a capture flush: skips what was flushed.
void ring_apply_discard(LineRing* r);

enum RingSide { RING_PRODUCER, RING_CONSUMER };

// Sleeps until the side can move min(want, capacity) bytes, the ring is
// interrupted (since the count the caller read before) or closed, or the
// timeout passes (on the monotonic clock: a change of the wall clock makes
// it neither shorter nor longer). Returns at once when it can move them
// already.
enum RingWait { RING_READY, RING_INTERRUPTED, RING_TIMED_OUT };
RingWait ring_wait(LineRing* r, RingSide side, uint32_t want, uint32_t interruptsSeen, int64_t timeoutNanos);

// Wakes the other side when what it waits for is there; called by a side
// after it moved bytes or changed the limit.
void ring_notify(LineRing* r, RingSide sleeper);

// Ends every wait now (stop, flush, a stream gone); later waits sleep again.
void ring_interrupt(LineRing* r);

// Ends every wait now and all later ones: the ring is going.
void ring_close(LineRing* r);

// The side that moved bytes wakes the event thread through the ring's kick,
// unless it was woken for this ring already and has not run for it since.
// The event thread clears that mark before it moves (ring_kicked).
void ring_kick(LineRing* r);
void ring_kicked(LineRing* r);

#endif
