package qor.bench;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** CPU time of processes from /proc/PID/stat, in clock ticks; context switches of their threads. */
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

    /** One thread's name and its context switches so far (voluntary + nonvoluntary). */
    static final class Task {
        final String name;
        final long switches;

        Task(String name, long switches) {
            this.name = name;
            this.switches = switches;
        }
    }

    /**
     * The live threads of the processes by "pid/tid", from
     * /proc/PID/task/TID/status; a thread that ends while it is read is
     * left out.
     */
    static Map<String, Task> threads(List<Long> pids) {
        Map<String, Task> out = new HashMap<>();
        for (long pid : pids) {
            try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc/" + pid + "/task"))) {
                for (Path t : tasks) {
                    try {
                        String name = "";
                        long n = 0;
                        for (String l : Files.readAllLines(t.resolve("status"))) {
                            if (l.startsWith("Name:")) {
                                name = l.substring(5).trim();
                            } else if (l.startsWith("voluntary_ctxt_switches:")
                                    || l.startsWith("nonvoluntary_ctxt_switches:")) {
                                n += Long.parseLong(l.substring(l.indexOf(':') + 1).trim());
                            }
                        }
                        out.put(pid + "/" + t.getFileName(), new Task(name, n));
                    } catch (IOException | RuntimeException e) {
                        // the thread ended meanwhile
                    }
                }
            } catch (IOException e) {
                // the process ended meanwhile
            }
        }
        return out;
    }

    /**
     * Context switches between two snapshots, summed by the group that
     * {@code group} gives each thread's name: a thread alive at both counts
     * its growth, one that started between them all it has.
     */
    static Map<String, Long> switchesBetween(Map<String, Task> before, Map<String, Task> after,
                                             java.util.function.Function<String, String> group) {
        Map<String, Long> out = new HashMap<>();
        for (Map.Entry<String, Task> e : after.entrySet()) {
            Task b = before.get(e.getKey());
            long n = e.getValue().switches - (b == null ? 0 : b.switches);
            out.merge(group.apply(e.getValue().name), n, Long::sum);
        }
        return out;
    }
}
