package qor.audio.pulse;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import qor.audio.pulse.scenarios.ContractMisuse;
import qor.audio.pulse.testkit.ChildJvm;

/**
 * What a program can do wrong with the contract classes through their
 * public and protected parts alone, each case in a JVM of its own
 * (scenarios/ContractMisuse): the classes hold, with no crash, deadlock,
 * endless wait or leak, and give the right answer.
 */
class ContractMisuseTest {
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "lines-made-while-the-provider-closes, shared",
        "a-hook-calls-its-line-while-another-thread-writes, shared",
        "close-in-a-hook-of-a-failed-connect, none",
        "providers-and-lines-dropped-unclosed, shared",
        "deadlines-of-long-max-value, shared",
        "formats-the-library-would-narrow, shared",
        "lists-after-a-call-that-timed-out, shared",
        "close-while-devices-waits-on-a-hung-server, shared",
        "closes-during-the-handshake, shared",
    })
    void theClassesHold(String misuse, String server) throws Exception {
        Map<String, String> env = server.equals("none")
                ? Map.of("PULSE_SERVER", "unix:/nonexistent/qor-no-server/native") : Map.of();
        ChildJvm.Result r = ChildJvm.run(env, ChildJvm.classPath(), ContractMisuse.class.getName(), misuse);
        assertEquals(0, r.exit, r.toString());
        assertTrue(r.outLines().contains("ok"), r.toString());
    }

    /** The upcalls a subclass cannot replace, and the hooks it may override. */
    private static final Set<String> HOOKS = Set.of("onContextReady", "onContextFailed", "onSourceInfo",
            "onSourceInfoListEnd", "onSinkInfo", "onSinkInfoListEnd", "onStreamReady", "streamEnded", "onFlushed",
            "onCorkStatusChanged", "onDrained", "closing");

    @Test
    void nothingOutsideThePackageReachesANativeARecordOrAnUpcall() {
        List<String> wrong = new ArrayList<>();
        Set<String> hooks = new TreeSet<>();
        for (Class<?> c : List.of(PulseMixerProvider.class, PulseLine.class, PulseSourceDataLine.class,
                PulseTargetDataLine.class)) {
            for (Method m : c.getDeclaredMethods()) {
                int mod = m.getModifiers();
                boolean outside = Modifier.isPublic(mod) || Modifier.isProtected(mod);
                if (Modifier.isNative(mod) && outside) wrong.add("native " + c.getSimpleName() + "." + m.getName());
                if (outside && m.getReturnType() == ByteBuffer.class) wrong.add("handle from " + m.getName());
                if (Modifier.isProtected(mod) && !Modifier.isFinal(mod)) {
                    if (HOOKS.contains(m.getName())) hooks.add(m.getName());
                    else wrong.add("overridable " + c.getSimpleName() + "." + m.getName());
                }
            }
            for (var f : c.getDeclaredFields()) {
                int mod = f.getModifiers();
                if ((Modifier.isPublic(mod) || Modifier.isProtected(mod)) && f.getType() != EventLog.class)
                    wrong.add("field " + c.getSimpleName() + "." + f.getName());
            }
        }
        assertTrue(wrong.isEmpty(), wrong.toString());
        assertEquals(new TreeSet<>(HOOKS), hooks);
        assertFalse(Modifier.isPublic(PulseLine.class.getDeclaredConstructors()[0].getModifiers()));
    }
}
