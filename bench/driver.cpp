// ravex-bench: whole runs of the standard configurations, timed from outside the process.
//
// For each configuration: the wall time of the whole ravex process (median of several runs, each
// started fresh after one warm-up run), its peak resident memory (the kernel's own accounting of
// the reaped child), and from ravex-probe (the same program with counting and timing hooks
// wrapped in at link time) the individuals and tree nodes evaluated and the share of the run
// spent in evaluation, in breeding and elsewhere (on one thread). Then the wall time and peak on
// every processor (eval.threads=0). ravex itself is never instrumented.
//
// With --peers the runs of the Python peer (bench/peers/deap_ant.py for the ant,
// bench/peers/deap_symreg.py for symbolic regression) and ravex's runs of the same
// configuration, on one thread and on every processor, alternate, and the wall times and their
// ratios are printed.
//
// The configurations named symreg-* run ravex-symreg (and ravex-symreg-probe), the others the
// ant's ravex (and ravex-probe).
//
// usage: ravex-bench [--runs N] [--bin DIR] [--native DIR] [--peers] [--python PROGRAM]
//                    [configuration ...]
//   configurations are names of bench/<name>.params (default: std-500 std-4000 full-4000
//   symreg-1000, with --peers std-500 std-4000 symreg-1000); DIR holds the programs (default:
//   this program's folder)
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

struct run_result {
    double wall;     // seconds, monotonic clock around start and reaping
    double peak_kib; // ru_maxrss of the child
    int status;      // exit status, or 128 + signal
};

static double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Starts the command in dir with extra environment entries, its output streams on /dev/null,
// and waits for it.
static run_result run_command(const std::vector<std::string> &argv, const std::string &dir,
                              const std::vector<std::string> &environment) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    const double start = now_seconds();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        for (const std::string &e : environment)
            putenv(const_cast<char *>(e.c_str()));
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage;
    while (wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            std::perror("wait4");
            std::exit(1);
        }
    run_result r;
    r.wall = now_seconds() - start;
    r.peak_kib = static_cast<double>(usage.ru_maxrss);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

static double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// "name value" lines written by ravex-probe.
static double probe_figure(const std::string &file, const char *name) {
    FILE *f = std::fopen(file.c_str(), "r");
    if (f == nullptr)
        return -1.0;
    char key[64];
    double value = 0.0;
    double found = -1.0;
    while (std::fscanf(f, "%63s %lf", key, &value) == 2)
        if (std::strcmp(key, name) == 0)
            found = value;
    std::fclose(f);
    return found;
}

static std::string program_folder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    buffer[n] = '\0';
    std::string path(buffer);
    return path.substr(0, path.rfind('/'));
}

// The children run in their own folders, so every program path is made absolute.
static std::string absolute(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

static bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A scratch folder under the binaries' folder holding examples/santafe.trl, where the
// configuration's output files land.
static std::string work_folder(const std::string &bin, const std::string &name) {
    const std::string dir = bin + "/bench-runs/" + name;
    const std::string command = "mkdir -p '" + dir + "/examples' && cp '" RAVEX_SOURCE_DIR
                                "/examples/santafe.trl' '" + dir + "/examples/'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ravex-bench: cannot prepare %s\n", dir.c_str());
        std::exit(1);
    }
    return dir;
}

// Processors this process may run on: what eval.threads=0 uses.
static int processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return 1;
}

static std::string params_of(const std::string &name) {
    return std::string(RAVEX_SOURCE_DIR) + "/bench/" + name + ".params";
}

// The programs a configuration runs: symbolic regression's for symreg-*, the ant's otherwise.
struct configuration_programs {
    std::string run;    // the program timed
    std::string probe;  // the same with the probe's hooks wrapped in
};

static bool is_symreg(const std::string &name) { return name.rfind("symreg", 0) == 0; }

static configuration_programs programs_of(const std::string &name) {
    if (is_symreg(name))
        return {"ravex-symreg", "ravex-symreg-probe"};
    return {"ravex", "ravex-probe"};
}

struct options {
    int runs = 5;
    std::string bin;
    std::string native;
    bool peers = false;
    std::string python = "/usr/bin/python3";  // the interpreter Debian's python3-deap is for
    std::vector<std::string> configurations;
};

static void check_status(const run_result &r, const std::string &what) {
    if (r.status != 0) {
        std::fprintf(stderr, "ravex-bench: %s ended with status %d\n", what.c_str(), r.status);
        std::exit(1);
    }
}

// Median wall and peak of runs of one command after one warm-up run.
static void time_runs(const std::vector<std::string> &argv, const std::string &dir, int runs,
                      double *wall, double *wall_min, double *wall_max, double *peak_kib) {
    check_status(run_command(argv, dir, {}), argv[0]);
    std::vector<double> walls, peaks;
    for (int i = 0; i < runs; ++i) {
        const run_result r = run_command(argv, dir, {});
        check_status(r, argv[0]);
        walls.push_back(r.wall);
        peaks.push_back(r.peak_kib);
    }
    *wall = median(walls);
    *wall_min = *std::min_element(walls.begin(), walls.end());
    *wall_max = *std::max_element(walls.begin(), walls.end());
    *peak_kib = median(peaks);
}

// This round's goals for whole runs: one thread at most 1/15 of ECJ's time on one processor,
// every processor at most 1/30 of ECJ's on every processor (ECJ took 6.4 s and 2.4 s for
// STD-4000 here; FULL-4000 is held to the same times), and STD-4000's peak below 32 MiB.
struct run_goal {
    const char *name;
    double one_thread_s;
    double every_processor_s;
    double peak_mib;  // 0: none
};

static const run_goal run_goals[] = {
    // configuration  one thread  every processor  peak
    {"std-4000",      6.4 / 15,   2.4 / 30,        32},
    {"full-4000",     6.4 / 15,   2.4 / 30,        0},
};

static const char *verdict(bool met) { return met ? "met" : "not met"; }

static void print_goals(const std::string &name, double wall, double threaded_wall,
                        double peak_mib) {
    for (const run_goal &g : run_goals) {
        if (name != g.name)
            continue;
        std::printf("  goal                 1 thread at most %.3f s: %s; every processor at most "
                    "%.3f s: %s",
                    g.one_thread_s, verdict(wall <= g.one_thread_s), g.every_processor_s,
                    verdict(threaded_wall <= g.every_processor_s));
        if (g.peak_mib > 0)
            std::printf("; peak below %.0f MiB: %s", g.peak_mib, verdict(peak_mib < g.peak_mib));
        std::printf("\n");
    }
}

static void bench_configuration(const options &o, const std::string &name) {
    const std::string dir = work_folder(o.bin, name);
    const std::string params = params_of(name);
    const configuration_programs programs = programs_of(name);
    const std::vector<std::string> ravex = {o.bin + "/" + programs.run, "-q", "-f", params};

    double wall, wall_min, wall_max, peak;
    time_runs(ravex, dir, o.runs, &wall, &wall_min, &wall_max, &peak);

    // Counts: one counting run (its figures do not depend on the machine).
    const std::string out = dir + "/probe.txt";
    const std::vector<std::string> probe = {o.bin + "/" + programs.probe, "-q", "-f", params};
    check_status(run_command(probe, dir, {"RAVEX_PROBE=count", "RAVEX_PROBE_OUT=" + out}),
                 programs.probe);
    // The counting stand-ins send every tree through the interpreter, which keeps no record of
    // what an evaluation reached: it evaluates some offspring a run skips.
    const double counted_evaluations = probe_figure(out, "evaluations");
    const double nodes = probe_figure(out, "nodes");

    // Shares: the median of timing runs.
    std::vector<double> eval_share, breed_share, eval_seconds;
    double evaluations = 0.0;
    for (int i = 0; i < o.runs; ++i) {
        check_status(run_command(probe, dir, {"RAVEX_PROBE=time", "RAVEX_PROBE_OUT=" + out}),
                     programs.probe);
        evaluations = probe_figure(out, "evaluations");
        const double run_ns = probe_figure(out, "run_ns");
        eval_share.push_back(probe_figure(out, "eval_ns") / run_ns);
        breed_share.push_back(probe_figure(out, "breed_ns") / run_ns);
        eval_seconds.push_back(probe_figure(out, "eval_ns") * 1e-9);
    }
    const double e = median(eval_share);
    const double b = median(breed_share);

    std::printf("%s  (%s)\n", name.c_str(), params.c_str());
    std::printf("  wall time            %8.3f s   median of %d (min %.3f, max %.3f)\n", wall,
                o.runs, wall_min, wall_max);
    std::printf("  evaluations          %10.0f\n", evaluations);
    std::printf("  evaluations/s        %12.0f   (whole run)\n", evaluations / wall);
    if (counted_evaluations == evaluations)
        std::printf("  tree nodes evaluated %12.0f\n", nodes);
    else
        std::printf("  tree nodes evaluated %12.0f   (the interpreter's count, over %.0f "
                    "evaluations)\n",
                    nodes, counted_evaluations);
    std::printf("  nodes/s              %12.4g   (whole run)   %.4g in evaluation\n",
                nodes / wall, nodes / median(eval_seconds));
    std::printf("  time share           evaluation %.1f %%, breeding %.1f %%, other %.1f %%\n",
                100.0 * e, 100.0 * b, 100.0 * (1.0 - e - b));
    std::printf("  peak resident memory %8.1f MiB\n", peak / 1024.0);
    std::vector<std::string> threaded = ravex;
    threaded.insert(threaded.end(), {"-p", "eval.threads=0"});
    double twall, tmin, tmax, tpeak;
    time_runs(threaded, dir, o.runs, &twall, &tmin, &tmax, &tpeak);
    std::printf("  on %2d threads        %8.3f s   median of %d (min %.3f, max %.3f), "
                "peak %.1f MiB   (eval.threads=0)\n",
                processors(), twall, o.runs, tmin, tmax, tpeak / 1024.0);
    print_goals(name, wall, twall, peak / 1024.0);
    if (!o.native.empty()) {
        const std::vector<std::string> native = {o.native + "/" + programs.run, "-q", "-f",
                                                 params};
        double nwall, nmin, nmax, npeak;
        time_runs(native, work_folder(o.native, name), o.runs, &nwall, &nmin, &nmax, &npeak);
        std::printf("  native+LTO build     %8.3f s   median of %d (min %.3f, max %.3f), "
                    "peak %.1f MiB\n",
                    nwall, o.runs, nmin, nmax, npeak / 1024.0);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// ravex on one thread, ravex on every processor and the peer, one after the other, runs
// times; ratios are taken run by run.
static void bench_peer(const options &o, const std::string &name) {
    const std::string dir = work_folder(o.bin, name);
    const std::vector<std::string> ravex = {o.bin + "/" + programs_of(name).run, "-q", "-f",
                                            params_of(name)};
    std::vector<std::string> threaded = ravex;
    threaded.insert(threaded.end(), {"-p", "eval.threads=0"});
    const std::vector<std::string> peer =
        is_symreg(name)
            ? std::vector<std::string>{o.python, RAVEX_SOURCE_DIR "/bench/peers/deap_symreg.py",
                                       "--population", "1000", "--generations", "50"}
            : std::vector<std::string>{o.python, RAVEX_SOURCE_DIR "/bench/peers/deap_ant.py",
                                       "--config", name, "--trail",
                                       RAVEX_SOURCE_DIR "/examples/santafe.trl"};
    const char *peer_name = is_symreg(name) ? "deap_symreg.py" : "deap_ant.py";
    check_status(run_command(ravex, dir, {}), "ravex");
    std::vector<double> ours, ours_threaded, theirs, ratios, ratios_threaded;
    for (int i = 0; i < o.runs; ++i) {
        const run_result a = run_command(ravex, dir, {});
        check_status(a, "ravex");
        const run_result t = run_command(threaded, dir, {});
        check_status(t, "ravex");
        const run_result b = run_command(peer, dir, {});
        check_status(b, peer_name);
        ours.push_back(a.wall);
        ours_threaded.push_back(t.wall);
        theirs.push_back(b.wall);
        ratios.push_back(b.wall / a.wall);
        ratios_threaded.push_back(b.wall / t.wall);
        std::printf("  %s run %d: ravex %.3f s (1 thread), %.3f s (%d threads), DEAP %.2f s\n",
                    name.c_str(), i + 1, a.wall, t.wall, processors(), b.wall);
        std::fflush(stdout);
    }
    std::printf("%s: ravex %.3f s on 1 thread, %.3f s on %d; DEAP %.2f s (medians of %d, "
                "alternating); DEAP/ravex %.0fx on 1 thread, %.0fx on %d\n",
                name.c_str(), median(ours), median(ours_threaded), processors(), median(theirs),
                o.runs, median(ratios), median(ratios_threaded), processors());
    // The goal is the ant's; symbolic regression has none.
    if (!is_symreg(name))
        std::printf("  goal: DEAP/ravex at least 200x on 1 thread: %s\n",
                    verdict(median(ratios) >= 200));
    std::printf("\n");
    std::fflush(stdout);
}

static void usage() {
    std::fprintf(stderr, "usage: ravex-bench [--runs N] [--bin DIR] [--native DIR] [--peers] "
                         "[--python PROGRAM] [configuration ...]\n");
    std::exit(2);
}

int main(int argc, char **argv) {
    options o;
    o.bin = program_folder();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--runs" && has_value)
            o.runs = std::atoi(argv[++i]);
        else if (a == "--bin" && has_value)
            o.bin = argv[++i];
        else if (a == "--native" && has_value)
            o.native = argv[++i];
        else if (a == "--python" && has_value)
            o.python = argv[++i];
        else if (a == "--peers")
            o.peers = true;
        else if (!a.empty() && a[0] == '-')
            usage();
        else
            o.configurations.push_back(a);
    }
    if (o.runs < 1)
        usage();
    if (o.configurations.empty()) {
        o.configurations = {"std-500", "std-4000"};
        if (!o.peers)
            o.configurations.push_back("full-4000");
        o.configurations.push_back("symreg-1000");
    }
    for (const std::string &name : o.configurations)
        if (!exists(params_of(name))) {
            std::fprintf(stderr, "ravex-bench: no %s\n", params_of(name).c_str());
            return 2;
        }
    o.bin = absolute(o.bin);
    if (!o.native.empty())
        o.native = absolute(o.native);
    if (!exists(o.bin + "/ravex")) {
        std::fprintf(stderr, "ravex-bench: no ravex in %s\n", o.bin.c_str());
        return 2;
    }
    for (const std::string &name : o.configurations) {
        if (o.peers)
            bench_peer(o, name);
        else
            bench_configuration(o, name);
    }
    return 0;
}
