#include "line_ring.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is a plain 32-bit word");

LineRing* ring_new(uint32_t capacity, uint32_t frameSize) {
    if (frameSize == 0) return nullptr;
    capacity -= capacity % frameSize;
    if (capacity == 0) capacity = frameSize;
    std::unique_ptr<uint8_t, void (*)(void*)> data(static_cast<uint8_t*>(malloc(capacity)), free);
    if (!data) return nullptr;
    LineRing* r = new (std::nothrow) LineRing();
    if (!r) return nullptr;
    r->data = data.release();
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

namespace {

constexpr int64_t NANOS = 1'000'000'000;

int64_t monotonic_nanos() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * NANOS + t.tv_nsec;
}

// The futex call's time, as the kernel reads it on 32 and 64-bit alike.
struct FutexTime {
    long sec;
    long nsec;
};

// Sleeps while the word holds seen, at most until the deadline (absolute,
// CLOCK_MONOTONIC: setting the wall clock moves it neither way); wakes
// early for a wake-up, a signal or nothing at all, so the caller looks again.
void futex_wait_until(std::atomic<uint32_t>* word, uint32_t seen, int64_t deadline) {
    FutexTime t{static_cast<long>(deadline / NANOS), static_cast<long>(deadline % NANOS)};
    bool forever = deadline / NANOS > LONG_MAX;
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen,
            forever ? nullptr : &t, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Bumps the word and wakes whoever sleeps on it.
void futex_wake_all(std::atomic<uint32_t>* word) {
    word->fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace

RingWait ring_wait(LineRing* r, RingSide side, uint32_t want, uint32_t interruptsSeen, int64_t timeoutNanos) {
    if (want > r->capacity) want = r->capacity;
    if (want == 0) want = r->frameSize;
    int64_t now = monotonic_nanos();
    int64_t deadline = timeoutNanos > INT64_MAX - now ? INT64_MAX : now + timeoutNanos;
    // need is published before the indices are looked at, and the other
    // side moves the indices before it looks at need: one of the two sees
    // the other. The word is read before the look, so a wake-up after it
    // makes the sleep return at once: none is lost.
    r->need[side].store(want, std::memory_order_seq_cst);
    RingWait result;
    for (;;) {
        uint32_t seen = r->wakeups.load(std::memory_order_seq_cst);
        if (r->closed.load() || r->interrupts.load() != interruptsSeen) {
            result = RING_INTERRUPTED;
            break;
        }
        if (ring_can(r, side, want)) {
            result = RING_READY;
            break;
        }
        if (monotonic_nanos() >= deadline) {
            result = RING_TIMED_OUT;
            break;
        }
        futex_wait_until(&r->wakeups, seen, deadline);
    }
    r->need[side].store(0, std::memory_order_seq_cst);
    return result;
}

void ring_notify(LineRing* r, RingSide sleeper) {
    uint32_t want = r->need[sleeper].load(std::memory_order_seq_cst);
    if (want == 0 || !ring_can(r, sleeper, want)) return;
    futex_wake_all(&r->wakeups);
}

namespace {

// After the interrupt count or the closed mark changed: a side that
// published no need yet reads them after it does, and sees the change.
void ring_wake_all(LineRing* r) {
    if (r->need[RING_PRODUCER].load(std::memory_order_seq_cst) == 0 &&
        r->need[RING_CONSUMER].load(std::memory_order_seq_cst) == 0)
        return;
    futex_wake_all(&r->wakeups);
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
