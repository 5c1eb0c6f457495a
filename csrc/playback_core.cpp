/*
 * Supplies the completion callback of a playback drain, which libpulse calls with the line's
 * record and which passes the success value on to Java.
 */
#include "playback_core.h"

#include "java_bridge.h"

namespace {

template <const Diagnostics& D>
void drain_cb(pa_stream*, int success, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    D.say(Channel::OUT, "PA: drained1 %d\n", success);
    bridge_line_upcall(psdl->javaVM, psdl->javaObjRef, Channel::ERR, D, "drained", "(I)V", true, success);
}

}  // namespace

pa_stream_success_cb_t playback_drained_cb(Diagnostics d) {
    return d.speaks() ? drain_cb<SPOKEN> : drain_cb<QUIET>;
}
