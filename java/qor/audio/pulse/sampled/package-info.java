/**
 * The {@code javax.sound.sampled} provider: the server's devices as
 * mixers, their lines, clips and ports, over the one connection that
 * {@link qor.audio.pulse.sampled.ConnectionKeeper} keeps.
 *
 * <h2 id="locks">Lock order</h2>
 *
 * <p>Every lock of the layer, outermost first. A lock may be taken while
 * holding only those above it in this table; a thread never takes one
 * that stands above a lock it holds. "Waits on the server" means a
 * connect, the open of a stream (until it is ready or has failed), or a
 * request whose answer the caller waits for.
 *
 * <table>
 * <caption>Locks of the javax.sound.sampled layer, outermost first</caption>
 * <tr><th>lock</th><th>kind, scope</th><th>guards</th><th>held over a wait on the server</th></tr>
 * <tr><td>{@code ClipLine.control}</td><td>fair ReentrantLock, per clip</td>
 *     <td>runs the clip's controls one at a time (open, close, start, stop,
 *     loop, positions, loop points, the server's losses and returns)</td>
 *     <td>yes (a clip's open)</td></tr>
 * <tr><td>{@code ClipLine.lock}</td><td>monitor, per clip</td>
 *     <td>the clip's state: format, data, loop points, position, plan,
 *     output; drain waits on it</td>
 *     <td>yes (inside {@code control}: a clip's open)</td></tr>
 * <tr><td>{@code FedClipOutput.lock}</td><td>monitor, per clip</td>
 *     <td>the hand-over of plans to the feeder thread; the feeder holds it
 *     neither while it writes nor while it calls the clip</td>
 *     <td>yes (the open of the clip's own line)</td></tr>
 * <tr><td>{@code ClipMix.opening}</td><td>monitor, per mix</td>
 *     <td>the open of the mix's stream and its outcome; the clips joining a
 *     mix wait on it, on that mix only</td>
 *     <td>yes: the stream's open</td></tr>
 * <tr><td>{@code ClipMix.writing}</td><td>ReentrantLock, per mix</td>
 *     <td>what the mix has put into its stream's ring, tied to the server's
 *     byte indices: held by the mix thread while it mixes a block and puts
 *     it into the ring or marks the stream started, and by a cut (a clip
 *     stopped, moved, begun or looped anew, the stream's not yet played
 *     part rewritten); the mix thread never takes a clip's lock under it</td>
 *     <td>never: the ring takes what it has room for, and the cut is two
 *     native calls that answer at once (where the server stands, then the
 *     rewrite)</td></tr>
 * <tr><td>{@code DataLineBase.lock}</td><td>monitor, per data line</td>
 *     <td>orders the line's requests (open, close, start, stop, flush,
 *     drain, the server's losses and returns) and the fields written
 *     under it</td>
 *     <td>yes (the open of the line's stream); its waits are made on
 *     {@code signal}</td></tr>
 * <tr><td>{@code DevicePort}'s monitor</td><td>monitor, per port</td>
 *     <td>the port's open state and controls</td>
 *     <td>never (the port looks its device up before taking it)</td></tr>
 * <tr><td>{@code DataLineBase.positionLock}</td><td>monitor, per data line</td>
 *     <td>the reported position's never-backwards rule, and the stream it
 *     is read from</td>
 *     <td>never: one position call</td></tr>
 * <tr><td>{@code DataLineBase.streamCalls}</td><td>fair ReentrantLock, per data line</td>
 *     <td>admits one native call on the line's stream at a time, in the
 *     order the threads came</td>
 *     <td>never: one native call</td></tr>
 * <tr><td>{@code Connection}'s {@code calls} (the contract provider's
 *     record, {@code PulseMixerProvider.Core})</td><td>monitor, per connection</td>
 *     <td>the native handle; held around each native call on it, and by
 *     the provider's close while it releases the lines left on it</td>
 *     <td>never: one native call (the contract's own {@code devices}, which
 *     this layer does not use, waits for the lists under it)</td></tr>
 * <tr><td>a stream's {@code calls} (the contract line's record,
 *     {@code PulseLine.Core})</td><td>monitor, per stream</td>
 *     <td>the native handle; held around each native call on it, and by
 *     its release</td>
 *     <td>never: one native call</td></tr>
 * <tr><td>the contract provider's list of lines</td><td>monitor, per connection</td>
 *     <td>the line records made on it and not yet released; nothing is
 *     taken inside it</td>
 *     <td>never</td></tr>
 * <tr><td>the main loop's lock (native)</td><td>libpulse's threaded main loop, per connection</td>
 *     <td>every libpulse call: a native method holds it for its calls
 *     only; the event thread holds it while a callback, and so an upcall,
 *     runs</td>
 *     <td>never waited under by a Java thread</td></tr>
 * <tr><td>{@code ClipMix.MIXES}</td><td>monitor, process-wide</td>
 *     <td>the mixes by device, rate and channels, and each mix's count of
 *     clips; nothing is taken inside it</td>
 *     <td>never</td></tr>
 * <tr><td>{@code ClipMix.lock}</td><td>monitor, per mix</td>
 *     <td>the mix's clips and voices and what the mix thread has mixed; the
 *     mix thread waits on it; nothing is taken inside it</td>
 *     <td>never</td></tr>
 * <tr><td>{@code MixerRegistry.class}</td><td>monitor, process-wide</td>
 *     <td>the mixers by device: map lookups only, the devices fetched
 *     before it is taken</td>
 *     <td>never</td></tr>
 * <tr><td>{@code DeviceMixer.ports}, {@code DeviceMixer.sourceLines}</td><td>monitors, per mixer</td>
 *     <td>the mixer's ports, its open lines</td>
 *     <td>never</td></tr>
 * <tr><td>{@code ConnectionKeeper.STATE}</td><td>monitor, process-wide</td>
 *     <td>the connection, its failure, the keeper thread, the users of the
 *     connection; an upcall takes it</td>
 *     <td>never: no native method runs under it</td></tr>
 * <tr><td>{@code DataLineBase.signal} (its stream's signal)</td><td>monitor, per data line</td>
 *     <td>what the upcalls report of the line's stream (ready, ended,
 *     drained); the line's waits are made on it</td>
 *     <td>never: no native method runs under it</td></tr>
 * <tr><td>the {@code events} of {@code Connection} and of a stream</td><td>monitors</td>
 *     <td>what the upcalls report (states, devices, defaults)</td>
 *     <td>never: no native method runs under them</td></tr>
 * <tr><td>{@code Ring.passing}</td><td>fair ReentrantLock, per ring</td>
 *     <td>admits one transfer at a time into the ring, which has one
 *     producer and one consumer: held over the transfer's wait in the ring,
 *     by a thread that holds no other lock of the layer (the mix thread
 *     holds {@code ClipMix.writing}, and never waits there); a stop, flush,
 *     close or loss never takes it, and ends the wait of every transfer
 *     through the ring's interrupt mark</td>
 *     <td>never: no call that takes the main loop's lock runs under it</td></tr>
 * <tr><td>{@code Ring}'s monitor</td><td>monitor, per ring</td>
 *     <td>the ring's address and the count of calls inside it; close waits
 *     on it for them to leave; an upcall takes it to wake a transfer</td>
 *     <td>never: no call that takes the main loop's lock runs under it</td></tr>
 * <tr><td>{@code LineEvents.dispatcher()}</td><td>static synchronized</td>
 *     <td>the start of the thread that delivers line events</td>
 *     <td>never</td></tr>
 * <tr><td>the kick hubs' list ({@code HUBS_LOCK} in {@code kick_hub}, native)</td><td>std::mutex, process-wide</td>
 *     <td>the one kick descriptor of each main loop, made with its first
 *     ring and freed with its last: taken inside the main loop's lock by a
 *     ring's attach and detach only</td>
 *     <td>never</td></tr>
 * <tr><td>a kick hub's lock ({@code KickHub::lock}, native)</td><td>std::mutex, per main loop</td>
 *     <td>the rings kicked since the event thread last ran: taken by a
 *     transfer (once a kick, never over a wait; the mix thread's holds
 *     {@code ClipMix.writing}, every other none of the Java locks), by
 *     the event thread inside the main loop's lock, and by a ring's detach;
 *     nothing is taken inside it</td>
 *     <td>never</td></tr>
 * <tr><td>a ring's wake-up ({@code LineRing::wakeups}, native)</td><td>a futex word, per ring: no lock</td>
 *     <td>the sleeps of the ring's two sides, by a transfer that holds no
 *     Java lock; the event thread bumps it inside the main loop's lock
 *     and never waits on it</td>
 *     <td>never</td></tr>
 * </table>
 *
 * <p>Because the upcalls run under the main loop's lock, the locks they
 * take ({@code STATE}, {@code signal}, {@code events}, a ring's monitor)
 * stand below it: none of them is ever held while a native method runs,
 * and no upcall takes a lock above the main loop's. The contract classes
 * make that true for any subclass: a hook that calls anything of theirs
 * which would take a record's monitor or wait is refused, and a close from
 * a hook is handed to a thread of its own.
 *
 * <p>The rule that matters most: nothing that waits on the server runs
 * under a process-wide monitor ({@code MIXES}, {@code MixerRegistry.class},
 * {@code STATE}), so one slow server answer holds up one line, never
 * every line of the process.
 */
package qor.audio.pulse.sampled;
