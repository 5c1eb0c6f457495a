#include "qor_audio_pulse_PulseSourceDataline.h"

#include <cstdio>
#include <cstdlib>

#include "java_bridge.h"
#include "proplist_pairs.h"
#include "qor_audio_pulse_PulseMixerProvider.h"
#include "qor_audio_pulse_sampled_Ring.h"
#include "sample_spec.h"

static const char* const EXCEPTION_CLASS = "qor/audio/pulse/PulseException";

// Stream flags of every playback stream: start corked, keep the timing
// information current and interpolate between its updates (value 11).
static const pa_stream_flags_t PLAYBACK_FLAGS = static_cast<pa_stream_flags_t>(
    PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

// What open writes around the steps that it shares with openBuffered, which
// writes nothing.
struct OpenLines {
    const char* format;    // standard output, with the chosen format's name
    const char* noFormat;  // standard error
    const char* invalid;   // standard error, with what pa_sample_spec_valid gave
    const char* connect;   // standard error, with libpulse's error text
};

static const OpenLines OPEN_LINES = {"PA: playback sample format %s\n", "PA: playback sample format invalid\n",
                                     "PA: sample spec invalid res %d\n", "PA: playback connect: %s\n"};

static void play_stream_cb(pa_stream* s, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    bridge_stream_state_upcall(psdl->javaVM, psdl->javaObjRef, pa_stream_get_state(s));
}

static void cork_cb(pa_stream*, int success, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    bridge_line_upcall(psdl->javaVM, psdl->javaObjRef, stderr, "corkStatusChanged", "(I)V", true, success);
}

static void flush_cb(pa_stream*, int success, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    fputs("PA: flush callback\n", stdout);
    fflush(stdout);
    bridge_line_upcall(psdl->javaVM, psdl->javaObjRef, stdout, "flushed", "(I)V", true, success);
}

// The drain's upcall, the whole completion of drainQuiet's request.
static void drain_quiet_cb(pa_stream*, int success, void* userdata) {
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(userdata);
    bridge_line_upcall(psdl->javaVM, psdl->javaObjRef, stderr, "drained", "(I)V", true, success);
}

static void drain_cb(pa_stream* s, int success, void* userdata) {
    fprintf(stdout, "PA: drained1 %d\n", success);
    fflush(stdout);
    drain_quiet_cb(s, success, userdata);
}

// Calls on a line without a stream (never opened, or its open was refused)
// are refused here: libpulse aborts the process on a null stream.
static bool require_stream(JNIEnv* env, const PulseSourceDataLine* psdl) {
    if (psdl->paStream) return true;
    bridge_throw_by_name(env, EXCEPTION_CLASS, "Playback line is not open");
    return false;
}

// The sample specification of an open, or false with PulseException raised
// (after the refusal's line, when there are lines).
static bool playback_spec(JNIEnv* env, const OpenLines* lines, jint encoding, jint sampleRate,
                          jint validSampleSizeInBits, jint sampleSizeInBits, jint channels, jboolean bigEndian,
                          pa_sample_spec* spec) {
    int validResult = 0;
    switch (sample_spec_map_encoded(encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                                    bigEndian, lines ? lines->format : nullptr, spec, &validResult)) {
    case SAMPLE_SPEC_NO_FORMAT:
        if (lines) {
            fputs(lines->noFormat, stderr);
            fflush(stderr);
        }
        bridge_throw_by_name(env, EXCEPTION_CLASS, "Playback sample format invalid");
        return false;
    case SAMPLE_SPEC_INVALID: {
        if (lines) {
            fprintf(stderr, lines->invalid, validResult);
            fflush(stderr);
        }
        char msg[256];
        snprintf(msg, sizeof msg,
                 "Playback sample specification invalid: %d Hz, %d channels (the rate must be 1 to %u Hz, "
                 "the channel count 1 to %u)",
                 static_cast<int>(sampleRate), static_cast<int>(channels), PA_RATE_MAX, PA_CHANNELS_MAX);
        bridge_throw_by_name(env, EXCEPTION_CLASS, msg);
        return false;
    }
    case SAMPLE_SPEC_VALID:
        break;
    }
    return true;
}

// Gives the line its stream and requests the connection to the sink (null:
// the server's default). A refusal raises PulseException with libpulse's
// text, after connectLine when there is one.
static void playback_connect(JNIEnv* env, PulseSourceDataLine* psdl, jstring jsinkName, const pa_sample_spec* spec,
                             const pa_channel_map* map, const pa_buffer_attr* attr, pa_stream_flags_t flags,
                             const pa_cvolume* volume, pa_proplist* props, const char* connectLine) {
    StringChars sinkName(env, jsinkName);
    if (jsinkName && !sinkName.get()) return;  // OutOfMemoryError pending
    const StreamConnect c = {PA_STREAM_PLAYBACK, sinkName.get(), attr, flags, volume, play_stream_cb, psdl, map, props};
    int rc = line_stream_open(psdl->m, psdl->paCtx, &psdl->paStream, &psdl->ops, spec, c);
    if (rc == 0) return;
    const char* text = pulse_strerror(rc);
    if (connectLine) {
        fprintf(stderr, connectLine, text);
        fflush(stderr);
    }
    bridge_throw_by_name(env, EXCEPTION_CLASS, text);
}

// A request on the line's stream with the lock taken here; false when there
// is no stream or libpulse refused it.
static bool playback_request(PulseSourceDataLine* psdl, LineRequest r, pa_stream_success_cb_t done) {
    if (!psdl->paStream) return false;
    return line_request(psdl->m, psdl->paStream, r, done, psdl, &psdl->ops);
}

static size_t writable_size(const PulseSourceDataLine* psdl) {
    MainloopLock lock(psdl->m);
    return pa_stream_writable_size(psdl->paStream);
}

QOR_JNI jobject JNICALL Java_qor_audio_pulse_PulseSourceDataLine_init(JNIEnv* env, jobject obj, jobject mpNp) {
    PulseMixerProvider* pmp = bridge_record<PulseMixerProvider>(env, mpNp);
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) < 0) return nullptr;
    PulseSourceDataLine* psdl = static_cast<PulseSourceDataLine*>(calloc(1, sizeof(PulseSourceDataLine)));
    if (!psdl) {
        bridge_throw_by_name(env, EXCEPTION_CLASS, "Could not allocate the playback line record");
        return nullptr;
    }
    psdl->paCtx = pmp->paCtx;
    psdl->m = pmp->paMainloop;
    psdl->javaVM = vm;
    jobject handle = bridge_line_handle(env, obj, psdl, sizeof(PulseSourceDataLine), &psdl->javaObjRef,
                                        &psdl->jClassRef);
    if (!handle) free(psdl);  // never handed to Java: nothing can reach it
    return handle;
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_open(JNIEnv* env, jobject, jobject np,
                                                                   jstring jsinkName, jint sampleRate,
                                                                   jint validSampleSizeInBits,
                                                                   jint sampleSizeInBits, jint channels,
                                                                   jboolean bigEndian) {
    pa_sample_spec spec;
    if (!playback_spec(env, &OPEN_LINES, SAMPLE_ENCODING_PCM, sampleRate, validSampleSizeInBits, sampleSizeInBits,
                       channels, bigEndian,
                       &spec))
        return;
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!staging_reserve(&psdl->nativeBuf, &psdl->nativeBufLen, INITIAL_NATIVE_BUFSIZE, STAGING_EXACT)) {
        bridge_throw_by_name(env, EXCEPTION_CLASS, "Could not allocate the playback staging buffer");
        return;
    }
    playback_connect(env, psdl, jsinkName, &spec, nullptr, nullptr, PLAYBACK_FLAGS, nullptr, nullptr,
                     OPEN_LINES.connect);
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_close(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return;
    int rc;
    {
        MainloopLock lock(psdl->m);
        rc = pa_stream_disconnect(psdl->paStream);
        if (rc == 0) psdl->ops.disconnectRequested = 1;
    }
    if (rc != 0) {
        fprintf(stderr, "PA: play stream disconnect: %s\n", pulse_strerror(rc));
        fflush(stderr);
    } else {
        fputs("PA: play stream disconnect\n", stdout);
        fflush(stdout);
    }
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_release(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (psdl->paStream) {
        MainloopLock lock(psdl->m);
        line_stream_retire(psdl->paStream, &psdl->ops);
        psdl->paStream = nullptr;
    }
    line_ops_free(&psdl->ops);
    psdl->nativeBufLen = 0;
    free(psdl->nativeBuf);
    psdl->nativeBuf = nullptr;
    env->DeleteWeakGlobalRef(psdl->javaObjRef);
    env->DeleteGlobalRef(psdl->jClassRef);
    free(psdl);
}

// ---------------------------------------------------------------------------
// Data and control

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_write(JNIEnv* env, jobject, jobject np,
                                                                    jbyteArray jdata, jint offset, jint len) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!require_stream(env, psdl)) return;
    fprintf(stdout, "PA: write %d bytes...\n", static_cast<int>(len));
    fflush(stdout);
    if (!jdata) {
        bridge_throw_by_name(env, "java/lang/NullPointerException", "write: no byte array");
        return;
    }
    // A negative length grows nothing; the copy below refuses it.
    if (!staging_reserve(&psdl->nativeBuf, &psdl->nativeBufLen, len > 0 ? static_cast<size_t>(len) : 0,
                         STAGING_GROW)) {
        bridge_throw_by_name(env, EXCEPTION_CLASS, "Could not grow the playback staging buffer");
        return;  // the old buffer stays, with its size
    }
    env->GetByteArrayRegion(jdata, offset, len, static_cast<jbyte*>(psdl->nativeBuf));
    if (env->ExceptionCheck()) return;
    int rc;
    {
        MainloopLock lock(psdl->m);
        rc = pa_stream_write(psdl->paStream, psdl->nativeBuf, static_cast<size_t>(len), nullptr, 0,
                             PA_SEEK_RELATIVE);
    }
    if (rc != 0) {
        const char* text = pulse_strerror(rc);
        fprintf(stderr, "PA: write res %d %s\n", rc, text);
        fflush(stderr);
        bridge_throw_by_name(env, EXCEPTION_CLASS, text);
        return;
    }
    fprintf(stdout, "PA: write %d bytes\n", static_cast<int>(len));
    fflush(stdout);
}

QOR_JNI jint JNICALL Java_qor_audio_pulse_PulseSourceDataLine_available(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return 0;
    fputs("PA: avail...\n", stdout);
    jint avail = static_cast<jint>(static_cast<uint32_t>(writable_size(psdl)));
    fprintf(stdout, "PA: avail %d bytes\n", static_cast<int>(avail));
    fflush(stdout);
    return avail;
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_cork(JNIEnv* env, jobject, jobject np, jboolean cork) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!require_stream(env, psdl)) return;
    int wanted = cork ? 1 : 0;
    int current;
    bool sent = false;
    {
        MainloopLock lock(psdl->m);
        current = pa_stream_is_corked(psdl->paStream);
        if (current != wanted)
            sent = line_request_locked(psdl->paStream, wanted ? LINE_CORK : LINE_UNCORK, cork_cb, psdl, &psdl->ops);
    }
    if (current == wanted) {
        fprintf(stderr, "Stream already in corked state %d!\n", current);
        fflush(stderr);
    } else if (!sent) {
        fputs("Cork pa_operation == NULL !\n", stderr);
        fflush(stderr);
    }
}

// trigger, flushBegin and drainBegin: the request, then the log line whether
// or not libpulse took it.
static void logged_request(JNIEnv* env, jobject np, LineRequest r, pa_stream_success_cb_t done, const char* line) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!require_stream(env, psdl)) return;
    playback_request(psdl, r, done);
    fputs(line, stdout);
    fflush(stdout);
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_trigger(JNIEnv* env, jobject, jobject np) {
    logged_request(env, np, LINE_TRIGGER, nullptr, "PA: trigger\n");
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_flushBegin(JNIEnv* env, jobject, jobject np) {
    logged_request(env, np, LINE_FLUSH, flush_cb, "PA: flush\n");
}

QOR_JNI void JNICALL Java_qor_audio_pulse_PulseSourceDataLine_drainBegin(JNIEnv* env, jobject, jobject np) {
    logged_request(env, np, LINE_DRAIN, drain_cb, "PA: drain\n");
}

QOR_JNI jlong JNICALL Java_qor_audio_pulse_PulseSourceDataLine_bytePosition(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return 0;
    return line_byte_position(psdl->m, psdl->paStream);
}

QOR_JNI jlong JNICALL Java_qor_audio_pulse_PulseSourceDataLine_usecPosition(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return 0;
    return line_usec_position(psdl->m, psdl->paStream);
}

// ---------------------------------------------------------------------------
// qor.audio.pulse.sampled.PlaybackStream: the buffered, quiet entries of the
// javax.sound.sampled playback line and clip, on the same record. They print
// nothing and allocate nothing in the data path; failures raise
// PulseException with the texts of the entries above.

// The loudest a stream is ever set to: twice the amplitude, the javax
// layer's MASTER_GAIN maximum.
#define STREAM_MAX_GAIN_DB 6.0206

// A stream volume from a gain in dB, never above STREAM_MAX_GAIN_DB: libpulse
// turns NaN and +inf into its maximum volume (+270 dB), which clips at full
// scale. -inf mutes. False for NaN, which stands for no gain at all.
static bool stream_volume_from_db(double db, pa_volume_t* volume) {
    if (db != db) return false;
    if (db > STREAM_MAX_GAIN_DB) db = STREAM_MAX_GAIN_DB;
    *volume = pa_sw_volume_from_dB(db);
    return true;
}

// Opens a corked playback stream with buffer metrics of the caller's (each
// -1 leaves that one to the server). tlength is what the server holds for
// the stream, and so the latency: the server sets the sink's own latency
// from it, and it is not shrunk to make room for that (no
// PA_STREAM_ADJUST_LATENCY, which would also wake the sink more often).
// The stream's time may go back (PA_STREAM_NOT_MONOTONIC): it runs on with
// the clock while the stream has nothing to play, and a monotonic time
// would then stand still after the next write until the clock caught up.
// volumeDb NaN keeps the server's volume for the stream, any other is
// clamped as stream_volume_from_db does; muted starts it muted. A null sink
// name is the server's default. The encoding is a SampleEncoding; any
// channel count gets a map (line_channel_map).
QOR_JNI void JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_openBuffered(
    JNIEnv* env, jobject, jobject np, jstring jsinkName, jint sampleRate, jint validSampleSizeInBits,
    jint sampleSizeInBits, jint channels, jboolean bigEndian, jint encoding, jint tlength, jint prebuf,
    jint minreq, jint maxlength, jdouble volumeDb, jboolean muted, jbyteArray properties) {
    pa_sample_spec spec;
    if (!playback_spec(env, nullptr, encoding, sampleRate, validSampleSizeInBits, sampleSizeInBits, channels,
                       bigEndian, &spec))
        return;
    pa_channel_map map;
    line_channel_map(&map, spec.channels);
    ProplistPtr props;
    char msg[256];
    if (!proplist_from_java(env, properties, &props, msg, sizeof msg)) {
        if (msg[0]) bridge_throw_by_name(env, EXCEPTION_CLASS, msg);
        return;
    }
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(maxlength);
    attr.tlength = static_cast<uint32_t>(tlength);
    attr.prebuf = static_cast<uint32_t>(prebuf);
    attr.minreq = static_cast<uint32_t>(minreq);
    attr.fragsize = static_cast<uint32_t>(-1);
    unsigned flags = PLAYBACK_FLAGS | PA_STREAM_NOT_MONOTONIC;
    if (muted) flags |= PA_STREAM_START_MUTED;
    pa_cvolume volume;
    pa_volume_t v;
    bool setVolume = stream_volume_from_db(volumeDb, &v);
    if (setVolume) pa_cvolume_set(&volume, spec.channels, v);
    playback_connect(env, psdl, jsinkName, &spec, &map, &attr, static_cast<pa_stream_flags_t>(flags),
                     setVolume ? &volume : nullptr, props.get(), nullptr);
}

// ---------------------------------------------------------------------------
// The javax layer's data path: the line's ring (line_ring), which the event
// thread empties into the stream; sampled.Ring moves the bytes into it.

// Ties a ring of capacity bytes to the line's ready stream; its address, or
// 0 with PulseException raised.
QOR_JNI jlong JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringOpen(JNIEnv* env, jobject, jobject np,
                                                                          jint capacity) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!require_stream(env, psdl)) return 0;
    size_t frame;
    {
        MainloopLock lock(psdl->m);
        frame = pa_frame_size(pa_stream_get_sample_spec(psdl->paStream));
    }
    RingStream* rs = capacity > 0 ? ring_stream_attach(psdl->m, psdl->paStream, PA_STREAM_PLAYBACK,
                                                       static_cast<uint32_t>(capacity), static_cast<uint32_t>(frame))
                                  : nullptr;
    if (!rs) {
        bridge_throw_by_name(env, EXCEPTION_CLASS, "Could not make the playback ring");
        return 0;
    }
    return ring_address(rs);
}

// A flush drops what the ring holds as well as what the server holds; a
// drain first hands the ring's bytes to the server, so that it waits for
// them too. Both without completion but the drain's drained(success).
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringFlush(JNIEnv* env, jobject, jobject np,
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

QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringDrain(JNIEnv* env, jobject, jobject np,
                                                                              jlong ring) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return JNI_FALSE;
    MainloopLock lock(psdl->m);
    ring_stream_move(ring_of(ring));
    return line_request_locked(psdl->paStream, LINE_DRAIN, drain_quiet_cb, psdl, &psdl->ops) ? JNI_TRUE : JNI_FALSE;
}

// For the mix of the clips (sampled.ClipMix): where the stream stands
// (ring_stream_cut_point) into out, three longs; false when it cannot
// tell.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringCutPoint(JNIEnv* env, jobject, jobject np,
                                                                                 jlong ring, jint guardBytes,
                                                                                 jlongArray out) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream || !out || env->GetArrayLength(out) < 3) return JNI_FALSE;
    int64_t at[3];
    {
        MainloopLock lock(psdl->m);
        if (!ring_stream_cut_point(ring_of(ring), guardBytes > 0 ? static_cast<uint32_t>(guardBytes) : 0, at))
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
// from offset (ring_stream_rewrite); false when it could not.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_ringRewrite(JNIEnv* env, jobject, jobject np,
                                                                                jlong ring, jlong head, jlong at,
                                                                                jbyteArray data, jint offset,
                                                                                jint len) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream || !data || offset < 0 || len < 0 || offset > env->GetArrayLength(data) - len)
        return JNI_FALSE;
    RewriteSource src = {env, data, offset};
    MainloopLock lock(psdl->m);
    return ring_stream_rewrite(ring_of(ring), head, at, static_cast<uint32_t>(len), copy_rewrite, &src) ? JNI_TRUE
                                                                                                       : JNI_FALSE;
}

// Cork and uncork without completion callbacks: the caller does not wait
// for them. False when the request could not be made.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_corkQuiet(JNIEnv* env, jobject, jobject np,
                                                                              jboolean cork) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    return playback_request(psdl, cork ? LINE_CORK : LINE_UNCORK, nullptr) ? JNI_TRUE : JNI_FALSE;
}

// Uncorks the stream and plays what it holds even when that is less than
// the prebuffer: both requests under one lock. False when the uncork could
// not be requested.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_startQuiet(JNIEnv* env, jobject, jobject np) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return JNI_FALSE;
    MainloopLock lock(psdl->m);
    bool sent = line_request_locked(psdl->paStream, LINE_UNCORK, nullptr, psdl, &psdl->ops);
    if (sent) line_request_locked(psdl->paStream, LINE_TRIGGER, nullptr, psdl, &psdl->ops);
    return sent ? JNI_TRUE : JNI_FALSE;
}

// A request on the stream's sink input, made with the lock held; false when
// it could not be made (no stream, or not ready: no sink input yet).
template <typename Request>
static jboolean sink_input_request(JNIEnv* env, jobject np, Request request) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    if (!psdl->paStream) return JNI_FALSE;
    MainloopLock lock(psdl->m);
    uint32_t index = pa_stream_get_index(psdl->paStream);
    if (index == PA_INVALID_INDEX) return JNI_FALSE;
    return pulse_op_sent(request(psdl, index)) ? JNI_TRUE : JNI_FALSE;
}

// The server-side volume of the stream, the same on every channel, in dB
// (-inf mutes), clamped as stream_volume_from_db does; false for NaN.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_setVolumeDb(JNIEnv* env, jobject, jobject np,
                                                                                jdouble volumeDb) {
    pa_volume_t v;
    if (!stream_volume_from_db(volumeDb, &v)) return JNI_FALSE;
    return sink_input_request(env, np, [v](PulseSourceDataLine* psdl, uint32_t index) {
        pa_cvolume volume;
        pa_cvolume_set(&volume, pa_stream_get_sample_spec(psdl->paStream)->channels, v);
        return pa_context_set_sink_input_volume(psdl->paCtx, index, &volume, nullptr, nullptr);
    });
}

QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_setMuted(JNIEnv* env, jobject, jobject np,
                                                                             jboolean muted) {
    return sink_input_request(env, np, [muted](PulseSourceDataLine* psdl, uint32_t index) {
        return pa_context_set_sink_input_mute(psdl->paCtx, index, muted ? 1 : 0, nullptr, nullptr);
    });
}

// Fills out with maxlength, tlength, prebuf, minreq and fragsize as the
// server set them; false when the stream is not ready.
QOR_JNI jboolean JNICALL Java_qor_audio_pulse_sampled_PlaybackStream_bufferAttr(JNIEnv* env, jobject, jobject np,
                                                                               jintArray out) {
    PulseSourceDataLine* psdl = bridge_record<PulseSourceDataLine>(env, np);
    uint32_t attr[LINE_BUFFER_ATTR_FIELDS];
    if (!psdl->paStream || !line_buffer_attr(psdl->m, psdl->paStream, attr)) return JNI_FALSE;
    return bridge_store_uints(env, out, attr, LINE_BUFFER_ATTR_FIELDS) ? JNI_TRUE : JNI_FALSE;
}
