/**
 * qor-pulse: a javax.sound.sampled provider over a PulseAudio-compatible
 * sound server, with the classes of its native contract.
 */
module qor.audio.pulse {
    requires java.desktop;
    requires java.logging; // the command line keeps the provider's warnings for its own error lines
    provides javax.sound.sampled.spi.MixerProvider with qor.audio.pulse.PulseMixerProvider;
}
