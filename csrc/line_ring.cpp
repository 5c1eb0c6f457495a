#include "line_ring.h"

#include <chrono>
#include <cstdlib>
#include <new>

LineRing* ring_new(uint32_t capacity, uint32_t frameSize) {
    if (frameSize == 0) return nullptr;
    capacity -= capacity % frameSize;
    if (capacity == 0) capacity = frameSize;
    LineRing* r = new (std::nothrow) LineRing();
    if (!r) return nullptr;
    r->data = static_cast<uint8_t*>(malloc(capacity));
    if (!r->data) {
        ring_free(r);
        return nullptr;
    }
    r->capacity = capacity;
    r->frameSize = frameSize;
    r->limit = capacity;
    r->target = capacity;
    return r;
}

void ring_free(LineRing* r) {
    if (!r) return;
    free(r->data);
    delete r;
}

namespace {

// The consumer's position, flushed bytes skipped.
uint64_t ring_tail(const LineRing* r) {
    uint64_t tail = r->tail.load(std::memory_order_acquire);
    uint64_t from = r->discardTo.load(std::memory_order_acquire);
    return from > tail ? from : tail;
}

}  // namespace

uint32_t ring_fill(const LineRing* r) {
    // tail first: a consumer that moves on meanwhile makes this larger
    // than the truth, never smaller than what the consumer may take.
    uint64_t tail = ring_tail(r);
    uint64_t head = r->head.load(std::memory_order_acquire);
    return head > tail ? static_cast<uint32_t>(head - tail) : 0;
}

uint32_t ring_room(const LineRing* r) {
    // The consumer lowers the limit before it moves the tail on, so the
    // tail read first pairs with a limit at least as new: the room is
    // never more than the limit allows.
    uint64_t tail = ring_tail(r);
    uint32_t limit = r->limit.load(std::memory_order_acquire);
    uint64_t head = r->head.load(std::memory_order_acquire);
    uint64_t fill = head > tail ? head - tail : 0;
    if (limit > r->capacity) limit = r->capacity;
    if (fill >= limit) return 0;
    uint32_t room = static_cast<uint32_t>(limit - fill);
    return room - room % r->frameSize;
}

namespace {

// The one or two pieces of n bytes from total offset at, in ring memory.
template <typename Piece>
bool ring_pieces(LineRing* r, uint64_t at, uint32_t n, Piece piece) {
    uint32_t start = static_cast<uint32_t>(at % r->capacity);
    uint32_t first = r->capacity - start;
    if (first > n) first = n;
    if (!piece(r->data + start, 0, first)) return false;
    return first == n || piece(r->data, first, n - first);
}

}  // namespace

uint32_t ring_put(LineRing* r, uint32_t n, RingCopy copy, void* ctx) {
    if (n == 0) return 0;
    uint64_t head = r->head.load(std::memory_order_relaxed);
    bool ok = ring_pieces(r, head, n, [&](uint8_t* p, size_t at, size_t len) { return copy(ctx, p, at, len); });
    if (!ok) return 0;
    r->head.store(head + n, std::memory_order_seq_cst);
    return n;
}

uint32_t ring_take(LineRing* r, uint32_t n, RingCopy copy, void* ctx) {
    if (n == 0) return 0;
    uint64_t tail = r->tail.load(std::memory_order_relaxed);
    if (copy) {
        bool ok = ring_pieces(r, tail, n, [&](uint8_t* p, size_t at, size_t len) { return copy(ctx, p, at, len); });
        if (!ok) return 0;
    }
    r->tail.store(tail + n, std::memory_order_seq_cst);
    return n;
}

void ring_apply_discard(LineRing* r) {
    uint64_t to = r->discardTo.load(std::memory_order_acquire);
    uint64_t tail = r->tail.load(std::memory_order_relaxed);
    if (to > tail) r->tail.store(to, std::memory_order_seq_cst);
}

namespace {

bool ring_can(const LineRing* r, RingSide side, uint32_t want) {
    return (side == RING_PRODUCER ? ring_room(r) : ring_fill(r)) >= want;
}

}  // namespace

RingWait ring_wait(LineRing* r, RingSide side, uint32_t want, uint32_t interruptsSeen, int64_t timeoutNanos) {
    if (want > r->capacity) want = r->capacity;
    if (want == 0) want = r->frameSize;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeoutNanos);
    std::unique_lock<std::mutex> hold(r->waitLock);
    // need is published before the indices are looked at, and the other
    // side moves the indices before it looks at need: one of the two sees
    // the other, so no wake-up is lost.
    r->need[side].store(want, std::memory_order_seq_cst);
    RingWait result = RING_READY;
    for (;;) {
        if (r->closed.load() || r->interrupts.load() != interruptsSeen) {
            result = RING_INTERRUPTED;
            break;
        }
        if (ring_can(r, side, want)) break;
        if (r->wakeup.wait_until(hold, deadline) == std::cv_status::timeout) {
            if (r->closed.load() || r->interrupts.load() != interruptsSeen) result = RING_INTERRUPTED;
            else if (!ring_can(r, side, want)) result = RING_TIMED_OUT;
            break;
        }
    }
    r->need[side].store(0, std::memory_order_seq_cst);
    return result;
}

void ring_notify(LineRing* r, RingSide sleeper) {
    uint32_t want = r->need[sleeper].load(std::memory_order_seq_cst);
    if (want == 0 || !ring_can(r, sleeper, want)) return;
    // Taking the lock orders this after the sleeper's check: it is either
    // before its check (and sees the bytes) or inside its wait.
    { std::lock_guard<std::mutex> hold(r->waitLock); }
    r->wakeup.notify_all();
}

namespace {

void ring_wake_all(LineRing* r) {
    { std::lock_guard<std::mutex> hold(r->waitLock); }
    r->wakeup.notify_all();
}

}  // namespace

void ring_interrupt(LineRing* r) {
    r->interrupts.fetch_add(1, std::memory_order_seq_cst);
    ring_wake_all(r);
}

void ring_close(LineRing* r) {
    r->closed.store(true, std::memory_order_seq_cst);
    ring_wake_all(r);
}

void ring_kick(LineRing* r) {
    if (!r->kick || r->kickPending.exchange(true, std::memory_order_seq_cst)) return;
    r->kick(r->kickCtx);
}

void ring_kicked(LineRing* r) {
    r->kickPending.store(false, std::memory_order_seq_cst);
}
