// ravex-limit-symreg: the quartic of symbolic regression, written as a program of its own
// primitives, evaluated as a run evaluates it (app_eval_fitness of symreg/, over the twenty
// built-in cases), as the same arithmetic written by hand in C++ over the same cases, and
// through the application's interpreter path. The ratios to the hand-written time are how far
// each is from the hand-written program.
//
// usage: ravex-limit-symreg [evaluations per repetition, default 200000]
#include <cmath>
#include <cstdio>

#include "app.h"
#include "kernel.h"
#include "limit.h"
#include "symreg.h"

static const char *const PROGRAM = "(+ (* x (* x (* x x))) (+ (* x (* x x)) (+ (* x x) x)))";

// The application's error cap, as its fitness caps each case.
constexpr double ERROR_CAP = 1e12;

// The same program by hand, over the same cases and with the same fitness as app_eval_fitness;
// a call of its own, as app_eval_fitness is, so that the compiler cannot fold repetitions of it.
[[gnu::noinline]] static void hand_written_evaluation(individual *ind) {
    int hits = 0;
    double error_sum = 0.0;
    for (int i = 0; i < case_count; ++i) {
        const double x = cases[i].x;
        const double got = x * (x * (x * x)) + (x * (x * x) + (x * x + x));
        double miss = std::fabs(got - cases[i].y);
        miss = miss <= ERROR_CAP ? miss : ERROR_CAP;
        if (miss <= 0.01)
            ++hits;
        error_sum += miss;
    }
    set_fitness(ind, hits, error_sum, error_sum);
}

int main(int argc, char **argv) {
    const int evaluations = evaluations_argument(argc, argv, 200000, 1, "ravex-limit-symreg");
    if (evaluations == 0)
        return 2;
    start_kernel();
    if (start_application() != 0)
        return 1;

    stored_tree tree;
    store_programs(&PROGRAM, 1, &tree);
    individual run = {};
    run.trees = &tree;
    individual hand = {};
    const auto by_hand = [](individual *ind) { hand_written_evaluation(ind); };
    if (!score_both("ravex-limit-symreg", &run, &hand, by_hand, -1))
        return 1;

    const limit_times times =
        time_ways(evaluations, &run, &hand, by_hand, interpret_fitness);
    std::printf("fixed symbolic regression program %s; error %g over %d cases\n", PROGRAM,
                run.standardized_fitness, case_count);
    print_times(times, APPLICATION_LINES);

    free_programs(&tree, 1);
    stop_application();
    stop_kernel();
    return 0;
}
