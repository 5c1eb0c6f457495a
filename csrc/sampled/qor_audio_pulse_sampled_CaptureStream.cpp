// The entries of qor.audio.pulse.sampled.CaptureStream: the buffered, quiet
// entries of the javax.sound.sampled capture line, on the capture line's
// record. They print nothing and allocate nothing in the data path (the
// event thread copies fragments into the line's ring); failures raise the
// texts of the contract's entries.
#include "capture_core.h"
#include "java_bridge.h"
#include "proplist_pairs.h"
#include "pulse_stream.h"
#include "qor_audio_pulse_PulseTargetDataline.h"
#include "qor_jni/qor_audio_pulse_sampled_CaptureStream.h"
#include "ring_stream.h"

// Opens a record stream with the fragment size and maximum length of the
// caller's (-1 leaves one to the server), the latency following fragsize,
// corked when asked (capture starts with an uncork). A null source name is
// the server's default. properties name and describe the stream, as
// playback's openBuffered takes them.
extern "C" void JNICALL Java_qor_audio_pulse_sampled_CaptureStream_openBuffered(
    JNIEnv* env, jobject, jobject np, jstring jsourceName, jint sampleRate, jint validSampleSizeInBits,
    jint sampleSizeInBits, jint channels, jboolean bigEndian, jint encoding, jint fragsize, jint maxlength,
    jboolean corked, jbyteArray properties) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    pa_sample_spec spec;
    pa_channel_map map;
    ProplistPtr props;
    if (!line_buffered_format(env, ptdl, encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                              bigEndian, properties, &spec, &map, &props))
        return;
    unsigned flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
    if (corked) flags |= PA_STREAM_START_CORKED;
    capture_connect(env, ptdl, QUIET, jsourceName, &spec, &map, fragsize, maxlength,
                    static_cast<pa_stream_flags_t>(flags), props.get());
}

extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_CaptureStream_corkQuiet(JNIEnv* env, jobject, jobject np,
                                                                             jboolean cork) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    return line_stream_request(ptdl, cork ? LINE_CORK : LINE_UNCORK, nullptr) ? JNI_TRUE : JNI_FALSE;
}

// Ties a ring of capacity bytes to the line's ready stream, which the event
// thread fills as fragments arrive (sampled.Ring reads it); its address, or
// 0 with PulseException raised.
extern "C" jlong JNICALL Java_qor_audio_pulse_sampled_CaptureStream_ringOpen(JNIEnv* env, jobject, jobject np,
                                                                         jint capacity) {
    return line_ring_open(env, bridge_record<PulseTargetDataLine>(env, np), capacity);
}

// Discards what the ring, the client and the server hold for the stream.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_CaptureStream_ringFlush(JNIEnv* env, jobject, jobject np,
                                                                             jlong ring) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return JNI_FALSE;
    MainloopLock lock(ptdl->pmp->paMainloop);
    RingStream* rs = ring_of(ring);
    ring_stream_discard_captured(rs);
    return ring_stream_flush_locked(rs) ? JNI_TRUE : JNI_FALSE;
}

// corkQuiet for a stream with its ring: requests folded while one waits
// (ring_stream_cork_locked).
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_CaptureStream_ringCork(JNIEnv* env, jobject, jobject np,
                                                                            jlong ring, jboolean cork) {
    PulseTargetDataLine* ptdl = bridge_record<PulseTargetDataLine>(env, np);
    if (!ptdl->paStream) return JNI_FALSE;
    MainloopLock lock(ptdl->pmp->paMainloop);
    return ring_stream_cork_locked(ring_of(ring), cork) ? JNI_TRUE : JNI_FALSE;
}

// Fills out with maxlength, tlength, prebuf, minreq and fragsize as the
// server set them; false when the stream is not ready.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_CaptureStream_bufferAttr(JNIEnv* env, jobject, jobject np,
                                                                              jintArray out) {
    return line_store_buffer_attr(env, bridge_record<PulseTargetDataLine>(env, np), out);
}
