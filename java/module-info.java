/**
 * qor-pulse: a javax.sound.sampled provider over a PulseAudio-compatible
 * sound server, with the classes of its native contract.
 */
module qor.audio.pulse {
    requires java.desktop;
    provides javax.sound.sampled.spi.MixerProvider with qor.audio.pulse.PulseMixerProvider;
}
