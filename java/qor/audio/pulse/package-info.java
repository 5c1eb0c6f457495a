/**
 * A {@code javax.sound.sampled} provider over a PulseAudio-compatible sound
 * server (PulseAudio, or PipeWire's pulse server), and the classes of its
 * native contract. This page is the user's guide: what a program needs to
 * know to play and record through it.
 *
 * <h2 id="use">Using it</h2>
 *
 * <p>No code imports anything of this package: a program uses the
 * standard {@code javax.sound.sampled} API ({@code AudioSystem},
 * {@code SourceDataLine}, {@code TargetDataLine}, {@code Clip},
 * {@code Port}), and the provider registers itself with {@code AudioSystem}
 * as a {@code MixerProvider} service. The package is exported for the
 * programs that want the contract classes ({@link PulseMixerProvider},
 * {@link PulseSourceDataLine}, {@link PulseTargetDataLine}) directly.
 *
 * <ul>
 * <li>On the class path: put {@code qor-pulse.jar} there, nothing else. It
 *     carries its native library and extracts it once per version and
 *     user, to {@code $TMPDIR/qor-pulse-$USER/}.</li>
 * <li>On the module path it is the module {@code qor.audio.pulse}: a
 *     modular program {@code requires qor.audio.pulse}, any other
 *     resolves it with {@code --add-modules qor.audio.pulse}.</li>
 * </ul>
 *
 * <pre>{@code
 * AudioFormat fmt = new AudioFormat(48000f, 16, 2, true, false);
 * SourceDataLine line = AudioSystem.getSourceDataLine(fmt);
 * line.open(fmt);
 * line.start();
 * line.write(pcm, 0, pcm.length);
 * line.drain();
 * line.close();
 * }</pre>
 *
 * <h2 id="mixers">Mixers, and how a program chooses one</h2>
 *
 * <p>Each device of the server is a mixer of vendor "qor-pulse", named as
 * the JDK names the mixers of its own devices: the description the desktop
 * shows, with the server's device name in brackets
 * ({@code Built-in Audio Analog Stereo [alsa_output.pci-0000_00_1f.3.analog-stereo]}).
 * A sink's mixer has playback lines, clips and the sink as a target
 * {@code Port}; a source's (a sink's monitor too) capture lines and the
 * source as a source {@code Port}. The mixer "default", listed first, has
 * all of them on the server's default devices and follows the default when
 * it changes. {@code java -jar qor-pulse.jar devices} lists the names.
 *
 * <p>{@code AudioSystem.getSourceDataLine}, {@code getTargetDataLine},
 * {@code getClip} and {@code getLine} take the first mixer that has such a
 * line. On the class path this provider's come first; on the module path
 * the JDK's own mixers come first. A program picks a mixer from
 * {@code AudioSystem.getMixerInfo()} by its name, or names one with the
 * standard properties (system properties, or the JDK's
 * {@code conf/sound.properties}), by its full name or the device's:
 *
 * <pre>
 * -Djavax.sound.sampled.SourceDataLine=qor.audio.pulse.PulseMixerProvider#default
 * -Djavax.sound.sampled.TargetDataLine=qor.audio.pulse.PulseMixerProvider#default
 * -Djavax.sound.sampled.Clip=qor.audio.pulse.PulseMixerProvider#default
 * -Djavax.sound.sampled.Port=qor.audio.pulse.PulseMixerProvider#default
 * </pre>
 *
 * <p>The lines take PCM of 8 bits (signed or unsigned), 16, 24 (packed or
 * in 4 bytes) and 32 bits signed, 32-bit float, 8-bit mu-law and A-law, in
 * either byte order, with 1 to 32 channels at 1 Hz to 384 kHz. Playback
 * lines and clips have {@code MASTER_GAIN} and {@code MUTE}, stereo ones
 * {@code BALANCE} and {@code PAN} too, as the JDK's lines have them. The
 * server is reached as libpulse reaches it: {@code PULSE_SERVER}, else the
 * user's own server. When it goes away, open lines stop and are given new
 * streams once it is back.
 *
 * <h2 id="properties">System properties</h2>
 *
 * <table>
 * <caption>The properties the provider reads</caption>
 * <tr><th>property</th><th>sets</th><th>when unset</th></tr>
 * <tr><td>{@code qor.audio.pulse.application.name}</td><td>the client's
 *     {@code application.name} on the server</td><td>the main class's
 *     simple name, or the jar's name without extension; else "Java"</td></tr>
 * <tr><td>{@code qor.audio.pulse.application.id}</td><td>{@code application.id}</td>
 *     <td>not set</td></tr>
 * <tr><td>{@code qor.audio.pulse.application.icon_name}</td>
 *     <td>{@code application.icon_name}</td><td>not set</td></tr>
 * <tr><td>{@code qor.audio.pulse.media.name}</td><td>every stream's
 *     {@code media.name}</td><td>the line's kind and format, "Playback
 *     44100 Hz 16-bit stereo"</td></tr>
 * <tr><td>{@code qor.audio.pulse.media.role}</td><td>every stream's
 *     {@code media.role}</td><td>"music" for a SourceDataLine, "event" for
 *     a Clip, "production" for a TargetDataLine</td></tr>
 * <tr><td>{@code qor.audio.pulse.mixClips}</td><td>{@code false}: every
 *     clip has a stream of its own</td><td>a process's clips on one device
 *     share a stream for each rate and channel count, mixed by the
 *     provider</td></tr>
 * <tr><td>{@code qor.pulse.graceMillis}</td><td>how long open lines wait
 *     for a server that went away before they close</td><td>10000</td></tr>
 * <tr><td>{@code qor.pulse.library}</td><td>the path of a native library
 *     to load in place of the jar's</td><td>the jar's own</td></tr>
 * </table>
 *
 * <h2 id="logging">Logging</h2>
 *
 * <p>The provider writes nothing on standard output or error. It tells the
 * application's logging ({@code System.Logger}, java.util.logging unless
 * the application routes the JDK's platform logging elsewhere):
 *
 * <ul>
 * <li>"qor.audio.pulse", once per process each: a WARNING when there is no
 *     native library for the system, when it cannot be loaded, when the
 *     JVM denies it native access (with the flag to add), when no server
 *     is reachable, and for a property value it ignores; at DEBUG (FINE)
 *     the server it connected to, with its name and version.</li>
 * <li>"qor.audio.pulse.sampled", at DEBUG: a line's server going away (with
 *     what the server held of it and lost) and coming back.</li>
 * </ul>
 *
 * <h2 id="contract">The contract classes</h2>
 *
 * <p>{@link PulseMixerProvider}, {@link PulseSourceDataLine} and
 * {@link PulseTargetDataLine} are the provider's native side as classes of
 * their own: a connection with its event thread, a playback stream and a
 * capture stream. Their public methods check their arguments and the
 * object's state and refuse what the native side could not take
 * ({@code IllegalStateException} once closed, {@code PulseException} for a
 * format or a request the server refuses); their native methods and
 * records stay inside the package. Any thread may call them; calls on one
 * object are taken one at a time.
 *
 * <ul>
 * <li>{@code close()} is safe from any thread, more than once. A provider
 *     that closes refuses new lines first, then closes its lines, then its
 *     connection. A provider or line that a program drops without
 *     {@code close()} is closed once it is collected (its lines first).</li>
 * <li>A wait of {@code Long.MAX_VALUE} milliseconds waits as long as it
 *     takes; 0 or less does not wait.</li>
 * <li>What a subclass may override are the hooks: the provider's
 *     {@code onContextReady}, {@code onContextFailed}, {@code onSourceInfo},
 *     {@code onSourceInfoListEnd}, {@code onSinkInfo} and
 *     {@code onSinkInfoListEnd}; a line's {@code onStreamReady},
 *     {@code streamEnded}, {@code onFlushed} and {@code closing}, and a
 *     playback line's {@code onCorkStatusChanged} and {@code onDrained}.
 *     All but {@code closing} run on the event thread with the main loop's
 *     lock held, after the event is recorded in {@code events()}: keep
 *     them short. Inside them every call of this package that takes an
 *     object's lock or waits throws {@code IllegalStateException} (it could
 *     wait for a thread that waits for the event thread), and
 *     {@code close()} returns at once, the object closing on a thread of
 *     its own.</li>
 * </ul>
 *
 * <h2 id="native-access">Native access, Java 22 and later</h2>
 *
 * <p>Loading the native library is a restricted operation from Java 24 on
 * (a warning, and a refusal with {@code --illegal-native-access=deny}).
 * Where it is denied the provider offers no mixers and logs which flag to
 * add. Java 17 to 23 need nothing.
 *
 * <table>
 * <caption>Granting native access</caption>
 * <tr><th>how the jar is used</th><th>what to add</th></tr>
 * <tr><td>{@code java -jar qor-pulse.jar ...}</td><td>nothing (its manifest
 *     has {@code Enable-Native-Access: ALL-UNNAMED})</td></tr>
 * <tr><td>on the class path</td><td>{@code --enable-native-access=ALL-UNNAMED}</td></tr>
 * <tr><td>on the module path</td><td>{@code --enable-native-access=qor.audio.pulse}</td></tr>
 * <tr><td>in an application's executable jar</td>
 *     <td>{@code Enable-Native-Access: ALL-UNNAMED} in that jar's manifest</td></tr>
 * </table>
 *
 * <h2 id="platforms">Platforms</h2>
 *
 * <p>Linux with libpulse ({@code libpulse0} on Debian and Ubuntu,
 * {@code pulseaudio-libs} on Fedora and RHEL, {@code libpulse} on Arch and
 * openSUSE) and glibc 2.17 or later (every glibc Linux since 2014, CentOS 7
 * among them), on x86_64
 * ({@code os.arch} amd64), arm64
 * ({@code aarch64}) and 32-bit ARM with hard float ({@code arm}, armhf);
 * Java 17 or later. Elsewhere the provider offers no mixers and logs why.
 */
package qor.audio.pulse;
