// The entries of qor.audio.pulse.sampled.PlaybackStream: the buffered, quiet
// entries of the javax.sound.sampled playback line and clip, on the playback
// line's record. They print nothing and allocate nothing in the data path;
// failures raise PulseException with the texts of the contract's entries.
#include <cmath>
#include <cstdint>

#include "clip_cut.h"
#include "java_bridge.h"
#include "playback_core.h"
#include "proplist_pairs.h"
#include "pulse_stream.h"
#include "qor_audio_pulse_PulseSourceDataline.h"
#include "qor_jni/qor_audio_pulse_sampled_GainControls.h"
#include "qor_jni/qor_audio_pulse_sampled_PlaybackStream.h"
#include "ring_stream.h"

// The loudest a stream is ever set to: twice the amplitude, the javax
// layer's MASTER_GAIN maximum (GainControls.MAX_DB, from javac's header).
#define STREAM_MAX_GAIN_DB qor_audio_pulse_sampled_GainControls_MAX_DB

namespace {

// A stream's channel volumes from a gain in dB, never above
// STREAM_MAX_GAIN_DB: libpulse turns NaN and +inf into its maximum volume
// (+270 dB), which clips at full scale. -inf mutes. On a stereo stream (its
// map is front-left, front-right) a balance, -1 (left) to 1 (right), scales
// the other side's amplitude by 1 - |balance|, as the JDK's lines do; other
// channel counts ignore it. False for NaN, which stands for no gain at all.
bool stream_volume_from_db(double db, float balance, uint8_t channels, pa_cvolume* volume) {
    if (db != db) return false;
    if (db > STREAM_MAX_GAIN_DB) db = STREAM_MAX_GAIN_DB;
    pa_volume_t v = pa_sw_volume_from_dB(db);
    pa_cvolume_set(volume, channels, v);
    if (channels == 2 && balance != 0 && balance == balance) {
        double factor = 1.0 - std::fabs(static_cast<double>(balance));
        if (factor < 0) factor = 0;
        volume->values[balance > 0 ? 0 : 1] = pa_sw_volume_multiply(v, pa_sw_volume_from_linear(factor));
    }
    return true;
}

}  // namespace

// Opens a corked playback stream with buffer metrics of the caller's (each
// -1 leaves that one to the server). tlength is what the server holds for
// the stream; the server sets the sink's own latency to it less two
// minreq, and the line's latency is the two together. The caller splits
// its buffer so itself, rather than with PA_STREAM_ADJUST_LATENCY: that
// flag stays with the stream, and ring_stream changes the target length
// while the stream plays (a crowded sink), which under the flag would
// split anew each time.
// The stream's time may go back (PA_STREAM_NOT_MONOTONIC): it runs on with
// the clock while the stream has nothing to play, and a monotonic time
// would then stand still after the next write until the clock caught up.
// volumeDb NaN keeps the server's volume for the stream, any other is
// clamped and balanced as stream_volume_from_db does; muted starts it muted. A null sink
// name is the server's default. The encoding is a SampleEncoding; any
// channel count gets a map (line_channel_map).
extern "C" void JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_openBuffered(
    JNIEnv* env, jobject, jobject np, jstring jsinkName, jint sampleRate, jint validSampleSizeInBits,
    jint sampleSizeInBits, jint channels, jboolean bigEndian, jint encoding, jint tlength, jint prebuf,
    jint minreq, jint maxlength, jdouble volumeDb, jfloat balance, jboolean muted, jbyteArray properties) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    pa_sample_spec spec;
    pa_channel_map map;
    ProplistPtr props;
    if (!line_buffered_format(env, psdl, encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                              bigEndian, properties, &spec, &map, &props))
        return;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(maxlength);
    attr.tlength = static_cast<uint32_t>(tlength);
    attr.prebuf = static_cast<uint32_t>(prebuf);
    attr.minreq = static_cast<uint32_t>(minreq);
    attr.fragsize = static_cast<uint32_t>(-1);
    unsigned flags = PLAYBACK_FLAGS | PA_STREAM_NOT_MONOTONIC;
    if (muted) flags |= PA_STREAM_START_MUTED;
    pa_cvolume volume;
    bool setVolume = stream_volume_from_db(volumeDb, balance, spec.channels, &volume);
    const LineConnect how = {&map, &attr, static_cast<pa_stream_flags_t>(flags), setVolume ? &volume : nullptr,
                             props.get()};
    line_connect(env, psdl, jsinkName, &spec, how, QUIET);
}

// ---------------------------------------------------------------------------
// The data path: the line's ring (line_ring), which the event thread empties
// into the stream (ring_stream); sampled.Ring moves the bytes into it.

// Ties a ring of capacity bytes to the line's ready stream; its address, or
// 0 with PulseException raised.
extern "C" jlong JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringOpen(JNIEnv* env, jobject, jobject np,
                                                                          jint capacity) {
    return line_ring_open(env, bridge_record<PulseSourceDataLine>(env, np), capacity);
}

// A flush drops what the ring holds as well as what the server holds; a
// drain first hands the ring's bytes to the server, so that it waits for
// them too. Both without completion but the drain's drained(success).
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringFlush(JNIEnv* env, jobject, jobject np,
                                                                              jlong ring) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return JNI_FALSE;
    RingStream* rs = ring_of(ring);
    MainloopLock lock(psdl->m);
    ring_take(rs->ring, ring_fill(rs->ring), nullptr, nullptr);
    bool sent = line_request_locked(psdl->paStream, LINE_FLUSH, nullptr, psdl, &psdl->ops);
    ring_stream_move(rs);
    return sent ? JNI_TRUE : JNI_FALSE;
}

extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringDrain(JNIEnv* env, jobject, jobject np,
                                                                              jlong ring) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return JNI_FALSE;
    MainloopLock lock(psdl->m);
    RingStream* rs = ring_of(ring);
    ring_stream_move_all(rs);
    pa_operation* op = pa_stream_drain(psdl->paStream, playback_drained_cb(QUIET), psdl);
    if (!op) return JNI_FALSE;
    ring_stream_note_drain(rs, op);
    line_ops_keep(&psdl->ops, op);
    return JNI_TRUE;
}

// For the mix of the clips (sampled.ClipMix): where the stream stands
// (clip_cut_point) into out, three longs; false when it cannot
// tell.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringCutPoint(JNIEnv* env, jobject, jobject np,
                                                                                 jlong ring, jint guardBytes,
                                                                                 jlongArray out) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream || !out || env->GetArrayLength(out) < 3) return JNI_FALSE;
    int64_t at[3];
    {
        MainloopLock lock(psdl->m);
        if (!clip_cut_point(ring_of(ring), guardBytes > 0 ? static_cast<uint32_t>(guardBytes) : 0, at))
            return JNI_FALSE;
    }
    jlong v[3] = {at[0], at[1], at[2]};
    env->SetLongArrayRegion(out, 0, 3, v);
    return env->ExceptionCheck() ? JNI_FALSE : JNI_TRUE;
}

namespace {

struct RewriteSource {
    JNIEnv* env;
    jbyteArray array;
    jint offset;
};

bool copy_rewrite(void* ctx, uint8_t* block, size_t at, size_t n) {
    const RewriteSource* a = static_cast<const RewriteSource*>(ctx);
    a->env->GetByteArrayRegion(a->array, a->offset + static_cast<jint>(at), static_cast<jsize>(n),
                               reinterpret_cast<jbyte*>(block));
    return !a->env->ExceptionCheck();
}

}  // namespace

// Replaces what was written from byte index at on by len bytes of data
// from offset (clip_rewrite); false when it could not.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringRewrite(JNIEnv* env, jobject, jobject np,
                                                                                jlong ring, jlong head, jlong at,
                                                                                jbyteArray data, jint offset,
                                                                                jint len) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream || !data || offset < 0 || len < 0 || offset > env->GetArrayLength(data) - len)
        return JNI_FALSE;
    RewriteSource src = {env, data, offset};
    MainloopLock lock(psdl->m);
    return clip_rewrite(ring_of(ring), head, at, static_cast<uint32_t>(len), copy_rewrite, &src) ? JNI_TRUE
                                                                                                       : JNI_FALSE;
}

// Cork and uncork without completion callbacks: the caller does not wait
// for them. False when the request could not be made.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_corkQuiet(JNIEnv* env, jobject, jobject np,
                                                                              jboolean cork) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    return line_stream_request(psdl, cork ? LINE_CORK : LINE_UNCORK, nullptr) ? JNI_TRUE : JNI_FALSE;
}

// Uncorks the stream and plays what it holds even when that is less than
// the prebuffer: both requests under one lock. False when the uncork could
// not be requested.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_startQuiet(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return JNI_FALSE;
    MainloopLock lock(psdl->m);
    bool sent = line_request_locked(psdl->paStream, LINE_UNCORK, nullptr, psdl, &psdl->ops);
    if (sent) line_request_locked(psdl->paStream, LINE_TRIGGER, nullptr, psdl, &psdl->ops);
    return sent ? JNI_TRUE : JNI_FALSE;
}

namespace {

// A request on the stream's sink input, made with the lock held; false when
// it could not be made (no stream, or not ready: no sink input yet).
template <typename Request>
jboolean sink_input_request(JNIEnv* env, jobject np, Request request) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return JNI_FALSE;
    MainloopLock lock(psdl->m);
    uint32_t index = pa_stream_get_index(psdl->paStream);
    if (index == PA_INVALID_INDEX) return JNI_FALSE;
    return pulse_op_sent(request(psdl, index)) ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

// The server-side volume of the stream in dB (-inf mutes), with a stereo
// stream's balance, as stream_volume_from_db makes it; false for NaN.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_setVolumeDb(JNIEnv* env, jobject, jobject np,
                                                                                jdouble volumeDb, jfloat balance) {
    if (volumeDb != volumeDb) return JNI_FALSE;
    return sink_input_request(env, np, [volumeDb, balance](PulseSourceDataLine* psdl, uint32_t index) {
        pa_cvolume volume;
        stream_volume_from_db(volumeDb, balance, pa_stream_get_sample_spec(psdl->paStream)->channels, &volume);
        return pa_context_set_sink_input_volume(psdl->paCtx, index, &volume, nullptr, nullptr);
    });
}

extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_setMuted(JNIEnv* env, jobject, jobject np,
                                                                             jboolean muted) {
    return sink_input_request(env, np, [muted](PulseSourceDataLine* psdl, uint32_t index) {
        return pa_context_set_sink_input_mute(psdl->paCtx, index, muted ? 1 : 0, nullptr, nullptr);
    });
}

// Fills out with maxlength, tlength, prebuf, minreq and fragsize as the
// server set them; false when the stream is not ready.
extern "C" jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_bufferAttr(JNIEnv* env, jobject, jobject np,
                                                                               jintArray out) {
    return line_store_buffer_attr(env, bridge_record<PulseSourceDataLine>(env, np), out);
}
