// ravex-limit-parity: a solution of even-5-parity with both subroutines, evaluated as a run
// evaluates it (app_eval_fitness of parity/app.cpp over the 32 cases) and as the same program
// written by hand in C++ with the same bitwise operations on the same block of cases. The ratio
// of the two times is how far a run's evaluation is from the hand-written program.
//
// usage: ravex-limit-parity [evaluations per repetition, default 200000]
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app.h"
#include "kernel.h"
#include "limit.h"
#include "parity.h"

// ADF0 is exclusive or, ADF1 exclusive or of three; MAIN the exclusive or of d0..d2 with the
// equivalence of d3 and d4.
static const char *const MAIN_PROGRAM = "(adf0 (adf1 d0 d1 d2) (or (and d3 d4) (nor d3 d4)))";
static const char *const ADF0_PROGRAM = "(nor (and arg0 arg1) (nor arg0 arg1))";
static const char *const ADF1_PROGRAM = "(adf0 (adf0 arg0 arg1) arg2)";
constexpr int BITS = 5;
constexpr int CASES = 1 << BITS;

static uint32_t exclusive(uint32_t a, uint32_t b) { return ~((a & b) | ~(a | b)); }

// The 32 cases in one block: lane c holds case c, input i its bit i.
struct block {
    uint32_t inputs[BITS];
    uint32_t target;
};

static block block_of_cases() {
    block k = {};
    for (uint32_t c = 0; c < CASES; ++c) {
        for (int i = 0; i < BITS; ++i)
            k.inputs[i] |= ((c >> i) & 1u) << c;
        k.target |= (std::popcount(c) % 2 == 0 ? 1u : 0u) << c;
    }
    return k;
}

// The same program by hand, a call of its own as app_eval_fitness is.
[[gnu::noinline]] static void hand_written_evaluation(individual *ind, const block *k) {
    const uint32_t *d = k->inputs;
    const uint32_t three = exclusive(exclusive(d[0], d[1]), d[2]);
    const uint32_t same = (d[3] & d[4]) | ~(d[3] | d[4]);
    const uint32_t got = exclusive(three, same);
    const int hits = std::popcount(~(got ^ k->target));
    const double wrong = CASES - hits;
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = wrong;
    ind->adjusted_fitness = 1.0 / (1.0 + wrong);
    ind->needs_eval = 0;
}

static volatile double sink;

int main(int argc, char **argv) {
    const int evaluations = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (evaluations < 1) {
        std::fprintf(stderr, "usage: ravex-limit-parity [evaluations]\n");
        return 2;
    }
    quietmode = 1;  // the start-up messages stay off the console
    initialize_output_streams();
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();
    add_parameter("app.bits", "5", PARAM_COPY_BOTH);
    if (app_build_function_sets() != 0 || app_initialize(0) != 0)
        return 1;
    const block cases = block_of_cases();

    stored_tree trees[3] = {stored_program(MAIN_PROGRAM, 0), stored_program(ADF0_PROGRAM, 1),
                            stored_program(ADF1_PROGRAM, 2)};
    individual run = {};
    run.trees = trees;
    individual hand = {};
    app_eval_fitness(&run);
    hand_written_evaluation(&hand, &cases);
    if (run.hits != hand.hits || run.hits != CASES) {
        std::fprintf(stderr, "ravex-limit-parity: the programs differ (%d against %d)\n",
                     run.hits, hand.hits);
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
            hand_written_evaluation(&hand, &cases);
            sink = hand.standardized_fitness;
        }));
        ratios.push_back(evaluated.back() / written.back());
        interpreted.push_back(seconds_of(evaluations, [&] {
            interpret_fitness(&run);
            sink = run.standardized_fitness;
        }));
        interpreter_ratios.push_back(interpreted.back() / written.back());
    }

    std::printf("even-5-parity solution: MAIN %s, ADF0 %s, ADF1 %s; all %d cases right\n",
                MAIN_PROGRAM, ADF0_PROGRAM, ADF1_PROGRAM, CASES);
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

    for (stored_tree &t : trees)
        free_tree(&t);
    app_uninitialize();
    free_parameters();
    free_ephem_const();
    free_genspace();
    free_function_sets();
    return 0;
}
