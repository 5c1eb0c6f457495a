// The entries of qor.audio.pulse.sampled.Ring: a line's data path through
// its ring (line_ring, tied to the stream by ring_stream). They take the
// ring's address, which the Java side keeps while the ring lives, and take
// no lock of libpulse's.
#include "java_bridge.h"
#include "line_ring.h"
#include "qor_jni/qor_audio_pulse_sampled_Ring.h"
#include "ring_stream.h"

namespace {

// A Java array as one side of a transfer, from offset on.
struct ArraySide {
    JNIEnv* env;
    jbyteArray array;
    jint offset;
    bool flipSign;  // 8-bit signed samples on the Java side, unsigned in the stream
};

bool copy_from_array(void* ctx, uint8_t* ring, size_t at, size_t n) {
    const ArraySide* a = static_cast<const ArraySide*>(ctx);
    a->env->GetByteArrayRegion(a->array, a->offset + static_cast<jint>(at), static_cast<jsize>(n),
                               reinterpret_cast<jbyte*>(ring));
    if (a->env->ExceptionCheck()) return false;
    if (a->flipSign)
        for (size_t i = 0; i < n; i++) ring[i] ^= 0x80;
    return true;
}

bool copy_to_array(void* ctx, uint8_t* ring, size_t at, size_t n) {
    const ArraySide* a = static_cast<const ArraySide*>(ctx);
    if (a->flipSign)
        for (size_t i = 0; i < n; i++) ring[i] ^= 0x80;  // consumed: the ring's copy is not read again
    a->env->SetByteArrayRegion(a->array, a->offset + static_cast<jint>(at), static_cast<jsize>(n),
                               reinterpret_cast<const jbyte*>(ring));
    return !a->env->ExceptionCheck();
}

// Whether a write should wake the event thread now: once the ring holds a
// request's worth (minimum), or when the server is short of audio. Less
// waits for the next write, or for the server's next request, which moves
// whatever the ring holds: small writes reach the server in blocks of the
// size it asks for, not one message each.
bool worth_a_kick(const LineRing* r, uint32_t minimum) {
    if (minimum <= r->frameSize || ring_fill(r) >= minimum) return true;
    uint32_t limit = r->limit.load();
    uint32_t target = r->target.load();
    uint32_t held = limit < target ? target - limit : 0;  // what the server had at its last request
    return held < 2 * minimum;
}

// One transfer between the array and the ring on the side given: as many
// bytes as can move now, then, while timeoutNanos is more than 0, sleeps
// until min(the rest, minimum) bytes can move, at most timeoutNanos each
// time, and goes on. Returns early, with what moved, when the ring is
// interrupted since the caller read its count as seen (before it looked at
// its line's state: an interrupt in between ends the first sleep at once),
// or closed; -1 when closed before anything moved. Playback
// kicks the event thread when worth_a_kick says so; capture kicks it when
// it left fragments in the stream for lack of room.
jint transfer(JNIEnv* env, jlong ring, RingSide side, jbyteArray jdata, jint offset, jint len, jint minimum,
              jlong timeoutNanos, jboolean flipSign, jint interruptsSeen) {
    LineRing* r = ring_of(ring)->ring;
    if (!jdata) {
        bridge_throw(env, "java/lang/NullPointerException", "no byte array");
        return 0;
    }
    uint32_t seen = static_cast<uint32_t>(interruptsSeen);
    uint32_t total = len > 0 ? static_cast<uint32_t>(len) : 0;
    total -= total % r->frameSize;
    uint32_t done = 0;
    while (!r->closed.load()) {
        if (side == RING_CONSUMER) ring_apply_discard(r);
        uint32_t n = side == RING_PRODUCER ? ring_room(r) : ring_fill(r);
        n -= n % r->frameSize;
        if (n > total - done) n = total - done;
        if (n > 0) {
            ArraySide a = {env, jdata, offset + static_cast<jint>(done), flipSign == JNI_TRUE};
            uint32_t moved = side == RING_PRODUCER ? ring_put(r, n, copy_from_array, &a)
                                                   : ring_take(r, n, copy_to_array, &a);
            if (moved != n) break;  // the exception stays pending
            done += n;
            bool kick = side == RING_PRODUCER ? worth_a_kick(r, static_cast<uint32_t>(minimum))
                                              : r->stalled.exchange(false);
            if (kick) ring_kick(r);
        }
        if (done == total || timeoutNanos <= 0) break;
        uint32_t want = total - done;
        if (minimum > 0 && want > static_cast<uint32_t>(minimum)) want = static_cast<uint32_t>(minimum);
        if (ring_wait(r, side, want, seen, timeoutNanos) != RING_READY) break;
    }
    if (done == 0 && r->closed.load()) return -1;
    return static_cast<jint>(done);
}

}  // namespace

extern "C" jint JNICALL Java_qor_audio_pulse_sampled_Ring_write(JNIEnv* env, jclass, jlong ring, jbyteArray jdata,
                                                            jint offset, jint len, jint minimum, jlong timeoutNanos,
                                                            jboolean flipSign, jint interruptsSeen) {
    return transfer(env, ring, RING_PRODUCER, jdata, offset, len, minimum, timeoutNanos, flipSign, interruptsSeen);
}

extern "C" jint JNICALL Java_qor_audio_pulse_sampled_Ring_read(JNIEnv* env, jclass, jlong ring, jbyteArray jdata,
                                                           jint offset, jint len, jint minimum, jlong timeoutNanos,
                                                           jboolean flipSign, jint interruptsSeen) {
    return transfer(env, ring, RING_CONSUMER, jdata, offset, len, minimum, timeoutNanos, flipSign, interruptsSeen);
}

// The count of the ring's interrupts so far: what a transfer to come takes
// as seen.
extern "C" jint JNICALL Java_qor_audio_pulse_sampled_Ring_interrupts(JNIEnv*, jclass, jlong ring) {
    return static_cast<jint>(ring_of(ring)->ring->interrupts.load());
}

// Bytes a write can put, or a read take, now without sleeping.
extern "C" jint JNICALL Java_qor_audio_pulse_sampled_Ring_movable(JNIEnv*, jclass, jlong ring, jboolean producer) {
    LineRing* r = ring_of(ring)->ring;
    return static_cast<jint>(producer ? ring_room(r) : ring_fill(r));
}

// Waits until the side can move want bytes (at most the ring's capacity),
// at most timeoutNanos; false when it timed out, or the ring was
// interrupted or closed meanwhile.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_Ring_await(JNIEnv*, jclass, jlong ring, jboolean producer,
                                                                 jint want, jlong timeoutNanos) {
    LineRing* r = ring_of(ring)->ring;
    uint32_t seen = r->interrupts.load();
    if (r->closed.load()) return JNI_FALSE;
    RingWait w = ring_wait(r, producer ? RING_PRODUCER : RING_CONSUMER, want > 0 ? static_cast<uint32_t>(want) : 0,
                           seen, timeoutNanos);
    return w == RING_READY ? JNI_TRUE : JNI_FALSE;
}

// Ends the waits of a transfer in progress (stop, flush, the stream gone);
// closing ends every later one too.
extern "C" void JNICALL Java_qor_audio_pulse_sampled_Ring_interrupt(JNIEnv*, jclass, jlong ring, jboolean closing) {
    LineRing* r = ring_of(ring)->ring;
    if (closing)
        ring_close(r);
    else
        ring_interrupt(r);
}

// Unties the ring from its stream and frees it; no transfer may be in it.
extern "C" void JNICALL Java_qor_audio_pulse_sampled_Ring_detach(JNIEnv*, jclass, jlong ring) {
    ring_stream_detach(ring_of(ring));
}
