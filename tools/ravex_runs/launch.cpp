// Running the runs of an experiment on this machine, J at a time: each run in its own process
// group, so that a Ctrl-C at the terminal reaches the driver alone and the driver passes it on
// once to every run; launching stops early when the first runs all fail for one reason.
#include "runs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Runs that must fail alike, with none succeeding, before launching stops.
static const int ALIKE_FAILURES = 3;

static void note_child(int) {}

// Where this attempt of a run writes: a resumed run's restart has a folder of its own.
static std::string attempt_folder(const run_slot &slot) {
    return slot.restart.empty() ? slot.folder : slot.restart;
}

// SIGCHLD, SIGINT and SIGTERM are blocked and taken with sigwaitinfo, so no signal falls
// between a test and a wait. Returns the mask to restore.
static sigset_t block_driver_signals(sigset_t *waited) {
    struct sigaction action{};
    action.sa_handler = note_child;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);  // a handler, so that SIGCHLD is never discarded
    sigemptyset(waited);
    sigaddset(waited, SIGCHLD);
    // A signal ignored when the driver started (a background job of a script, nohup) stays
    // ignored, for the driver and for its runs alike.
    for (const int taken : {SIGINT, SIGTERM}) {
        struct sigaction current{};
        sigaction(taken, nullptr, &current);
        if (current.sa_handler != SIG_IGN) sigaddset(waited, taken);
    }
    sigset_t previous;
    sigprocmask(SIG_BLOCK, waited, &previous);
    return previous;
}

// Starts one run with its console output in its folder. A child that cannot start ravex leaves
// the reason in the console file and ends with status 127.
static pid_t start_run(const run_slot &slot, const std::string &log, const sigset_t &mask) {
    std::error_code failure;
    fs::create_directories(slot.folder, failure);
    if (failure)
        runs_fail(EXIT_RUNS_FAILED, "can't create \"%s\": %s", slot.folder.c_str(),
                  failure.message().c_str());
    std::vector<char *> argv;
    for (const std::string &word : slot.argv) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) runs_fail(EXIT_RUNS_FAILED, "can't start a run: %s", std::strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGCHLD, SIG_DFL);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        dprintf(2, "ravex-runs: can't start \"%s\": %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so the group exists before any signal is passed on
    return pid;
}

// The progress line: rewritten in place on a terminal, one line per change elsewhere.
static void show_progress(const int done, const int running, const int left, const int failed,
                          const bool final) {
    static const bool terminal = isatty(2);
    char failures[32] = "";
    if (failed) std::snprintf(failures, sizeof failures, ", %d failed", failed);
    std::fprintf(stderr, "%sravex-runs: %d done, %d running, %d left%s%s", terminal ? "\r" : "",
                 done, running, left, failures, terminal && !final ? "\033[K" : "\n");
    if (terminal && final) std::fputc('\n', stderr);
    std::fflush(stderr);
}

static int exit_code(const int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 255;
}

// Bookkeeping of the first failures: launching stops while no run has succeeded and the
// first ALIKE_FAILURES (or all, when there are fewer runs) failed with one message.
struct failure_watch {
    int successes = 0;
    int failures = 0;
    bool alike = true;
    std::string message;
};

static void watch_ending(failure_watch *watch, const run_slot &slot) {
    if (slot.status == 0) {
        watch->successes++;
        return;
    }
    if (state_of_status(slot.status) == RUN_INTERRUPTED) return;
    const std::string message = run_failure_text(attempt_folder(slot), slot.status);
    if (watch->failures == 0) watch->message = message;
    else if (message != watch->message) watch->alike = false;
    watch->failures++;
}

static bool failing_alike(const failure_watch &watch, const int total) {
    const int needed = total < ALIKE_FAILURES ? total : ALIKE_FAILURES;
    return watch.successes == 0 && watch.alike && watch.failures >= needed;
}

// Reaps every run that has ended; returns how many.
static int reap_runs(std::vector<run_slot> *slots, failure_watch *watch, int *failed) {
    int reaped = 0;
    for (;;) {
        int wait_status = 0;
        const pid_t ended = waitpid(-1, &wait_status, WNOHANG);
        if (ended <= 0) break;
        for (run_slot &slot : *slots) {
            if (slot.pid != ended) continue;
            slot.status = exit_code(wait_status);
            slot.pid = 0;
            slot.pending = false;
            reaped++;
            if (slot.status != 0) (*failed)++;
            watch_ending(watch, slot);
        }
    }
    return reaped;
}

static void pass_on(const std::vector<run_slot> &slots, const int signal_number) {
    for (const run_slot &slot : slots)
        if (slot.pid > 0) kill(-slot.pid, signal_number);
}

launch_outcome launch_runs(std::vector<run_slot> *slots, const int jobs,
                           std::string (*console_of)(const run_slot &), const std::string &dir) {
    sigset_t waited;
    const sigset_t previous = block_driver_signals(&waited);
    std::vector<size_t> queue;
    for (size_t i = 0; i < slots->size(); i++)
        if ((*slots)[i].pending) queue.push_back(i);
    const int total = static_cast<int>(queue.size());
    launch_outcome outcome;
    failure_watch watch;
    size_t next = 0;
    int running = 0, done = 0;
    bool launching = true;
    show_progress(0, 0, total, 0, false);
    while (done < total) {
        while (launching && running < jobs && next < queue.size()) {
            run_slot &slot = (*slots)[queue[next++]];
            slot.pid = start_run(slot, console_of(slot), previous);
            running++;
        }
        if (running == 0) break;  // nothing more will start
        show_progress(done, running, total - static_cast<int>(next), outcome.failed, false);
        siginfo_t info;
        const int got = sigwaitinfo(&waited, &info);
        if (got < 0) {
            if (errno == EINTR) continue;
            runs_fail(EXIT_RUNS_FAILED, "waiting for the runs failed: %s", std::strerror(errno));
        }
        if (got == SIGINT || got == SIGTERM) {
            outcome.signal = got;
            launching = false;
            pass_on(*slots, got);
            continue;
        }
        const int reaped = reap_runs(slots, &watch, &outcome.failed);
        running -= reaped;
        done += reaped;
        // Kept up to date, so that even a driver killed outright leaves the states behind.
        if (reaped) write_run_list(*slots, dir);
        if (launching && next < queue.size() && failing_alike(watch, total)) {
            launching = false;
            outcome.stopped_for = watch.message;
        }
    }
    outcome.unstarted = total - static_cast<int>(next);
    show_progress(done, 0, outcome.unstarted, outcome.failed, true);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return outcome;
}

int report_launch(const launch_outcome &outcome, const std::vector<run_slot> &slots,
                  const std::string &dir) {
    int failed = 0, interrupted = 0, total = static_cast<int>(slots.size());
    for (const run_slot &slot : slots) {
        const run_state state = state_of_status(slot.status);
        if (state == RUN_FAILED) {
            failed++;
            const std::string where = attempt_folder(slot);
            runs_error("%s (seed %ld) %s (see %s/console.log and %s/run.sys)", slot.folder.c_str(),
                       slot.seed, run_failure_text(where, slot.status).c_str(), where.c_str(),
                       where.c_str());
        } else if (state == RUN_INTERRUPTED) {
            interrupted++;
        }
    }
    if (!outcome.stopped_for.empty())
        runs_error("the first runs all %s; %d runs were left unstarted",
                   outcome.stopped_for.c_str(), outcome.unstarted);
    if (outcome.signal) {
        runs_error("interrupted by %s: %d runs interrupted, %d not started; continue with: "
                   "ravex-runs resume %s",
                   outcome.signal == SIGINT ? "SIGINT" : "SIGTERM", interrupted,
                   outcome.unstarted, shell_quote(dir).c_str());
        return 128 + outcome.signal;
    }
    if (failed) {
        runs_error("%d of %d runs failed", failed, total);
        return EXIT_RUNS_FAILED;
    }
    if (outcome.unstarted || interrupted) return EXIT_RUNS_FAILED;
    return EXIT_RUNS_OK;
}
