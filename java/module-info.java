/**
 * qor-pulse: a javax.sound.sampled provider over a PulseAudio-compatible
 * sound server, with the classes of its native contract.
 */
module qor.audio.pulse {
    requires transitive java.desktop; // the exported classes extend and return its types
    requires java.logging; // the command line keeps the provider's warnings for its own error lines
    // The contract classes and the user's guide (the package's documentation);
    // a program that only uses javax.sound.sampled needs nothing of it.
    exports qor.audio.pulse;
    provides javax.sound.sampled.spi.MixerProvider with qor.audio.pulse.PulseMixerProvider;
}
