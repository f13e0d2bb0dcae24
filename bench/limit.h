// What the programs that time a fixed program against its hand-written counterpart share: the
// encoding of a parenthesised program into trees, the kernel's start and end around the
// application, the alternating timed repetitions with their medians and ratios, and the lines
// that print them.
#pragma once

#include <cstddef>
#include <ctime>
#include <type_traits>
#include <vector>

#include "app.h"
#include "kernel.h"

// Encodes the parenthesised program into space 0 as tree `tree`'s cells: each name is looked up
// among the rows of the tree's set; a lazy row gets a skip cell before each argument. Exits on
// an unknown name.
const char *encode_program(const char *text, int tree);

// The programs, one per tree in order, as stored trees of their own; free_programs frees them.
void store_programs(const char *const *texts, int count, stored_tree *trees);
void free_programs(stored_tree *trees, int count);

// The evaluations per repetition from the command line (`fallback` without one); 0, after the
// usage line, when it is not a count of at least `least`.
int evaluations_argument(int argc, char **argv, int fallback, int least, const char *program);

// The kernel as a run starts it, with the start-up messages off the console, and its release.
void start_kernel();
void stop_kernel();
// The application's function sets and start, and their release; start_application gives 0
// when the application started.
int start_application();
void stop_application();

// Checks that the run's evaluation and the hand-written one score the program alike (and, when
// `all_hits` is not negative, that both get that many hits); says so and gives false when not.
bool same_scores(const char *program, const individual &run, const individual &hand,
                 int all_hits);

// A hand-written evaluation's fitness, written as the applications write theirs.
inline void set_fitness(individual *ind, int hits, double raw, double standardized) {
    ind->hits = hits;
    ind->raw_fitness = raw;
    ind->standardized_fitness = standardized;
    ind->adjusted_fitness = 1.0 / (1.0 + standardized);
    ind->needs_eval = 0;
}

inline double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What each timed evaluation leaves, so that the compiler keeps the work.
inline volatile double limit_sink;

template <class F>
double seconds_of(int evaluations, F run) {
    const double start = now_seconds();
    for (int i = 0; i < evaluations; ++i)
        limit_sink = run();
    return now_seconds() - start;
}

double median(std::vector<double> v);

// The seconds of each repetition of each way, and the ratios of each to the hand-written time
// of the same repetition.
struct limit_times {
    int evaluations;
    std::vector<double> run, hand, interpreter;
    std::vector<double> run_ratios, interpreter_ratios;
};

constexpr int LIMIT_REPETITIONS = 11;

// Scores the program (the trees of `run`) as a run does, and `hand` its hand-written
// counterpart into `written`, then checks them as same_scores does.
template <class Hand>
bool score_both(const char *program, individual *run, individual *written, Hand hand,
                int all_hits) {
    app_eval_fitness(run);
    hand(written);
    return same_scores(program, *run, *written, all_hits);
}

// Times `evaluations` evaluations of `run` as a run evaluates it (app_eval_fitness), then of
// `written` as `hand` evaluates it, then of `run` as `interpreter` does (unless it is nullptr),
// repetition by repetition, so that a change in the machine's speed during the run moves all
// sides alike.
template <class Hand, class Interpreter>
limit_times time_ways(int evaluations, individual *run, individual *written, Hand hand,
                      Interpreter interpreter) {
    limit_times t;
    t.evaluations = evaluations;
    for (int k = 0; k < LIMIT_REPETITIONS; ++k) {
        t.run.push_back(seconds_of(evaluations, [run] {
            app_eval_fitness(run);
            return run->standardized_fitness;
        }));
        t.hand.push_back(seconds_of(evaluations, [written, &hand] {
            hand(written);
            return written->standardized_fitness;
        }));
        t.run_ratios.push_back(t.run.back() / t.hand.back());
        if constexpr (!std::is_null_pointer_v<Interpreter>) {
            t.interpreter.push_back(seconds_of(evaluations, [run, &interpreter] {
                interpreter(run);
                return run->standardized_fitness;
            }));
            t.interpreter_ratios.push_back(t.interpreter.back() / t.hand.back());
        }
    }
    return t;
}

// How a program's lines read: the interpreter's label on its time line, whether that line
// comes before the hand-written one, and what the repetitions are called in the ratio line.
struct limit_lines {
    const char *interpreter;
    bool interpreter_first;
    const char *groups;
};

// The applications' lines, with their interpreter path.
constexpr limit_lines APPLICATION_LINES = {"through the interpreter", false, "pairs"};

// Evaluation's goal: a run's evaluation within this factor of the hand-written program.
constexpr double LIMIT_GOAL = 1.5;

// Each way's median time per evaluation, then the medians of the ratios to the hand-written
// time, the run's beside its goal.
void print_times(const limit_times &t, const limit_lines &lines);
