/*
 * Prepares a capture line's record, its staging counters and buffer metrics, then leaves the
 * connection itself to line_connect.
 */
#include "capture_core.h"

void capture_connect(JNIEnv* env, PulseTargetDataLine* ptdl, Diagnostics d, jstring jsourceName,
                     const pa_sample_spec* spec, const pa_channel_map* map, jint fragsize, jint maxlength,
                     pa_stream_flags_t flags, pa_proplist* props) {
    ptdl->nBufAvail = 0;
    ptdl->nBufPos = 0;
    // A jint of -1 becomes 0xFFFFFFFF here, which libpulse takes as "server's choice".
    ptdl->buffAttr.fragsize = static_cast<uint32_t>(fragsize);
    ptdl->buffAttr.maxlength = static_cast<uint32_t>(maxlength);
    // Playback metrics, which a record stream does not use.
    ptdl->buffAttr.minreq = static_cast<uint32_t>(-1);
    ptdl->buffAttr.tlength = static_cast<uint32_t>(-1);
    ptdl->buffAttr.prebuf = static_cast<uint32_t>(-1);
    const LineConnect how = {map, &ptdl->buffAttr, flags, nullptr, props};
    line_connect(env, ptdl, jsourceName, spec, how, d);
}
