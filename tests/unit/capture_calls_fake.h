// Scripted stand-ins for the capture line's stream calls (capture_calls.h),
// linked into the unit tests in place of the library's. A stream with a
// script installed sees the script's fragments and holes; every other stream
// gets the real libpulse calls.
#ifndef QOR_CAPTURE_CALLS_FAKE_H
#define QOR_CAPTURE_CALLS_FAKE_H

#include <pulse/stream.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct Fragment {
    std::vector<uint8_t> bytes;  // data; empty for a hole
    size_t holeSize = 0;
    size_t claimedSize = 0;      // data: the size the peek reports instead, when not 0
};

struct FakeStream {
    std::deque<Fragment> queue;  // front: what the next peek sees
    int peekError = 0;           // returned by the next peek when not 0
    size_t readable = 0;         // what readableSize reports
    int peeks = 0, drops = 0, sizeQueries = 0;
    bool peeked = false;         // a fragment was peeked and not dropped since
    pa_stream* seen = nullptr;   // the stream the line handed over
};

// Scripts the calls for stream s (a token that nothing dereferences); a null
// script removes it.
void fake_capture_install(pa_stream* s, FakeStream* script);

#endif
