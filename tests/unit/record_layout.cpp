// Writes the records' field offsets and sizes, as this compiler lays them
// out, to the properties file named by its argument. The Java tests read the
// records through their handles at these offsets.
//
//   <record>.<field>=<offset in bytes>    <record>.size=<sizeof>
//   records: provider, playback, capture
#include <cstddef>
#include <cstdio>

#include "qor_audio_pulse_PulseMixerProvider.h"
#include "qor_audio_pulse_PulseSourceDataline.h"
#include "qor_audio_pulse_PulseTargetDataline.h"

// #field turns the argument into text as it is spelled, so renaming a member in a record also
// renames its key in the properties file.
#define FIELD(file, prefix, type, field) \
    std::fprintf(file, "%s.%s=%zu\n", prefix, #field, offsetof(type, field))

// Exits with 2 for wrong usage, 1 when the file cannot be opened or closed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.properties\n", argv[0]);
        return 2;
    }
    // Replaces the contents of an existing file, so no keys from an earlier layout survive.
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "# Written by qor_record_layout: byte offsets of the native records' fields.\n");

    // Written without FIELD, since a size has no member to take an offset of.
    std::fprintf(f, "provider.size=%zu\n", sizeof(PulseMixerProvider));
    FIELD(f, "provider", PulseMixerProvider, javaVM);
    FIELD(f, "provider", PulseMixerProvider, jClassRef);
    FIELD(f, "provider", PulseMixerProvider, javaObjRef);
    FIELD(f, "provider", PulseMixerProvider, exceptionClassRef);
    FIELD(f, "provider", PulseMixerProvider, paCtx);
    FIELD(f, "provider", PulseMixerProvider, paMainloop);

    // The prefix keeps fields of the same name apart, such as provider.javaVM and playback.javaVM.
    std::fprintf(f, "playback.size=%zu\n", sizeof(PulseSourceDataLine));
    FIELD(f, "playback", PulseSourceDataLine, javaVM);
    FIELD(f, "playback", PulseSourceDataLine, jClassRef);
    FIELD(f, "playback", PulseSourceDataLine, javaObjRef);
    FIELD(f, "playback", PulseSourceDataLine, paCtx);
    FIELD(f, "playback", PulseSourceDataLine, m);
    FIELD(f, "playback", PulseSourceDataLine, paStream);
    FIELD(f, "playback", PulseSourceDataLine, nativeBuf);
    FIELD(f, "playback", PulseSourceDataLine, nativeBufLen);

    std::fprintf(f, "capture.size=%zu\n", sizeof(PulseTargetDataLine));
    FIELD(f, "capture", PulseTargetDataLine, javaVM);
    FIELD(f, "capture", PulseTargetDataLine, jClassRef);
    FIELD(f, "capture", PulseTargetDataLine, javaObjRef);
    FIELD(f, "capture", PulseTargetDataLine, pmp);
    FIELD(f, "capture", PulseTargetDataLine, buffAttr);
    // A nested member is measured from the start of the record, not from buffAttr: were buffAttr
    // at 40 and tlength 4 bytes into it, the line would read capture.buffAttr.tlength=44.
    FIELD(f, "capture", PulseTargetDataLine, buffAttr.maxlength);
    FIELD(f, "capture", PulseTargetDataLine, buffAttr.tlength);
    FIELD(f, "capture", PulseTargetDataLine, buffAttr.prebuf);
    FIELD(f, "capture", PulseTargetDataLine, buffAttr.minreq);
    FIELD(f, "capture", PulseTargetDataLine, buffAttr.fragsize);
    FIELD(f, "capture", PulseTargetDataLine, paStream);
    FIELD(f, "capture", PulseTargetDataLine, nBuf);
    FIELD(f, "capture", PulseTargetDataLine, nBufSize);
    FIELD(f, "capture", PulseTargetDataLine, nBufAvail);
    FIELD(f, "capture", PulseTargetDataLine, nBufPos);

    // Buffered output is written here at the latest, so a full disk may first show as a failed
    // close; the exit status then tells the caller not to rely on the file.
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
