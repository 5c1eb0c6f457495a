package qor.bench;

import java.util.Arrays;
import java.util.List;

/**
 * The benchmark: {@code Bench drive OPTIONS} runs every measurement and
 * prints the table; the other modes are single measurements, each in a JVM
 * of its own (see {@link Measure}). bench/run sets everything up.
 */
public final class Bench {
    private Bench() {
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 0) {
            System.err.println("usage: Bench drive OPTIONS | probe|cpu|latency|underruns|alloc|clips CLIENT OPTIONS | idle OPTIONS");
            System.exit(2);
        }
        List<String> rest = Arrays.asList(args).subList(1, args.length);
        int rc;
        if (args[0].equals("drive")) {
            Driver driver;
            try {
                driver = new Driver(new Options(rest));
            } catch (IllegalArgumentException e) {
                // A bad option: one line, and where the options are listed.
                System.err.println("bench: " + e.getMessage() + " (bench/run --help lists the options)");
                System.exit(2);
                return;
            }
            rc = driver.run();
        } else {
            rc = Measure.run(args[0], rest);
        }
        // Providers may leave non-daemon threads behind; the measurement is over.
        System.out.flush();
        System.exit(rc);
    }
}
