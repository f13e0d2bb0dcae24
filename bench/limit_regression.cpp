// ravex-limit-regression: one fixed program of the integer regression (MAIN calling its ADF),
// evaluated as a run evaluates it (app_eval_fitness of regression/app.cpp, through the
// interpreter, over the eleven fitness cases) and as the same program written by hand in C++
// with the same arithmetic. The ratio of the two times is how far a run's evaluation is from the
// hand-written program.
//
// usage: ravex-limit-regression [evaluations per repetition, default 200000]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app.h"
#include "kernel.h"
#include "limit.h"
#include "regression.h"

// x*x*x - 2*x, the target without its constant: MAIN and its subroutine.
static const char *const MAIN_PROGRAM = "(- (adf x (adf x x)) (+ x x))";
static const char *const ADF_PROGRAM = "(* a0 a1)";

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
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

static volatile double sink;

int main(int argc, char **argv) {
    const int evaluations = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (evaluations < 1) {
        std::fprintf(stderr, "usage: ravex-limit-regression [evaluations]\n");
        return 2;
    }
    quietmode = 1;  // the start-up messages stay off the console
    initialize_output_streams();
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();
    if (app_build_function_sets() != 0 || app_initialize(0) != 0)
        return 1;
    // The application's default cases, read at run time as the application reads them.
    static volatile int default_low = -5;
    static volatile int default_high = 5;
    const int low = default_low;
    const int high = default_high;

    stored_tree trees[2] = {stored_program(MAIN_PROGRAM, 0), stored_program(ADF_PROGRAM, 1)};
    individual run = {};
    run.trees = trees;
    individual hand = {};
    app_eval_fitness(&run);
    hand_written_evaluation(&hand, low, high);
    if (run.hits != hand.hits || run.standardized_fitness != hand.standardized_fitness) {
        std::fprintf(stderr, "ravex-limit-regression: the programs differ (%d/%g against %d/%g)\n",
                     run.hits, run.standardized_fitness, hand.hits, hand.standardized_fitness);
        return 1;
    }

    // The two alternate, repetition by repetition, and the ratio is taken pair by pair.
    const int repetitions = 11;
    std::vector<double> evaluated, written, interpreted, ratios, interpreter_ratios;
    for (int k = 0; k < repetitions; ++k) {
        evaluated.push_back(seconds_of(evaluations, [&] {
            app_eval_fitness(&run);
            sink = run.standardized_fitness;
        }));
        written.push_back(seconds_of(evaluations, [&] {
            hand_written_evaluation(&hand, low, high);
            sink = hand.standardized_fitness;
        }));
        ratios.push_back(evaluated.back() / written.back());
        interpreted.push_back(seconds_of(evaluations, [&] {
            interpret_fitness(&run);
            sink = run.standardized_fitness;
        }));
        interpreter_ratios.push_back(interpreted.back() / written.back());
    }

    std::printf("fixed regression program: MAIN %s, ADF %s; error %g over %d cases\n",
                MAIN_PROGRAM, ADF_PROGRAM, run.standardized_fitness, high - low + 1);
    std::printf("as a run evaluates (app_eval_fitness) %9.1f ns per evaluation\n",
                1e9 * median(evaluated) / evaluations);
    std::printf("hand-written C++                      %9.1f ns per evaluation\n",
                1e9 * median(written) / evaluations);
    std::printf("through the interpreter               %9.1f ns per evaluation\n",
                1e9 * median(interpreted) / evaluations);
    std::printf("ratio to hand-written (median of %d alternating pairs of %d evaluations each):\n",
                repetitions, evaluations);
    print_goal("as a run evaluates", median(ratios));
    std::printf("  %-18s %.2f\n", "interpreter", median(interpreter_ratios));

    free_tree(&trees[0]);
    free_tree(&trees[1]);
    app_uninitialize();
    free_parameters();
    free_ephem_const();
    free_genspace();
    free_function_sets();
    return 0;
}
