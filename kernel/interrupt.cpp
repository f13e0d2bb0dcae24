// interrupt: SIGINT and SIGTERM during the generations. The first signal only asks the run to
// stop: it finishes the generation it is in, writes the checkpoint a restart needs, its reports
// and SYSTEM STATISTICS, and exits with 128 + the signal's number. A second signal ends the
// process at once, removing a checkpoint temporary that is being written.
//
// Parameters read: none.
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kernel.h"

// What the run did when the signal stopped it, for the closing lines; kept outside the counted
// memory, after which the statistics are printed.
static int interrupted_generation = -1;
static std::string resume_checkpoint;

// The handler may run on any of the run's threads, so what it reads is atomic.
static_assert(std::atomic<int>::is_always_lock_free);
static std::atomic<int> pending_signal;
static struct sigaction previous_int, previous_term;
static int int_caught, term_caught;

static void on_interrupt(int signal_number) {
    int none = 0;
    if (pending_signal.compare_exchange_strong(none, signal_number)) return;
    const char *temporary = checkpoint_temporary_name();
    if (temporary != nullptr) unlink(temporary);
    _exit(128 + signal_number);
}

// Catches one signal unless it came in ignored: a run started in the background by a shell, or
// under nohup, stays deaf to it as its starter meant.
static int catch_signal(int signal_number, const struct sigaction *action,
                        struct sigaction *previous) {
    if (sigaction(signal_number, nullptr, previous) != 0 || previous->sa_handler == SIG_IGN)
        return 0;
    return sigaction(signal_number, action, nullptr) == 0;
}

// Catches SIGINT and SIGTERM from here on; interrupted system calls are restarted, so a signal
// never turns into a failed write.
void install_interrupt_handlers() {
    pending_signal = 0;
    interrupted_generation = -1;
    resume_checkpoint.clear();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    int_caught = catch_signal(SIGINT, &action, &previous_int);
    term_caught = catch_signal(SIGTERM, &action, &previous_term);
}

// Gives SIGINT and SIGTERM back to what they were; a signal that arrives later is the system's.
void restore_interrupt_handlers() {
    if (int_caught) sigaction(SIGINT, &previous_int, nullptr);
    if (term_caught) sigaction(SIGTERM, &previous_term, nullptr);
    int_caught = term_caught = 0;
}

int interrupt_signal() { return pending_signal; }

const char *interrupt_signal_name(int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
}

void note_interrupted_run(int generation, const char *checkpoint) {
    interrupted_generation = generation;
    resume_checkpoint = checkpoint ? checkpoint : "";
}

// A word the shell reads back as it is: quoted when it holds anything but plain characters.
static std::string shell_word(const std::string &word) {
    bool plain = !word.empty();
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("%+,-./:=@_", c))
            plain = false;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int finish_interrupted_run(const char *program) {
    restore_interrupt_handlers();
    if (interrupted_generation < 0) return 0;
    const int signal_number = pending_signal;
    std::fprintf(stderr, "interrupted by %s after generation %d; ",
                 interrupt_signal_name(signal_number), interrupted_generation);
    if (!resume_checkpoint.empty())
        std::fprintf(stderr, "to resume: %s -c %s\n", shell_word(program).c_str(),
                     shell_word(resume_checkpoint).c_str());
    else
        std::fputs("no checkpoint was written, so the run cannot be resumed.\n", stderr);
    return 128 + signal_number;
}
