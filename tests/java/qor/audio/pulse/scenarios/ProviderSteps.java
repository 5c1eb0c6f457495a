package qor.audio.pulse.scenarios;

import java.util.concurrent.TimeUnit;

import qor.audio.pulse.PulseException;
import qor.audio.pulse.ProviderProbe;

/**
 * Runs the provider's native methods in the order given by the arguments, in
 * a JVM of its own, so that a test can compare everything the library writes
 * to standard output with what it expects.
 *
 * <p>Steps: {@code init} (application name "qor-steps", no icon), {@code loop}
 * (mainLoop), {@code connect}, {@code ready} / {@code failed} (wait for
 * contextReady / contextFailed), {@code list} (enumerateCards and wait for the
 * end of both lists), {@code enumerate} (enumerateCards without waiting),
 * {@code disconnect}, {@code quit} (mainLoopQuit), {@code release}, and
 * {@code kill=PID}, which kills the process PID (a server started for the
 * test) and waits for its end.
 *
 * <p>Standard output is left to the library. On standard error this writes
 * each exception a step raised, as {@code <step> threw <class> [<message>]},
 * and at the end every upcall in order, one per line as {@code upcall <...>}.
 * Exit status 3 when a wait ran out.
 */
public final class ProviderSteps {
    private ProviderSteps() {}

    public static void main(String[] args) throws Exception {
        ProviderProbe p = new ProviderProbe();
        for (String step : args) {
            try {
                run(p, step);
            } catch (PulseException e) {
                System.err.println(step + " threw " + e.getClass().getSimpleName() + " [" + e.getMessage() + "]");
            } catch (AssertionError e) {
                System.err.println(step + ": " + e.getMessage());
                System.exit(3);
            }
        }
        for (String u : p.upcalls()) System.err.println("upcall " + u);
    }

    private static void run(ProviderProbe p, String step) throws Exception {
        switch (step) {
            case "init":
                if (!p.callInit("qor-steps", null)) throw new AssertionError("init returned no handle");
                break;
            case "loop":
                p.callMainLoop();
                break;
            case "connect":
                p.callConnect();
                break;
            case "ready":
                p.awaitOrFail("contextReady", 1);
                break;
            case "failed":
                p.awaitOrFail("contextFailed", 1);
                break;
            case "list":
                p.enumerateAndWait();
                break;
            case "enumerate":
                p.callEnumerateCards();
                break;
            case "disconnect":
                p.callDisconnect();
                break;
            case "quit":
                p.callMainLoopQuit();
                break;
            case "release":
                p.callRelease();
                break;
            default:
                if (step.startsWith("kill=")) {
                    ProcessHandle server = ProcessHandle.of(Long.parseLong(step.substring(5)))
                            .orElseThrow(() -> new AssertionError("no process for " + step));
                    server.destroyForcibly();
                    server.onExit().get(ProviderProbe.WAIT_MS, TimeUnit.MILLISECONDS);
                    break;
                }
                throw new AssertionError("unknown step " + step);
        }
    }
}
