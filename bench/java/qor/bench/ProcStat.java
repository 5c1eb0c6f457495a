package qor.bench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/** CPU time of processes from /proc/PID/stat, in clock ticks. */
final class ProcStat {
    private ProcStat() {
    }

    /** utime + stime of one process (all its threads, live and ended). */
    static long ticks(long pid) throws IOException {
        String s = Files.readString(Path.of("/proc/" + pid + "/stat"));
        // The command name (field 2) may hold spaces: count fields after its ')'.
        String[] f = s.substring(s.lastIndexOf(')') + 2).trim().split(" +");
        return Long.parseLong(f[11]) + Long.parseLong(f[12]);
    }

    static long ticks(List<Long> pids) throws IOException {
        long sum = 0;
        for (long p : pids) {
            sum += ticks(p);
        }
        return sum;
    }
}
