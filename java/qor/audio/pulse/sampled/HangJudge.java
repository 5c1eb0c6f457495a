package qor.audio.pulse.sampled;

/**
 * Whether a server that keeps its socket open has stopped answering, from
 * what the client can see: the questions it asked, the answers it heard, a
 * clock, and the beats of a timer on its own event thread. A question
 * counts against the server only once it has waited for {@code span} and
 * the event thread has beaten at least {@code beats} times meanwhile, so
 * that a client that could not hear the answer (a stopped or paused JVM, an
 * event thread held up) is never taken for a server that did not give one.
 * A server that goes away is not judged here: the connection fails of
 * itself.
 *
 * <p>Not thread-safe: the keeper alone uses it.
 */
final class HangJudge {
    enum Verdict {
        /** Nothing is asked, or the last question was answered: time for the next one. */
        ANSWERED,
        /** A question waits for its answer, and nothing speaks against the server yet. */
        WAITING,
        /** The question waited its span while the client ran: the server does not answer. */
        HUNG
    }

    private final long spanNanos;
    private final long beats;
    private boolean asking;
    private long askedAt, answersAtAsk, beatsAtAsk;

    HangJudge(long spanNanos, long beats) {
        this.spanNanos = spanNanos;
        this.beats = beats;
    }

    /** A question went out at now; answers and beats are the counts at that moment. */
    void asked(long now, long answers, long beatsNow) {
        asking = true;
        askedAt = now;
        answersAtAsk = answers;
        beatsAtAsk = beatsNow;
    }

    boolean asking() {
        return asking;
    }

    /** The verdict at now, with the counts read at now. */
    Verdict look(long now, long answers, long beatsNow) {
        if (!asking) return Verdict.ANSWERED;
        if (answers != answersAtAsk) {
            asking = false;
            return Verdict.ANSWERED;
        }
        return now - askedAt >= spanNanos && beatsNow - beatsAtAsk >= beats ? Verdict.HUNG : Verdict.WAITING;
    }
}
