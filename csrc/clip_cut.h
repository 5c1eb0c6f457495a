// The mixed clip's cut: where a playback stream stands in the server's
// byte indices, and the rewrite of what it has not played yet, so that a
// change of what the clips play is heard a guard's time after it.
#ifndef QOR_CLIP_CUT_H
#define QOR_CLIP_CUT_H

#include <cstdint>

#include "ring_stream.h"

// Where a playback stream stands, as the server's byte indices, with the
// lock held: out[0] the end of what was written (the ring's bytes
// included), out[1] where a rewrite of the not yet played part may begin
// (guardBytes past the read index now, at most the server's write index;
// the read index itself while the stream is corked and stands still),
// out[2] the frame being heard now. False when the timing information
// cannot tell (none yet, or the write index unknown since a flush).
bool clip_cut_point(RingStream* rs, uint32_t guardBytes, int64_t out[3]);

// Replaces what was written from byte index at on (at most head, which
// must still be the end of what was written) by len bytes that copy
// fills: the ring's bytes are dropped, the server's from at on are
// overwritten (a write with PA_SEEK_ABSOLUTE; the server asks again for
// those it gives up), as far as the server holds and asks for; the rest
// goes into the ring, for the server's next requests, so that the server
// never holds more than its target length. The caller stands for the
// ring's producer. With the lock held; false when the stream is not ready,
// head no longer matches, or libpulse refused the write.
bool clip_rewrite(RingStream* rs, int64_t head, int64_t at, uint32_t len, RingCopy copy, void* ctx);

#endif
