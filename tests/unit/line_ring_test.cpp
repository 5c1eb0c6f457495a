// The ring between a line's thread and the event thread, on its own and
// filled from a scripted capture stream (capture_calls_fake): what a real
// server cannot be made to do on demand, such as a fragment larger than the
// ring's room, a hole between fragments, or a sleeper whose stream goes
// away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "capture_calls_fake.h"
#include "line_ring.h"
#include "pulse_stream.h"
#include "ring_stream.h"

namespace {

using namespace std::chrono_literals;

struct RingDeleter {
    void operator()(LineRing* r) const { ring_free(r); }
};
using RingPtr = std::unique_ptr<LineRing, RingDeleter>;

bool from_vector(void* ctx, uint8_t* ring, size_t at, size_t n) {
    memcpy(ring, static_cast<const uint8_t*>(ctx) + at, n);
    return true;
}

bool to_vector(void* ctx, uint8_t* ring, size_t at, size_t n) {
    memcpy(static_cast<uint8_t*>(ctx) + at, ring, n);
    return true;
}

std::vector<uint8_t> counting(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

uint32_t put(LineRing* r, const std::vector<uint8_t>& v) {
    return ring_put(r, static_cast<uint32_t>(v.size()), from_vector, const_cast<uint8_t*>(v.data()));
}

std::vector<uint8_t> take(LineRing* r, uint32_t n) {
    std::vector<uint8_t> v(n);
    EXPECT_EQ(ring_take(r, n, to_vector, v.data()), n);
    return v;
}

const int64_t LONG_NS = 10'000'000'000;  // a sleep that only a wake-up ends

// Bytes come out in the order they went in across the end of the memory,
// and the room never lets the producer past what the consumer has freed
// or past the limit.
TEST(LineRing, WrapsAroundInOrderWithinRoomAndLimit) {
    RingPtr r(ring_new(18, 4));  // rounded down to 16 bytes
    ASSERT_TRUE(r);
    EXPECT_EQ(r->capacity, 16u);
    EXPECT_EQ(ring_room(r.get()), 16u);
    EXPECT_EQ(put(r.get(), counting(12, 0)), 12u);
    EXPECT_EQ(ring_room(r.get()), 4u);
    EXPECT_EQ(take(r.get(), 8), counting(8, 0));
    EXPECT_EQ(put(r.get(), counting(12, 12)), 12u);  // 4 at the end, 8 at the start
    EXPECT_EQ(ring_fill(r.get()), 16u);
    EXPECT_EQ(ring_room(r.get()), 0u);
    EXPECT_EQ(take(r.get(), 16), counting(16, 8));

    r->limit = 6;  // the server asked for less than the ring holds: whole frames of it
    EXPECT_EQ(ring_room(r.get()), 4u);
    put(r.get(), counting(4, 0));
    EXPECT_EQ(ring_room(r.get()), 0u);
    r->limit = 1000;  // never past the memory
    EXPECT_EQ(ring_room(r.get()), 12u);
}

// A capture flush marks everything captured so far as gone: the reader
// skips it, and the producer has the room again before the reader runs.
TEST(LineRing, DiscardSkipsWhatWasFlushed) {
    RingPtr r(ring_new(16, 4));
    put(r.get(), counting(12, 0));
    r->discardTo = r->head.load();
    EXPECT_EQ(ring_fill(r.get()), 0u);
    EXPECT_EQ(ring_room(r.get()), 16u);
    put(r.get(), counting(8, 50));
    ring_apply_discard(r.get());
    EXPECT_EQ(take(r.get(), 8), counting(8, 50));
}

enum Ender { ROOM, INTERRUPT, CLOSE, DEADLINE };

struct WaitCase {
    const char* name;
    Ender ender;
    RingWait expected;
};

class LineRingWait : public testing::TestWithParam<WaitCase> {};

// A producer asleep in a full ring: freeing less than it waits for leaves
// it asleep; it wakes once enough room is there, when the line interrupts
// it (stop, flush), when the ring closes under it (close, the server gone
// with data still in the ring), or at its deadline.
TEST_P(LineRingWait, ProducerAsleepInAFullRingWakesOnlyForItsReason) {
    const WaitCase& c = GetParam();
    RingPtr r(ring_new(16, 4));
    put(r.get(), counting(16, 0));
    uint32_t seen = r->interrupts.load();
    int64_t timeout = c.ender == DEADLINE ? 400'000'000 : LONG_NS;
    auto sleeper = std::async(std::launch::async,
                              [&] { return ring_wait(r.get(), RING_PRODUCER, 8, seen, timeout); });
    ASSERT_EQ(sleeper.wait_for(100ms), std::future_status::timeout) << "woke in a full ring";
    take(r.get(), 4);
    ring_notify(r.get(), RING_PRODUCER);
    if (c.ender != DEADLINE) {
        ASSERT_EQ(sleeper.wait_for(100ms), std::future_status::timeout) << "woke for less room than it waits for";
    }
    switch (c.ender) {
    case ROOM:
        take(r.get(), 4);
        ring_notify(r.get(), RING_PRODUCER);
        break;
    case INTERRUPT:
        ring_interrupt(r.get());
        break;
    case CLOSE:
        ring_close(r.get());
        break;
    case DEADLINE:
        break;
    }
    ASSERT_EQ(sleeper.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(sleeper.get(), c.expected);
    if (c.ender == CLOSE) {
        // Every later wait ends at once; an interrupt only ends the waits
        // that began before it.
        EXPECT_EQ(ring_wait(r.get(), RING_PRODUCER, 16, r->interrupts.load(), LONG_NS), RING_INTERRUPTED);
    }
    if (c.ender == INTERRUPT) {
        EXPECT_EQ(ring_wait(r.get(), RING_PRODUCER, 4, r->interrupts.load(), 10'000'000), RING_READY);
    }
}

const WaitCase WAIT_CASES[] = {
    {"Room", ROOM, RING_READY},
    {"Interrupt", INTERRUPT, RING_INTERRUPTED},
    {"Close", CLOSE, RING_INTERRUPTED},
    {"Deadline", DEADLINE, RING_TIMED_OUT},
};

INSTANTIATE_TEST_SUITE_P(Enders, LineRingWait, testing::ValuesIn(WAIT_CASES),
                         [](const testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

// A consumer that asks for more than the ring holds waits for a full ring,
// and a producer racing it loses no byte and no wake-up.
TEST(LineRing, ProducerAndConsumerThreadsLoseNothing) {
    RingPtr r(ring_new(64, 4));
    const size_t total = 1 << 20;
    std::vector<uint8_t> in = counting(total, 3), out(total);
    std::thread producer([&] {
        size_t done = 0;
        while (done < total) {
            uint32_t seen = r->interrupts.load();
            uint32_t n = ring_room(r.get());
            if (n > total - done) n = static_cast<uint32_t>(total - done);
            n -= n % 4;
            if (n) {
                ring_put(r.get(), n, from_vector, in.data() + done);
                done += n;
                ring_notify(r.get(), RING_CONSUMER);
            } else {
                ring_wait(r.get(), RING_PRODUCER, 12, seen, LONG_NS);
            }
        }
    });
    size_t done = 0;
    while (done < total) {
        uint32_t seen = r->interrupts.load();
        uint32_t n = ring_fill(r.get());
        if (n > total - done) n = static_cast<uint32_t>(total - done);
        if (n) {
            ring_take(r.get(), n, to_vector, out.data() + done);
            done += n;
            ring_notify(r.get(), RING_PRODUCER);
        } else {
            uint32_t want = static_cast<uint32_t>(std::min<size_t>(1000, total - done));
            ASSERT_EQ(ring_wait(r.get(), RING_CONSUMER, want, seen, 5'000'000'000), RING_READY) << "lost wake-up";
        }
    }
    producer.join();
    EXPECT_EQ(in, out);
}

// ---------------------------------------------------------------------------
// The event thread's side of a capture ring, over scripted fragments

alignas(8) char streamToken;
pa_stream* const FAKE_STREAM = reinterpret_cast<pa_stream*>(&streamToken);

Fragment fragment(const std::vector<uint8_t>& v) {
    Fragment f;
    f.bytes = v;
    return f;
}

Fragment hole(size_t n) {
    Fragment f;
    f.holeSize = n;
    return f;
}

class CaptureRing : public testing::Test {
protected:
    FakeStream script;
    RingStream rs{};

    void SetUp() override {
        fake_capture_install(FAKE_STREAM, &script);
        rs.stream = FAKE_STREAM;
        rs.direction = PA_STREAM_RECORD;
        rs.ring = ring_new(256, 4);
        ASSERT_TRUE(rs.ring);
    }
    void TearDown() override {
        fake_capture_install(FAKE_STREAM, nullptr);
        ring_free(rs.ring);
        free(rs.spill);
    }
};

// Fragments go in whole while they fit and holes are dropped; a fragment
// larger than the room left goes in as far as it fits and is dropped all
// the same (a peeked fragment pins the server's shared memory, which
// libpulse's teardown of a dead connection waits for), its rest kept
// aside, the ring marked stalled; nothing more is peeked until the reader
// has made room for the rest. The reader gets every byte once, in order,
// and nothing for the hole.
TEST_F(CaptureRing, FragmentsHolesAndAFragmentLargerThanTheRoom) {
    auto a = counting(100, 0), b = counting(300, 100), c = counting(40, static_cast<uint8_t>(400));
    script.queue = {fragment(a), hole(40), fragment(b), fragment(c)};
    ring_stream_move(&rs);
    EXPECT_EQ(ring_fill(rs.ring), 256u);
    EXPECT_TRUE(rs.ring->stalled.load());
    EXPECT_FALSE(script.peeked) << "a fragment left peeked after the move";
    EXPECT_EQ(script.queue.size(), 1u) << "the split fragment is dropped, the next one not yet peeked";
    ring_stream_move(&rs);  // a fragment's callback while the ring is full
    EXPECT_FALSE(script.peeked);
    EXPECT_EQ(script.queue.size(), 1u);
    EXPECT_EQ(take(rs.ring, 200), counting(200, 0));
    rs.ring->stalled = false;  // the reader's kick
    ring_stream_move(&rs);
    EXPECT_FALSE(rs.ring->stalled.load());
    EXPECT_FALSE(script.peeked);
    EXPECT_TRUE(script.queue.empty());
    EXPECT_EQ(take(rs.ring, ring_fill(rs.ring)), counting(240, 200));
}

// A flush discards the rest kept aside along with the ring's bytes.
TEST_F(CaptureRing, FlushDiscardsTheRestKeptAside) {
    script.queue = {fragment(counting(300, 0))};
    ring_stream_move(&rs);
    ring_stream_discard_captured(&rs);
    ring_apply_discard(rs.ring);
    EXPECT_EQ(ring_fill(rs.ring), 0u);
    script.queue = {fragment(counting(8, 50))};
    rs.ring->stalled = false;
    ring_stream_move(&rs);
    EXPECT_EQ(take(rs.ring, ring_fill(rs.ring)), counting(8, 50));
}

// The stream holding nothing, or failing its peek, moves nothing and marks
// nothing: the next fragment's callback goes on.
TEST_F(CaptureRing, EmptyOrFailingStreamMovesNothing) {
    ring_stream_move(&rs);
    EXPECT_EQ(ring_fill(rs.ring), 0u);
    script.queue = {fragment(counting(8, 0))};
    script.peekError = -PA_ERR_BADSTATE;
    ring_stream_move(&rs);
    EXPECT_EQ(ring_fill(rs.ring), 0u);
    EXPECT_FALSE(rs.ring->stalled.load());
    ring_stream_move(&rs);
    EXPECT_EQ(take(rs.ring, 8), counting(8, 0));
}

}  // namespace
