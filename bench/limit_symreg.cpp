// ravex-limit-symreg: the quartic of symbolic regression, written as a program of its own
// primitives, evaluated as a run evaluates it (app_eval_fitness of symreg/, over the twenty
// built-in cases) and as the same arithmetic written by hand in C++ over the same cases. The
// ratio of the two times is how far a run's evaluation is from the hand-written program.
//
// usage: ravex-limit-symreg [evaluations per repetition, default 200000]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
    ind->hits = hits;
    ind->raw_fitness = error_sum;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

static volatile double sink;

int main(int argc, char **argv) {
    const int evaluations = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (evaluations < 1) {
        std::fprintf(stderr, "usage: ravex-limit-symreg [evaluations]\n");
        return 2;
    }
    quietmode = 1;  // the start-up messages stay off the console
    initialize_output_streams();
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();
    if (app_build_function_sets() != 0 || app_initialize(0) != 0)
        return 1;

    stored_tree tree = stored_program(PROGRAM, 0);
    individual run = {};
    run.trees = &tree;
    individual hand = {};
    app_eval_fitness(&run);
    hand_written_evaluation(&hand);
    if (run.hits != hand.hits || run.standardized_fitness != hand.standardized_fitness) {
        std::fprintf(stderr, "ravex-limit-symreg: the programs differ (%d/%g against %d/%g)\n",
                     run.hits, run.standardized_fitness, hand.hits, hand.standardized_fitness);
        return 1;
    }

    const int repetitions = 11;
    std::vector<double> evaluated, written, interpreted, ratios, interpreter_ratios;
    for (int k = 0; k < repetitions; ++k) {
        evaluated.push_back(seconds_of(evaluations, [&] {
            app_eval_fitness(&run);
            sink = run.standardized_fitness;
        }));
        written.push_back(seconds_of(evaluations, [&] {
            hand_written_evaluation(&hand);
            sink = hand.standardized_fitness;
        }));
        ratios.push_back(evaluated.back() / written.back());
        interpreted.push_back(seconds_of(evaluations, [&] {
            interpret_fitness(&run);
            sink = run.standardized_fitness;
        }));
        interpreter_ratios.push_back(interpreted.back() / written.back());
    }

    std::printf("fixed symbolic regression program %s; error %g over %d cases\n", PROGRAM,
                run.standardized_fitness, case_count);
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

    free_tree(&tree);
    app_uninitialize();
    free_parameters();
    free_ephem_const();
    free_genspace();
    free_function_sets();
    return 0;
}
