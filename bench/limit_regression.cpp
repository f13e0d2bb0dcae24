// ravex-limit-regression: one fixed program of the integer regression (MAIN calling its ADF),
// evaluated as a run evaluates it (app_eval_fitness of regression/app.cpp, over the eleven
// fitness cases at once), as the same program written by hand in C++ with the same arithmetic,
// and through the application's interpreter path. The ratios to the hand-written time are how
// far each is from the hand-written program.
//
// usage: ravex-limit-regression [evaluations per repetition, default 200000]
#include <cstdint>
#include <cstdio>

#include "app.h"
#include "kernel.h"
#include "limit.h"
#include "regression.h"

// x*x*x - 2*x, the target without its constant: MAIN and its subroutine.
static const char *const PROGRAMS[2] = {"(- (adf x (adf x x)) (+ x x))", "(* a0 a1)"};

// The application's arithmetic: every result held in [-1000000, 1000000].
static int64_t clamp(int64_t v) {
    const int64_t limit = 1000000;
    return v > limit ? limit : v < -limit ? -limit : v;
}

// The same program by hand, over the same cases and with the same fitness as app_eval_fitness;
// a call of its own, as app_eval_fitness is, so that the compiler cannot fold repetitions of it.
[[gnu::noinline]] static void hand_written_evaluation(individual *ind, int low, int high) {
    int hits = 0;
    double error_sum = 0.0;
    for (int64_t x = low; x <= high; ++x) {
        const int64_t got = clamp(clamp(x * clamp(x * x)) - clamp(x + x));
        const int64_t target = x * x * x - 2 * x + 3;
        const int64_t miss = got > target ? got - target : target - got;
        if (miss == 0)
            ++hits;
        error_sum += static_cast<double>(miss);
    }
    set_fitness(ind, hits, hits, error_sum);
}

int main(int argc, char **argv) {
    const int evaluations = evaluations_argument(argc, argv, 200000, 1, "ravex-limit-regression");
    if (evaluations == 0)
        return 2;
    start_kernel();
    if (start_application() != 0)
        return 1;
    // The application's default cases, read at run time as the application reads them.
    static volatile int default_low = -5;
    static volatile int default_high = 5;
    const int low = default_low;
    const int high = default_high;

    stored_tree trees[2];
    store_programs(PROGRAMS, 2, trees);
    individual run = {};
    run.trees = trees;
    individual hand = {};
    const auto by_hand = [low, high](individual *ind) { hand_written_evaluation(ind, low, high); };
    if (!score_both("ravex-limit-regression", &run, &hand, by_hand, -1))
        return 1;

    const limit_times times = time_ways(evaluations, &run, &hand, by_hand, interpret_fitness);
    std::printf("fixed regression program: MAIN %s, ADF %s; error %g over %d cases\n",
                PROGRAMS[0], PROGRAMS[1], run.standardized_fitness, high - low + 1);
    print_times(times, APPLICATION_LINES);

    free_programs(trees, 2);
    stop_application();
    stop_kernel();
    return 0;
}
